#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demo's first frame (time 0) three times, side by side in docs/gltf-lights.png: drawn by
# kestrel-host render, and its glTF export rendered by Blender (Cycles, headless) and by f3d, so
# that the exported lamp can be judged against the host's.
#   bash scripts/gltf-lights.sh [BUILD_DIR]
# Needs Debian's blender, f3d and xvfb (f3d draws through X).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target kestrel-host kestrel -j "$(nproc 2>/dev/null || echo 2)"
host="$PWD/$dir/host/kestrel-host"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$host" demo --out "$work/demo" >/dev/null
"$host" render "$work/demo/demo.k3d" --out "$work/host" --frames 1 --dt 0 >/dev/null
"$host" export "$work/demo/demo.k3d" "$work/demo.glb" >/dev/null

# Blender as it reads glTF: the host's background as the world (in linear light, as Blender
# takes colours), no filmic curve.
blender -b --factory-startup --python-expr "
import numpy
numpy.bool = bool
import bpy
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath='$work/demo.glb')
s = bpy.context.scene
s.camera = next(o for o in s.objects if o.type == 'CAMERA')
s.render.engine = 'CYCLES'
s.cycles.samples = 64
s.cycles.use_denoising = False
s.cycles.device = 'CPU'
s.render.resolution_x, s.render.resolution_y = 640, 480
s.view_settings.view_transform = 'Standard'
s.world = bpy.data.worlds.new('host')
s.world.color = tuple(c ** 2.2 for c in (0.08, 0.09, 0.12))
s.frame_set(0)
s.render.filepath = '$work/blender.png'
bpy.ops.render.render(write_still=True)
" >"$work/blender.log" 2>&1 || { cat "$work/blender.log"; exit 1; }

xvfb-run -a f3d --output="$work/f3d.png" --resolution=640,480 --camera-index=0 \
  --bg-color=0.08,0.09,0.12 "$work/demo.glb" >/dev/null 2>&1

# Side by side, 10 pixels apart, composed by Blender's own image functions.
blender -b --factory-startup --python-expr "
import numpy
import bpy
parts = [bpy.data.images.load(p) for p in ('$work/host/frame-0001.png', '$work/blender.png', '$work/f3d.png')]
for p in parts:
    p.scale(640, 480)
sheet = bpy.data.images.new('sheet', 640 * 3 + 20, 480)
pixels = numpy.ones((480, 640 * 3 + 20, 4), dtype=numpy.float32)
for i, p in enumerate(parts):
    pixels[:, i * 650:i * 650 + 640, :] = numpy.array(p.pixels[:], dtype=numpy.float32).reshape(480, 640, 4)
sheet.pixels[:] = pixels.ravel()
sheet.filepath_raw = '$PWD/docs/gltf-lights.png'
sheet.file_format = 'PNG'
sheet.save()
" >"$work/sheet.log" 2>&1 || { cat "$work/sheet.log"; exit 1; }
echo "docs/gltf-lights.png"
