"""What a sensor sends."""

from dataclasses import dataclass

SIDES = ("left", "right")
CHANNELS = ("acc_x", "acc_y", "acc_z", "gyro_x", "gyro_y", "gyro_z", "roll", "pitch", "yaw")
CSV_SENSOR_COLUMNS = tuple(f"{side}_{channel}" for side in SIDES for channel in CHANNELS)


@dataclass(frozen=True, slots=True)
class SensorSample:
    values: tuple[float, ...]
    arrival_monotonic_ns: int = 0
    packet_index: int = 0
    timestamp: float = 0.0
    parsed_batch_size: int = 0
    read_batch_index: int = 0

    def as_vector(self) -> tuple[float, ...]:
        return self.values
