"""The grid bench measures each point against the deadline its pass logged, however the grid moved."""

from dataclasses import dataclass

import numpy as np
import pytest
from app.feed_modes import _next_poll_deadline_ns

from grid import INTERVAL, Grid, logged_passes

MS = 1_000_000
START = 10**12  # Any reading of the monotonic clock.


@dataclass(frozen=True)
class Turn:
    """What each pass does: how late it wakes, how long it runs, and how long its point, if any, takes to arrive."""

    woke_ms: float = 0.06
    ran_ms: float = 0.3
    point_ms: float | None = 0.1


def logged(turns: list[Turn]) -> tuple[list[tuple[int, int, int, bool]], list[tuple[int, int]], list[float]]:
    """The coordinator's log of these passes, what the receiver got, and how late each point truly came."""
    log, received, lateness, due = [], [], [], START
    for turn in turns:
        woke = due + int(turn.woke_ms * MS)
        ended = woke + int(turn.ran_ms * MS)
        following = _next_poll_deadline_ns(due, ended)
        log.append((due, woke, ended, following != due + INTERVAL))
        if turn.point_ms is not None:
            received.append((woke, woke + int(turn.point_ms * MS)))
            lateness.append((received[-1][1] - due) / MS)
        due = following
    return log, received, lateness


def test_each_point_is_measured_against_its_passes_deadline():
    on_time = [Turn()] * 300
    turns = (
        [Turn(point_ms=None)] * 3  # before the stream's first point
        + on_time
        + [Turn(ran_ms=5.1)]  # the host's slot held the pass past the next deadline
        + on_time
        + [Turn(ran_ms=7.0, point_ms=None)]  # a late pass with no point
        + on_time
        + [Turn(woke_ms=6.0, ran_ms=0.2, point_ms=0.1)]  # a wake an interval late
        + on_time
        + [Turn(point_ms=None)]  # after the last point received
    )
    log, received, lateness = logged(turns)
    grid = Grid.of(logged_passes(log, received))

    np.testing.assert_allclose(grid.lateness_ms, lateness)
    assert max(lateness) == pytest.approx(6.1)  # the late wake's point, and no other, came late
    assert grid.lateness_p99_ms() == pytest.approx(0.16)
    assert grid.reanchors_ms == pytest.approx([5.16, 7.06, 6.2])
    assert grid.drift_ms == 0


def test_a_point_whose_pass_has_left_the_log_is_refused():
    log, received, _lateness = logged([Turn()] * 10)
    with pytest.raises(RuntimeError, match="no longer holds the passes of 2 points"):
        logged_passes(log[2:], received)
