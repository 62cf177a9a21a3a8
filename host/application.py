"""The stand-in host put together as a real one is: whatever it does, it does through the controller facades."""

from collections.abc import Callable
from contextlib import ExitStack

from app.predict_hub import InferenceLifecycleController
from app.sensor_hub import SensorController
from app.tuning_hub import CalibrationController
from PySide6.QtCore import Qt

from app.app_config import AppSettings
from app.ui_services import UiServices
from calibration_page import CalibrationPage
from session import SessionHost
from simulation.sensors import SimulatedSensors


class Application:
    """Use it with `with`, on a thread that processes Qt's events. `wearer.activity` is what the sensors measure."""

    def __init__(self, settings: AppSettings, prepare_worker: Callable[[object], None] = lambda worker: None):
        self.services = UiServices(settings)
        self.sessions = SessionHost(settings, prepare_worker)
        self.wearer = SimulatedSensors(self.sessions.coordinator.submit_sample)
        self.calibration_page = CalibrationPage(settings)
        self._connection = ExitStack()

        self.inference = InferenceLifecycleController(
            self.services,
            realtime_input=self.sessions.coordinator,
            start_session=self.sessions.start_session,
            stop_session=self.sessions.stop_session,
            worker_getter=lambda: self.sessions.worker,
        )
        self.sensors = SensorController(
            self.services,
            page=None,
            sample_sink=self.sessions.coordinator.submit_sample,
            connect_sensors=self._connect_sensors,
            auto_connect=self._connect_sensors,
            disconnect_sensors=lambda cancel_auto_connect: self._connection.close(),
            cancel_discovery=lambda: None,
            readers_getter=lambda: None,
        )
        self.calibration = CalibrationController(
            self.services,
            self.inference,
            page=self.calibration_page,
            cancel_calibration=self.calibration_page.cancel,
            calibration_active=self.calibration_page.is_active,
            cancel_gait=lambda: None,
            stop_timing_debug=lambda: None,
        )

        self.inference.result.connect(self.calibration_page.add_result)
        self.inference.session_stopped.connect(self.calibration.cancel)
        # With no more input the stick would keep its last value: the player would walk on.
        self.sessions.coordinator.error.connect(self.sensors.request_safety_stop, Qt.ConnectionType.QueuedConnection)
        self.sensors.safety_stop_requested.connect(lambda _reason: self.inference.stop())

    def __enter__(self):
        with ExitStack() as undo:
            undo.push(self)
            for controller in self.services.controllers:
                controller.load_from_settings()
            undo.pop_all()
        return self

    def __exit__(self, *_):
        for controller in self.services.controllers:
            controller.flush_to_settings()
            controller.shutdown()

    def calibrate(self, group: str) -> bool:
        """Starts a calibration session and a capture in it. False while another session runs."""
        started = self.calibration.start_calibration_session()
        if started:
            self.calibration_page.begin(group)
        return started

    def _connect_sensors(self) -> None:
        self._connection.close()
        self.sessions.coordinator.reset_connection()
        self._connection.enter_context(self.wearer)
