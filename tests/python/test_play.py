# SPDX-License-Identifier: Apache-2.0
"""Stepping and playing as kestrel-host play does, to the bit."""
import numpy as np
import pytest

import kestrel
from conftest import host_play


@pytest.mark.parametrize("frames, dt", [(40, 0.1), (7, 0.333), (3, 5.0), (5, -0.25), (0, 0.1)])
def test_play_gives_the_numbers_of_kestrel_host_play(demo, frames, dt):
    scene = kestrel.load(demo)
    played = scene.play(frames=frames, dt=dt)
    assert played.dtype == np.float32
    assert played.shape == (frames, len(scene.movers), 12)
    expected = host_play(demo, frames, dt)
    assert played.tobytes() == expected.tobytes()


def test_movers_are_in_plays_order_and_scale_is_nan_without_one(demo):
    scene = kestrel.load(demo)
    assert [m.name for m in scene.movers] == ["Куб", "Лампа"]
    played = scene.play(frames=2)
    assert np.isnan(played[:, 1, 6:9]).all()
    assert not np.isnan(played[:, 0]).any()


def test_play_leaves_the_scene_where_the_last_round_put_it(demo):
    scene = kestrel.load(demo)
    played = scene.play(frames=12, dt=0.1)
    cube = scene.movers[0]
    np.testing.assert_array_equal(cube.position, played[-1, 0, 0:3])
    np.testing.assert_array_equal(cube.center, played[-1, 0, 3:6])
    np.testing.assert_array_equal(cube.scale, played[-1, 0, 6:9])
    np.testing.assert_array_equal(cube.rotation, played[-1, 0, 9:12])
    assert cube.path.current == 1


def test_steps_one_by_one_are_the_rounds_of_play(demo):
    stepped = kestrel.load(demo)
    rows = []
    for _ in range(9):
        stepped.step(0.3)
        rows.append([np.concatenate([m.position, m.center,
                                     m.scale if m.scale is not None else [np.nan] * 3,
                                     m.rotation]) for m in stepped.movers])
    played = kestrel.load(demo).play(frames=9, dt=0.3)
    assert np.array(rows, dtype=np.float32).tobytes() == played.tobytes()


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(frames=-1), ValueError, "frames must be 0 or more"),
    (dict(frames=2.5), TypeError, "frames must be an int"),
    (dict(frames=True), TypeError, "frames must be an int"),
    (dict(frames=1, dt=float("nan")), ValueError, "dt must be a number, got nan"),
    (dict(frames=1, dt=float("inf")), ValueError, "dt must be finite"),
    (dict(frames=1, dt=1e39), ValueError, "beyond single precision"),
    (dict(frames=1, dt="0.1"), TypeError, "dt must be"),
    (dict(frames=1, dt=[0.1, 0.2]), ValueError, "dt must be one number"),
])
def test_bad_arguments_are_refused_before_anything_moves(demo, kwargs, error, message):
    scene = kestrel.load(demo)
    before = scene.movers[0].path
    with pytest.raises(error, match=message):
        scene.play(**kwargs)
    assert scene.movers[0].path == before


def test_a_scene_without_movers_plays_an_empty_array():
    scene = kestrel.Scene()
    scene.add_light("lamp")
    assert scene.play(frames=3).shape == (3, 0, 12)
