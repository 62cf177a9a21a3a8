"""The 5 ms grid, the resampler, and the engine's memory."""

import threading
import time

import numpy as np
from app.feed_modes import RealtimeInputCoordinator
from app.stride_clock import LOGICAL_INTERVAL_NS, DualSensorTimingEngine
from PySide6.QtCore import Qt
from scipy.interpolate import PchipInterpolator

from app.sensor_protocol import SIDES, SensorSample
from figures import Figure, best_seconds, resident_mib, run_native
from preset_churn import preset_churn
from simulation.sensors import SimulatedSensors

TICKS = 4000
TURNS = 4


def point_times(count: int = TICKS) -> list[int]:
    """When a directly connected receiver gets each point."""
    times, done = [], threading.Event()

    def receive(_point):
        times.append(time.monotonic_ns())
        if len(times) == count:
            done.set()

    coordinator = RealtimeInputCoordinator()
    coordinator.inference_point.connect(receive, Qt.DirectConnection)
    coordinator.start()
    coordinator.start_stream()
    with SimulatedSensors(coordinator.submit_sample, activity="forward"):
        done.wait()
    coordinator.stop()
    return times[:count]


def bare_loop_times() -> list[int]:
    start, times = time.monotonic_ns(), []
    for tick in range(1, TICKS + 1):
        time.sleep(max(0, start + tick * LOGICAL_INTERVAL_NS - time.monotonic_ns()) / 1e9)
        times.append(time.monotonic_ns())
    return times


def offsets_ms(times: list[int]) -> np.ndarray:
    """Each tick's distance from a perfect grid, in rows of a fifth of a second."""
    return ((np.array(times) - times[0] - np.arange(len(times)) * LOGICAL_INTERVAL_NS) / 1e6).reshape(-1, 40)


def lateness_p99_ms(*runs: list[int]) -> float:
    """The grid's phase is not visible from outside, so the earliest tick of each row stands for it."""
    rows = [offsets_ms(times) for times in runs]
    return float(np.percentile(np.concatenate([row - row.min(axis=1, keepdims=True) for row in rows]), 99))


def drift_ms(times: list[int]) -> float:
    """How far the grid moves over the run. A pass later than 5 ms starts a new grid, and that shows here."""
    phases = offsets_ms(times).min(axis=1)
    return float(phases[-1] - phases[0])


def grid():
    ours, bare = point_times(), bare_loop_times()
    late, bare_late = lateness_p99_ms(ours), lateness_p99_ms(bare)
    yield Figure(
        "Point lateness on the 5 ms grid, p99",
        f"{late:.2f} ms",
        f"{bare_late:.2f} ms, bare absolute-deadline sleep loop",
        "within 0.3 ms",
        late <= bare_late + 0.3,
    )
    drift = drift_ms(ours)
    yield Figure(
        "Grid drift in 20 s", f"{drift:.2f} ms", f"{drift_ms(bare):.2f} ms, bare sleep loop", "none", abs(drift) < 0.3
    )
    yield from grid_beside_presets()


def grid_beside_presets():
    """Idle and loaded take turns, so that the rest of the machine weighs on both alike."""
    idle, loaded = [], []
    with preset_churn() as churn:
        for _ in range(TURNS):
            idle.append(point_times(TICKS // TURNS))
            churn.churning(True)
            loaded.append(point_times(TICKS // TURNS))
            churn.churning(False)
    late, idle_late = lateness_p99_ms(*loaded), lateness_p99_ms(*idle)
    yield Figure(
        "Point lateness, p99, another thread scanning, importing, deploying presets",
        f"{late:.2f} ms, {churn.rounds} rounds",
        f"{idle_late:.2f} ms idle, in turn with it",
        "within 0.5 ms",
        late <= idle_late + 0.5,
    )


def resampler():
    batches = np.random.default_rng(1).normal(0, 30, (1000, 4, 18))
    positions = np.arange(8) * 3 / 7
    ours, _checksum = run_native("resampler", " ".join(map(str, batches.flat)))
    scipy = (
        best_seconds(lambda: [PchipInterpolator(range(4), batch)(positions) for batch in batches]) * 1e6 / len(batches)
    )
    yield Figure(
        "Resampling a batch", f"{ours:.1f} µs", f"{scipy:.0f} µs, SciPy", "20 times as fast", ours * 20 <= scipy
    )


def memory():
    engine = DualSensorTimingEngine()
    engine.start_stream(started_ns=1)

    def feed(bursts):
        for burst in bursts:
            now = (burst + 1) * 8 * LOGICAL_INTERVAL_NS
            for index in range(burst * 4 + 1, burst * 4 + 5):
                for side in SIDES:
                    engine.add_sample(side, SensorSample((float(index),) * 9, now, index))
            for tick in range(8):
                engine.flush_idle(now + tick * LOGICAL_INTERVAL_NS)
            engine.take_fast_mapping_update()

    minute = 1500
    feed(range(minute))
    before = resident_mib()
    feed(range(minute, 61 * minute))
    after = resident_mib()
    yield Figure(
        "Resident memory over an hour of samples fed at full speed",
        f"{after - before:+.1f} MiB, to {after:.1f} MiB",
        f"{before:.1f} MiB after the first minute",
        "within 2 MiB",
        after - before <= 2,
    )


def figures():
    yield from grid()
    yield from resampler()
    yield from memory()
