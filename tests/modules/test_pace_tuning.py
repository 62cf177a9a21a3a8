import math
from dataclasses import astuple, replace

import numpy as np
import pytest
from app.pace_tuning import (
    AutomaticThresholdCalibrationSession,
    AutomaticThresholdResult,
    CalibrationRecord,
    MotionSpeedCalibrationSession,
)
from hypothesis import given, settings
from hypothesis import strategies as st

from app import pace_tuning as tuning

FORWARD, BACK, LEFT, RIGHT, STAND = "前进", "后退", "左移", "右移", "待机"
NAN, INF = math.nan, math.inf


def at(time, output, energy=0.5, *, raw=None, fresh=True, confidence=None):
    return CalibrationRecord(time, output, raw or output, fresh, energy, confidence)


def refusal(function, *arguments, **options):
    with pytest.raises(ValueError) as raised:
        function(*arguments, **options)
    return str(raised.value)


class TestRecords:
    def test_tables_keep_their_order(self):
        assert tuning.MOTION_LABELS == (FORWARD, BACK, LEFT, RIGHT) == tuple(tuning.LABEL_TO_KEY)
        assert list(tuning.LABEL_TO_KEY.values()) == ["forward", "backward", "left", "right"]
        groups = [("forward", {FORWARD}), ("backward", {BACK}), ("lateral", {LEFT, RIGHT})]
        assert list(tuning.AUTO_THRESHOLD_TARGET_LABELS.items()) == groups

    def test_any_value_has_a_label(self):
        expected = {"走路": FORWARD, "跑步": FORWARD, "走跑": FORWARD, RIGHT: RIGHT}
        expected |= dict.fromkeys([None, "", 0, 5, " 前进", "forward", "\ud800"], STAND)
        assert {label: tuning.normalize_calibration_label(label) for label in expected} == expected

    def test_a_result_is_read_with_its_fallbacks(self):
        read = CalibrationRecord.from_runtime_result
        assert read({}) == CalibrationRecord(0.0, STAND, STAND, False, None)
        result = {
            "on_sample_submit_time": 0,
            "time": "12.5",
            "command_name": "走路",
            "raw_command_label": "",
            "motion_label": BACK,
            "label": LEFT,
            "prediction_executed": 1,
            "accel_joystick_energy": "0.25",
            "command_start_label_confidence": "0.7",
        }
        assert astuple(read(result)) == (12.5, FORWARD, BACK, True, 0.25, 0.7)
        assert read(result | {"on_sample_submit_time": 3}).timestamp == 3.0
        assert read(result | {"predicate": RIGHT}).raw_label == RIGHT
        assert read({"label": "跑步", "accel_joystick_energy": ""}) == CalibrationRecord(
            0.0, STAND, FORWARD, False, None
        )

    @pytest.mark.parametrize("confidence", [True, 1.5, -0.1, NAN, "", "high", [], 10**400])
    def test_a_bad_confidence_is_absent(self, confidence):
        record = CalibrationRecord.from_runtime_result({"command_start_label_confidence": confidence})
        assert record.command_start_label_confidence is None

    @pytest.mark.parametrize("key", ["time", "accel_joystick_energy"])
    def test_a_bad_time_or_energy_is_an_error(self, key):
        refusal(CalibrationRecord.from_runtime_result, {key: "soon"})
        with pytest.raises(TypeError):
            CalibrationRecord.from_runtime_result({key: [1]})

    def test_only_complete_lateral_captures_count(self):
        def merged(left, right, left_complete, right_complete):
            return tuning.merged_lateral_energy_max(
                left_maximum=left, right_maximum=right, left_complete=left_complete, right_complete=right_complete
            )

        assert [merged(0.8, 1.2, True, False), merged(0.8, 1.2, 1, 1), merged(NAN, -0.3, 1, 1)] == [0.8, 1.2, 0.0]


def capture(session, motion, seconds):
    """Stands, plays `motion` at time 10, and stands again `seconds` later. Returns the last progress."""
    for record in (at(1, STAND), at(4, STAND), motion, at(10 + seconds, STAND), at(13.5 + seconds, STAND)):
        progress = session.add_record(record)
    return progress


class TestCapture:
    def test_it_guides_through_standby_motion_and_standby(self):
        waiting = ("await_motion", "首段待机完成，等待检测运动标签", 0, 5, "等待运动")
        script = [
            (at(1, STAND), ("pre_standby", "先连续待机 0.0/3.0 秒", 0, 3, "首段待机")),
            (at(2.5, LEFT), ("pre_standby", "先连续待机 0.0/3.0 秒", 0, 3, "首段待机")),
            (at(4, STAND), ("pre_standby", "先连续待机 0.0/3.0 秒", 0, 3, "首段待机")),
            (at(3, STAND), ("pre_standby", "先连续待机 -1.0/3.0 秒", 0, 3, "首段待机")),
            (at(6.5, STAND), ("pre_standby", "先连续待机 2.5/3.0 秒", 2.5, 3, "首段待机")),
            (at(7, STAND), waiting),
            (at(9, STAND), waiting),
            (at(10, BACK, 0.9), ("motion", "已检测到运动标签 后退，开始采集", 0, 5, "运动阶段")),
            (at(11, FORWARD, 0.0), ("motion", "运动采集中，当前=前进，运动跨度 1.0 秒", 1, 5, "运动阶段")),
            (at(12, STAND), ("motion", "运动采集中，当前=待机，运动跨度 2.0 秒", 2, 5, "运动阶段")),
            (at(14.5, STAND), ("motion", "尾段待机 2.5/3.0 秒，运动跨度 4.5 秒", 2.5, 3, "尾段待机")),
            (at(16, FORWARD, 0.4), ("motion", "运动采集中，当前=前进，运动跨度 6.0 秒", 5, 5, "运动阶段")),
            (at(17, STAND), ("motion", "运动采集中，当前=待机，运动跨度 7.0 秒", 5, 5, "运动阶段")),
        ]
        session = MotionSpeedCalibrationSession("走路")
        records = session.records
        for record, expected in script:
            assert astuple(session.add_record(record)) == (*expected, False, False, "")
        done = ("motion", "速度校准采集完成", 3, 3, "尾段待机", True, False, "速度校准采集完成")
        assert astuple(session.add_record(at(20, STAND))) == astuple(session.add_record(at(21, LEFT))) == done
        assert session.records is records
        assert records == [record for record, _ in script[7:]] + [at(20, STAND)]
        assert (session.motion_started_at, session.motion_ended_at, session.motion_duration_seconds) == (10, 17, 7)
        assert (session.target_label, session.complete, session.target_energies()) == (FORWARD, True, [0.0, 0.4])

    @pytest.mark.parametrize(
        ("result", "seconds", "message"),
        [
            ({"command_name": FORWARD, "accel_joystick_energy": 0.5}, 4.94, "运动阶段只有 4.9 秒，未达到 5.0 秒"),
            ({"command_name": BACK, "accel_joystick_energy": 0.5}, 6, "运动阶段未检测到目标方向 前进"),
            ({"command_name": FORWARD}, 6, "目标方向 前进 没有有效速度样本"),
            *(
                ({"command_name": FORWARD, "accel_joystick_energy": energy}, 6, "目标方向 前进 没有有效速度样本")
                for energy in (0.0, -1.0, NAN, INF)
            ),
        ],
    )
    def test_a_poor_capture_fails_for_good(self, result, seconds, message):
        session = MotionSpeedCalibrationSession(FORWARD)
        progress = capture(session, CalibrationRecord.from_runtime_result(result | {"time": 10}), seconds)
        assert astuple(progress) == ("motion", message, 0, 3, "尾段待机", False, True, message)
        assert session.add_record(at(30, FORWARD)) == progress

    @pytest.mark.parametrize("time", [0.0, -1.0, NAN, INF])
    def test_a_record_without_a_time_changes_nothing(self, time):
        session = MotionSpeedCalibrationSession(FORWARD)
        for record in (at(1, STAND), at(4, STAND), at(5, FORWARD), at(11, STAND), at(14, STAND)):
            ignored = session.add_record(at(time, STAND))
            assert astuple(ignored)[:5] == (session.phase, "等待有效时间戳", 0, 3, "首段待机")
            session.add_record(record)
        assert (session.complete, len(session.records)) == (True, 3)

    def test_a_lateral_capture_is_longer_and_takes_either_side(self):
        session = AutomaticThresholdCalibrationSession("lateral")
        assert isinstance(session, MotionSpeedCalibrationSession)
        assert (session.direction, session.target_label) == ("lateral", LEFT)
        assert session.accepted_target_labels == {LEFT, RIGHT}
        assert capture(session, at(10, RIGHT), 10).complete
        short = capture(AutomaticThresholdCalibrationSession("lateral"), at(10, RIGHT), 9)
        assert short.message == "运动阶段只有 9.0 秒，未达到 10.0 秒"

    def test_bad_targets_are_refused(self):
        assert refusal(MotionSpeedCalibrationSession, "跳") == "不支持的运动速度校准方向: 跳"
        bad_set = refusal(MotionSpeedCalibrationSession, LEFT, accepted_target_labels=[LEFT, "跳"])
        assert bad_set == "速度校准目标标签集合无效"
        assert refusal(AutomaticThresholdCalibrationSession, "left") == "不支持的自动阈值检测方向: left"
        with pytest.raises(TypeError, match="target_label"):
            MotionSpeedCalibrationSession(None)


def run(label, energies):
    return [at(1, label, energy) for energy in energies]


def calculate(records, direction="forward", window=1, rate=1):
    return tuning.calculate_automatic_thresholds(
        records, direction=direction, smoothing_window_points=window, sample_rate_hz=rate
    )


class TestStatistics:
    @settings(deadline=None)
    @given(st.lists(st.floats(0, 10), min_size=8, max_size=60), st.integers(1, 8))
    def test_it_agrees_with_numpy(self, energies, window):
        means = np.convolve(energies, np.ones(window), "valid") / window
        p5, p20, p80, p95 = np.percentile(means, [5, 20, 80, 95])
        result = calculate(run("跑步", energies), window=window)
        assert astuple(result)[:3] == ("forward", window, len(means))
        figures = (*astuple(result)[3:9], result.robust_range, result.raw_percentile_gap)
        assert figures == pytest.approx((p5, p20, p80, p95, means.max(), p80, p95 - p5, p80 - p20), abs=1e-9)

    @pytest.mark.parametrize("cut", [*run(FORWARD, [-1, NAN, INF, True, "", "fast", None]), at(1, STAND), at(1, BACK)])
    def test_a_bad_record_cuts_the_run(self, cut):
        records = [*run(FORWARD, [0.0] * 150), cut, *run(FORWARD, ["0.5"] * 149)]
        assert calculate(records, window=100).smoothed_sample_count == 51 + 50

    def test_the_two_sides_are_smoothed_apart(self):
        result = calculate(run(RIGHT, [1, 3]) + run(LEFT, [5, 7]) + run(RIGHT, [0, 2]) + run(LEFT, [9]), "lateral", 2)
        assert list(result.observed_peak_by_label.items()) == [(RIGHT, 2), (LEFT, 6)]
        assert (result.smoothed_sample_count, result.peak_energy, result.speed2_candidate) == (3, 6, None)

    def test_refusals(self):
        assert refusal(calculate, [None], "left", 0) == "不支持的自动阈值检测方向: left"
        assert refusal(calculate, [None], window=0, rate=0) == "自动阈值平滑窗口点数必须大于 0"
        assert refusal(calculate, [None], rate=0) == "自动阈值采样率必须大于 0"
        assert refusal(calculate, run(FORWARD, [1]), window=2**62) == "目标标签没有足够的有效能量样本用于平滑"
        assert refusal(calculate, run(FORWARD, [1] * 199), rate=200) == "有效平滑目标速度样本不足：199 / 200"
        assert refusal(calculate, run(FORWARD, [1e308] * 3), window=2) == "未找到有效运动能量峰值"
        for options in ({"window": True}, {"rate": 200.0}, {"direction": None}):
            with pytest.raises(TypeError):
                calculate([], **options)


RESULT = AutomaticThresholdResult("forward", 10, 500, 0.1, 0.2, 0.6, 0.8, 0.9, 0.6, {})
BACKWARD = {"direction": "backward", "percentile_95_energy": 0.5, "peak_energy": 0.7}


def normalize(changes, options):
    limits = {"minimum": 0.05, "current_maximum": 1.0, "current_speed2": NAN} | options
    return tuning.normalize_automatic_thresholds(replace(RESULT, **changes), **limits)


class TestNormalization:
    @pytest.mark.parametrize(
        ("changes", "options", "expected"),
        [
            ({}, {}, (0.05, 1.0, 0.052, 0.6, 0.175, True)),
            ({"speed1_candidate": 0.055}, {}, (0.05, 1.0, 0.055, 0.6, 0.175, False)),
            ({"speed1_candidate": 0.056}, {}, (0.05, 1.0, 0.052, 0.6, 0.175, True)),
            ({}, {"sprint_enabled": True, "sprint_threshold": 0.5}, (0.05, 1.0, 0.052, 0.5, 0.175, True)),
            ({}, {"minimum": 0.0504, "sprint_threshold": NAN}, (0.0504, 1.0, 0.053, 0.6, 0.175, True)),
            ({"percentile_95_energy": 0.0, "speed2_candidate": 0.06}, {}, (0.05, 1.0, 0.052, 0.082, 0.03, True)),
            ({"speed1_candidate": 0.375}, {"step": 0.25, "minimum": 0}, (0.0, 1.0, 0.5, 0.75, 0.25, True)),
            (BACKWARD, {"current_maximum": 0.6, "current_speed2": 0.4}, (0.05, 0.7, 0.2, 0.4, 0.1, False)),
            (BACKWARD | {"speed1_candidate": 0.39}, {"current_speed2": 0.4}, (0.05, 1.0, 0.3, 0.4, 0.1, True)),
            (BACKWARD, {"current_speed2": 1.2345}, (0.05, 1.235, 0.2, 1.2345, 0.1, False)),
        ],
    )
    def test_thresholds_land_exactly_on_the_grid(self, changes, options, expected):
        assert astuple(normalize(changes, options))[1:] == expected

    @pytest.mark.parametrize(
        ("changes", "options", "message"),
        [
            ({"direction": "left"}, {"minimum": -1}, "不支持的自动阈值检测方向: left"),
            ({}, {"minimum": -1, "step": 0}, "最小速度必须是非负有限数"),
            ({}, {"current_maximum": INF}, "当前最大速度必须是非负有限数"),
            ({}, {"step": 0}, "阈值最小间隔必须是正有限数"),
            ({}, {"step": NAN}, "阈值最小间隔必须是正有限数"),
            (BACKWARD, {}, "现有速度2必须是非负有限数"),
            (BACKWARD, {"current_speed2": 0.12}, "现有速度2与最小速度之间无法容纳自动阈值要求的最小间隔"),
            ({"speed2_candidate": None}, {}, "前进自动阈值结果缺少速度2候选"),
            ({}, {"sprint_enabled": True, "sprint_threshold": -1}, "速度3必须是非负有限数"),
            ({}, {"sprint_enabled": True}, "最小速度、最大速度和速度3之间无法容纳自动阈值要求的最小间隔"),
            ({"speed1_candidate": NAN}, {}, "cannot convert float NaN to integer"),
        ],
    )
    def test_refusals(self, changes, options, message):
        assert refusal(normalize, changes, options) == message


class EveryCount(dict):
    def __missing__(self, field):
        return 3


def confirmation(mode, target, records, current=None):
    values = EveryCount() if current is None else current
    return tuning.confirmation_adjustments(mode=mode, target_label=target, records=records, current_values=values)


class TestConfirmation:
    def test_start_counts_total_the_wrong_predictions_before_the_first_step(self):
        wrong = at(1, STAND, raw=LEFT)
        records = [wrong, at(1, STAND, raw=BACK, fresh=False), at(1, STAND), wrong, at(1, FORWARD), wrong]
        fields = [f"command_confirm_start_{key}_labels" for key in ("backward", "left", "right")]
        adjustments = confirmation("forward_priority", "走路", records, dict(zip(fields, (2.9, -4, 0), strict=True)))
        assert [(*astuple(adjustment), adjustment.changed) for adjustment in adjustments] == [
            (fields[0], 0, 2, 2, False),
            (fields[1], 2, 1, 2, True),
            (fields[2], 0, 1, 1, False),
        ]
        with pytest.raises(KeyError, match=fields[0]):
            confirmation("forward_priority", FORWARD, records, {})

    @pytest.mark.parametrize(("mode", "factor"), [("balanced", 1), ("extreme", 2)])
    def test_switch_counts_are_the_longest_runs_between_the_targets_outputs(self, mode, factor):
        predictions = [BACK, LEFT, LEFT, None, LEFT, STAND, LEFT, RIGHT, LEFT, RIGHT]
        outside = [at(1, STAND, raw=FORWARD)] * 5
        stretch = [at(1, BACK, raw=raw, fresh=raw is not None) for raw in predictions]
        stretch[2] = at(1, LEFT)
        assert [(item.field, item.candidate) for item in confirmation(mode, BACK, outside + stretch + outside)] == [
            ("command_confirm_backward_to_forward_labels", 0),
            ("command_confirm_backward_to_left_labels", 3 * factor),
            ("command_confirm_backward_to_right_labels", factor),
        ]

    def test_nothing_is_proposed_without_grounds(self):
        records = [at(1, LEFT), at(1, STAND)]
        for mode, target in [("forward_priority", LEFT), ("forward_priority", FORWARD), ("balanced", STAND)]:
            assert confirmation(mode, target, records) == []
        assert refusal(confirmation, "Balanced", LEFT, records) == "不支持的标签校准策略: Balanced"


def start_confidence(records, current=0.9, target="走路"):
    return tuning.startup_confidence_adjustment(target_label=target, records=records, current_value=current)


class TestStartConfidence:
    @pytest.mark.parametrize(
        ("lowest", "candidate"),
        [(0.8, 0.799), (0.5635, 0.562), (0.1885, 0.188), (0.6765, 0.675), (0.0015, 0.001), (0.0005, 0.0)],
    )
    def test_the_exact_difference_is_rounded(self, lowest, candidate):
        adjustment = start_confidence([at(1, FORWARD, confidence=0.95), at(3, FORWARD, confidence=lowest)])
        field = "command_start_forward_confidence_threshold"
        assert astuple(adjustment) == (field, 1, 3, 2, 2, lowest, candidate, 0.9, candidate)
        assert adjustment.changed
        assert adjustment.has_valid_confidence

    def test_the_longest_stretch_wins_then_the_best_founded_then_the_first(self):
        def stretch(start, seconds, *confidences):
            records = [at(start, FORWARD, confidence=confidence) for confidence in confidences]
            return [*records, at(start + seconds, FORWARD), at(start + seconds, STAND)]

        records = stretch(1, 1, 0.1, 0.1, 0.1) + stretch(10, 2, 0.2) + stretch(20, 2, 0.3, 0.4) + stretch(30, 2, 1, 1)
        assert start_confidence(records).segment_started_at == 20

    def test_without_a_usable_confidence_the_threshold_stays(self):
        assert astuple(start_confidence([at(1, LEFT)], 1.0))[1:] == (None, None, 0, 0, None, 1, 1, 1)
        adjustment = start_confidence(
            [
                at(5, FORWARD, confidence=0.1, fresh=False),
                at(4, FORWARD, confidence=0.1, raw=LEFT),
                at(3, FORWARD, confidence=False),
            ]
        )
        assert astuple(adjustment)[1:] == (5, 3, 0, 0, None, 0.9, 0.9, 0.9)
        assert not adjustment.changed
        assert not adjustment.has_valid_confidence

    def test_refusals(self):
        assert refusal(tuning.startup_confidence_field, "跳") == "不支持的启动置信度校准方向: 跳"
        assert refusal(start_confidence, [], NAN, "跳") == "不支持的启动置信度校准方向: 待机"
        for current in (1.0001, -0.1, NAN):
            assert refusal(start_confidence, [], current) == "当前启动置信度阈值必须位于 0..1"


class TestSteps:
    """The module's own steps, which the host may also call one by one."""

    def test_values_are_checked_as_the_proposals_check_them(self):
        samples = [None, "", True, "0.7", 1, 1.5, -0.1, NAN, INF, "x", []]
        assert [tuning._valid_energy(value) for value in samples] == [*[None] * 3, 0.7, 1.0, 1.5, *[None] * 5]
        assert [tuning._valid_confidence(value) for value in samples] == [*[None] * 3, 0.7, 1.0, *[None] * 6]

    def test_runs_keep_the_index_of_their_first_full_window(self):
        records = [*run(FORWARD, [1, 2, 3, 4, 5]), at(1, STAND), *run("走路", [7, 9])]
        segments = tuning._smoothed_target_segments(records, target_labels=frozenset({FORWARD}), window_points=3)
        assert [astuple(segment) for segment in segments] == [(FORWARD, 2, (2.0, 3.0, 4.0))]
        whole = tuning._smoothed_target_segments(records, target_labels=frozenset({FORWARD}), window_points=2)
        assert [segment.source_start_index for segment in whole] == [1, 7]
        assert refusal(tuning._smoothed_target_segments, [], target_labels=frozenset(), window_points=0) == (
            "自动阈值平滑窗口点数必须大于 0"
        )

    def test_percentiles_interpolate_between_ranks(self):
        assert [tuning._linear_percentile([1, 2, 3, 4, 5], q) for q in (0, 5, 20, 80, 95, 100)] == pytest.approx(
            [1, 1.2, 1.8, 4.2, 4.8, 5]
        )
        assert tuning._linear_percentile([3], 50.0) == 3.0
        assert refusal(tuning._linear_percentile, [], 50.0) == "百分位数计算缺少有效样本"
        for percentile in (-0.1, 100.1, NAN):
            assert refusal(tuning._linear_percentile, [1.0], percentile) == "百分位数必须位于 0 到 100 之间"

    def test_grid_steps(self):
        assert tuning._ceil_to_step(0.1 + 0.2, 0.1) == 0.3
        assert tuning._round_to_step(0.375, 0.25) == 0.5
        assert (tuning._clamp(5, 0, 1), tuning._clamp(-5, 0, 1)) == (1.0, 0.0)
        assert refusal(tuning._clamp, 0.5, 1, 0) == "阈值合法区间为空"
        assert tuning._finite_nonnegative_value(0.0, "最小速度") == 0.0
        assert refusal(tuning._finite_nonnegative_value, -1, "速度3") == "速度3必须是非负有限数"

    def test_candidates_and_the_longest_stretch(self):
        predictions = [FORWARD, LEFT, LEFT, None, LEFT, FORWARD, LEFT]
        stretch = [at(1, FORWARD, raw=raw or LEFT, fresh=raw is not None) for raw in predictions]
        assert tuning._confirmation_candidates("extreme", FORWARD, stretch) == {
            "command_confirm_forward_to_backward_labels": 0,
            "command_confirm_forward_to_left_labels": 6,
            "command_confirm_forward_to_right_labels": 0,
        }
        records = [at(1, FORWARD, confidence=0.5), at(3, FORWARD, fresh=False), at(4, STAND), at(5, FORWARD)]
        segment = tuning._longest_target_output_segment(FORWARD, iter(records))
        assert (segment.records, segment.start_index, segment.duration_seconds) == (tuple(records[:2]), 0, 2.0)
        assert segment.valid_confidences == (0.5,)
        assert tuning._longest_target_output_segment(BACK, records) is None

    def test_a_capture_can_be_driven_step_by_step(self):
        session = MotionSpeedCalibrationSession(FORWARD)
        assert astuple(session._progress("x", -1.0, 3.0, "首段待机"))[2:] == (0.0, 3.0, "首段待机", False, False, "")
        assert session._handle_pre_standby(at(1, STAND)).status == "先连续待机 0.0/3.0 秒"
        assert session._handle_await_motion(at(2, FORWARD)).phase == "motion"
        assert session._handle_motion(at(3, STAND)).progress_label == "运动阶段"
        assert len(session.records) == 2
        ended = session._fail("运动阶段未检测到目标方向 前进")
        assert ended == session._terminal_progress() == session.add_record(at(9, FORWARD))
        assert (ended.failed, ended.message, len(session.records)) == (True, "运动阶段未检测到目标方向 前进", 2)
