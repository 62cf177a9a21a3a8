"""How late each point comes against the deadline of the pass that released it, and where the grid moved.

The coordinator logs each pass of its loop: the deadline it slept to, the clock reading it woke with, the reading from
which it set the next deadline, and whether that started a new grid. Each point carries its pass's wake
("model_consume_monotonic_ns"), which finds the pass in the log, and a receiver connected directly to the coordinator
notes when it got the point.
"""

import threading
import time
from dataclasses import dataclass

import numpy as np
from app.feed_modes import RealtimeInputCoordinator, _next_poll_deadline_ns
from app.stride_clock import LOGICAL_INTERVAL_NS
from PySide6.QtCore import Qt

from simulation.sensors import SimulatedSensors

INTERVAL = LOGICAL_INTERVAL_NS
ROW = 40  # A fifth of a second of passes: enough for one of them to have woken on time.


@dataclass(frozen=True)
class Pass:
    due: int  # the deadline the pass slept to
    woke: int
    ended: int  # when it set the next deadline
    reanchored: bool  # it ended past the next deadline, and so started a new grid
    emitted: int | None = None  # when the receiver got the pass's point, if it released one


@dataclass(frozen=True)
class Grid:
    lateness_ms: np.ndarray  # each point's, from its pass's deadline to the receiver
    reanchors_ms: list[float]  # how late each pass ended that started a new grid
    drift_ms: float  # the largest move of the wakes within one grid, from its first fifth of a second to its last

    @classmethod
    def of(cls, passes: list[Pass]) -> "Grid":
        stretches, reanchors = [[]], []
        for it in passes:
            stretches[-1].append(it.woke - it.due)
            if it.reanchored:
                reanchors.append((it.ended - it.due) / 1e6)
                stretches.append([])
        drifts = [min(it[-ROW:]) - min(it[:ROW]) for it in stretches if len(it) >= 2 * ROW]
        return cls(
            np.array([it.emitted - it.due for it in passes if it.emitted is not None]) / 1e6,
            reanchors,
            max(drifts, key=abs, default=0) / 1e6,
        )

    def lateness_p99_ms(self) -> float:
        return float(np.percentile(self.lateness_ms, 99))


def coordinator_grid(count: int) -> Grid:
    """The first `count` points of a fresh coordinator fed by simulated sensors, against its deadlines."""
    received, done = [], threading.Event()

    def receive_point(point):
        received.append((point.metadata["model_consume_monotonic_ns"], time.monotonic_ns()))
        if len(received) == count:
            done.set()

    coordinator = RealtimeInputCoordinator()
    coordinator.inference_point.connect(receive_point, Qt.DirectConnection)
    coordinator.start()
    coordinator.start_stream()
    with SimulatedSensors(coordinator.submit_sample, activity="forward"):
        done.wait()
    coordinator.stop()
    return Grid.of(logged_passes(coordinator._passes(), received[:count]))


def logged_passes(log: list[tuple[int, int, int, bool]], received: list[tuple[int, int]]) -> list[Pass]:
    """The logged passes from the one that released the first point received to the one that released the last.

    `received` holds the wake that each point carries and when the receiver got it.
    """
    emitted = dict(received)
    wakes = [woke for _due, woke, _ended, _reanchored in log]
    if unlogged := len(emitted.keys() - set(wakes)):
        raise RuntimeError(f"the coordinator's log no longer holds the passes of {unlogged} points")
    first, last = wakes.index(received[0][0]), wakes.index(received[-1][0])
    return [Pass(*it, emitted.get(it[1])) for it in log[first : last + 1]]


def bare_grid(count: int) -> Grid:
    """A bare sleep loop on the coordinator's rule."""
    deadline, passes = time.monotonic_ns(), []
    for _ in range(count):
        time.sleep(max(0, deadline - time.monotonic_ns()) / 1e9)
        woke = time.monotonic_ns()
        following = _next_poll_deadline_ns(deadline, woke)
        passes.append(Pass(deadline, woke, woke, following != deadline + INTERVAL, woke))
        deadline = following
    return Grid.of(passes)
