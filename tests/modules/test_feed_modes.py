import math
import threading
import time

import pytest
from PySide6.QtCore import QObject, Qt, QThread

from app import feed_modes
from app.sensor_protocol import SIDES, SensorSample
from helpers import record, wait_until
from simulation.sensors import SimulatedSensors


@pytest.fixture
def coordinator(qt_application):
    coordinator = feed_modes.RealtimeInputCoordinator(queue_capacity=0)
    yield coordinator
    coordinator.stop()
    assert not coordinator.isRunning()


def start(coordinator):
    """Returns once the loop runs, which it shows by its first status."""
    statuses = record(coordinator.timing_status)
    coordinator.reset_connection()
    coordinator.start()
    wait_until(lambda: statuses)
    return statuses


def submit_pair(coordinator, value=0.0):
    for side in SIDES * 4:
        coordinator.submit_sample(side, SensorSample((value,) * 9, time.monotonic_ns(), parsed_batch_size=4))


@pytest.mark.parametrize("mode", ["real_200hz", None, "", "REAL_200HZ", " real_200hz", 5, b"real_200hz", "\ud800"])
def test_every_mode_resolves_to_the_only_one(mode):
    entry = feed_modes.FEED_MODES[feed_modes.normalize_inference_input_mode(mode)]
    assert entry.key == feed_modes.REAL_200HZ_MODE == "real_200hz"
    assert feed_modes.inference_input_mode_label(mode) == entry.label == "200Hz推理模式"
    assert feed_modes.inference_input_interval_ms(mode) == 5


@pytest.mark.parametrize(
    ("completed", "deadline"),
    [(-1, 5_000_000), (3_000_000, 5_000_000), (5_000_000, 5_000_000), (5_000_001, 10_000_001)],
)
def test_deadlines_stay_on_the_grid_until_a_pass_ends_past_one(completed, deadline):
    previous = 7 * 5_000_000
    assert feed_modes._next_poll_deadline_ns(previous, previous + completed) == previous + deadline


@pytest.mark.parametrize("rate_hz", [100, 200])
def test_walking_sensors_become_points_on_the_receivers_thread(coordinator, rate_hz):
    class Receiver(QObject):
        def take(self, point):
            points.append((point, threading.current_thread()))

    points, receiver = [], Receiver()
    assert isinstance(coordinator, QThread)
    coordinator.inference_point.connect(receiver.take)
    windows, errors = record(coordinator.fast_mapping_window), record(coordinator.error)
    statuses = start(coordinator)
    coordinator.start_stream(stop_on_stale=False)
    began = time.monotonic_ns()
    with SimulatedSensors(coordinator.submit_sample, rate_hz, "forward"):
        wait_until(lambda: len(points) >= 50)

    assert [point.logical_tick for point, _ in points] == list(range(len(points)))
    assert {thread for _, thread in points} == {threading.main_thread()}
    assert began < points[0][0].metadata["model_consume_monotonic_ns"] < time.monotonic_ns()
    assert [status.mode for status in statuses] == [None, f"physical_{rate_hz}hz"]
    assert windows and not errors


def test_bad_input_is_reported_and_the_stream_goes_on(coordinator):
    errors, windows = record(coordinator.error), record(coordinator.fast_mapping_window)
    start(coordinator)
    coordinator.start_stream(stop_on_stale=False)
    submit_pair(coordinator, math.nan)
    assert wait_until(lambda: errors) == ["实时传感器点包含 NaN 或 Inf"]
    coordinator.submit_sample(None, None)
    wait_until(lambda: len(errors) == 2)
    submit_pair(coordinator)
    assert wait_until(lambda: windows)[0].source_sequence_gap


def test_a_silent_sensor_gives_a_failed_status_and_then_the_error(coordinator):
    events = start(coordinator)
    coordinator.error.connect(events.append, Qt.DirectConnection)
    coordinator.start_stream(stale_timeout_seconds=0.02)
    coordinator.submit_sample("right", SensorSample(()))
    wait_until(lambda: len(events) == 3)
    assert events[1].failed
    assert events[2] == "右 IMU 数据超过0.020秒未更新"


def test_a_full_queue_drops_its_oldest_and_counts_them(coordinator):
    def flood(_status):
        for index in range(40):
            coordinator.submit_sample("left" if index < 8 else "right", SensorSample(()))

    flood(None)  # Before the thread runs: neither queued nor counted.
    coordinator.timing_status.connect(flood, Qt.DirectConnection)
    start(coordinator)
    wait_until(lambda: coordinator.diagnostics()["right_physical_packets"] == 32)
    diagnostics = coordinator.diagnostics()
    assert diagnostics["left_physical_packets"] == 0
    assert list(diagnostics.items())[-2:] == [("coordinator_input_overflow", 8), ("discarded_physical_events", 8)]


def test_a_stop_ends_the_thread_however_early_and_does_not_end_the_next(coordinator):
    coordinator.stop()
    for _ in range(50):
        coordinator.start()
        coordinator.stop()
        assert coordinator.isFinished()
    start(coordinator)
    coordinator.submit_sample("left", SensorSample(()))
    wait_until(lambda: coordinator.diagnostics()["left_physical_packets"])
