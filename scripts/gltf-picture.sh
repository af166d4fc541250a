#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes a model of its own (a ring on a plinth, as OBJ with normals and two materials), imports
# it with kestrel-host import, exports the scene again as glTF, and renders the imported scene
# into docs/import.png.
#   bash scripts/gltf-picture.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target kestrel-host kestrel -j "$(nproc 2>/dev/null || echo 2)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/ring.mtl" <<'MTL'
newmtl Copper
Ka 0.3 0.12 0.05
Kd 0.85 0.42 0.2
Ks 0.6 0.5 0.4
Ns 60
newmtl Stone
Kd 0.45 0.5 0.6
Ks 0.1 0.1 0.1
Ns 10
MTL

# A torus (radii 1.5 and 0.45, 48 x 24 quads, smooth) standing on a flat box.
awk 'BEGIN {
  pi = atan2(0, -1); R = 1.5; r = 0.45; n = 48; m = 24
  print "mtllib ring.mtl"; print "o Кольцо"
  for (i = 0; i < n; i++) for (j = 0; j < m; j++) {
    u = 2 * pi * i / n; v = 2 * pi * j / m
    cx = cos(u); cy = sin(u)
    printf "v %f %f %f\n", (R + r * cos(v)) * cx, (R + r * cos(v)) * cy + 2.05, r * sin(v)
    printf "vn %f %f %f\n", cos(v) * cx, cos(v) * cy, sin(v)
  }
  print "usemtl Copper"
  for (i = 0; i < n; i++) for (j = 0; j < m; j++) {
    a = i * m + j + 1; b = ((i + 1) % n) * m + j + 1
    c = ((i + 1) % n) * m + (j + 1) % m + 1; d = i * m + (j + 1) % m + 1
    printf "f %d//%d %d//%d %d//%d %d//%d\n", a, a, b, b, c, c, d, d
  }
  print "o Постамент"
  base = n * m
  for (k = 0; k < 8; k++) {
    x = (k % 2) ? 1.6 : -1.6; y = (int(k / 2) % 2) ? 0 : -0.5; z = (k >= 4) ? 1 : -1
    printf "v %f %f %f\n", x, y, z
  }
  print "usemtl Stone"
  split("1 3 4 2|5 6 8 7|1 2 6 5|3 7 8 4|1 5 7 3|2 4 8 6", faces, "|")
  for (f = 1; f <= 6; f++) {
    split(faces[f], q, " ")
    printf "f %d %d %d %d\n", q[1] + base, q[2] + base, q[3] + base, q[4] + base
  }
}' >"$work/ring.obj"

host="$dir/host/kestrel-host"
"$host" import "$work/ring.obj" "$work/ring.k3d"
"$host" export "$work/ring.k3d" "$work/ring.glb"
"$host" render "$work/ring.k3d" --out "$work/frames" --frames 1 --dt 0 --size 640x480
cp "$work/frames/frame-0001.png" docs/import.png
echo "docs/import.png"
