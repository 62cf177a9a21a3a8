import math
from dataclasses import replace
from types import SimpleNamespace
from unittest.mock import Mock, call

import pytest
from app.pace_tuning import AutomaticThresholdResult, NormalizedAutomaticThresholds
from app.predict_hub import InferenceSessionMode
from hypothesis import given, settings
from hypothesis import strategies as st

from app import tuning_hub
from helpers import record


@pytest.mark.parametrize(
    ("stored", "shown"),
    [
        ((0.1, 0.5, 0.2, 0.35), (0.5, 0.2, 0.35)),
        ((0.1, 0.1, 0.20004, 0.3), (0.1, 0.20004, 0.3)),
        ((-0.5, 0.3, 0.0025, 0.1235), (0.3, 0.003, 0.124)),
        ((math.nan, 1.0, 1.5, 0.2), (1.0, 0.999, 1.0)),
        ((0.12345, 0.2, 0.05, 0.9), (0.2, 0.125, 0.2)),
        ((0.1, 0.1004, 0.0, 0.0), (0.102, 0.101, 0.102)),
    ],
)
def test_values_snap_to_the_display_grid(stored, shown):
    assert tuning_hub.normalize_threshold_ui_values(*stored) == shown


@settings(deadline=None)
@given(st.floats(0, 2), st.floats(1e-6, 2), st.floats(-1, 5), st.floats(-1, 5))
def test_snapped_values_are_ordered_and_stay_put(minimum, width, low, high):
    maximum, low, high = snapped = tuning_hub.normalize_threshold_ui_values(minimum, minimum + width, low, high)
    assert minimum < low < high <= maximum
    assert snapped == tuple(round(value, 3) for value in snapped)
    assert tuning_hub.normalize_threshold_ui_values(minimum, *snapped) == snapped


@pytest.mark.parametrize(("bad", "error"), [(math.nan, ValueError), (math.inf, OverflowError), ("high", ValueError)])
def test_settings_are_rewritten_group_by_group(bad, error):
    stored = SimpleNamespace(forward_energy_min=0.1, forward_energy_max="0.1004", lateral_energy_max=bad)
    with pytest.raises(error):
        tuning_hub.normalize_threshold_settings_for_ui(stored)
    assert vars(stored) == {
        "forward_energy_min": 0.1,
        "forward_energy_max": 0.102,
        "forward_threshold_low": 0.101,
        "forward_threshold_high": 0.102,
        "lateral_energy_max": bad,
    }


def test_only_the_four_motion_labels_have_a_first_threshold():
    stored = SimpleNamespace(forward_threshold_low=0.12345, lateral_threshold_low="0.2")
    expected = {"前进": 0.12345, "后退": 0.0, "左移": 0.2, "右移": 0.2, "走路": 0.0, "待机": 0.0, "": 0.0}
    assert {label: tuning_hub.gait_threshold1_for_direction(stored, label) for label in expected} == expected


def test_reports():
    raw = AutomaticThresholdResult("forward", 10, 1234, 0.1, 0.2, 0.65, 0.8, 0.9, 0.6, {})
    normalized = NormalizedAutomaticThresholds("forward", 0.05, 1.0, 0.052, 0.7, 0.175, True)
    assert tuning_hub.format_automatic_threshold_result(raw, normalized, detached_preset=True).split("\n") == [
        "有效平滑样本：1234 个",
        "P5 / P20 / P80 / P95：0.100000 / 0.200000 / 0.650000 / 0.800000",
        "原始速度1 / 速度2：0.200000 / 0.600000",
        "原始间隔 / 要求间隔：0.450000 / 0.175",
        "运动峰值：0.900000",
        "应用结果：速度1=0.052，速度2=0.700，最大速度=1.000，自动修正=是；已解除活动游戏预设",
    ]
    kept = tuning_hub.format_automatic_threshold_result(
        replace(raw, speed2_candidate=None), replace(normalized, corrected=False), detached_preset=False
    )
    assert "0.200000 / 保留现值（P80=0.650000）\n" in kept
    assert kept.endswith("自动修正=否")
    assert tuning_hub.format_automatic_threshold_log("前进", raw, normalized) == (
        "前进: 已完成，有效样本=1234，P5=0.100000，P20=0.200000，P80=0.650000，P95=0.800000，原始间隔=0.450000，"
        "要求间隔=0.175，运动峰值=0.900000，速度1=0.052，速度2=0.700，最大速度=1.000，自动修正=是"
    )


@pytest.mark.usefixtures("qt_application")
class TestController:
    def build(self, *optional):
        host = Mock()
        names = ("cancel_calibration", "cancel_gait", "stop_timing_debug", *optional)
        services = Mock(settings=SimpleNamespace(backward_energy_max=0.0004))
        callables = {name: getattr(host, name) for name in names}
        return tuning_hub.CalibrationController(services, host.inference, page=None, **callables), host

    def test_it_loads_settings_and_starts_sessions(self):
        facade, host = self.build()
        facade.services.register_controller.assert_called_once_with(facade)
        facade.load_from_settings()
        assert facade.settings.backward_energy_max == 0.002
        host.inference.start.side_effect = [True, False]
        assert (facade.start_calibration_session(), facade.start_gait_session()) == (True, False)
        assert host.mock_calls[0].args[0] is InferenceSessionMode.CALIBRATION
        assert host.mock_calls[1].args[0] is InferenceSessionMode.GAIT

    def test_cancel_ends_only_what_is_active(self):
        facade, host = self.build("calibration_active", "gait_active")
        cancelled = record(facade.calibration_cancelled)
        host.gait_active.return_value = False
        facade.shutdown()
        assert host.mock_calls == [
            call.calibration_active(),
            call.cancel_calibration(),
            call.gait_active(),
            call.stop_timing_debug(),
            call.inference.unsubscribe_debug("calibration"),
            call.inference.unsubscribe_debug("gait"),
        ]
        assert len(cancelled) == 1

    def test_by_default_both_are_cancelled_and_an_error_skips_the_rest(self):
        facade, host = self.build()
        cancelled = record(facade.calibration_cancelled)
        host.cancel_gait.side_effect = OSError
        with pytest.raises(OSError):
            facade.cancel()
        assert (host.mock_calls, cancelled) == ([call.cancel_calibration(), call.cancel_gait()], [])


@pytest.mark.parametrize(
    ("step", "value", "expected"),
    [
        ("_round_threshold_ui_value", 0.0005, 0.001),
        ("_round_threshold_ui_value", -0.0005, 0.0),
        ("_round_threshold_ui_value", 0.0025, 0.003),
        ("_round_threshold_ui_value", -0.0015, -0.001),
        ("_round_threshold_ui_value", 0.12349, 0.123),
        ("_round_threshold_ui_value", 0.1235, 0.124),
        ("_ceil_threshold_ui_value", 0.1, 0.1),
        ("_ceil_threshold_ui_value", 0.1000000000000001, 0.1),
        ("_ceil_threshold_ui_value", 0.10000001, 0.101),
        ("_ceil_threshold_ui_value", -0.0004, 0.0),
    ],
)
def test_one_value_goes_onto_the_grid(step, value, expected):
    assert getattr(tuning_hub, step)(value) == expected
