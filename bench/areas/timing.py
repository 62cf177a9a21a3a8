"""The 5 ms grid, the resampler, and the engine's memory."""

import statistics

import numpy as np
from app.stride_clock import LOGICAL_INTERVAL_NS, DualSensorTimingEngine
from scipy.interpolate import PchipInterpolator

from app.sensor_protocol import SIDES, SensorSample
from figures import Figure, best_seconds, resident_mib, run_native
from grid import bare_grid, coordinator_grid
from preset_churn import preset_churn

TURNS = 5
POINTS = 1000  # Five seconds a turn.


def p99s(grids) -> list[float]:
    return [grid.lateness_p99_ms() for grid in grids]


def spread(values: list[float]) -> str:
    """The median of the turns, and their range."""
    return f"{statistics.median(values):.2f} ms ({min(values):.2f} to {max(values):.2f})"


def reanchors(grids) -> str:
    late = sorted(late for grid in grids for late in grid.reanchors_ms)
    if not late:
        return "none"
    ending = f"{late[0]:.1f}" if len(late) == 1 else f"{late[0]:.1f}-{late[-1]:.1f}"
    return f"{len(late)}, ending {ending} ms after their deadline"


def grid():
    """The coordinator and a bare loop take turns, so that the rest of the machine weighs on both alike."""
    ours, bare = [], []
    for _ in range(TURNS):
        ours.append(coordinator_grid(POINTS))
        bare.append(bare_grid(POINTS))
    late, bare_late = statistics.median(p99s(ours)), statistics.median(p99s(bare))
    yield Figure(
        "Point lateness on the 5 ms grid, p99, median of turns",
        spread(p99s(ours)),
        f"{spread(p99s(bare))}, bare absolute-deadline sleep loop",
        "within 0.3 ms",
        late <= bare_late + 0.3,
    )
    yield Figure(f"Re-anchors of the grid in {TURNS} turns", reanchors(ours), f"{reanchors(bare)}, bare sleep loop")
    drifts = [grid.drift_ms for grid in ours]
    yield Figure(
        "Grid drift between re-anchors, median of turns",
        spread(drifts),
        f"{spread([grid.drift_ms for grid in bare])}, bare sleep loop",
        "none",
        abs(statistics.median(drifts)) < 0.3,
    )
    yield from grid_beside_presets()


def grid_beside_presets():
    """Idle and loaded take turns, so that the rest of the machine weighs on both alike."""
    idle, loaded = [], []
    with preset_churn() as churn:
        for _ in range(TURNS):
            idle.append(coordinator_grid(POINTS))
            churn.churning(True)
            loaded.append(coordinator_grid(POINTS))
            churn.churning(False)
    late, idle_late = statistics.median(p99s(loaded)), statistics.median(p99s(idle))
    yield Figure(
        "Point lateness, p99, median of turns, another thread scanning, importing, deploying presets",
        f"{spread(p99s(loaded))}, {churn.rounds} rounds",
        f"{spread(p99s(idle))} idle, in turn with it",
        "within 0.5 ms",
        late <= idle_late + 0.5,
    )
    yield Figure(
        "Re-anchors of the grid beside preset work", reanchors(loaded), f"{reanchors(idle)} idle, in turn with it"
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
