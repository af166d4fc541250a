# SPDX-License-Identifier: Apache-2.0
"""Kestrel scenes, paths and playback from Python (type stubs of the extension module)."""
import os
from typing import BinaryIO, Iterable, Sequence, SupportsFloat, Union

import numpy as np
import numpy.typing as npt

__version__: str

Vec3 = Union[Sequence[SupportsFloat], npt.ArrayLike]
"""Anything numpy reads as three real numbers: a tuple, a list, an array of shape (3,)."""
PathLike = Union[str, os.PathLike[str]]


class Error(RuntimeError):
    """A failure of kestrel: a file that cannot be written, a plug-in that cannot be used."""


class LoadError(Error):
    """A scene file that cannot be loaded."""

    problems: list[str]
    """What is wrong with the file, each problem starting with its byte ("at byte 37: ...")."""


class ControlPoint:
    """One control point of a path: where the object is and how long it travels on."""

    def __init__(self, *, position: Vec3 = (0, 0, 0), center: Vec3 = (0, 0, 0),
                 scale: Vec3 = (1, 1, 1), rotation: Vec3 = (0, 0, 0), time: float = 1.0,
                 name: str = "") -> None: ...
    position: npt.NDArray[np.float32]
    """Where the object is at this point: float32 (3,); set from any Vec3."""
    center: npt.NDArray[np.float32]
    """The pivot of the rotations, in the object's scaled coordinates: float32 (3,)."""
    scale: npt.NDArray[np.float32]
    """The scale along the object's own axes (shapes only): float32 (3,)."""
    rotation: npt.NDArray[np.float32]
    """Rotations about X, Y and Z in degrees: float32 (3,)."""
    time: float
    """Travel time from this point to the next one (0 or more)."""
    name: str
    """The point's label in the route dialog (at most 47 characters of Windows-1251)."""

    def __eq__(self, other: object) -> bool: ...


class Path:
    """A closed loop of control points and where an object stands on it (a value)."""

    def __init__(self, points: Iterable[ControlPoint]) -> None:
        """A path on at least 2 points, at point 0 heading for point 1, nothing elapsed."""
    @property
    def points(self) -> list[ControlPoint]:
        """The control points in loop order: a new list of copies."""
    @property
    def current(self) -> int:
        """The index of the point the object travels from."""
    @property
    def next(self) -> int:
        """The index of the point the object travels to."""
    @property
    def elapsed(self) -> float:
        """The time travelled since the object left point `current`."""
    def __len__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...


class SceneObject:
    """An object of a scene (a view of it inside its scene, which it keeps alive)."""

    name: str
    """The object's name (at most 255 characters of Windows-1251)."""
    @property
    def kind(self) -> str:
        """The object's class as the file names it: "TShape", "TLight", ..."""
    @property
    def slot(self) -> int:
        """The object's slot in the scene's list of objects."""
    position: npt.NDArray[np.float32]
    """Where the object's pivot lies in the world: float32 (3,)."""
    center: npt.NDArray[np.float32]
    """The pivot of the rotations, in the object's own scaled coordinates: float32 (3,)."""
    rotation: npt.NDArray[np.float32]
    """Rotations about X, Y and Z in degrees: float32 (3,)."""
    scale: npt.NDArray[np.float32] | None
    """The scale along the object's own axes; None for an object without one (a light)."""
    path: Path | None
    """The object's path (a copy), or None; setting a Path gives it a new path mover."""
    @property
    def mover_kind(self) -> str | None:
        """The class of the object's mover ("TPath"), or None when it has none."""
    def __eq__(self, other: object) -> bool: ...


class Scene:
    """A scene: its objects, their movers and a camera."""

    def __init__(self) -> None:
        """An empty scene with a camera that looks at the origin."""
    @property
    def objects(self) -> list[SceneObject]:
        """The scene objects, in file order."""
    @property
    def movers(self) -> list[SceneObject]:
        """The objects that have a mover, in play's order."""
    def step(self, dt: float) -> None:
        """One round of steps: every mover moves its object on by dt."""
    def play(self, frames: int, dt: float = 0.1) -> npt.NDArray[np.float32]:
        """`frames` rounds of `dt`: float32 (frames, len(movers), 12), position, centre, scale
        (NaN without one) and rotation after each round, as kestrel-host play gives them."""
    def save(self, path: PathLike) -> None:
        """Writes the scene file whole, or leaves the old one as it was (kestrel.Error)."""
    def export(self, path: PathLike, *, animation_per_path: bool = False) -> None:
        """Writes the scene as glTF 2.0 (.gltf or .glb), as kestrel-host export does."""
    def add_shape(self, name: str, vertices: npt.ArrayLike, faces: Iterable[Sequence[int]],
                  *, color: Vec3 = (0.8, 0.8, 0.8)) -> SceneObject:
        """Adds a shape of vertices (N, 3) and faces (vertex-index lists), lit flat."""
    def add_light(self, name: str) -> SceneObject:
        """Adds a light at the origin."""


def load(source: PathLike | BinaryIO) -> Scene:
    """Loads a scene file; kestrel.LoadError lists every problem with its byte offset."""
def import_model(path: PathLike) -> Scene:
    """Reads a 3D model (glTF, OBJ, PLY, STL, FBX, Collada, ...) as kestrel-host import does."""
def load_plugin(path: str) -> None:
    """Opens the mover plug-in at path instead of the one found (before it is first needed)."""
def plugin_path() -> str:
    """The plug-in in use, or "" while none is open."""
def find_plugin() -> str:
    """The plug-in that would be opened: $KESTREL_PLUGIN, beside the module, installed, built."""
