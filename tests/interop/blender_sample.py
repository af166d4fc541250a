# SPDX-License-Identifier: Apache-2.0
# Opens a model in Blender and writes where Blender puts each of its objects at given times.
#
#   blender -b --factory-startup --python blender_sample.py -- MODEL OUT.json T0 DT COUNT
#
# MODEL is read by Blender's own importer for its extension (.gltf, .glb, .fbx, .dae). The
# objects are evaluated at the times T0 + k * DT (k = 0 .. COUNT - 1, in seconds, at the scene's
# frame rate, between whole frames through subframes) as Blender plays them: each channel by its
# own F-curves, a rotation as four quaternion components interpolated one by one.
#
# OUT.json: {"fps": F, "times": [...], "objects": {NAME: {"parent": NAME or null,
# "kind": Blender's object type, "matrices": [[16 numbers, row by row], ...]}}}, one matrix per
# time, each the object's world matrix. For glTF the matrices are given back in glTF's axes
# (+Y up), as the file holds them; other formats in Blender's own (+Z up).
import json
import os
import sys

# Blender 3.4's glTF add-on still uses the alias that numpy 1.24 removed.
import numpy

if not hasattr(numpy, "bool"):
    numpy.bool = bool

import bpy
from mathutils import Matrix


def import_model(path):
    ext = os.path.splitext(path)[1].lower()
    if ext in (".gltf", ".glb"):
        bpy.ops.import_scene.gltf(filepath=path)
    elif ext == ".fbx":
        bpy.ops.import_scene.fbx(filepath=path)
    elif ext == ".dae":
        bpy.ops.wm.collada_import(filepath=path)
    else:
        raise SystemExit("blender_sample.py: cannot read " + path)
    return ext in (".gltf", ".glb")


def main(argv):
    model, out, t0, dt, count = argv[0], argv[1], float(argv[2]), float(argv[3]), int(argv[4])
    bpy.ops.wm.read_factory_settings(use_empty=True)
    gltf_axes = import_model(model)
    scene = bpy.context.scene
    fps = scene.render.fps / scene.render.fps_base
    # glTF's +Y up became Blender's +Z up: a turn of +90 degrees about X.
    to_blender = Matrix.Rotation(1.5707963267948966, 4, "X") if gltf_axes else Matrix.Identity(4)
    back = to_blender.inverted()
    objects = {
        o.name: {"parent": o.parent.name if o.parent else None, "kind": o.type, "matrices": []}
        for o in scene.objects
    }
    times = [t0 + k * dt for k in range(count)]
    for t in times:
        frame = t * fps
        whole = int(frame // 1)
        scene.frame_set(whole, subframe=frame - whole)
        for o in scene.objects:
            m = back @ o.matrix_world @ to_blender
            objects[o.name]["matrices"].append([m[r][c] for r in range(4) for c in range(4)])
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"fps": fps, "times": times, "objects": objects}, f, ensure_ascii=False)


main(sys.argv[sys.argv.index("--") + 1:])
