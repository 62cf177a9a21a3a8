"""How late each point comes against the deadline of the pass that released it, and where the grid moved.

The coordinator keeps its deadlines to itself, so they are rebuilt here by its own rule from what a directly connected
receiver sees. Each point carries the clock reading that its pass took on waking ("model_consume_monotonic_ns") and the
engine's due time for it ("logical_deadline_monotonic_ns"); the receiver notes when it got the point and when it let go
of the pass's last signal, which is just before the pass reads the clock for its next deadline.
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
ROW = 40  # A fifth of a second of points: enough for one of them to have woken on time.
PLACING = INTERVAL // 10  # How much later than the true one a rebuilt grid may be placed.


@dataclass(frozen=True)
class Pass:
    due: int  # the deadline the pass slept to
    woke: int
    emitted: int  # when the receiver got the pass's point
    ended: int  # when the receiver let go of the pass's last signal


@dataclass(frozen=True)
class Grid:
    lateness_ms: np.ndarray  # each point's, from its pass's deadline to the receiver
    reanchors_ms: list[float]  # how late each pass ended that ended past the next deadline, and so started a new grid
    drift_ms: float  # the largest move of a grid between its re-anchors, from its first fifth of a second to its last

    @classmethod
    def of(cls, passes: list[Pass]) -> "Grid":
        stretches, reanchors = [[]], []
        for it in passes:
            stretches[-1].append(it.woke - it.due)
            if _next_poll_deadline_ns(it.due, it.ended) != it.due + INTERVAL:
                reanchors.append((it.ended - it.due) / 1e6)
                stretches.append([])
        drifts = [min(it[-ROW:]) - min(it[:ROW]) for it in stretches if len(it) >= 2 * ROW]
        return cls(
            np.array([it.emitted - it.due for it in passes]) / 1e6,
            reanchors,
            max(drifts, key=abs, default=0) / 1e6,
        )

    def lateness_p99_ms(self) -> float:
        return float(np.percentile(self.lateness_ms, 99))


@dataclass(frozen=True)
class _Seen:
    woke: int
    engine_due: int
    emitted: int
    ended: int


def coordinator_grid(count: int) -> Grid:
    """The first `count` points of a fresh coordinator fed by simulated sensors, against its deadlines."""
    seen, done = [], threading.Event()

    def receive_point(point):
        emitted = time.monotonic_ns()
        seen.append([point, emitted, emitted])
        if len(seen) == count:
            done.set()
        seen[-1][2] = time.monotonic_ns()

    def receive_window(_window):
        # A pass emits its window right after its point. One that comes later is another pass's, which had no point.
        started = time.monotonic_ns()
        if seen and started - seen[-1][2] < INTERVAL // 5:
            seen[-1][2] = time.monotonic_ns()

    coordinator = RealtimeInputCoordinator()
    coordinator.inference_point.connect(receive_point, Qt.DirectConnection)
    coordinator.fast_mapping_window.connect(receive_window, Qt.DirectConnection)
    coordinator.start()
    coordinator.start_stream()
    with SimulatedSensors(coordinator.submit_sample, activity="forward"):
        done.wait()
    coordinator.stop()
    return Grid.of(rebuilt_deadlines([_Seen(*stamps(point), emitted, ended) for point, emitted, ended in seen[:count]]))


def stamps(point) -> tuple[int, int]:
    metadata = point.metadata
    return metadata["model_consume_monotonic_ns"], metadata["logical_deadline_monotonic_ns"]


def rebuilt_deadlines(seen: list[_Seen]) -> list[Pass]:
    """Each point's pass with its deadline: the latest of the grid as it stands that is not after the pass woke.

    The grid starts at the least late of the first wakes, and moves where a pass ended past the next deadline, to 5 ms
    after that end, as the coordinator moves it. No pass wakes early, so a wake a little before a deadline of the grid
    as rebuilt is on it: the grid was placed a little late. A pass woken an interval late looks like the next one on
    time; it is told apart by the engine, which would have released its point to any pass in between.
    """
    anchor, previous, passes = first_deadline([it.woke for it in seen[:ROW]]), None, []
    for it in seen:
        due = anchor + (it.woke - anchor + PLACING) // INTERVAL * INTERVAL
        if previous is not None:
            due = max(due, previous + INTERVAL)  # One pass a deadline.
            while due - INTERVAL > previous and due - INTERVAL >= it.engine_due:
                due -= INTERVAL
        passes.append(Pass(due, it.woke, it.emitted, it.ended))
        anchor = previous = due
        following = _next_poll_deadline_ns(due, it.ended)
        if following != due + INTERVAL:
            anchor = following
    return passes


def first_deadline(wakes: list[int]) -> int:
    """The wake against which the others are least late: the one nearest to its deadline."""
    wakes = np.array(wakes)
    return int(wakes[np.argmin([((wakes - wake) % INTERVAL).sum() for wake in wakes])])


def bare_grid(count: int) -> Grid:
    """A bare sleep loop on the coordinator's rule, whose deadlines are known."""
    deadline, passes = time.monotonic_ns(), []
    for _ in range(count):
        time.sleep(max(0, deadline - time.monotonic_ns()) / 1e9)
        woke = time.monotonic_ns()
        passes.append(Pass(deadline, woke, woke, woke))
        deadline = _next_poll_deadline_ns(deadline, woke)
    return Grid.of(passes)
