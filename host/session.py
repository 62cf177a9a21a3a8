"""The host's side of an inference session: it builds the coordinator and the workers, and connects them."""

from collections.abc import Callable

from app.feed_modes import RealtimeInputCoordinator
from app.predict_loop import InferenceWorker
from PySide6.QtCore import Qt

from app.app_config import AppSettings

DIRECT = Qt.ConnectionType.DirectConnection


class SessionHost:
    """Owns the running coordinator, which the sensors' readers feed, and one worker for each session.

    `prepare_worker` gets each worker before it starts, so that its receivers miss nothing. Call `close`, or use
    `with`: Qt aborts a process that exits while one of its threads runs.
    """

    def __init__(self, settings: AppSettings, prepare_worker: Callable[[InferenceWorker], None] = lambda worker: None):
        self.settings = settings
        self.worker = None
        self._prepare_worker = prepare_worker
        self.coordinator = RealtimeInputCoordinator()
        # Direct, so that input never waits for the user interface's thread.
        self.coordinator.inference_point.connect(self._forward_point, DIRECT)
        self.coordinator.fast_mapping_window.connect(self._forward_window, DIRECT)
        self.coordinator.start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def start_session(self, *, threshold_calibration_mode: bool = False, gait_analysis_mode: bool = False) -> bool:
        """False while a session runs. Calibration and gait analysis move nothing in the game."""
        if self.worker is not None and self.worker.isRunning():
            return False
        worker = InferenceWorker()
        worker.configure(
            self.settings,
            self.settings.checkpoint_path,
            "raw_imu",
            threshold_calibration_mode=threshold_calibration_mode,
            output_enabled=not gait_analysis_mode,
            homepage_forward_speed1_position=self.settings.homepage_forward_speed1_position,
        )
        worker.loaded.connect(self._start_stream, DIRECT)  # Points would only pile up while the models load.
        self._prepare_worker(worker)
        self.worker = worker
        worker.start()
        return True

    def stop_session(self, *, preserve_gait_result: bool = False) -> None:
        """Returns with the outputs at rest and the worker ended. This host has no gait result to preserve."""
        if self.worker is None:
            return
        self.worker.request_stop()
        self.worker.wait()
        self.worker = None
        self.coordinator.stop_stream()

    def close(self) -> None:
        self.stop_session()
        self.coordinator.stop()

    def _start_stream(self, _load_information) -> None:
        self.coordinator.start_stream(stale_timeout_seconds=self.settings.sensor_stale_timeout_seconds)

    def _forward_point(self, point) -> None:
        if (worker := self.worker) is not None:
            worker.submit_inference_point(point)

    def _forward_window(self, update) -> None:
        if (worker := self.worker) is not None:
            worker.submit_fast_mapping_window(update)
