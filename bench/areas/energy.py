"""The energy of a full window, beside its NumPy form."""

import timeit
from functools import partial

import numpy as np
from app.gait_thresholds import ENERGY_MODES, calculate_window_energy

from figures import Figure

CALLS = 300


def numpy_energy(window, mode: str, feature_mode: str) -> float:
    points = np.asarray(window, dtype=np.float32)
    if feature_mode == "horizontal_calibrated":
        points = points.copy()
        for first in (0, 9):
            x, y, z = points[:, first : first + 3].astype(float).T
            angles = -np.radians(points[:, first + 6 : first + 8].astype(float).T)
            (sin_roll, sin_pitch), (cos_roll, cos_pitch) = np.sin(angles), np.cos(angles)
            y, z = z * sin_roll + y * cos_roll, z * cos_roll - y * sin_roll
            points[:, first] = z * sin_pitch + x * cos_pitch
            points[:, first + 1] = y
            points[:, first + 2] = z * cos_pitch - x * sin_pitch
    left, right = np.diff(points[:, 0:3], axis=0), np.diff(points[:, 9:12], axis=0)
    if mode == "square_mean":
        return float(np.square(np.hstack([left, right])).mean())
    left, right = np.linalg.norm(left, axis=1), np.linalg.norm(right, axis=1)
    return float(((left + right) / 2).mean() if mode == "magnitude_mean" else max(left.mean(), right.mean()))


def microseconds(energy, *arguments) -> float:
    return min(timeit.repeat(partial(energy, *arguments), number=CALLS, repeat=15)) / CALLS * 1e6


def compare(*arguments) -> tuple[float, float]:
    assert np.isclose(calculate_window_energy(*arguments), numpy_energy(*arguments), rtol=1e-5)
    return microseconds(calculate_window_energy, *arguments), microseconds(numpy_energy, *arguments)


def figures():
    array = np.random.default_rng(0).uniform(-90, 90, (48, 18)).astype(np.float32)
    for kind, window in (("lists", array.tolist()), ("an array", array)):
        for feature_mode in ("raw_imu", "horizontal_calibrated"):
            times = [compare(window, mode, feature_mode) for mode in ENERGY_MODES]
            ours, theirs = min(times, key=lambda pair: pair[1] / pair[0])
            yield Figure(
                f"Energy of 48 points in {kind}, {feature_mode}, worst mode",
                f"{ours:.1f} µs",
                f"NumPy {theirs:.1f} µs",
                "5 times as fast",
                theirs >= 5 * ours,
            )
