# SPDX-License-Identifier: Apache-2.0
"""Paths made, read and changed from Python: what is saved plays in kestrel-host as in Python."""
import copy

import numpy as np
import pytest

import kestrel
from conftest import host_play, run_host

CUBE = np.array([[x, y, z] for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)], np.float32)
FACES = [[0, 1, 3, 2], [4, 6, 7, 5], [0, 4, 5, 1], [2, 3, 7, 6], [0, 2, 6, 4], [1, 5, 7, 3]]


def points():
    return [kestrel.ControlPoint(position=(-2, 0, 0), scale=(1, 1, 1), time=1.0, name="Старт"),
            kestrel.ControlPoint(position=(0, 1.5, -1), rotation=(0, 90, 0), time=0.7),
            kestrel.ControlPoint(position=(2, 0, 0), scale=(2, 2, 2), rotation=(45, 180, 0),
                                 center=(0.5, 0, 0), time=1.3, name="Вправо")]


def test_a_new_path_starts_at_its_first_point():
    path = kestrel.Path(points())
    assert (path.current, path.next, path.elapsed, len(path)) == (0, 1, 0.0, 3)
    assert path.points == points()
    assert path.points[0].name == "Старт"


def test_a_path_made_in_python_and_saved_plays_in_kestrel_host_as_in_python(tmp_path):
    scene = kestrel.Scene()
    cube = scene.add_shape("cube", CUBE, FACES)
    lamp = scene.add_light("lamp")
    cube.path = kestrel.Path(points())
    lamp.path = kestrel.Path(points()[::-1])
    saved = tmp_path / "made.k3d"
    scene.save(saved)
    assert kestrel.load(saved).objects[0].path == cube.path
    played = scene.play(frames=30, dt=0.1)
    assert played.tobytes() == host_play(saved, 30, 0.1).tobytes()


def test_a_path_given_to_another_object_goes_on_where_it_stood(demo):
    scene = kestrel.load(demo)
    cube, lamp = scene.objects
    scene.play(frames=13, dt=0.1)
    lamp.path = cube.path
    assert lamp.path == cube.path and lamp.path.elapsed > 0
    played = scene.play(frames=5, dt=0.1)
    np.testing.assert_array_equal(played[:, 0, 0:3], played[:, 1, 0:3])


def test_a_changed_point_is_a_new_path(demo, tmp_path):
    scene = kestrel.load(demo)
    cube = scene.objects[0]
    changed = cube.path.points
    changed[1].time = 3.5
    changed[1].position = (9, 9, 9)
    cube.path = kestrel.Path(changed)
    scene.save(tmp_path / "changed.k3d")
    again = kestrel.load(tmp_path / "changed.k3d").objects[0].path
    assert again.points[1].time == 3.5
    np.testing.assert_array_equal(again.points[1].position, [9, 9, 9])
    assert (again.current, again.next) == (0, 1)


def test_no_path_takes_the_mover_away(demo):
    scene = kestrel.load(demo)
    scene.objects[0].path = None
    assert scene.objects[0].path is None and scene.objects[0].mover_kind is None
    assert [m.name for m in scene.movers] == ["Лампа"]


@pytest.mark.parametrize("field, value, error, message", [
    ("position", (1, 2), ValueError, r"ControlPoint.position must hold 3 numbers.*\(2,\)"),
    ("position", [[1, 2, 3]], ValueError, r"shape \(1,3\)"),
    ("center", "abc", TypeError, "ControlPoint.center must be real numbers"),
    ("scale", (1, float("nan"), 1), ValueError, r"ControlPoint.scale\[1\] must be a number, got nan"),
    ("rotation", (float("-inf"), 0, 0), ValueError, r"rotation\[0\] must be finite"),
    ("rotation", (1e39, 0, 0), ValueError, "beyond single precision"),
    ("time", float("nan"), ValueError, "ControlPoint.time must be a number, got nan"),
    ("time", -1, ValueError, "ControlPoint.time must be 0 or more"),
    ("time", "1", TypeError, "ControlPoint.time must be"),
    ("time", True, TypeError, "ControlPoint.time must be a number"),
    ("name", "x" * 48, ValueError, "at most 47"),
    ("name", "☃", ValueError, "Windows-1251"),
    ("name", 5, TypeError, "ControlPoint.name must be a str"),
])
def test_a_bad_control_point_value_is_refused_by_name(field, value, error, message):
    point = kestrel.ControlPoint()
    with pytest.raises(error, match=message):
        setattr(point, field, value)
    with pytest.raises(error, match=message):
        kestrel.ControlPoint(**{field: value})
    assert point == kestrel.ControlPoint()


@pytest.mark.parametrize("given, error, message", [
    ([], ValueError, "at least 2 control points, got 0"),
    ([kestrel.ControlPoint()], ValueError, "at least 2 control points, got 1"),
    ([kestrel.ControlPoint(), (0, 0, 0)], TypeError, "made of kestrel.ControlPoint"),
    (5, TypeError, ""),
])
def test_a_path_needs_two_control_points(given, error, message):
    with pytest.raises(error, match=message):
        kestrel.Path(given)


def test_an_object_takes_a_path_or_none():
    obj = kestrel.Scene().add_light("lamp")
    with pytest.raises(TypeError, match="kestrel.Path or None"):
        obj.path = points()
    assert obj.path is None


def test_control_points_are_values():
    a = kestrel.ControlPoint(position=(1, 2, 3))
    b = copy.copy(a)
    b.position = (4, 5, 6)
    np.testing.assert_array_equal(a.position, [1, 2, 3])
    path = kestrel.Path([a, b])
    path.points[0].position = (7, 7, 7)
    np.testing.assert_array_equal(path.points[0].position, [1, 2, 3])


def test_the_demos_paths_are_the_hosts(demo):
    dumped = __import__("json").loads(run_host("dump", "--json", demo).stdout)
    cube = dumped["root"]["First"]["Items"][0]["Mover"]
    path = kestrel.load(demo).objects[0].path
    assert (path.current, path.next, path.elapsed) == (cube["Current"], cube["Next"],
                                                       cube["Elapsed"])
    for point, item in zip(path.points, cube["Markers"]["Items"], strict=True):
        np.testing.assert_array_equal(point.position, np.float32(item["Position"]))
        np.testing.assert_array_equal(point.rotation, np.float32(item["Rotation"]))
        assert point.time == np.float32(item["Time"]) and point.name == item["Name"]
