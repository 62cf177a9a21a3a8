"""The whole realtime path: what it costs, and how soon the game follows the wearer."""

import statistics
import threading
import time
from contextlib import contextmanager
from unittest import mock

import psutil
from PySide6.QtCore import Qt

from figures import Figure
from runtime_common.runtime import RealtimePredictor
from session import SessionHost
from simulation.driver import Driver
from simulation.models import trained_settings
from simulation.sensors import SimulatedSensors

CPU_SECONDS = 10
STARTS = 8


@contextmanager
def session(**changes):
    """Gives the sensors of a session that has loaded its models and warmed up."""
    loaded = threading.Event()

    def listen(worker):
        worker.loaded.connect(lambda _: loaded.set(), Qt.DirectConnection)

    with (
        SessionHost(trained_settings(**changes), listen) as host,
        SimulatedSensors(host.coordinator.submit_sample) as sensors,
    ):
        host.start_session()
        if not loaded.wait(120):
            raise TimeoutError("the models did not load")
        time.sleep(1)
        yield sensors


def free_prediction(predictor, _point, allow_prediction=True):
    predictor.total_points += 1
    if allow_prediction and predictor.prediction_due_at(predictor.total_points):
        return {"label": "前进", "confidence": 1.0, "probabilities": {"前进": 1.0}}


def cpu_percent(sensors) -> float:
    sensors.activity = "forward"
    return psutil.Process().cpu_percent(interval=CPU_SECONDS)


def cpu():
    with SimulatedSensors(lambda side, sample: None) as sensors:
        simulation = cpu_percent(sensors)
    with mock.patch.object(RealtimePredictor, "add_point", free_prediction), session(voting_enabled=False) as sensors:
        path = cpu_percent(sensors) - simulation
    yield Figure(
        "CPU of the whole realtime path, free model",
        f"{path:.1f}% of a core",
        f"besides {simulation:.1f}% for the simulated sensors",
        "at most 5%",
        path <= 5,
    )


def delay_ms(sensors, driver: Driver, activity: str) -> float:
    start = time.monotonic()
    sensors.activity = activity
    while (driver.read().y > 0) != (activity == "forward"):
        if time.monotonic() - start > 10:
            raise TimeoutError(f"the output did not follow {activity!r}")
        time.sleep(0.001)
    delay = time.monotonic() - start
    time.sleep(0.613)  # Lets the filter settle, and moves on in the stride and in the burst.
    return delay * 1000


def delays():
    driver = Driver()
    with session() as sensors:
        rounds = [[delay_ms(sensors, driver, activity) for activity in ("forward", "stand")] for _ in range(STARTS)]
    for name, times in zip(("starting", "stopping"), zip(*rounds, strict=True), strict=True):
        yield Figure(
            f"From {name} to walk until the packet shows it, median",
            f"{statistics.median(times):.0f} ms, at worst {max(times):.0f}",
        )


def figures():
    yield from cpu()
    yield from delays()
