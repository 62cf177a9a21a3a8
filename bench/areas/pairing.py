"""How well the timing engine pairs the two sides on the walk, fed as reads that a transport shapes: the share of points
that join two moments, and what the pairing loses on the way."""

import random
import time

from app import stride_clock as sc
from figures import Figure
from simulation.read_stream import (
    DETECTION_READS,
    MS,
    READ_NS,
    START_NS,
    Shape,
    handed_samples,
    joined,
    moments,
    run,
    unmarked,
)

ON_REQUEST = "two minutes of walk for each of four seeds a row, or 20 s for each of many, at both rates: minutes"
REAL = {"rate_hz": 200, "speed": 1.024}  # The real walk: 204.8 Hz, reads of 8 every 39.06 ms.
HALF_MS = READ_NS / REAL["speed"] / 2 / 1e6
SEEDS = range(4)
SECONDS = 120.0


def _random_starts(count):
    """(seed, trail, start) of streams that start at random moments, the sides up to 16 ms apart."""
    draw = random.Random(1)
    return [(seed, draw.uniform(0, 16), draw.uniform(0, 40)) for seed in range(count)]


def _rows(rate_hz: int):
    """(name, shapes) of each row."""
    session = {"rate_hz": rate_hz, "seconds": SECONDS}
    yield (
        "start between the reads, trails 0-16 ms",
        [
            Shape(**session | {"seconds": 20.0}, seed=seed, leads=leads, trail_ms=trail)
            for seed in range(10)
            for leads in ("left", "right")
            for trail in (0, 4, 8, 12, 16)
        ],
    )
    yield (
        "0.1% loss of the leading side, other 16 ms behind",
        [Shape(**session, seed=seed, leads="left", trail_ms=16, loss=0.001, lossy=("left",)) for seed in SEEDS],
    )
    for loss in (0.001, 0.01):
        for trail in (10, 14, 16, 18):
            yield (
                f"{loss:.1%} loss on both sides, trail {trail} ms",
                [Shape(**session, seed=seed, trail_ms=trail, loss=loss) for seed in SEEDS],
            )
    yield (
        "35% of the first ten reads split in two, starts at random moments",
        [
            Shape(**session | {"seconds": 20.0}, seed=seed, split=0.35, trail_ms=trail, start_ms=start)
            for seed, trail, start in _random_starts(40)
        ],
    )
    yield (
        "a sensor that stalls for a second",
        [
            Shape(**session | {"seconds": 20.0}, seed=seed, stall=side, trail_ms=trail)
            for seed in SEEDS
            for side in ("left", "right")
            for trail in (0, 16)
        ],
    )
    yield (
        "1% of left reads with a skipped index",
        [
            Shape(**session, seed=seed, skipped=frozenset(("left", read) for read in range(5, 3000, 100)))
            for seed in SEEDS
        ],
    )


def _real_walk_rows():
    """(name, shapes) of each row at the sensors' real rate, and for a trail near the half, the longest unmarked run
    of pairs that join two moments that the row allows, in seconds."""
    session = REAL | {"seconds": 90.0}
    for every_s in (3.0, 0.5):
        yield (
            f"reads held back 30-100 ms about every {every_s:g} s, trails 0 and 16 ms",
            [
                Shape(**session, seed=seed, leads="left", trail_ms=trail, held=held, hold_every_s=every_s)
                for seed in SEEDS
                for held in ("left", "right")
                for trail in (0, 16)
            ],
            None,
        )
    draw = random.Random(2)
    yield (
        "starts at random moments, the other side 17-18.5 ms behind",
        [
            Shape(**REAL, seconds=60.0, seed=seed, leads=leads, trail_ms=trail, start_ms=draw.uniform(0, 39))
            for seed in range(3)
            for leads in ("left", "right")
            for trail in (17.0, 17.5, 18.0, 18.5)
        ],
        2.0,
    )
    yield (
        "a sample lost in a read held back about every 3 s, trails 0 and 16 ms",
        [
            Shape(**session, seed=seed, leads="left", trail_ms=trail, held=held, held_loss=True)
            for seed in SEEDS
            for held in ("left", "right")
            for trail in (0, 16)
        ],
        None,
    )
    yield (
        "reads held back about every 0.5 s, 0.1% loss",
        [
            Shape(**session, seed=seed, leads="left", trail_ms=16, held=held, hold_every_s=0.5, loss=0.001)
            for seed in SEEDS
            for held in ("left", "right")
        ],
        None,
    )
    for share in (0.02, 0.2):
        yield (
            f"{share:.0%} of reads opened by the packet before, 1% loss",
            [
                Shape(**session, seed=seed, trail_ms=trail, reopen=share, loss=0.01)
                for seed in SEEDS
                for trail in (0, 16)
            ],
            None,
        )
    yield (
        "the right side's first sample in the stream a repeat, or the left counter restarting at its last number",
        [
            Shape(**session, seed=seed, leads="left", trail_ms=16, **fault)
            for seed in SEEDS
            for fault in (
                {"reopened": frozenset({("right", DETECTION_READS)})},
                {"restarted": frozenset({("left", 100)})},
            )
        ],
        None,
    )
    yield (
        "a packet handed over twice within its read, every 4 s",
        [
            Shape(**session, seed=seed, repeated=frozenset(("left", read, place) for read in range(30, 2300, 100)))
            for seed in SEEDS
            for place in (0, 3)
        ],
        None,
    )


def _drift_figure():
    """A trail that 100 ppm carry through half the read interval: pairs past it by more than the jitter hides."""
    shapes = [
        Shape(**REAL, seconds=90.0, seed=seed, leads=leads, trail_ms=15.0, drift_ppm=100)
        for seed in SEEDS
        for leads in ("left", "right")
    ]
    far = points = 0
    worst = 0.0
    for shape in shapes:
        outcome = run(shape)
        lags = [abs(shape.lag_ns(*moments(point))) / 1e6 for point in outcome.settled]
        far += sum(lag > HALF_MS + 1.5 for lag in lags)
        points += len(lags)
        worst = max([worst, *lags])
    return Figure(
        "Pairing at 204.8 Hz, a 100 ppm drift carries the trail from 15 to 24 ms",
        f"{far} of {points} points more than 1.5 ms past the half ({HALF_MS:.2f} ms), worst {worst:.2f} ms",
        f"{len(shapes)} sessions of 90 s",
        "none",
        far == 0,
    )


def _wrong_run_s(outcome, shape) -> float:
    """The longest run of pairs that join two moments without a gap mark, in seconds."""
    longest = run_pairs = 0
    last = None
    for point in outcome.points:
        index = point.metadata["paired_batch_index"]
        if index == last:
            continue
        last = index
        wrong = moments(point)[0] != moments(point)[1] and not point.metadata["source_sequence_gap"]
        run_pairs = run_pairs + 1 if wrong else 0
        longest = max(longest, run_pairs)
    return longest * shape.read_ns / 1e9


def _figure(name, shapes, rate_label, within_s=None):
    outcomes = [run(shape) for shape in shapes]
    points = sum(len(outcome.points) for outcome in outcomes)
    joins = sum(len(joined(outcome.points)) for outcome in outcomes)
    unmarked_joins = sum(len(unmarked(joined(outcome.points))) for outcome in outcomes)
    late = sum(len(unmarked(joined(outcome.settled))) for outcome in outcomes)
    dropped = [sum(outcome.dropped(side) for outcome in outcomes) for side in ("left", "right")]
    rebuffers = sum(outcome.diagnostics["tcn_rebuffer_count"] for outcome in outcomes)
    wrong_run = max(_wrong_run_s(outcome, shape) for outcome, shape in zip(outcomes, shapes, strict=True))
    share = joins / max(1, points)
    target, met = "under 1%, none unmarked after the first second", share < 0.01 and late == 0
    if within_s is not None:  # Within a millisecond or so of the half, the jitter may carry the trail across it.
        target, met = f"under 1%, no unmarked run past {within_s:g} s", share < 0.01 and wrong_run < within_s
    return Figure(
        f"Pairing at {rate_label}, {name}",
        f"{share:.2%} of {points} points join two moments, {unmarked_joins} unmarked, {late} of them after 1 s; "
        f"longest unmarked run {wrong_run:.2f} s",
        f"{dropped[0]}/{dropped[1]} batches dropped, {rebuffers} rebuffers, {len(shapes)} sessions",
        target,
        met,
    )


def _read_cost_us() -> float:
    """What a read of 8 costs the host in `add_sample` calls on the walk at its real rate, the stream locked and paired
    throughout: the best of five sessions."""
    samples, start = handed_samples(Shape(**REAL, seconds=20.0, seed=1, trail_ms=8))
    reads = len({(side, sample.read_batch_index) for _, side, sample in samples})
    best = float("inf")
    for _ in range(5):
        engine, now, started, spent = sc.DualSensorTimingEngine(), START_NS, False, 0.0
        for handed, side, sample in samples:
            while now + 5 * MS <= handed:
                now += 5 * MS
                engine.flush_idle(now)
            if not started and handed >= start:
                engine.start_stream(started_ns=handed)
                started = True
            began = time.perf_counter()
            engine.add_sample(side, sample)
            spent += time.perf_counter() - began
        best = min(best, spent)
    return best / reads * 1e6


def figures():
    # The builds compared must take turns in one sitting: this figure is one build's turn.
    yield Figure("Feeding a read of 8 through Python, walk at 204.8 Hz", f"{_read_cost_us():.1f} µs")
    for name, shapes, within_s in _real_walk_rows():
        yield _figure(name, shapes, "204.8 Hz", within_s)
    yield _drift_figure()
    for rate_hz in (100, 200):
        for name, shapes in _rows(rate_hz):
            yield _figure(name, shapes, f"{rate_hz} Hz")
