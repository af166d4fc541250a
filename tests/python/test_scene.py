# SPDX-License-Identifier: Apache-2.0
"""A scene file as the module reads it: its objects and their fields, as kestrel-host dump
reads them from the same bytes; damaged files refused with every problem and its offset."""
import io
import json

import numpy as np
import pytest

import kestrel
from conftest import run_host


def dumped_objects(path):
    """The scene objects of a file as kestrel-host dump --json gives them, in file order."""
    root = json.loads(run_host("dump", "--json", path).stdout)["root"]
    return [item for item in root["First"]["Items"] if item and "Position" in item]


def test_objects_and_fields_are_those_of_the_file(demo):
    scene = kestrel.load(demo)
    dumped = dumped_objects(demo)
    assert [o.name for o in scene.objects] == [d["Name"] for d in dumped]
    assert [o.kind for o in scene.objects] == [d["class"] for d in dumped]
    for obj, d in zip(scene.objects, dumped):
        for field, value in (("position", d["Position"]), ("center", d["Center"]),
                             ("rotation", [d["RotX"], d["RotY"], d["RotZ"]])):
            array = getattr(obj, field)
            assert array.dtype == np.float32 and array.shape == (3,), field
            np.testing.assert_array_equal(array, np.float32(value), err_msg=field)


def test_scale_is_a_shapes_alone(demo):
    cube, lamp = kestrel.load(demo).objects
    assert (cube.kind, lamp.kind) == ("TShape", "TLight")
    assert cube.scale.dtype == np.float32 and cube.scale.shape == (3,)
    assert lamp.scale is None
    with pytest.raises(AttributeError, match="TLight has no scale"):
        lamp.scale = (1, 1, 1)


def test_arrays_are_copies_that_cannot_be_written(demo):
    cube = kestrel.load(demo).objects[0]
    with pytest.raises(ValueError, match="read-only"):
        cube.position[0] = 5
    cube.position = np.array([1, 2, 3], dtype=np.int64)
    np.testing.assert_array_equal(cube.position, [1, 2, 3])


def test_a_binary_file_object_loads_as_the_file_does(demo):
    from_path = kestrel.load(demo)
    with open(demo, "rb") as f:
        from_file = kestrel.load(f)
    from_bytes = kestrel.load(io.BytesIO(demo.read_bytes()))
    for scene in (from_file, from_bytes):
        assert [o.name for o in scene.objects] == [o.name for o in from_path.objects]
        assert [o.path for o in scene.objects] == [o.path for o in from_path.objects]


@pytest.mark.parametrize("damage, problem", [
    # cut inside the cube's path: the list's items stop short
    (lambda b: b[:300], r"^at byte \d+: "),
    # cut inside the first frame's class name
    (lambda b: b[:7], r"^at byte \d+: "),
    # bytes behind the root frame
    (lambda b: b + b"\x00\x01", r"^at byte \d+: 2 bytes follow the object"),
    # a class no registry knows, in place of "TScene"
    (lambda b: b[:4] + b"TSxene" + b[10:], r"^at byte 10: .*TSxene"),
])
def test_a_damaged_file_raises_load_error_with_every_problem_and_offset(demo, tmp_path,
                                                                         damage, problem):
    bad = tmp_path / "bad.k3d"
    bad.write_bytes(damage(demo.read_bytes()))
    with pytest.raises(kestrel.LoadError) as caught:
        kestrel.load(bad)
    problems = caught.value.problems
    assert problems and all(isinstance(p, str) for p in problems)
    assert all(p.startswith("at byte ") for p in problems), problems
    assert any(__import__("re").search(problem, p) for p in problems), problems
    assert str(bad) in str(caught.value)
    # The very problems the host tells of the same file.
    told = run_host("play", bad, check=False).stderr
    assert [line.strip() for line in told.splitlines()[1:]] == problems


@pytest.mark.parametrize("content, reason", [
    (None, "cannot open"),
    (b"", "empty"),
    # a whole TContainer frame, which is no scene
    (b"\x0a\x00\x00\x00TContainer\x00\x00\x00\x00", "not a scene"),
])
def test_what_is_no_scene_file_raises_load_error(tmp_path, content, reason):
    path = tmp_path / "scene.k3d"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(kestrel.LoadError, match=reason) as caught:
        kestrel.load(path)
    assert caught.value.problems and reason in caught.value.problems[0]


def test_load_error_is_a_kestrel_error():
    assert issubclass(kestrel.LoadError, kestrel.Error)
    assert issubclass(kestrel.Error, Exception)


@pytest.mark.parametrize("source, error", [
    (42, TypeError),
    (io.StringIO("text"), TypeError),
])
def test_what_is_no_file_is_a_type_error(source, error):
    with pytest.raises(error):
        kestrel.load(source)


def test_names_come_out_as_str_and_go_back_as_windows_1251(demo, tmp_path):
    scene = kestrel.load(demo)
    cube = scene.objects[0]
    assert cube.name == "Куб"
    cube.name = "Ёлка"
    with pytest.raises(ValueError, match="Windows-1251"):
        cube.name = "雪"
    with pytest.raises(ValueError, match="at most 255"):
        cube.name = "x" * 256
    scene.save(tmp_path / "named.k3d")
    assert kestrel.load(tmp_path / "named.k3d").objects[0].name == "Ёлка"
