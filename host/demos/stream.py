"""Streams simulated sensors through the coordinator, at each of their two rates."""

from app.feed_modes import RealtimeInputCoordinator
from PySide6.QtCore import QCoreApplication, QEventLoop, Qt, QTimer

from simulation.sensors import SimulatedSensors


def process_events(milliseconds: int) -> None:
    loop = QEventLoop()
    QTimer.singleShot(milliseconds, loop.quit)
    loop.exec()


def stream(coordinator: RealtimeInputCoordinator, points: list, rate_hz: int) -> bool:
    print(f"\nSensors at {rate_hz} Hz")
    coordinator.reset_connection()
    coordinator.start_stream()
    with SimulatedSensors(coordinator.submit_sample, rate_hz) as sensors:
        process_events(500)
        for sensors.activity in ("stand", "forward", "run"):
            points.clear()
            process_events(1000)
            if not points:
                return False
            status = coordinator.status_snapshot()
            pitch = [point.point[7] for point in points]
            print(
                f"  {sensors.activity:8} in {status.left_rate_hz:5.1f} | {status.right_rate_hz:5.1f} Hz"
                f"   out {len(points)} points, {sum(point.interpolated_point for point in points):3} interpolated"
                f"   left pitch {min(pitch):5.1f} to {max(pitch):4.1f}"
            )
        coordinator.stop_stream()
    return True


def main() -> int:
    _application = QCoreApplication([])
    coordinator = RealtimeInputCoordinator()
    points = []
    queued = Qt.ConnectionType.QueuedConnection
    coordinator.inference_point.connect(points.append, queued)
    coordinator.error.connect(lambda text: print(f"  error: {text}"), queued)
    coordinator.start()
    try:
        return 0 if all(stream(coordinator, points, rate_hz) for rate_hz in (100, 200)) else 1
    finally:
        coordinator.stop()
