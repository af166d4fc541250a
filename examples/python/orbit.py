# SPDX-License-Identifier: Apache-2.0
import subprocess
import numpy as np
import kestrel

scene = kestrel.Scene()  # empty, with a camera that looks at the origin
corners = [(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)]
faces = [[0, 1, 3, 2], [4, 6, 7, 5], [0, 4, 5, 1], [2, 3, 7, 6], [0, 2, 6, 4], [1, 5, 7, 3]]
cube = scene.add_shape("cube", corners, faces, color=(0.9, 0.45, 0.1))
scene.add_light("lamp").position = (3, 4, 5)
turns = np.linspace(0, 2 * np.pi, 8, endpoint=False)
cube.path = kestrel.Path([kestrel.ControlPoint(position=(3 * np.cos(a), 0, -3 * np.sin(a)),
                                               rotation=(0, np.degrees(a), 0)) for a in turns])
scene.save("orbit.k3d")
poses = scene.play(frames=80, dt=0.1)  # (80, movers, 12): position, centre, scale, rotation
subprocess.run(["kestrel-host", "render", "orbit.k3d", "--out", "orbit", "--frames", "80"], check=True)
