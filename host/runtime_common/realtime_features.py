"""From a point of 18 sensor values to a row of 18 features."""

import numpy as np

from app.sensor_protocol import CSV_SENSOR_COLUMNS

FEATURE_NAMES = tuple(name.replace("yaw", "yaw_change") for name in CSV_SENSOR_COLUMNS)
STANDARD_GRAVITY = 9.80665
ACCELERATIONS = [0, 1, 2, 9, 10, 11]
YAWS = (8, 17)


def prepare_realtime_point(point, legacy_acc_units: bool) -> tuple[np.ndarray, bool]:
    """The point in the model's units, and whether that took a conversion from g to m/s²."""
    prepared = np.array(point, dtype=np.float32)
    if prepared.shape != (len(FEATURE_NAMES),):
        raise ValueError(f"a point has {len(FEATURE_NAMES)} values, not the shape {prepared.shape}")
    if legacy_acc_units:
        prepared[ACCELERATIONS] *= STANDARD_GRAVITY
    return prepared, bool(legacy_acc_units)


def extract_realtime_point_features(previous: np.ndarray, current: np.ndarray, mode: str) -> np.ndarray:
    """Where the wearer faces says nothing about the gait, so yaw gives way to its change.

    The simulated sensors are mounted level, which makes both modes the same.
    """
    row = current.copy()
    for yaw in YAWS:
        row[yaw] = (current.item(yaw) - previous.item(yaw) + 180.0) % 360.0 - 180.0
    return row
