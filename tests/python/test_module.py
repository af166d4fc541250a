# SPDX-License-Identifier: Apache-2.0
"""The module as a user meets it: its version, where it finds the plug-in, its documentation
and type stubs, and the interpreter released while it works."""
import ast
import os
import pathlib
import shutil
import threading

import pytest

import kestrel
from conftest import HOST, PLUGIN, run_host, run_python

MODULE = pathlib.Path(os.environ["KESTREL_MODULE"])


def test_version_is_the_projects():
    assert run_host("--version").stdout.split() == ["kestrel-host", kestrel.__version__]


def test_the_plugin_built_with_the_module_is_found_without_help(demo):
    done = run_python(f"import kestrel; kestrel.load({str(demo)!r}); print(kestrel.plugin_path())")
    assert done.returncode == 0, done.stderr
    assert os.path.samefile(done.stdout.strip(), PLUGIN)


def test_kestrel_plugin_names_the_plugin(demo, tmp_path):
    bad = tmp_path / "libbroken.so"
    bad.write_bytes(b"not a library")
    done = run_python(f"import kestrel; kestrel.load({str(demo)!r})",
                      env={"KESTREL_PLUGIN": str(bad)})
    assert done.returncode != 0
    assert "kestrel.Error" in done.stderr and f"cannot load the plug-in {bad}" in done.stderr


def test_the_plugin_beside_the_module_comes_before_the_built_one(demo, tmp_path):
    shutil.copy(MODULE, tmp_path)
    (tmp_path / "libkestrel.so").write_bytes(b"not a library")
    done = run_python(f"import kestrel; kestrel.load({str(demo)!r})",
                      env={"PYTHONPATH": str(tmp_path)}, cwd=tmp_path)
    assert f"cannot load the plug-in {tmp_path}/libkestrel.so" in done.stderr


def test_load_plugin_overrides_what_is_found(demo, tmp_path):
    shutil.copy(PLUGIN, tmp_path / "other.so")
    done = run_python(f"""
import kestrel
kestrel.load_plugin({str(tmp_path / 'other.so')!r})
kestrel.load({str(demo)!r})
print(kestrel.plugin_path())
try:
    kestrel.load_plugin({PLUGIN!r})
except kestrel.Error as e:
    print(e)
""", env={"KESTREL_PLUGIN": "/nowhere/libkestrel.so"})
    assert done.returncode == 0, done.stderr
    used, refused = done.stdout.splitlines()
    assert used == str(tmp_path / "other.so")
    assert "already in use" in refused and PLUGIN in refused


def test_help_tells_what_a_scene_does():
    text = kestrel.Scene.__doc__ + "".join(
        getattr(kestrel.Scene, name).__doc__ or "" for name in ("play", "save", "export"))
    for words in ("kestrel-host play", "bit for bit", "whole", "glTF"):
        assert words in text
    for name in ("load", "import_model", "load_plugin"):
        assert getattr(kestrel, name).__doc__


def stub_names():
    """The names the stubs give: module level, and each class's members."""
    tree = ast.parse((MODULE.parent / "kestrel.pyi").read_text())

    def name(node):
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            return node.name
        if isinstance(node, ast.AnnAssign):
            return node.target.id
        return None

    return {name(n): {name(m) for m in n.body if name(m)} if isinstance(n, ast.ClassDef) else set()
            for n in tree.body if name(n)}


def test_the_stubs_name_everything_the_module_offers():
    stubs = stub_names()
    offered = {n for n in dir(kestrel) if not n.startswith("_")} | {"__version__"}
    assert set(stubs) == offered
    for name, members in stubs.items():
        real = getattr(kestrel, name)
        # An exception's attributes are its instances', set when it is raised.
        if isinstance(real, type) and not issubclass(real, Exception):
            public = {n for n in dir(real) if not n.startswith("_")}
            assert {m for m in members if not m.startswith("_")} == public, name


def test_loads_in_two_threads_give_what_one_gives(demo, tmp_path):
    files = [demo, tmp_path / "second.k3d"]
    scene = kestrel.load(demo)
    scene.play(frames=7)
    scene.save(files[1])
    results = {}

    def load(i):
        for _ in range(20):
            results.setdefault(i, []).append(kestrel.load(files[i]).objects[0].path)

    threads = [threading.Thread(target=load, args=(i,)) for i in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in (0, 1):
        assert results[i] == [kestrel.load(files[i]).objects[0].path] * 20


def test_the_readmes_example_renders_a_path_made_in_python(tmp_path):
    example = pathlib.Path(__file__).parents[2] / "examples" / "python" / "orbit.py"
    readme = (pathlib.Path(__file__).parents[2] / "README.md").read_text()
    # The README shows the example without its licence line.
    licence, code = example.read_text().split("\n", 1)
    assert licence.startswith("# SPDX-License-Identifier:")
    assert code in readme
    done = run_python(example.read_text(), cwd=tmp_path,
                      env={"PATH": os.path.dirname(HOST) + os.pathsep + os.environ["PATH"]})
    assert done.returncode == 0, done.stderr
    assert len(list((tmp_path / "orbit").glob("frame-*.png"))) == 80
    assert kestrel.load(tmp_path / "orbit.k3d").objects[0].path.points[2].rotation[1] == 90
