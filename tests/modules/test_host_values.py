"""What a host may hand over beyond what the stand-in host does: records, paths and numbers of other kinds."""

import inspect
import math
import os

import pytest
import torch
from app.checkpoint_loaders import BACKENDS, _runtime_root, load_backend_predict
from app.gait_thresholds import AccelJoystickConfig, OutputStrengthConfig, ThresholdConfig, accel_joystick_strength
from app.model_refs import model_reference_exists, resolve_model_reference
from app.pace_tuning import (
    CalibrationRecord,
    calculate_automatic_thresholds,
    confirmation_adjustments,
    startup_confidence_adjustment,
)
from app.predict_loop import merge_live_mapping_settings

from app import app_config
from app.app_config import AppSettings
from test_predict_loop import Rig

BEYOND_64_BITS = 10**30
LARGEST = 2**63 - 1  # What such an integer counts as where nothing bounds it.
FIELDS = [f"command_confirm_start_{key}_labels" for key in ("backward", "left", "right")]


class PlainSettings:
    """A settings record that is an ordinary class: it can be copied, changed in place and pickled, all that a host's
    record must allow."""

    def __init__(self, **changes):
        vars(self).update(vars(AppSettings()) | changes)

    def __eq__(self, other):
        return type(other) is PlainSettings and vars(self) == vars(other)


@pytest.fixture
def plain_host(monkeypatch):
    monkeypatch.setattr(app_config, "AppSettings", PlainSettings)


@pytest.fixture
def text_paths(monkeypatch):
    """The host's path resolution gives text."""
    resolve = app_config.resolve_app_path
    monkeypatch.setattr(app_config, "resolve_app_path", lambda stored: os.fspath(resolve(stored)))


@pytest.fixture
def rig(qt_application, driver, monkeypatch):
    rig = Rig()
    monkeypatch.setattr("app.checkpoint_loaders.load_backend_predict", rig.load_backend)
    yield rig
    rig.worker.request_stop()
    assert rig.worker.wait(20_000)


def checkpoint(folder):
    torch.save({"model_family": "tcn", "feature_input_mode": "raw_imu"}, folder / "walk.pt")
    return folder / "walk.pt"


def settings_update_a_session(plain_host, rig):
    rig.start(PlainSettings())
    assert rig.worker.update_runtime_settings(PlainSettings(command_confirm_stop_labels=5))
    assert rig.worker.update_live_mapping_settings(PlainSettings(left_strength_low=0.3, command_confirm_stop_labels=9))
    rig.feed(2)
    assert "运行参数已应用" in rig.status
    assert rig.worker.settings == PlainSettings(command_confirm_stop_labels=5, left_strength_low=0.3)


def live_fields_merge_into_a_copy(plain_host):
    current = PlainSettings()
    merged = merge_live_mapping_settings(current, PlainSettings(forward_threshold_low=0.02, torch_num_threads=9))
    assert (merged, current) == (PlainSettings(forward_threshold_low=0.02), PlainSettings())


def a_reference_takes_a_text_path(text_paths, tmp_path):
    file = checkpoint(tmp_path)
    reference = resolve_model_reference(file)
    assert (reference.exists(), reference.display_name, model_reference_exists(file)) == (True, str(file), True)
    assert not model_reference_exists(tmp_path)


def a_runtime_loads_through_text_paths(text_paths, tmp_path):
    predict, metadata = load_backend_predict(AppSettings(tcn_root="no such folder"), checkpoint(tmp_path))
    assert (predict.__name__, metadata["model_family"]) == ("tcn_runtime.predict", "tcn")
    assert _runtime_root(AppSettings(tcn_root=str(tmp_path)), BACKENDS["tcn"]) == tmp_path.resolve()


def a_name_that_utf8_cannot_hold_is_shown_as_python_shows_it(tmp_path):
    missing = tmp_path / "walk\udcff.pt"  # A file name's byte 0xff, as the file system's codec escapes it.
    with pytest.raises(FileNotFoundError) as raised:
        load_backend_predict(AppSettings(), missing)
    assert str(raised.value) == f"checkpoint 不存在或未授权: {missing}"


def a_window_beyond_64_bits_is_only_large():
    strength = OutputStrengthConfig(0.25, 0.5, 1.0)
    thresholds = ThresholdConfig("magnitude_mean", 0.5, 4.0, 1.5, 3.0)
    for size, valid in ((BEYOND_64_BITS, True), (-BEYOND_64_BITS, False)):
        config = AccelJoystickConfig("linear", size, 2.0, {}, 0.0, 0.0)
        assert (config.is_valid(), accel_joystick_strength(1.0, thresholds, strength, config)) == (valid, valid / 8)


def counts_and_rates_beyond_64_bits_are_only_large():
    records = [CalibrationRecord(1.0, "前进", "前进", True, 0.5)] * 3

    def refusal(window, rate):
        with pytest.raises(ValueError) as raised:
            calculate_automatic_thresholds(
                records, direction="forward", smoothing_window_points=window, sample_rate_hz=rate
            )
        return str(raised.value)

    assert refusal(BEYOND_64_BITS, 1) == "目标标签没有足够的有效能量样本用于平滑"
    assert refusal(1, BEYOND_64_BITS) == f"有效平滑目标速度样本不足：3 / {math.ceil(1.0 * LARGEST)}"
    assert refusal(-BEYOND_64_BITS, 1) == "自动阈值平滑窗口点数必须大于 0"

    values = dict.fromkeys(FIELDS, BEYOND_64_BITS)
    records = [CalibrationRecord(1.0, "待机", "左移", True, 0.5), CalibrationRecord(2.0, "前进", "前进", True, 0.5)]
    adjustments = confirmation_adjustments(
        mode="forward_priority", target_label="前进", records=records, current_values=values
    )
    assert [(item.current, item.final, item.changed) for item in adjustments] == [(LARGEST, LARGEST, False)] * 3


def booleans_are_no_counts_or_confidences():
    records = [CalibrationRecord(1.0, "前进", "前进", True, 0.5)]
    with pytest.raises(TypeError):
        confirmation_adjustments(
            mode="forward_priority", target_label="前进", records=records, current_values=dict.fromkeys(FIELDS, True)
        )
    with pytest.raises(TypeError):
        startup_confidence_adjustment(target_label="前进", records=records, current_value=True)
    for options in ({"smoothing_window_points": True}, {"smoothing_window_points": 1, "sample_rate_hz": False}):
        with pytest.raises(TypeError):
            calculate_automatic_thresholds(records, direction="forward", **options)


@pytest.mark.parametrize(
    "case",
    [
        settings_update_a_session,
        live_fields_merge_into_a_copy,
        a_reference_takes_a_text_path,
        a_runtime_loads_through_text_paths,
        a_name_that_utf8_cannot_hold_is_shown_as_python_shows_it,
        a_window_beyond_64_bits_is_only_large,
        counts_and_rates_beyond_64_bits_are_only_large,
        booleans_are_no_counts_or_confidences,
    ],
    ids=lambda case: case.__name__,
)
def test_what_the_host_may_hand_over(case, request):
    case(*(request.getfixturevalue(name) for name in inspect.signature(case).parameters))
