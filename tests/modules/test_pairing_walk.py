"""The pairing on the walk at the sensors' real rate (204.8 Hz, reads of 8 every 39.06 ms), with jitter, held reads,
trails near half the read interval, drifting clocks and repeated packets."""

import dataclasses
import random

import pytest

from app.sensor_protocol import SIDES
from simulation import read_stream

REAL = {"rate_hz": 200, "speed": 1.024}
HALF_MS = read_stream.READ_NS / REAL["speed"] / 2 / 1e6


def walks(seeds, **shape):
    return [read_stream.run(read_stream.Shape(**REAL | shape, seed=seed)) for seed in seeds]


def joins_two_moments(point):
    return len(set(read_stream.moments(point))) > 1


def unmarked_joins(outcome):
    return read_stream.unmarked(read_stream.joined(outcome.points))


def longest_unmarked_wrong_run_s(outcome, wrong):
    """The longest run of consecutive points that `wrong` finds wrong and that carry no gap mark, in seconds."""
    longest, first = 0, None
    for point in outcome.points:
        if wrong(point) and not point.metadata["source_sequence_gap"]:
            first = point if first is None else first
            pairs = point.metadata["paired_batch_index"] - first.metadata["paired_batch_index"] + 1
            longest = max(longest, pairs * HALF_MS * 2 / 1000)
        else:
            first = None
    return longest


@pytest.mark.parametrize("every_s", [3.0, 0.5])
@pytest.mark.parametrize("held", SIDES)
@pytest.mark.parametrize("trail", [0, 16])
def test_reads_held_back_and_handed_over_at_once_lose_nothing(every_s, held, trail):
    shape = {"seconds": 20.0, "leads": "left", "trail_ms": trail}
    stalled_walks = walks(range(2), **shape, held=held, hold_every_s=every_s)
    for clean, stalled in zip(walks(range(2), **shape), stalled_walks, strict=True):
        assert [stalled.dropped(side) for side in SIDES] == [clean.dropped(side) for side in SIDES]
        assert read_stream.joined(stalled.settled) == []
        # The model queue's own drops, of the points that a 204.8 Hz sensor gives beyond the 200 Hz grid, stay as many.
        assert stalled.diagnostics["tcn_whole_batch_drops"] == clean.diagnostics["tcn_whole_batch_drops"]


# Within about a millisecond of the half (19.53 ms) the jitter of the reads may still carry a trail across it.
@pytest.mark.parametrize(("trail", "unmarked_share"), [(17.0, 0), (17.5, 0), (18.0, 0), (18.5, 0.02)])
def test_a_trail_near_half_the_read_interval_is_mended_within_two_seconds(trail, unmarked_share):
    draw = random.Random(trail)
    outcomes = [
        outcome
        for leads in SIDES
        for seed in range(3)
        for outcome in walks([seed], seconds=20.0, leads=leads, trail_ms=trail, start_ms=draw.uniform(0, 39))
    ]
    assert max(longest_unmarked_wrong_run_s(outcome, joins_two_moments) for outcome in outcomes) < 2.0
    # Short runs still add up where a wrong pick is kept or taken again.
    unmarked = sum(len(unmarked_joins(outcome)) for outcome in outcomes)
    assert unmarked <= unmarked_share * sum(len(outcome.points) for outcome in outcomes)


@pytest.mark.parametrize("leads", SIDES)
def test_a_trail_that_drifts_through_the_half_keeps_the_nearer_partner(leads):
    shape = read_stream.Shape(**REAL, seconds=60.0, leads=leads, trail_ms=17.0, drift_ppm=100)

    def far(point):  # Past the half by more than the jitter can hide: a partner 3 ms nearer was there.
        return abs(shape.lag_ns(*read_stream.moments(point))) / 1e6 > HALF_MS + 1.5

    for seed in range(2):
        outcome = read_stream.run(dataclasses.replace(shape, seed=seed))
        assert longest_unmarked_wrong_run_s(outcome, far) == 0


@pytest.mark.parametrize("leads", SIDES)
@pytest.mark.parametrize("case", [{"trail_ms": 16.0}, {"trail_ms": 8.0, "short_first": True}])
def test_no_pair_joins_two_moments_unmarked_while_the_trail_is_not_yet_known(leads, case):
    case = dict(case)
    if case.pop("short_first", False):  # The first read of the stream on the leading side lacks its first sample.
        case["lost"] = frozenset({(leads, read_stream.DETECTION_READS + 1)})
    outcomes = walks(range(8), seconds=3.0, leads=leads, **case)
    assert [unmarked_joins(outcome) for outcome in outcomes] == [[]] * len(outcomes)


@pytest.mark.parametrize("place", [0, 3])
def test_a_packet_handed_over_twice_within_its_read_shifts_nothing(place):
    repeated = frozenset(("left", read, place) for read in range(30, 500, 100))
    shaped_walks = walks(range(2), seconds=15.0, repeated=repeated)
    for clean, shaped in zip(walks(range(2), seconds=15.0), shaped_walks, strict=True):
        assert list(map(read_stream.moments, shaped.points)) == list(map(read_stream.moments, clean.points))
        assert [p.source_packet_index for p in shaped.points] == [p.source_packet_index for p in clean.points]
        assert [shaped.dropped(side) for side in SIDES] == [clean.dropped(side) for side in SIDES]
        # A repeat is no overflow: the count of raw samples and batches lost stays as it was.
        overflow = [f"{side}_queue_overflow" for side in SIDES]
        assert [shaped.diagnostics[key] for key in overflow] == [clean.diagnostics[key] for key in overflow]


FIRST_RIGHT_READ = frozenset({("right", read_stream.DETECTION_READS)})  # The right side's first read in the stream.
SEVEN_READS = frozenset(("left", read) for read in (100, 101, 103, 106))


# Shapes that knock a count of samples off the reads without a sign that the reads show: each row's sessions, as
# (seeds, shape), against the same sessions without the shape's fault, and the pairs that the fault may cost each:
# `HOLD`, one for each hold of the reads.
HOLD = "one a hold"


@pytest.mark.parametrize(
    ("seeds", "shape", "lost_at_most"),
    [
        pytest.param(range(2), {"held": "left", "held_loss": True}, HOLD, id="a loss in a held read, no trail"),
        pytest.param(range(2), {"held": "right", "held_loss": True, "trail_ms": 16}, HOLD, id="a loss in a held read"),
        pytest.param(
            range(4), {"held": "right", "hold_every_s": 0.5, "loss": 0.001}, 0, id="stalls every 0.5 s, 0.1% loss"
        ),
        pytest.param(range(2), {"reopen": 0.02}, 0, id="repeats opening 2% of reads"),
        pytest.param(range(2), {"reopen": 0.02, "loss": 0.01}, 0, id="repeats opening 2% of reads, 1% loss"),
        pytest.param(range(2), {"reopen": 0.2}, 0, id="repeats opening 20% of reads"),
        pytest.param(range(2), {"reopen": 0.2, "loss": 0.01}, 0, id="repeats opening 20% of reads, 1% loss"),
        pytest.param(range(4), {"reopened": FIRST_RIGHT_READ, "trail_ms": 16}, 0, id="a repeat first in the stream"),
        pytest.param(range(2), {"restarted": frozenset({("left", 100)})}, 0, id="a counter that restarts"),
        pytest.param(range(8), {"skipped": SEVEN_READS, "trail_ms": 10}, 0, id="four skipped indexes in seven reads"),
        # A wrap that falls in a batch with a lost sample leaves that batch to the count, and may cost one more pair.
        pytest.param(range(2), {"wrap": 256, "loss": 0.01, "seconds": 30.0}, 2, id="an 8-bit counter, 1% loss"),
    ],
)
def test_the_cut_stays_on_the_reads_whatever_knocks_the_count_off_them(seeds, shape, lost_at_most):
    faults = {"held_loss", "reopen", "reopened", "restarted", "skipped", "wrap"}
    session = {"seconds": 15.0, "leads": "left"} | shape
    for seed in seeds:
        shaped = walks([seed], **session)[0]
        clean = walks([seed], **{key: value for key, value in session.items() if key not in faults})[0]
        assert unmarked_joins(shaped) == []
        # Each loss that a hold hides costs its own batch, on its side, and no other pair.
        holds = len(read_stream.holds(read_stream.Shape(**REAL | session, seed=seed)))
        lost = clean.diagnostics["paired_batch_count"] - shaped.diagnostics["paired_batch_count"]
        assert 0 <= lost <= (holds if lost_at_most == HOLD else lost_at_most)
