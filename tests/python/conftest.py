# SPDX-License-Identifier: Apache-2.0
"""What the module's tests share: the built kestrel-host, the demo scene it writes, and
running it or a fresh interpreter the way a user would."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

HOST = os.environ["KESTREL_HOST_EXE"]
PLUGIN = os.environ["KESTREL_PLUGIN_SO"]


def run_host(*args, check=True):
    """kestrel-host with args; its completed process (text output)."""
    done = subprocess.run([HOST, *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"kestrel-host {' '.join(map(str, args))} failed: {done.stderr}")
    return done


def run_python(code, env=None, cwd=None):
    """code in a fresh interpreter of the one running the tests; its completed process."""
    full = dict(os.environ, **(env or {}))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=full, cwd=cwd)


def host_play(path, frames, dt):
    """kestrel-host play --format json as an array shaped as Scene.play's, its numbers read
    back to the same singles; scale NaN where the host gives none."""
    out = json.loads(run_host("play", path, "--frames", frames, "--dt", repr(dt),
                              "--format", "json").stdout)
    rows = []
    for frame in out["frames"]:
        row = []
        for obj in frame["objects"]:
            scale = obj["scale"] if obj["scale"] is not None else ["nan"] * 3
            row.append([*obj["position"], *obj["center"], *scale, *obj["rotation"]])
        rows.append(row)
    if not rows:
        return np.zeros((0, 0, 12), dtype=np.float32)
    return np.array(rows, dtype=np.float32)


@pytest.fixture(scope="session")
def demo(tmp_path_factory):
    """The demo scene kestrel-host writes: a cube and a lamp, each on a path."""
    out = tmp_path_factory.mktemp("demo")
    run_host("demo", "--out", out)
    return out / "demo.k3d"
