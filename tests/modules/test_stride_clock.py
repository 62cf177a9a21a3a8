import dataclasses
import inspect
import itertools
import math
import pickle
import random
import statistics
import threading
import weakref
from types import SimpleNamespace

import numpy as np
import pytest
from scipy.interpolate import PchipInterpolator

from app import stride_clock as sc
from app.sensor_protocol import SIDES, SensorSample
from helpers import run_python
from simulation import read_stream

MS = 1_000_000
START = 1000 * MS
ANGLES = [6, 7, 8, 15, 16, 17]


class Rig:
    """A started engine on a clock of the test's own. By default each value of a sample is its packet index."""

    def __init__(self, size=4, **options):
        self.engine = sc.DualSensorTimingEngine()
        self.engine.start_stream(started_ns=START, wall_start=500.0, **options)
        self.size = size
        self.now = START
        self.sent = dict.fromkeys(SIDES, 0)

    def burst(self, side, count=None, *, rows=None, hint=None):
        for row in rows if rows is not None else [None] * (count or self.size):
            self.sent[side] += 1
            index = self.sent[side]
            values = (float(index),) * 9 if row is None else tuple(row)
            sample = SensorSample(values, self.now, index, index / 100, self.size if hint is None else hint)
            points, status = self.engine.add_sample(side, sample)
            assert points == []
        return status

    def pairs(self, count=1, step=40 * MS):
        for _ in range(count):
            self.now += step
            for side in SIDES:
                self.burst(side)

    def tick(self, step=5 * MS):
        self.now += step
        points, self.status = self.engine.flush_idle(self.now)
        return points[0] if points else None

    def newest_batch(self):
        return self.engine.take_fast_mapping_update().paired_batches[-1]

    def shows(self, **expected):
        diagnostics = self.engine.diagnostics()
        assert {key: diagnostics[key] for key in expected} == expected


def typed(items):
    return [(key, type(value), value) for key, value in items.items()]


def test_records_are_frozen_values_with_their_own_default_map():
    first, second = (sc.LogicalPoint((0.0,) * 18, 0, 0, "") for _ in range(2))
    assert dataclasses.astuple(first)[4:] == (False, False, (), {})
    assert first == second == pickle.loads(pickle.dumps(first))
    assert first.metadata is not second.metadata
    with pytest.raises(dataclasses.FrozenInstanceError):
        first.logical_tick = 1


def test_signatures_are_pythons_and_type_errors_name_the_parameter():
    engine = sc.DualSensorTimingEngine(queue_capacity=512)
    assert engine.queue_capacity == 48
    assert str(inspect.signature(engine.flush_idle)) == "(now_ns=None, *, idle_boundary_ns=10000000)"
    with pytest.raises(TypeError, match=r"DualSensorTimingEngine.flush_idle\(\) argument 'now_ns'"):
        engine.flush_idle(1.5)
    with pytest.raises(TypeError):
        engine.add_sample(None, SimpleNamespace())
    with pytest.raises(OverflowError):
        engine.status(-(2**63))
    with pytest.raises(ValueError):
        engine.start_stream(stale_timeout_seconds=math.inf)
    assert not engine.diagnostics()["stream_active"]


def test_rates_are_classified():
    classes = {
        "physical_100hz": [70, 130.0],
        "physical_200hz": [170.0, 240.0],
        None: [0.0, 69.99, 130.01, 169.99, 240.01, math.inf, math.nan],
    }
    for mode, rates in classes.items():
        assert {sc.classify_physical_rate(rate) for rate in rates} == {mode}
    for rates in [(), (0.0, -5.0, math.nan, math.inf), (150.0,), (190.0, 60.0)]:
        assert sc.nearest_physical_rate_mode(*rates) == "physical_100hz"
    assert sc.nearest_physical_rate_mode(150.1, math.nan) == "physical_200hz"


def test_detector_measures_over_its_window_and_keeps_the_last_interval():
    detector = sc.PhysicalRateDetector()
    assert detector.observe(START) == sc.RateSnapshot(0.0, None, 0.0, 1, False)
    for index in range(1, 1001):
        snapshot = detector.observe(START + index * 5 * MS)
    assert snapshot == sc.RateSnapshot(200.0, "physical_200hz", 4.0, 1001, True)
    assert detector.recent_rate_hz(START + 60_000 * MS) == 200.0
    detector.reset()
    assert (detector.ready, detector.mode) == (False, None)


def test_resampling_agrees_with_scipy_also_across_the_seam():
    random = np.random.default_rng(7)
    rig = Rig()
    for trial in range(300):
        rows = random.normal(0, 30, (4, 18)) if trial % 2 else random.integers(-2, 3, (4, 18)).astype(float)
        rows[:, ANGLES] += 180
        expected = PchipInterpolator(range(4), rows)(np.arange(8) * 3 / 7)
        rows[:, ANGLES] = (rows[:, ANGLES] + 180) % 360 - 180
        rig.burst("left", rows=rows[:, :9])
        rig.burst("right", rows=rows[:, 9:])

        actual = np.array([point.point for point in rig.newest_batch().points])
        assert ((actual[:, ANGLES] >= -180) & (actual[:, ANGLES] < 180)).all()
        error = actual - expected
        error[:, ANGLES] = (error[:, ANGLES] + 180) % 360 - 180
        assert np.abs(error).max() < 1e-9


def test_the_resampling_kernel_keeps_each_interval_within_its_samples():
    slopes = {
        (0, 1, 2, 3): (1.0, 1.0, 1.0, 1.0),
        (5, 5, 5, 5): (0.0, 0.0, 0.0, 0.0),
        (0, 1, 0, 1): (2.0, 0.0, 0.0, 2.0),
        (0, 1, 1, 0): (1.5, 0.0, 0.0, -1.5),
        (0, 2, 3, 10): (2.5, 4 / 3, 1.75, 10.0),
        (0, 1, -4, -4): (3.0, 0.0, 0.0, 0.0),  # The end estimate of 4.0 is held at three times its delta.
        (0, 1, 5, 6): (0.0, 1.6, 1.6, 0.0),  # The end estimate of -0.5 points against its interval.
        (0, 1, 3, 4): (0.5, 4 / 3, 4 / 3, 0.5),
    }
    assert {values: pytest.approx(sc._pchip_slopes(values)) for values in slopes} == slopes

    positions = [k * 3 / 7 for k in range(8)] + [-1.0, 4.0, math.nan]
    expected = [0, 0.673469, 0.979592, 0.801749, 0.198251, 0.020408, 0.326531, 1, 0, 1, 1]
    assert [sc._pchip_scalar((0, 1, 0, 1), p) for p in positions] == pytest.approx(expected, abs=1e-6)

    wrapped = {180: -180, -180: -180, 540: -180, -540: -180, 360: 0, 359: -1, -181: 179, 179.5: 179.5}
    assert {angle: sc._wrap_degrees(angle) for angle in wrapped} == wrapped

    rows = [[float(index)] * 6 + [angle] * 3 for index, angle in enumerate([170.0, 179.0, -172.0, -163.0])]
    seam = [sc._pchip_vector([row * 2 for row in rows], k * 3 / 7)[ANGLES[0]] for k in range(8)]
    assert seam == pytest.approx(
        [170, 173.857143, 177.714286, -178.428571, -174.571429, -170.714286, -166.857143, -163]
    )
    for points in ([row * 2 for row in rows[:3]], [row * 2 for row in rows[:3]] + [[0.0] * 17]):
        with pytest.raises(ValueError, match="^实时PCHIP插值要求四个18维原始传感器点$"):
            sc._pchip_vector(points, 1.0)

    assert (sc._MODE_BY_BATCH_SIZE, sc._BATCH_SIZE_BY_MODE) == (
        {4: "physical_100hz", 8: "physical_200hz"},
        {"physical_100hz": 4, "physical_200hz": 8},
    )
    assert frozenset(ANGLES) == sc._ANGLE_CHANNELS
    vector = sc.DualSensorTimingEngine._validated_sensor_vector(SimpleNamespace(as_vector=lambda: range(9)))
    assert vector == tuple(map(float, range(9)))


def test_eight_point_batches_pass_through_and_are_shared_between_updates():
    rig = Rig(size=8)
    rig.pairs(7)
    update = rig.engine.take_fast_mapping_update()
    assert rig.engine.take_fast_mapping_update() is None
    assert [batch.paired_batch_sequence for batch in update.paired_batches] == [2, 3, 4, 5, 6, 7]
    assert dataclasses.astuple(update)[1:] == (7, rig.now, rig.now, False)
    assert [(p.point, p.interpolated_point) for p in update.paired_batches[-1].points] == [
        ((float(index),) * 18, False) for index in range(49, 57)
    ]
    rig.pairs()
    assert rig.engine.take_fast_mapping_update().paired_batches[-2] is update.paired_batches[-1]
    rig.shows(fast_path_coalesced_updates=6, paired_physical_points=64)


def test_a_points_metadata_says_where_it_came_from():
    rig = Rig()
    rig.sent = {"left": 99, "right": 199}
    rig.pairs(4)
    first, second = rig.tick(), rig.tick(6 * MS)
    arrival = START + 40 * MS

    assert (first.interpolated_point, first.metadata["source_packet_span"]) == (False, "100:100|200:200")
    assert dataclasses.astuple(second)[1:7] == (1, 5 * MS, "physical_100hz", True, False, (101, 201))
    expected = {
        "left_sensor_timestamp": (1 - 3 / 7) * 1.0 + 1.01 * (3 / 7),
        "right_arrival_monotonic_ns": arrival,
        "paired_batch_index": 1,
        "pair_center_delta_ms": 0.0,
        "source_sequence_gap": False,
        "source_batch_size": 4,
        "source_point_index": -1,
        "source_packet_span": "100:103|200:203",
        "source_interval_packet_span": "100:101|200:201",
        "pchip_source_position": 3 / 7,
        "pchip_source_interval": 0,
        "logical_deadline_monotonic_ns": rig.now - MS,
        "logical_wall_time": 500.171,
        "backlog_age_ms": 1.0,
        "model_point_age_ms": 131.0,
        "queue_depth_after_pop": 30,
        "stream_discontinuity": False,
    }
    assert typed({key: value for key, value in second.metadata.items() if key in expected}) == typed(expected)
    assert (len(first.metadata), len(second.metadata), len(rig.engine.diagnostics())) == (57, 60, 81)


def test_samples_are_read_leniently_late_and_then_let_go():
    class Bare:
        discarded_bytes_total = "21"
        timestamp = None

        def as_vector(self):
            return iter(self.values)

    engine = sc.DualSensorTimingEngine()
    engine.start_stream()
    sample = Bare()
    for side in ["L", "x"] * 4:
        engine.add_sample(side, sample)
    sample.values = range(9)
    engine.flush_idle(idle_boundary_ns=0)

    point = engine.take_fast_mapping_update().paired_batches[0].points[0]
    assert (point.point, point.source_arrival_ns) == (tuple(map(float, range(9))) * 2, 0)
    assert (point.metadata["discarded_bytes"], point.metadata["left_sensor_timestamp"]) == (42, 0.0)
    sample = weakref.ref(sample)
    assert sample() is None


def test_status_follows_detection_from_bursts():
    rig = Rig()
    assert rig.burst("left", 8, hint=0).message == "v7双路径等待左右IMU识别4点/8点模式: left=-, right=-"
    rig.burst("right", 4, hint=0)
    rig.tick(10 * MS - 1)
    assert rig.status.message.endswith("left=-, right=-")
    assert rig.engine.status(rig.now + 1).message == "左右IMU批次模式不一致，等待重新识别: left=8点, right=4点"

    rig.now = START + 40 * MS
    rig.burst("right", 8, hint=0)
    rig.tick(10 * MS)
    assert rig.status == sc.TimingStatus(
        True, False, "physical_200hz", 0.0, 275.0, "v7双路径输入已就绪: physical_200hz, left=0.0Hz, right=275.0Hz"
    )
    rig.engine.stop_stream()
    assert rig.engine.status(rig.now).message == "物理批次检测中，v7推理流尚未启动: left=0.0Hz, right=275.0Hz"

    # The right sensor has sent one burst of each size, and a tie goes to the smaller.
    assert rig.engine.start_stream().message.endswith("left=8点, right=4点")
    rig.engine.reset()
    assert rig.engine.start_stream().message.endswith("left=-, right=-")


@pytest.mark.parametrize(("interval", "needed", "mode"), [(10, 16, "physical_100hz"), (5, 32, "physical_200hz")])
def test_a_sensor_without_pauses_is_detected_by_its_rate(interval, needed, mode):
    rig = Rig()
    for _ in range(needed):
        assert rig.engine.status(rig.now).mode is None
        rig.now += interval * MS
        for side in SIDES:
            rig.burst(side, 1, hint=0)
        rig.tick(0)
    assert rig.status.mode == mode


def test_release_waits_for_the_watermarks_and_never_catches_up():
    rig = Rig()
    rig.pairs(3)
    assert rig.tick() is None
    rig.pairs()
    assert rig.tick(5 * MS - 1) is None
    assert rig.tick(1).logical_tick == 0
    assert rig.tick(10 * MS - 1).logical_tick == 1
    assert rig.tick(1).logical_tick == 2
    rig.shows(hard_reanchor_count=0, tcn_first_warmup_duration_ms=165.0)
    assert rig.tick(50 * MS).logical_tick == 3
    assert rig.tick(5 * MS - 1) is None

    assert sum(rig.tick() is not None for _ in range(40)) == 28
    rig.pairs(2)
    assert rig.tick() is None
    rig.pairs()
    assert rig.tick().logical_tick == 32
    rig.shows(hard_reanchor_count=1, tcn_underflow_count=1, tcn_rebuffer_count=1, actual_points=9)

    rig.engine.stop_stream()
    assert rig.tick() is None
    assert rig.engine.take_fast_mapping_update() is None
    rig.shows(logical_points=33, tcn_buffer_current_points=0, tcn_buffer_started=False)


@pytest.mark.parametrize(("released", "batches"), [(0, [3, 4]), (3, [1, 4])])
def test_a_full_queue_drops_whole_batches_and_marks_the_gap(released, batches):
    rig = Rig()
    rig.pairs(6, step=0)
    points = [rig.tick() for _ in range(released)]
    rig.pairs(2, step=0)
    points += [rig.tick() for _ in range(16 - released)]

    assert [point.metadata["paired_batch_index"] for point in points] == [batches[0]] * 8 + [batches[1]] * 8
    (marked,) = (point.metadata for point in points if point.metadata["source_sequence_gap"])
    assert marked["paired_batch_index"] == (4 if released else 3)
    assert marked["queue_overflow_discarded_since_last_output"] == 8
    assert marked["cross_gap_difference"] is bool(released)
    rig.shows(queue_overflow_count=2, discarded_resampled_points=16, overflow_gap_outputs=1)


@pytest.mark.parametrize(("skew", "paired"), [(10 * MS, True), (20 * MS + 1, False)])
def test_pairs_go_by_sequence_until_a_loss_and_then_by_arrival(skew, paired):
    rig = Rig()
    rig.burst("left")
    rig.now += 100 * MS
    rig.burst("right")  # Too far after the left batch to be its partner: that one came alone.
    rig.burst("left")
    first = rig.newest_batch()
    assert (first.left_batch_sequence, first.center_delta_ns, first.source_sequence_gap) == (1, 0, True)
    rig.shows(left_unpaired_batch_drops=1)

    rig.sent["left"] += 1  # A lost packet: the next pair is found by arrival.
    rig.burst("left")
    rig.now += skew
    rig.burst("right")
    rig.tick()  # A read of the batch size whose numbers skip is one batch once it has ended.
    update = rig.engine.take_fast_mapping_update()
    if paired:
        (batch,) = update.paired_batches
        assert (batch.center_delta_ns, batch.source_sequence_gap) == (-skew, True)
    else:  # Further off the sides' trail than half the time between reads: the left batch came alone.
        assert update is None
    rig.shows(left_unpaired_batch_drops=1 if paired else 2)

    rig.pairs(2)
    assert not rig.newest_batch().source_sequence_gap


@pytest.mark.parametrize(
    ("before", "indexes", "gap"),
    [
        ([6, 7, 8, 9], [10, 11, 12, 13], False),
        ([5, 6, 7, 8], [10, 11, 12, 13], True),
        ([], [10, 11, 12, 13], False),  # Nothing to run on from after a start.
        ([6, 7, 8, 9], [10, 0, 12, 13], True),  # Every sample must be numbered; 13 is the last one known.
        ([6, 7, 8, 9], [0, 0, 0, 0], False),  # A sensor that numbers nothing shows no loss; 9 stays the last.
        ([6, 7, 8, 9], [5, 6, 7, 8], True),  # A counter that falls back.
    ],
)
def test_packet_numbers_that_do_not_run_on_mark_a_gap(before, indexes, gap):
    rig = Rig()

    def pair(left_indexes):
        rig.now += 40 * MS
        for side, numbers in (("left", left_indexes), ("right", [0] * 4)):
            for index in numbers:
                rig.engine.add_sample(side, SensorSample((0.0,) * 9, rig.now, index, 0.0, 4))
        return rig.newest_batch().source_sequence_gap

    if before:
        assert not pair(before)
    assert pair(indexes) is gap
    last = next(index for index in reversed(before + indexes) if index > 0)
    pair([0] * 4)  # Takes the mark that a gap leaves for the next pair.
    assert not pair(range(last + 1, last + 5))


def test_a_side_without_a_partner_or_a_size_keeps_a_bounded_backlog():
    rig = Rig()
    rig.burst("left", 4 * 8)
    rig.burst("right", 27, hint=0)
    rig.shows(left_completed_batch_depth=6, left_queue_overflow=2, right_queue_depth=24, right_queue_overflow=3)


def test_a_batch_cut_before_the_lock_is_dropped_and_the_sides_stay_together():
    rig = Rig(size=8)
    rig.burst("left", 4)
    rig.burst("left", 4, hint=4)
    rig.pairs(3)
    batches = rig.engine.take_fast_mapping_update().paired_batches
    assert [(batch.center_delta_ns, batch.source_sequence_gap) for batch in batches] == [
        (0, True),
        (0, False),
        (0, False),
    ]
    rig.shows(locked_batch_size=8, right_unpaired_batch_drops=0)


def steady_stream(
    size, *, lost=(), start_inside=0, leads=None, trail=0, reads=1, split=0.0, detected_first=True, bursts=48
):
    """Both sensors send `size` samples every 40 ms, each burst 0-6 ms late; packet n of either side is one moment.

    The engine first sees four bursts, as while a host detects the rates, unless `detected_first` is false. The stream
    then starts `start_inside` samples into a burst, whose samples from the side `leads` names come first, if it names
    one; the other side then sends each burst `trail` ms after it. `lost` names the (side, packet) pairs that never
    come, and with `reads` 2 each burst comes as two reads 20 ms apart. A `split` share of the reads, stamped when read,
    reach the engine in two pieces, the second 15 ms late, after a tick that finds the read idle. Ticked every 5 ms, it
    returns the points and diagnostics."""
    jitter, splits = random.Random(size), random.Random(size + round(split * 1000))
    samples = []
    for burst in range(bursts):
        sent = {side: START + burst * 40 * MS + round(jitter.uniform(0, 6) * MS) for side in SIDES}
        if leads:
            sent[next(side for side in SIDES if side != leads)] += trail * MS
        if burst == 4 and leads and sent[leads] > min(sent.values()):
            sent["left"], sent["right"] = sent["right"], sent["left"]
        for side in SIDES:
            cut = splits.randrange(1, size) if split and splits.random() < split else size
            for place in range(size):
                index = burst * size + place + 1
                arrival = sent[side] + place * reads // size * 20 * MS
                handed = arrival + (15 * MS if place >= cut else 0)
                if (side, index) not in lost:
                    samples.append((handed, side, SensorSample((float(index),) * 9, arrival, index, 0.0, size)))
    samples.sort(key=lambda sample: (sample[0], sample[1]))
    engine = sc.DualSensorTimingEngine()
    first = next(n for n, (*_, sample) in enumerate(samples) if sample.packet_index > 4 * size) if detected_first else 0
    points, now = [], START
    for count, (handed, side, sample) in enumerate(samples):
        while now + 5 * MS <= handed:
            now += 5 * MS
            points += engine.flush_idle(now)[0]
        if count == first + start_inside:
            engine.start_stream(started_ns=handed)
        engine.add_sample(side, sample)
    return points, engine.diagnostics()


def drops(diagnostics):
    return tuple(diagnostics[f"{side}_queue_overflow"] for side in SIDES)


def sample_age(points, side):
    """The median over the last 20 bursts."""
    return statistics.median(point.metadata[f"{side}_sample_age_ms"] for point in points[-160:])


def joined_moments(points, size):
    """Each point with its burst, its older sample's; and, as (burst, gap mark), the points that join two moments."""
    bursts = [((min(point.source_packet_index) - 1) // size, point) for point in points]
    joined = {
        (at, point.metadata["source_sequence_gap"]) for at, point in bursts if len(set(point.source_packet_index)) > 1
    }
    return bursts, joined


@pytest.mark.parametrize(
    ("size", "case", "loss", "dropped"),
    [
        (4, {"lost": {("right", 43)}}, 10, (1, 1)),  # The right read of 3, then the left batch of that moment.
        (8, {"lost": {("right", 85)}}, 10, (1, 1)),
        (8, {"start_inside": 3}, 4, (1, 1)),
        (8, {"lost": {("left", index) for index in range(81, 89)}}, 10, (0, 1)),
        (8, {"lost": {("left", index) for index in range(81, 90)}}, 11, (1, 2)),  # A read and the next one's first.
        (4, {}, None, (0, 0)),
        (8, {}, None, (0, 0)),
        (8, {"reads": 2, "detected_first": False}, None, (0, 0)),  # Each batch in two reads, locked by the hint.
        *((size, {"split": share, "bursts": 300}, None, (0, 0)) for size in (4, 8) for share in (0.01, 0.1)),
    ],
)
def test_after_a_loss_the_sides_pair_again_at_the_same_moment_and_a_clean_stream_loses_nothing(
    size, case, loss, dropped
):
    points, diagnostics = steady_stream(size, **case)
    bursts, joined = joined_moments(points, size)

    # Pairs of two moments, as (burst, flagged): only the two bursts after a loss may hold one, and flagged.
    assert {(at, gap) for at, gap in joined if loss is None or at >= loss + 2 or not gap} == set()
    flagged = [at for at, point in bursts if point.metadata["source_sequence_gap"]]
    assert flagged[:1] == ([] if loss is None else [loss + 1])
    assert (diagnostics["locked_batch_size"], drops(diagnostics)) == (size, dropped)
    if loss is None:
        assert diagnostics["tcn_rebuffer_count"] == 0
    else:  # Within a tick of the release grid, whose phase the batch that fills the queue sets.
        assert sample_age(points, "right") <= sample_age(steady_stream(size)[0], "right") + 5.0


@pytest.mark.parametrize("size", [4, 8])
@pytest.mark.parametrize("leads", SIDES)
@pytest.mark.parametrize("trail", [0, 16])
def test_a_stream_that_starts_between_the_sides_reads_of_one_moment_pairs_the_same_moment_within_two_bursts(
    size, leads, trail
):
    # The leading side's read of burst 4 comes just before the start, and the other side's just after it, alone.
    points, diagnostics = steady_stream(size, start_inside=size, leads=leads, trail=trail)
    bursts, joined = joined_moments(points, size)

    # A first pair may join that lone batch with the next moment, and says so; from the burst after on, one moment.
    assert joined <= {(4, True)}
    flagged = {at for at, point in bursts if point.metadata["source_sequence_gap"]}
    assert flagged and flagged <= {4, 5, 6}
    assert drops(diagnostics) == ((0, 1) if leads == "left" else (1, 0))  # The lone batch, or the one after it.
    clean = steady_stream(size, leads=leads, trail=trail)[0]
    for side in SIDES:  # Within a tick of the release grid, as after a loss.
        assert sample_age(points, side) <= sample_age(clean, side) + 5.0


def walks(seeds=range(3), **shape):
    """The walk's reads shaped so, for each seed, as outcomes."""
    return [read_stream.run(read_stream.Shape(**shape, seed=seed)) for seed in seeds]


def jittered_starts(count):
    """(seed, trail, start) of streams that start at random moments, the sides up to 16 ms apart."""
    draw = random.Random(1)
    return [(seed, draw.uniform(0, 16), draw.uniform(0, 40)) for seed in range(count)]


def joins(outcomes, settled=False):
    """The moments of the points that join two, as (left read, right read): all, and those without a gap mark."""
    found = [
        point for outcome in outcomes for point in read_stream.joined(outcome.settled if settled else outcome.points)
    ]
    return [list(map(read_stream.moments, points)) for points in (found, read_stream.unmarked(found))]


def share(points, outcomes, settled=False):
    return len(points) / sum(len(outcome.settled if settled else outcome.points) for outcome in outcomes)


@pytest.mark.parametrize("rate_hz", [100, 200])
@pytest.mark.parametrize("trail", [0, 8, 12, 16])
def test_a_start_between_the_reads_pairs_one_moment_from_the_first_second_on(rate_hz, trail):
    outcomes = [
        outcome
        for leads in SIDES
        for outcome in walks(range(10), rate_hz=rate_hz, seconds=1.6, leads=leads, trail_ms=trail)
    ]
    assert joins(outcomes, settled=True) == [[], []]


@pytest.mark.parametrize("rate_hz", [100, 200])
@pytest.mark.parametrize(
    "shape",
    [
        {"leads": "left", "trail_ms": 16, "loss": 0.001, "lossy": ("left",)},
        *({"trail_ms": trail, "loss": loss} for loss in (0.001, 0.01) for trail in (10, 14, 18)),
    ],
)
def test_after_a_loss_the_pair_is_the_one_nearest_the_sides_trail(rate_hz, shape):
    outcomes = walks(rate_hz=rate_hz, seconds=15, **shape)
    joined, unmarked = joins(outcomes, settled=True)
    # A pair found by arrival may join two moments, rarely, and says so; one by sequence numbers never does.
    assert (share(joined, outcomes, settled=True) < 0.01, unmarked) == (True, [])


@pytest.mark.parametrize("rate_hz", [100, 200])
def test_reads_split_among_the_first_bursts_pair_one_moment(rate_hz):
    outcomes = [
        outcome
        for seed, trail, start in jittered_starts(40)
        for outcome in walks([seed], rate_hz=rate_hz, seconds=1.6, split=0.35, trail_ms=trail, start_ms=start)
    ]
    assert joins(outcomes, settled=True) == [[], []]


@pytest.mark.parametrize("rate_hz", [100, 200])
@pytest.mark.parametrize("side", SIDES)
def test_a_stalled_sensors_backlog_joins_no_other_moment_unmarked(rate_hz, side):
    outcomes = [out for trail in (0, 16) for out in walks(rate_hz=rate_hz, seconds=8, stall=side, trail_ms=trail)]
    joined, unmarked = joins(outcomes, settled=True)
    assert unmarked == []
    assert share(joined, outcomes, settled=True) < 0.01  # The pair that takes up the backlog, and none after.


@pytest.mark.parametrize("rate_hz", [100, 200])
def test_a_read_whose_index_skips_is_kept_and_marked(rate_hz):
    skipped = frozenset(("left", read) for read in range(20, 200, 20))
    clean, shaped = (walks(rate_hz=rate_hz, seconds=8, skipped=reads) for reads in (frozenset(), skipped))
    for before, after in zip(clean, shaped, strict=True):
        assert list(map(read_stream.moments, after.points)) == list(map(read_stream.moments, before.points))
        of_skipped = [point for point in after.points if ("left", read_stream.moments(point)[0]) in skipped]
        assert of_skipped and all(point.metadata["source_sequence_gap"] for point in of_skipped)
        assert [after.dropped(side) for side in SIDES] == [before.dropped(side) for side in SIDES]
        assert after.diagnostics["tcn_rebuffer_count"] == 0


@pytest.mark.parametrize(
    ("row", "message"),
    [
        ([0.0] * 8, "单侧实时传感器点必须为9维，实际为8维"),
        ([0.0] * 8 + [math.nan], "实时传感器点包含 NaN 或 Inf"),
        ([-math.inf] * 9, "实时传感器点包含 NaN 或 Inf"),
        (["x"] * 9, "could not convert string to float: 'x'"),
    ],
)
def test_a_bad_sample_costs_its_pair_and_the_next_pair_says_so(row, message):
    rig = Rig()
    rig.pairs()
    rig.burst("left", rows=[None, row, None, None])
    with pytest.raises(ValueError) as raised:
        rig.burst("right")
    assert str(raised.value) == message
    rig.pairs()
    (batch,) = rig.engine.take_fast_mapping_update().paired_batches
    assert (batch.paired_batch_sequence, batch.source_sequence_gap) == (3, True)


def test_a_silent_sensor_fails_the_stream_until_the_next_start():
    rig = Rig(stale_timeout_seconds=0.25)
    rig.pairs(4)
    rig.now += 250 * MS
    rig.burst("left")
    assert rig.tick(0) is not None
    assert rig.tick(1) is None
    rig.engine.stop_stream()
    status = rig.engine.status()
    assert (status.ready, status.failed, status.message) == (False, True, "右 IMU 数据超过0.250秒未更新")

    rig.engine.start_stream(stop_on_stale=False)
    rig.tick(60_000 * MS)
    assert not rig.status.failed


def pair_with(engine, as_vector):
    engine.start_stream()
    for side in SIDES * 4:
        engine.add_sample(side, SimpleNamespace(as_vector=as_vector, parsed_batch_size=4))


def test_a_sample_that_calls_back_in_is_refused():
    engine = sc.DualSensorTimingEngine()
    with pytest.raises(RuntimeError):
        pair_with(engine, engine.status)
    assert engine.status().ready


def test_a_thread_waiting_for_the_engine_lets_the_sample_run():
    engine = sc.DualSensorTimingEngine()
    asking = threading.Event()
    asker = threading.Thread(target=lambda: (asking.set(), engine.reset()))

    def as_vector():
        if not asking.is_set():
            asker.start()
            asking.wait()
        return [0.0] * 9

    pair_with(engine, as_vector)
    asker.join()
    assert not engine.status().ready


def test_the_interpreter_exits_cleanly_while_a_daemon_thread_is_inside():
    for _ in range(5):
        run_python("""
            import threading
            from app.sensor_protocol import SensorSample
            from app.stride_clock import DualSensorTimingEngine

            engine = DualSensorTimingEngine()
            engine.start_stream()
            fed = threading.Event()

            def feed(side):
                while True:
                    engine.add_sample(side, SensorSample((0.0,) * 9, parsed_batch_size=4))
                    if engine.take_fast_mapping_update():
                        fed.set()

            for side in ("left", "right"):
                threading.Thread(target=feed, args=(side,), daemon=True).start()
            fed.wait()
        """)


def paced_reads(size, rate_hz, reads, *, halves=0, twos=0, first=0, hint="handed"):
    """(handed_ns, side, sample) of two sensors that send `size` samples at `rate_hz`, each read 0-6 ms late and the
    right one up to 10 ms after the left, from read `first` on. Of the first reads, `halves` reach the host in two
    halves, the second 12 ms after the first, and `twos` two at a time, each even one with the odd one after it. A
    sample is stamped as it comes, and reports as its parsed batch size the length that the host got at once (`hint`
    "handed"), the sensor's read ("read"), or nothing (None)."""
    jitter, period = random.Random(size * 1000 + first), size / rate_hz * 1e9
    sent = {}
    for read in range(first, first + reads + 1):
        at = START + round(read * period + jitter.uniform(0, 6) * MS)
        sent |= {
            (side, read): at + late for side, late in zip(SIDES, (0, round(jitter.uniform(0, 10) * MS)), strict=True)
        }
    samples = []
    for side, read in itertools.product(SIDES, range(first, first + reads)):
        handed = sent[side, read + 1] if read < twos and read % 2 == 0 else sent[side, read]
        got = size // 2 if read < halves else 2 * size if read < twos else size
        for place in range(size):
            index = read * size + place + 1
            parsed = {"handed": got, "read": size, None: 0}[hint]
            stamp = handed + (12 * MS if read < halves and place >= got else 0)
            samples.append(
                (stamp, side, SensorSample((float(index),) * 9, stamp, index, index / rate_hz, parsed, read))
            )
    return sorted(samples, key=lambda sample: sample[0])


def feed_paced(engine, samples, *, start_at=None):
    """Ticks every 5 ms up to each sample, starts the stream at the first sample of read `start_at`, and returns the
    points released."""
    points, now = [], samples[0][0] // (5 * MS) * 5 * MS
    for handed, side, sample in samples:
        while now + 5 * MS <= handed:
            now += 5 * MS
            points += engine.flush_idle(now)[0]
        if sample.read_batch_index == start_at:
            engine.start_stream(started_ns=handed)
            start_at = None
        engine.add_sample(side, sample)
    return points


def sensor_steps_ms(points):
    """The median step of the left sensor's own time from one point to the next."""
    times = [point.metadata["left_sensor_timestamp"] for point in points]
    return statistics.median(later - earlier for earlier, later in itertools.pairwise(times)) * 1000


@pytest.mark.parametrize("hint", ["handed", "read", None])
@pytest.mark.parametrize(
    ("size", "rate_hz", "shape"),
    [
        (8, 204.8, {"halves": 30}),
        (8, 204.8, {"halves": 100}),
        (8, 196.0, {"halves": 30}),
        (4, 102.4, {}),
        (4, 97.0, {}),
        (4, 102.4, {"twos": 30}),
    ],
)
def test_the_locked_mode_is_the_one_the_sample_rate_shows_whatever_pieces_the_first_reads_come_in(
    size, rate_hz, shape, hint
):
    # The stream starts after four reads of each side, or three hand-overs where reads come two at a time: the pace
    # shows over two intervals between hand-overs.
    engine = sc.DualSensorTimingEngine()
    reads = paced_reads(size, rate_hz, 130, **shape, hint=hint)
    points = feed_paced(engine, reads, start_at=6 if "twos" in shape else 4)
    assert engine.diagnostics()["locked_batch_size"] == size
    # Eight points a batch: an 8-sample batch's own, or four samples resampled, three sevenths of a period apart.
    assert sensor_steps_ms(points) == pytest.approx(1000 / rate_hz * (1 if size == 8 else 3 / 7), abs=0.01)


def test_a_new_session_locks_the_mode_of_the_sensors_recent_reads():
    engine = sc.DualSensorTimingEngine()
    feed_paced(engine, paced_reads(8, 204.8, 1000, halves=1000), start_at=4)
    engine.stop_stream()
    # Twenty seconds of whole reads, then the new session, which locks at once; and the same after the pieces alone.
    whole = paced_reads(8, 204.8, 512, first=1000)
    feed_paced(engine, whole)
    assert engine.start_stream(started_ns=whole[-1][0]).mode == "physical_200hz"
    points = feed_paced(engine, paced_reads(8, 204.8, 100, first=1512))
    assert sensor_steps_ms(points) == pytest.approx(1000 / 204.8, abs=0.01)

    engine.reset()
    pieces = paced_reads(8, 204.8, 1000, halves=1000)
    feed_paced(engine, pieces)
    assert engine.start_stream(started_ns=pieces[-1][0]).mode == "physical_200hz"
