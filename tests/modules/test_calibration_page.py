import pytest

from app.app_config import AppSettings
from calibration_page import CalibrationPage


@pytest.mark.parametrize(
    ("motion", "seconds", "rate_hz", "report"),
    [
        ({"command_name": "前进", "accel_joystick_energy": 0.1}, 2, 50, "运动阶段只有 2.0 秒，未达到 10.0 秒"),
        ({"command_name": "后退", "accel_joystick_energy": 0.1}, 11, 50, "运动阶段未检测到目标方向 前进"),
        ({"command_name": "前进", "accel_joystick_energy": float("nan")}, 11, 50, "目标方向 前进 没有有效速度样本"),
        ({"command_name": "前进"}, 11, 50, "目标方向 前进 没有有效速度样本"),
        ({"command_name": "前进", "accel_joystick_energy": 0.1}, 11, 10, "有效平滑目标速度样本不足：91 / 200"),
    ],
)
def test_a_poor_capture_changes_no_setting(motion, seconds, rate_hz, report):
    settings = AppSettings()
    page = CalibrationPage(settings)
    page.begin("forward")
    for tick, result in enumerate([{}] * 4 * rate_hz + [motion] * seconds * rate_hz + [{}] * 4 * rate_hz):
        page.add_result(result | {"time": tick / rate_hz})
    assert (page.report, settings) == (report, AppSettings())
