# SPDX-License-Identifier: Apache-2.0
"""Saving, exporting and importing as kestrel-host does, byte for byte; a failed save leaves
the old file as it was."""
import os
import warnings

import pytest

import kestrel
from conftest import run_host, run_python


def test_save_writes_what_kestrel_host_resave_writes(demo, tmp_path):
    kestrel.load(demo).save(tmp_path / "python.k3d")
    run_host("resave", demo, tmp_path / "host.k3d")
    assert (tmp_path / "python.k3d").read_bytes() == (tmp_path / "host.k3d").read_bytes()


def test_a_file_named_dash_is_a_file(demo, tmp_path):
    os.chdir(tmp_path)
    kestrel.load(demo).save("-")
    assert (tmp_path / "-").read_bytes() == demo.read_bytes()


@pytest.mark.parametrize("make_target", [
    # a directory where the file should be
    lambda d: (d / "scene.k3d").mkdir() or d / "scene.k3d",
    # a folder that does not exist
    lambda d: d / "missing" / "scene.k3d",
])
def test_a_failed_save_raises_and_writes_nothing(demo, tmp_path, make_target):
    target = make_target(tmp_path)
    with pytest.raises(kestrel.Error, match="scene.k3d"):
        kestrel.load(demo).save(target)
    assert not target.is_file()


def test_a_failed_save_leaves_the_old_file_as_it_was(demo, tmp_path):
    # Files of this process may grow to 100 bytes: the demo scene does not fit, so its write
    # fails part way, for root as for anyone.
    old = tmp_path / "old.k3d"
    old.write_bytes(b"the old contents")
    done = run_python(f"""
import resource, signal, kestrel
scene = kestrel.load({str(demo)!r})
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
try:
    scene.save({str(old)!r})
except kestrel.Error as e:
    print("refused:", e)
""")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("refused: ") and "old.k3d" in done.stdout
    assert old.read_bytes() == b"the old contents"
    assert [p.name for p in tmp_path.iterdir()] == ["old.k3d"]


@pytest.mark.parametrize("name, per_path", [("scene.glb", False), ("scene.gltf", False),
                                            ("SCENE.GLB", False), ("scene.glb", True)])
def test_export_writes_what_kestrel_host_export_writes(demo, tmp_path, name, per_path):
    kestrel.load(demo).export(tmp_path / ("python-" + name), animation_per_path=per_path)
    run_host("export", demo, tmp_path / ("host-" + name),
             *(["--animation-per-path"] if per_path else []))
    assert (tmp_path / ("python-" + name)).read_bytes() == \
        (tmp_path / ("host-" + name)).read_bytes()


def test_export_needs_a_gltf_name(demo, tmp_path):
    with pytest.raises(ValueError, match=r"\.gltf or \.glb"):
        kestrel.load(demo).export(tmp_path / "scene.obj")
    assert not (tmp_path / "scene.obj").exists()


def test_import_model_reads_what_kestrel_host_import_reads(demo, tmp_path):
    run_host("export", demo, tmp_path / "model.glb")
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        imported = kestrel.import_model(tmp_path / "model.glb")
    imported.save(tmp_path / "python.k3d")
    run_host("import", tmp_path / "model.glb", tmp_path / "host.k3d")
    assert (tmp_path / "python.k3d").read_bytes() == (tmp_path / "host.k3d").read_bytes()
    assert [o.kind for o in imported.objects].count("TShape") >= 1


def test_import_model_of_no_model_raises(tmp_path):
    (tmp_path / "bad.obj").write_text("this is no model\n")
    with pytest.raises(kestrel.Error, match="bad.obj"):
        kestrel.import_model(tmp_path / "bad.obj")
