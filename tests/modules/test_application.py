"""The stand-in host, driven through the facades: calibration, the walk that follows it, and the safety stop."""

from dataclasses import asdict, replace

import pytest

from application import Application
from helpers import record, wait_until
from simulation.models import trained_settings

pytestmark = [pytest.mark.timeout(600), pytest.mark.usefixtures("qt_application")]
PATIENCE_SECONDS = 120


def eventually(condition):
    return wait_until(condition, PATIENCE_SECONDS)


def test_a_calibration_drives_nothing_and_the_next_session_walks_with_its_thresholds(driver):
    before = trained_settings(
        voting_enabled=False,
        sensor_stale_timeout_seconds=60,
        forward_energy_max=0.0,
        forward_threshold_low=0.0,
        forward_threshold_high=0.0,
    )
    settings = replace(before)
    with Application(settings) as application:
        page, wearer = application.calibration_page, application.wearer
        errors, results = record(application.inference.error), record(application.inference.result)
        application.sensors.connect()

        assert application.calibrate("forward")
        eventually(lambda: page.capture.phase == "await_motion")
        wearer.activity = "run"
        eventually(lambda: page.capture.motion_duration_seconds > 11 and len(page.capture.target_energies()) > 400)
        wearer.activity = "stand"
        assert "应用结果" in eventually(lambda: page.report)
        assert not any(driver.block[:])
        application.inference.stop()
        assert driver.read().y == 0  # The end of any session writes a packet that brings the stick to rest.

        changed = {name for name, value in asdict(settings).items() if value != getattr(before, name)}
        assert changed == {"forward_energy_max", "forward_threshold_low", "forward_threshold_high"}
        low, high = settings.forward_threshold_low, settings.forward_threshold_high
        assert settings.forward_energy_min < low < high <= settings.forward_energy_max

        assert application.inference.start()
        wearer.activity = "forward"
        eventually(lambda: driver.read().y > 0)
        eventually(lambda: (results[-1].get("threshold_low"), results[-1].get("threshold_high")) == (low, high))
        assert errors == []


def test_a_sensor_failure_stops_the_session_and_the_player(driver):
    with Application(trained_settings(voting_enabled=False, sensor_stale_timeout_seconds=5)) as application:
        reasons = record(application.sensors.safety_stop_requested)
        application.wearer.activity = "forward"
        application.sensors.connect()
        assert application.inference.start()
        eventually(lambda: driver.read().y > 0)

        application.sensors.disconnect()
        eventually(lambda: application.inference.mode is None)
        assert len(reasons) == 1
        assert (application.inference.running, driver.read().y) == (False, 0)
