"""What a sensor on the leg measures while its wearer steps on the spot."""

import math
import random
from dataclasses import dataclass


@dataclass(frozen=True)
class Gait:
    strides_per_second: float = 0.0
    vigour: float = 0.0
    pitch_lean: float = 0.0
    roll_lean: float = 0.0


GAITS = {
    "stand": Gait(),
    "forward": Gait(1.6, 1.0, pitch_lean=12.0),
    "run": Gait(2.6, 2.2, pitch_lean=18.0),
    "back": Gait(1.4, 0.9, pitch_lean=-14.0),
    "left": Gait(1.5, 0.9, roll_lean=-15.0),
    "right": Gait(1.5, 0.9, roll_lean=15.0),
}


def measure(gait: Gait, side: str, seconds: float, noise: random.Random) -> tuple[float, ...]:
    """Accelerations in g, rates of turn in degrees per second, and roll, pitch and yaw in degrees."""
    phase = math.tau * gait.strides_per_second * seconds + (math.pi if side == "right" else 0.0)
    swing = gait.vigour * math.sin(phase)
    sway = gait.vigour * math.cos(phase)
    bounce = gait.vigour * math.sin(2 * phase)
    acceleration = (0.35 * swing, 0.12 * sway, 1.0 + 0.45 * bounce)
    turn = (20.0 * swing, 110.0 * sway, 8.0 * bounce)
    # The wearer faces the seam, so that yaw keeps jumping between 180 and -180.
    angles = (gait.roll_lean + 3.0 * sway, gait.pitch_lean + 14.0 * swing, 179.0 + 4.0 * swing)
    return (
        *(noise.gauss(value, 0.004) for value in acceleration),
        *(noise.gauss(value, 0.3) for value in turn),
        *((noise.gauss(value, 0.05) + 180.0) % 360.0 - 180.0 for value in angles),
    )
