"""How well the timing engine pairs the two sides on the walk, fed as reads that a transport shapes: the share of points
that join two moments, and what the pairing loses on the way."""

import random

from figures import Figure
from simulation.read_stream import Shape, joined, run, unmarked

ON_REQUEST = "two minutes of walk for each of four seeds a row, or 20 s for each of many, at both rates: minutes"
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


def figures():
    for rate_hz in (100, 200):
        for name, shapes in _rows(rate_hz):
            outcomes = [run(shape) for shape in shapes]
            points = sum(len(outcome.points) for outcome in outcomes)
            joins = sum(len(joined(outcome.points)) for outcome in outcomes)
            unmarked_joins = sum(len(unmarked(joined(outcome.points))) for outcome in outcomes)
            late = sum(len(unmarked(joined(outcome.settled))) for outcome in outcomes)
            dropped = [sum(outcome.dropped(side) for outcome in outcomes) for side in ("left", "right")]
            rebuffers = sum(outcome.diagnostics["tcn_rebuffer_count"] for outcome in outcomes)
            share = joins / max(1, points)
            yield Figure(
                f"Pairing at {rate_hz} Hz, {name}",
                f"{share:.2%} of {points} points join two moments, {unmarked_joins} unmarked, {late} of them after 1 s",
                f"{dropped[0]}/{dropped[1]} batches dropped, {rebuffers} rebuffers, {len(shapes)} sessions",
                "under 1%, none unmarked after the first second",
                share < 0.01 and late == 0,
            )
