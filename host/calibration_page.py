"""The host's calibration page, without its widgets: it runs a capture and writes what came of it."""

from app import pace_tuning, tuning_hub
from app.app_config import AppSettings

SMOOTHING_WINDOW_POINTS = 20


class CalibrationPage:
    """`report` is None while a capture runs, and then the text for the user. Only a success changes the settings."""

    def __init__(self, settings: AppSettings):
        self.capture = None
        self.progress = None
        self.report = None
        self._settings = settings

    def begin(self, group: str) -> None:
        self.capture = pace_tuning.AutomaticThresholdCalibrationSession(group)
        self.progress = self.report = None

    def cancel(self) -> None:
        self.capture = None

    def is_active(self) -> bool:
        return self.capture is not None

    def add_result(self, result: dict) -> None:
        if self.capture is None:
            return
        self.progress = self.capture.add_record(pace_tuning.CalibrationRecord.from_runtime_result(result))
        if self.progress.complete or self.progress.failed:
            capture, self.capture = self.capture, None
            try:
                self.report = self._apply(capture) if capture.complete else capture.message
            except ValueError as refusal:
                self.report = str(refusal)

    def _apply(self, capture) -> str:
        settings, group = self._settings, capture.direction
        raw = pace_tuning.calculate_automatic_thresholds(
            capture.records, direction=group, smoothing_window_points=SMOOTHING_WINDOW_POINTS
        )
        thresholds = pace_tuning.normalize_automatic_thresholds(
            raw,
            minimum=getattr(settings, f"{group}_energy_min"),
            current_maximum=getattr(settings, f"{group}_energy_max"),
            current_speed2=getattr(settings, f"{group}_threshold_high"),
            sprint_enabled=settings.dash_trigger_mapping_enabled,
            sprint_threshold=settings.sprint_energy_threshold,
        )
        setattr(settings, f"{group}_energy_max", thresholds.maximum)
        setattr(settings, f"{group}_threshold_low", thresholds.speed1)
        setattr(settings, f"{group}_threshold_high", thresholds.speed2)
        return tuning_hub.format_automatic_threshold_result(raw, thresholds, detached_preset=False)
