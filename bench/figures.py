"""What a benchmark reports, and the helpers that benchmarks share."""

import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import psutil

NATIVE = Path(__file__).resolve().parents[1] / "build/linux/bench/native"


@dataclass(frozen=True)
class Figure:
    name: str
    measured: str
    baseline: str = ""
    target: str = ""
    met: bool | None = None


def run_native(name: str, standard_input: str = "") -> list[float]:
    """The numbers that the program built from native/NAME.cpp prints."""
    printed = subprocess.check_output([NATIVE / f"bench_{name}"], input=standard_input, text=True)
    return [float(word) for word in printed.split()]


def best_seconds(work, rounds: int = 5) -> float:
    """The fastest of several runs, which is the one least disturbed by the rest of the machine."""
    return best_seconds_in_turn([work], rounds)[0]


def best_seconds_in_turn(works, rounds: int = 5) -> list[float]:
    """The same for each of `works`, which take turns, so that the load of a shared machine falls on all alike."""

    def timed(work):
        start = time.perf_counter()
        work()
        return time.perf_counter() - start

    laps = [[timed(work) for work in works] for _ in range(rounds)]
    return [min(column) for column in zip(*laps, strict=True)]


def resident_mib() -> float:
    return psutil.Process().memory_info().rss / 2**20
