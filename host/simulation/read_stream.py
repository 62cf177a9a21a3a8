"""The walk as two sensors' reads reach the timing engine, shaped by what a transport does to them, on a clock of its
own: the tests and the benchmarks measure by it how well the engine pairs the two sides."""

import random
from dataclasses import dataclass, field

from app import stride_clock as sc
from app.sensor_protocol import SIDES, SensorSample
from simulation.gait import GAITS, measure

MS = 1_000_000
READ_NS = 40 * MS
START_NS = 1000 * MS
DETECTION_READS = 4


@dataclass(frozen=True)
class Shape:
    """Each side sends a read every 40 ms, 0-6 ms late; the side that `leads` names sends first, the other `trail_ms`
    after it (a random side leads when it names none). The stream starts after four reads of each side, just after the
    leading side's next read, so between the two sides' reads of one moment, or `start_ms` after it.

    `loss` is each sample's chance of never coming, on the sides in `lossy`; `lost` names (side, read) whose first
    sample never comes. `split` is each of the stream's first `split_reads` reads' chance of reaching the engine in
    two pieces, the second 15 ms late. `stall` names a side whose reader stops for a second after `stall_read` and
    then hands the backlog over at once. `skipped` names (side, read) whose reader drops a corrupt frame and moves the
    next packet in: a read of the usual length whose indexes skip one.

    `speed` is the sensors' rate over the nominal one (the real walk's 204.8 Hz is 1.024), which shortens the time
    between reads. `held` names a side whose reader, about every `hold_every_s`, holds its reads back for 30-100 ms
    and then hands them over at once, losing none. With `drift_ppm` the trailing side's clock runs that much slower,
    so that the trail grows through the session. `repeated` names (side, read, place) whose packet the reader hands
    over twice within its read. With `held_loss` each hold loses one sample of the first read it holds back.

    `reopen` is each read's chance, and `reopened` names (side, read), of beginning with the side's previous packet
    handed over again, as a reader that retries the frame gives. `restarted` names (side, read) from which the side's
    counter runs one behind: the read begins with the number that the side last sent, on a new sample. With `wrap`
    the packet numbers count from 1 to it and then from 1 again."""

    rate_hz: int = 200
    seconds: float = 20.0
    seed: int = 0
    leads: str | None = None
    trail_ms: float = 0.0
    loss: float = 0.0
    lossy: tuple[str, ...] = SIDES
    lost: frozenset = frozenset()
    split: float = 0.0
    split_reads: int = 10
    stall: str | None = None
    stall_read: int = 100
    skipped: frozenset = frozenset()
    activity: str = "run"
    start_ms: float = 0.0
    speed: float = 1.0
    held: str | None = None
    hold_every_s: float = 3.0
    drift_ppm: float = 0.0
    repeated: frozenset = frozenset()
    held_loss: bool = False
    reopen: float = 0.0
    reopened: frozenset = frozenset()
    restarted: frozenset = frozenset()
    wrap: int = 0

    @property
    def size(self) -> int:
        return self.rate_hz * READ_NS // 1_000_000_000

    @property
    def read_ns(self) -> float:
        return READ_NS / self.speed

    def lag_ns(self, left_read: int, right_read: int) -> float:
        """How much later, without jitter, the right read was sent than the left one."""
        trails = {side: self.trail_ms * MS if self.leads and side != self.leads else 0.0 for side in SIDES}
        sent = {
            side: read * self.read_ns * (1 + (self.drift_ppm * 1e-6 if trails[side] else 0.0)) + trails[side]
            for side, read in zip(SIDES, (left_read, right_read), strict=True)
        }
        return sent["right"] - sent["left"]


SETTLE_PAIRS = 25  # A second of pairs: by then the sides' trail is known.


@dataclass
class Outcome:
    """What the engine released. A moment is a read's number: a point whose sides come from two reads joins two."""

    points: list = field(default_factory=list)
    diagnostics: dict = field(default_factory=dict)

    @property
    def settled(self) -> list:
        """The points after the stream's first second."""
        return [point for point in self.points if point.metadata["paired_batch_index"] > SETTLE_PAIRS]

    def dropped(self, side: str) -> int:
        return self.diagnostics[f"{side}_unpaired_batch_drops"]


def joined(points) -> list:
    return [point for point in points if moments(point)[0] != moments(point)[1]]


def unmarked(points) -> list:
    return [point for point in points if not point.metadata["source_sequence_gap"]]


def moments(point) -> tuple[int, int]:
    return tuple(point.metadata[f"{side}_serial_read_batch"] for side in SIDES)


def _reads(shape: Shape, jitter: random.Random):
    """(side, read, sent_ns) of every read, the leading side's first where both come at once."""
    leads = shape.leads or jitter.choice(SIDES)
    reads = round(shape.seconds * 1e9 / shape.read_ns)
    for read in range(reads):
        for side in SIDES:
            late = 0 if side == leads else shape.trail_ms * MS + read * shape.read_ns * shape.drift_ppm * 1e-6
            sent = START_NS + round(read * shape.read_ns + late) + round(jitter.uniform(0, 6) * MS)
            yield side, read, sent, side == leads


def holds(shape: Shape) -> list[tuple[int, int]]:
    """(from_ns, until_ns) of each time the held side's reader holds its reads back."""
    draw = random.Random(f"{shape.seed}-held")
    holds, at = [], START_NS + DETECTION_READS * READ_NS
    while shape.held and at < START_NS + shape.seconds * 1e9:
        at += round(draw.uniform(0.5, 1.5) * shape.hold_every_s * 1e9)
        holds.append((at, at + round(draw.uniform(30, 100) * MS)))
    return holds


def _handed_at(stamped: int, holds: list[tuple[int, int]]) -> int:
    return next((until for start, until in holds if start <= stamped < until), stamped)


def handed_samples(shape: Shape) -> tuple[list, int]:
    """The samples in the order they reach the engine, as (handed_ns, side, sample), and the start time."""
    jitter, chance, noise, retried = (
        random.Random(f"{shape.seed}-{purpose}") for purpose in ("jitter", "chance", "noise", "retried")
    )
    gait, size, held_back = GAITS[shape.activity], shape.size, holds(shape)
    samples, start, renumbered = [], None, dict.fromkeys(SIDES, 0)
    last_sent, holds_with_loss = dict.fromkeys(SIDES), set()
    for side, read, sent, leading in _reads(shape, jitter):
        stamped = sent
        if shape.stall == side and shape.stall_read <= read < shape.stall_read + 25:
            stamped = START_NS + (shape.stall_read + 25) * READ_NS
        if shape.held == side:
            stamped = _handed_at(stamped, held_back)
        cut = size
        if DETECTION_READS <= read < DETECTION_READS + shape.split_reads and chance.random() < shape.split:
            cut = chance.randrange(1, size)
        if (side, read) in shape.restarted:
            renumbered[side] -= 1
        indexes = [read * size + place + 1 + renumbered[side] for place in range(size)]
        if shape.wrap:
            indexes = [(index - 1) % shape.wrap + 1 for index in indexes]
        if (side, read) in shape.skipped:  # The reader's numbers run one ahead of the sensor's from here on.
            renumbered[side] += 1
            indexes = indexes[:2] + [index + 1 for index in indexes[2:]]
        held_lost = None
        if shape.held_loss and stamped != sent and stamped not in holds_with_loss:
            holds_with_loss.add(stamped)
            held_lost = retried.randrange(size)
        if (retried.random() < shape.reopen or (side, read) in shape.reopened) and last_sent[side]:
            values, index, sensor_time, previous_read = last_sent[side]
            samples.append((stamped, side, SensorSample(values, stamped, index, sensor_time, size, previous_read)))
        for place, index in enumerate(indexes):
            lost = (side, read) in shape.lost and place == 0
            if lost or place == held_lost or (side in shape.lossy and chance.random() < shape.loss):
                continue
            sensor_time = (read * size + place + 1) / (shape.rate_hz * shape.speed)
            sample = SensorSample(measure(gait, side, sensor_time, noise), stamped, index, sensor_time, size, read)
            last_sent[side] = (sample.values, index, sensor_time, read)
            for _ in range(2 if (side, read, place) in shape.repeated else 1):
                samples.append((stamped + (15 * MS if place >= cut else 0), side, sample))
        if leading and read == DETECTION_READS:
            start = stamped + 1 + round(shape.start_ms * MS)
    samples.sort(key=lambda sample: sample[0])
    return samples, start


def run(shape: Shape) -> Outcome:
    """Feeds the engine on the 5 ms grid as the input coordinator does."""
    samples, start = handed_samples(shape)
    engine = sc.DualSensorTimingEngine()
    outcome, now, started = Outcome(), START_NS, False
    for handed, side, sample in samples:
        while now + 5 * MS <= handed:
            now += 5 * MS
            outcome.points += engine.flush_idle(now)[0]
        if not started and handed >= start:
            engine.start_stream(started_ns=handed)
            started = True
        engine.add_sample(side, sample)
    outcome.diagnostics = engine.diagnostics()
    return outcome
