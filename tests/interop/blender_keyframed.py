# SPDX-License-Identifier: Apache-2.0
# Makes a small keyframed scene in Blender and exports it in the formats import reads.
#
#   blender -b --factory-startup --python blender_keyframed.py -- OUT_DIR
#
# OUT_DIR gets scene.gltf, scene.glb, scene.fbx and scene.dae, each exported by Blender's own
# exporter with its default settings (glTF's with cameras and lights, which it leaves out by
# default), and truth.json: Blender's own view of the scene on every whole frame,
# {"fps": F, "frames": [1, ...], "objects": {NAME: {"kind": Blender's object type,
# "vertices": [[x, y, z], ...] (a mesh's, in its own coordinates), "matrices": [[16 numbers, row
# by row], ...] (the world matrix on each frame, in Blender's axes, +Z up)}}}.
# At 24 frames a second, frames 1 to 73 (3 s):
# - "Linear": a cube moved and turned about Z with linear keys, ending where it starts;
# - "Smooth": a cube moved with Bezier keys (Blender's default), ending where it starts;
# - "Once": a cube that moves over frames 1 to 37 only and does not come back;
# - "Camera", moved with linear keys; "Lamp", a point light moved with linear keys.
import json
import math
import os
import sys

import numpy

# Blender 3.4's glTF add-on still uses the alias that numpy 1.24 removed.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

import bpy


def key(obj, frame, location=None, rotation=None, interpolation="LINEAR"):
    if location is not None:
        obj.location = location
        obj.keyframe_insert("location", frame=frame)
    if rotation is not None:
        obj.rotation_euler = rotation
        obj.keyframe_insert("rotation_euler", frame=frame)
    for curve in obj.animation_data.action.fcurves:
        for point in curve.keyframe_points:
            if point.co[0] == frame:
                point.interpolation = interpolation


def cube(name, location):
    bpy.ops.mesh.primitive_cube_add(size=1, location=location)
    obj = bpy.context.active_object
    obj.name = name
    obj.data.name = name
    return obj


def main(out):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.fps = 24
    scene.frame_start = 1
    scene.frame_end = 73

    linear = cube("Linear", (0, 0, 0))
    key(linear, 1, (0, 0, 0), (0, 0, 0))
    key(linear, 25, (2, 0, 0), (0, 0, math.radians(60)))
    key(linear, 49, (2, 2, 1), (0, 0, math.radians(120)))
    key(linear, 73, (0, 0, 0), (0, 0, 0))

    smooth = cube("Smooth", (0, 3, 0))
    for frame, location in ((1, (0, 3, 0)), (37, (-2, 3, 1)), (73, (0, 3, 0))):
        key(smooth, frame, location, interpolation="BEZIER")

    once = cube("Once", (3, 0, 0))
    key(once, 1, (3, 0, 0))
    key(once, 37, (3, -2, 0))

    bpy.ops.object.camera_add(location=(0, -10, 3), rotation=(math.radians(80), 0, 0))
    camera = bpy.context.active_object
    camera.name = "Camera"
    key(camera, 1, (0, -10, 3))
    key(camera, 73, (1, -10, 3))
    scene.camera = camera

    bpy.ops.object.light_add(type="POINT", location=(0, 0, 4))
    lamp = bpy.context.active_object
    lamp.name = "Lamp"
    key(lamp, 1, (0, 0, 4))
    key(lamp, 37, (1, 1, 4))
    key(lamp, 73, (0, 0, 4))

    truth = {"fps": scene.render.fps, "frames": list(range(1, 74)), "objects": {}}
    for obj in scene.objects:
        vertices = [list(v.co) for v in obj.data.vertices] if obj.type == "MESH" else []
        truth["objects"][obj.name] = {"kind": obj.type, "vertices": vertices, "matrices": []}
    for frame in truth["frames"]:
        scene.frame_set(frame)
        for obj in scene.objects:
            m = obj.matrix_world
            truth["objects"][obj.name]["matrices"].append(
                [m[r][c] for r in range(4) for c in range(4)])
    with open(os.path.join(out, "truth.json"), "w", encoding="utf-8") as f:
        json.dump(truth, f)

    for name, kind in (("scene.gltf", "GLTF_EMBEDDED"), ("scene.glb", "GLB")):
        bpy.ops.export_scene.gltf(filepath=os.path.join(out, name), export_format=kind,
                                  export_cameras=True, export_lights=True)
    bpy.ops.export_scene.fbx(filepath=os.path.join(out, "scene.fbx"))
    bpy.ops.wm.collada_export(filepath=os.path.join(out, "scene.dae"))


main(sys.argv[sys.argv.index("--") + 1])
