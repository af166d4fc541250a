#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# The size, animations, animation keys (of them rotation keys) and nodes of glTF files (.gltf or
# .glb), one line each:   python3 bench/gltf-keys.py FILE...
import json
import struct
import sys

for path in sys.argv[1:]:
    data = open(path, "rb").read()
    if data[:4] == b"glTF":
        length = struct.unpack_from("<I", data, 12)[0]
        gltf = json.loads(data[20:20 + length])
    else:
        gltf = json.loads(data)
    counts = lambda paths: sum(
        gltf["accessors"][a["samplers"][c["sampler"]]["input"]]["count"]
        for a in gltf.get("animations", []) for c in a["channels"] if c["target"]["path"] in paths)
    print(f"{path}: {len(data)} bytes, {len(gltf.get('animations', []))} animations, "
          f"{counts(('translation', 'rotation', 'scale'))} keys "
          f"({counts(('rotation',))} rotation), {len(gltf.get('nodes', []))} nodes")
