# SPDX-License-Identifier: Apache-2.0
"""Runs every file-reading command of kestrel-host over hostile scenes and models and reports
the worst time and memory of each command.

The goal: any model or scene up to 10 MB ends with exit 0 or 1 within 20 s and 1 GB of memory,
for every command. The inputs are the fuzz corpora and past findings, the hostile models of the
import tests, and worst cases made here near 10 MB (deep nesting, huge counts, huge rotations,
many lights of one name, long strings, a camera larger than OpenGL can draw, a shape of a
million facet corners, a path of a hundred thousand points). Each run is timed, killed at the
time limit, and its peak resident memory taken from the kernel (wait4).

    python3 tests/hardening/goal_sweep.py --host build/host/kestrel-host \\
        --plugin build/plugin/libkestrel.so [--quick] [--size-mb 10]

--quick takes a few corpus files and makes the worst cases at 1 MB, for a test run. Exit status
0 when every run met the goal, 1 otherwise (the runs that did not are listed).
"""
import argparse
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TIME_LIMIT = 20.0
MEMORY_LIMIT = 1 << 30
# An address-space cap that keeps a runaway run from taking the machine; OpenGL's drivers
# reserve far more address space than they use, so the memory goal is checked on resident
# memory, not enforced through this.
ADDRESS_SPACE = 8 << 30

# --- scene files, spelled out (docs/scene-file.md) ------------------------------------------


def i32(v):
    return struct.pack("<i", v)


def f32(*v):
    return struct.pack("<%df" % len(v), *v)


def text(s):
    b = s if isinstance(s, bytes) else s.encode("cp1251")
    return i32(len(b)) + b


NULL = i32(0)


def placement(name, mover=NULL, rot=(0.0, 0.0, 0.0)):
    # Position, Center, RotX/Y/Z, Flags, Name, Mover
    return f32(0, 0, 0, 0, 0, 0, *rot) + b"\0" + text(name) + mover


def point(x=0.0, rot=(0.0, 0.0, 0.0), time_=1.0):
    # Position, Center, Scale, Rotation, Time, a name of length 0 and 47 bytes
    return f32(x, 0, 0, 0, 0, 0, 1, 1, 1, *rot, time_) + bytes(48)


def path(points):
    return (text("TPath") + text("TArray") + i32(len(points)) + i32(100) + b"".join(points) +
            i32(0) + i32(1) + f32(0))


def light(name, mover=NULL):
    return text("TLight") + placement(name, mover) + bytes(72)


CUBE = [(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)]


def shape(name, vertices, facets, mover=NULL, rot=(0.0, 0.0, 0.0)):
    vs = text("TVectorArray") + i32(len(vertices)) + i32(12) + b"".join(f32(*v) for v in vertices)
    ns = text("TVectorArray") + i32(0) + i32(12)
    fs = text("TContainer") + i32(len(facets)) + b"".join(
        text("TFacet") + text("TIntArray") + i32(len(f)) + i32(4) + b"".join(i32(i) for i in f) +
        f32(0, 0, 1) + b"\0" for f in facets)
    material = f32(*([0.5] * 16), 10, 1, 1, 1, 1)
    return text("TShape") + placement(name, mover, rot) + vs + ns + fs + material


def camera(width=640, height=480):
    return text("TCamera") + f32(0.1, 1000, 60, 0, 0, 10) + bytes(36) + f32(0, 0, 0) + i32(
        width) + i32(height) + b"\0"


def scene(objects, cam=None):
    return (text("TScene") + text("TContainer") + i32(len(objects)) + b"".join(objects) +
            (cam if cam is not None else camera()))


def worst_scenes(size):
    """The hostile scenes of about size bytes, by name."""
    made = {}
    levels = size // 14
    made["deep.k3d"] = text("TScene") * levels + NULL * (levels + 1)
    made["slots.k3d"] = text("TScene") + text("TContainer") + i32(size // 4) + NULL * (size // 4)
    made["claim.k3d"] = (text("TScene") + text("TContainer") + i32(1) + text("TLight") +
                         placement("claim", text("TPath") + text("TArray") + i32(0x7fffffff // 100) +
                                   i32(100) + bytes(size)))
    one = light("L", path([point(0), point(1)]))
    made["lights.k3d"] = scene([one] * (size // len(one)))
    turning = shape("spin", CUBE, [(0, 1, 3, 2), (4, 5, 7, 6)],
                    path([point(0, (3e38, -3e38, 1e9)), point(1, (-3e38, 3e38, -1e9))]))
    made["rotations.k3d"] = scene([turning] * (size // len(turning)))
    made["classname.k3d"] = text(b"T" * size)
    made["objname.k3d"] = scene([text("TLight") + f32(0, 0, 0, 0, 0, 0, 0, 0, 0) + b"\0" +
                                 text(b"n" * size) + NULL + bytes(72)])
    made["facets.k3d"] = scene([shape("mesh", CUBE, [tuple(range(8))] * (size // 80))])
    made["points.k3d"] = scene([shape("walker", CUBE, [(0, 1, 3, 2)],
                                      path([point(i, (i * 7.0, 0, 0)) for i in range(size // 100)]))])
    made["camera.k3d"] = scene([one], camera(16384, 16384))
    return made


def worst_models(size):
    """The hostile models of about size bytes, by name."""
    made = {}
    depth = size // 40
    nodes = ",".join('{"children":[%d]}' % (i + 1) for i in range(depth - 1)) + ",{}"
    made["deep.gltf"] = ('{"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],'
                         '"nodes":[%s]}' % nodes).encode()
    lines = ["v %d 0 0" % i for i in range(size // 24)]
    lines += ["f %d %d %d" % (i + 1, i + 2, i + 3) for i in range(0, size // 24 - 3, 3)]
    made["big.obj"] = "\n".join(lines).encode()
    made["claim.ply"] = (b"ply\nformat binary_little_endian 1.0\nelement vertex 2147483647\n"
                         b"property float x\nproperty float y\nproperty float z\nend_header\n" +
                         bytes(size))
    frames = size // 16
    made["keys.bvh"] = ("HIERARCHY\nROOT a\n{\nOFFSET 0 0 0\nCHANNELS 3 Xposition Yposition "
                        "Zposition\nEnd Site\n{\nOFFSET 0 1 0\n}\n}\nMOTION\nFrames: %d\n"
                        "Frame Time: 0.01\n" % frames + "1 2 3\n" * frames).encode()
    return made


# --- running ---------------------------------------------------------------------------------


def limits():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(argv, cwd, env):
    """(exit status or -signal, seconds, peak resident bytes); killed at the time limit."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=limits, start_new_session=True)
    deadline = start + TIME_LIMIT + 1
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            os.killpg(proc.pid, signal.SIGKILL)
            pid, status, usage = os.wait4(proc.pid, 0)
            break
        time.sleep(0.005)
    seconds = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    return code, seconds, usage.ru_maxrss * 1024


def commands(kind, name):
    if kind == "scene":
        return {
            "play": ["play", name],
            "dump": ["dump", name],
            "dump --json": ["dump", name, "--json"],
            "resave": ["resave", name, "out.k3d"],
            "render": ["render", name, "--out", "frames", "--force", "--quiet"],
            "export": ["export", name, "out.glb"],
        }
    return {"import": ["import", name, "out.k3d"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--host", required=True)
    ap.add_argument("--plugin", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--size-mb", type=float, default=None)
    a = ap.parse_args()
    size = int((a.size_mb if a.size_mb is not None else (1 if a.quick else 10)) * (1 << 20))
    host = str(Path(a.host).resolve())
    env = dict(os.environ, KESTREL_PLUGIN=str(Path(a.plugin).resolve()))
    env.setdefault("QT_QPA_PLATFORM", "offscreen")

    with tempfile.TemporaryDirectory(prefix="kestrel-sweep-") as work:
        work = Path(work)
        inputs = []  # (kind, label, path)
        for name, data in {**worst_scenes(size)}.items():
            (work / name).write_bytes(data)
            inputs.append(("scene", "made/" + name, work / name))
        for name, data in worst_models(size).items():
            (work / name).write_bytes(data)
            inputs.append(("model", "made/" + name, work / name))
        found = sorted(p for d in ("fuzz/corpus/host", "fuzz/corpus/store", "fuzz/corpus/walk",
                                   "fuzz/regressions") for p in (ROOT / d).rglob("*")
                       if p.is_file())
        models = sorted(p for p in (ROOT / "tests/host/formats/assimp/models").glob("*")
                        if p.is_file())
        if a.quick:
            found = found[::max(1, len(found) // 8)][:8]
        inputs += [("scene", str(p.relative_to(ROOT)), p) for p in found]
        inputs += [("model", str(p.relative_to(ROOT)), p) for p in models]

        worst = {}  # command -> [seconds, label, bytes, label, runs]
        failed = []
        for kind, label, p in inputs:
            cwd = work / "run"
            cwd.mkdir(exist_ok=True)
            for command, args in commands(kind, str(p)).items():
                code, seconds, rss = run([host] + args, cwd, env)
                w = worst.setdefault(command, [0.0, "", 0, "", 0])
                w[4] += 1
                if seconds > w[0]:
                    w[0], w[1] = seconds, label
                if rss > w[2]:
                    w[2], w[3] = rss, label
                if code not in (0, 1) or seconds > TIME_LIMIT or rss > MEMORY_LIMIT:
                    failed.append("%s %s: exit %d, %.1f s, %d MB" %
                                  (command, label, code, seconds, rss >> 20))
            for left in cwd.iterdir():
                subprocess.run(["rm", "-rf", str(left)], check=False)

    print("inputs: %d (made at %.1f MB, and the repository's hostile files)" %
          (len(inputs), size / (1 << 20)))
    print("%-12s %5s  %9s  %-28s %9s  %s" % ("command", "runs", "worst s", "on", "worst MB", "on"))
    for command, (s, sl, m, ml, n) in worst.items():
        print("%-12s %5d  %9.2f  %-28s %9.1f  %s" % (command, n, s, sl, m / (1 << 20), ml))
    for f in failed:
        print("MISSED " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
