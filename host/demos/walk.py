"""Walks a route through the whole realtime path, and checks what a reader of the motion block finds."""

import statistics
import time

from PySide6.QtCore import QCoreApplication, Qt

from session import SessionHost
from simulation.driver import Driver
from simulation.models import trained_settings
from simulation.sensors import SimulatedSensors

ROUTE = ("stand", "forward", "run", "left", "right", "back", "stand")
HEADINGS = {"stand": (0, 0), "forward": (0, 1), "run": (0, 1), "left": (-1, 0), "right": (1, 0), "back": (0, -1)}
SETTLE_SECONDS = 1.0
WATCH_SECONDS = 1.5
REQUIRED_AGREEMENT = 0.9


def heading(packet) -> tuple[int, int]:
    return tuple((value > 0) - (value < 0) for value in (packet.x, packet.y))


def pause(seconds: float) -> None:
    """Not an event loop of Qt's, which would swallow Ctrl-C."""
    time.sleep(seconds)
    QCoreApplication.processEvents()


def watch(driver: Driver, seconds: float) -> list:
    packets, end = [], time.monotonic() + seconds
    while time.monotonic() < end:
        pause(0.01)
        packets.append(driver.read())
    return packets


def walk(sensors: SimulatedSensors, driver: Driver, activity: str) -> bool:
    """Prints one leg of the route, and tells whether the output followed it. Only a run may sprint."""
    print(f"  {activity:9}", end="", flush=True)
    sensors.activity = activity
    watch(driver, SETTLE_SECONDS)
    packets = watch(driver, WATCH_SECONDS)
    expected = HEADINGS[activity], activity == "run"
    agreement = statistics.mean((heading(packet), bool(packet.held)) == expected for packet in packets)
    x = statistics.mean(packet.x for packet in packets)
    y = statistics.mean(packet.y for packet in packets)
    sprint = statistics.mean(bool(packet.held) for packet in packets)
    followed = agreement >= REQUIRED_AGREEMENT
    print(f"{x:+6.2f} {y:+6.2f} {sprint:7.0%} {agreement:10.0%}  {'ok' if followed else 'WRONG'}", flush=True)
    return followed


def main() -> int:
    _application = QCoreApplication([])
    loaded, errors = [], []

    def listen(worker):
        worker.loaded.connect(loaded.append, Qt.ConnectionType.QueuedConnection)
        worker.error.connect(errors.append, Qt.ConnectionType.QueuedConnection)

    print("Preparing three models (the first run trains them)", flush=True)
    settings = trained_settings(dash_trigger_mapping_enabled=True, accel_joystick_window_size=32)
    driver = Driver()
    with SessionHost(settings, listen) as host, SimulatedSensors(host.coordinator.submit_sample) as sensors:
        host.coordinator.error.connect(errors.append, Qt.ConnectionType.QueuedConnection)
        host.start_session()
        while not (loaded or errors):
            pause(0.05)
        followed = []
        if loaded:
            print(
                f"{', '.join(model['model_family'] for model in loaded[0]['voting_models'])} vote in their own process"
            )
            print('\n  walked   "MotionVector"\n                x      y  sprint  as walked')
            followed = [walk(sensors, driver, activity) for activity in ROUTE]
    for text in errors:
        print(f"error: {text}")
    succeeded = all(followed) and not errors
    print("\nThe output followed the route." if succeeded else "\nThe output did not follow the route.")
    return 0 if succeeded else 1
