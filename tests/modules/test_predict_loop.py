"""The filter, and the worker around a scripted model. test_walk.py has the real models."""

import gc
import math
import threading
import time
import weakref
from dataclasses import fields, replace
from types import SimpleNamespace

import pytest
from app.output_referee import OutputArbiterSnapshot
from app.predict_loop import (
    LIVE_MAPPING_SETTING_FIELDS,
    PUBLIC_INFERENCE_ERRORS,
    CommandTransitionFilter,
    InferenceWorker,
    merge_live_mapping_settings,
)
from app.stride_clock import LogicalPoint
from PySide6.QtCore import Qt

from app import checkpoint_loaders
from app.app_config import COMMAND_TRANSITION_FIELDS, AppSettings
from helpers import record, wait_until

STANDBY, FORWARD, BACK = LABELS = "待机", "前进", "后退"
STOPPED = "推理已停止"
FRESH, HELD = True, False


@pytest.mark.parametrize(
    "steps",
    [
        # (label, fresh, confidence) -> (filtered, pending label, pending count)
        pytest.param(
            [
                (("走路", FRESH, 0.9), (STANDBY, FORWARD, 1)),
                (("跑步", HELD, 0.9), (STANDBY, FORWARD, 1)),
                (("走跑", FRESH, 1.0), (STANDBY, FORWARD, 2)),
                ((FORWARD, FRESH, 7), (FORWARD, "", 0)),
                ((BACK, FRESH, 0.0), (FORWARD, BACK, 1)),
                ((None, FRESH, 0.0), (FORWARD, STANDBY, 1)),
                (("jump", FRESH, 0.0), (STANDBY, "", 0)),
            ],
            id="start, direction, stop",
        ),
        pytest.param(
            [
                ((FORWARD, FRESH, 0.9), (STANDBY, FORWARD, 1)),
                ((STANDBY, HELD, 0.9), (STANDBY, "", 0)),
                ((FORWARD, FRESH, 0.9), (STANDBY, FORWARD, 1)),
                ((BACK, FRESH, 0.9), (STANDBY, BACK, 1)),
                ((BACK, HELD, 0.5), (STANDBY, "", 0)),
            ],
            id="what breaks a run",
        ),
    ],
)
def test_filter_switches_after_a_run(steps):
    command_filter = CommandTransitionFilter(AppSettings())
    for arguments, expected in steps:
        state = command_filter.apply(*arguments)
        keys = ("filtered_command_label", "command_switch_pending_label", "command_switch_pending_count")
        assert tuple(state[key] for key in keys) == expected


@pytest.mark.parametrize("confidence", [math.nan, math.inf, -math.inf])
def test_a_confidence_that_is_not_a_number_passes_no_start(confidence):
    command_filter = CommandTransitionFilter(AppSettings(command_start_forward_confidence_threshold=0.0))
    command_filter.apply(FORWARD, fresh_prediction=True, confidence=0.9)
    state = command_filter.apply(FORWARD, fresh_prediction=True, confidence=confidence)
    keys = ("filtered_command_label", "command_switch_pending_count", "command_start_confidence_passed")
    assert tuple(state[key] for key in keys) == (STANDBY, 0, False)


def test_disabled_filter_takes_even_a_doubtful_start():
    state = CommandTransitionFilter(AppSettings(), enabled=False).apply("跑步", fresh_prediction=False, confidence=0.1)
    assert list(state.items()) == [
        ("raw_command_label", FORWARD),
        ("filtered_command_label", FORWARD),
        ("command_switch_type", "start"),
        ("command_switch_pending_label", ""),
        ("command_switch_pending_count", 0),
        ("command_switch_required_count", 3),
        ("command_switch_confirmed", True),
        ("command_start_confidence_threshold", 0.5),
        ("command_start_confidence_passed", False),
    ]


def test_a_run_continues_under_new_settings():
    command_filter = CommandTransitionFilter(AppSettings())
    command_filter.apply(FORWARD, True)
    sparse = dict.fromkeys(COMMAND_TRANSITION_FIELDS, 4) | {
        "command_confirm_forward_to_backward_labels": -1,
        "command_confirm_stop_labels": 5,
        "command_confirm_start_labels": 2.9,
        "command_start_left_confidence_threshold": math.nan,
    }
    command_filter.update_settings(SimpleNamespace(**sparse))
    assert (command_filter.pending_label, command_filter.current_label) == (FORWARD, STANDBY)
    assert list(command_filter.start_confidence_threshold.values()) == [0.0, 0.0, 1.0, 0.0]
    assert command_filter.direction_required[BACK, FORWARD] == 4
    assert [command_filter.apply(label, True)["command_switch_confirmed"] for label in (FORWARD, BACK)] == [True, True]


def test_the_filter_names_its_steps():
    command_filter = CommandTransitionFilter(AppSettings(command_confirm_stop_labels=4))
    labels = ("走路", BACK, None, "jump")
    assert [command_filter._normalize_label(label) for label in labels] == [FORWARD, BACK, STANDBY, STANDBY]
    demands = [(FORWARD, "start", 3), (STANDBY, "none", 1)]
    assert [
        (label, command_filter._switch_type(label), command_filter._required_count(label)) for label, *_ in demands
    ] == demands
    for _ in range(3):
        command_filter.apply(FORWARD, True, 0.9)
    demands = [(FORWARD, "none", 1), (STANDBY, "stop", 4), (BACK, "direction", 3)]
    assert [
        (label, command_filter._switch_type(label), command_filter._required_count(label)) for label, *_ in demands
    ] == demands

    settings = AppSettings(command_confirm_start_left_labels=0, command_start_right_confidence_threshold=7)
    assert list(command_filter._start_required_settings(settings).values()) == [3, 3, 1, 3]
    assert list(command_filter._start_confidence_settings(settings).values()) == [0.5, 0.5, 0.5, 1.0]
    assert command_filter._direction_required_settings(settings) == command_filter.direction_required


def test_live_mapping_merge_takes_only_its_fields():
    current = AppSettings()
    merged = merge_live_mapping_settings(current, AppSettings(forward_threshold_low=0.02, torch_num_threads=9))
    assert (merged, current) == (AppSettings(forward_threshold_low=0.02), AppSettings())
    assert len(set(LIVE_MAPPING_SETTING_FIELDS)) == 27


class ScriptedModel:
    """Due at every second point from the fourth on. A point's first value is the index of its label."""

    window_size = 3

    def __init__(self):
        self.total_points = 0
        self.changes = {}  # To the predictions that follow.
        self.gate, self.entered = threading.Event(), threading.Event()
        self.gate.set()

    def reset(self):
        self.total_points = 0

    def prediction_due_at(self, tick):
        return tick >= 4 and tick % 2 == 0

    def add_point(self, point, *, allow_prediction):
        self.entered.set()
        self.gate.wait()
        label = LABELS[int(point[0])]
        self.total_points += 1
        if allow_prediction and self.prediction_due_at(self.total_points):
            return {"label": label, "confidence": 0.6, "probabilities": {label: 0.8}} | self.changes


class Rig:
    def __init__(self):
        self.model = ScriptedModel()
        self.checkpoint = {}
        self.worker = InferenceWorker()
        for name in ("loaded", "result", "debug_record", "status", "error"):
            setattr(self, name, record(getattr(self.worker, name)))

    def load_backend(self, settings, reference):
        def build(*_, **options):
            self.options = options
            return self.model

        torch = SimpleNamespace(
            device=str, set_num_threads=int, get_num_threads=lambda: 1, get_num_interop_threads=lambda: 2
        )
        torch.set_num_interop_threads = lambda count: fail("too late")
        predict = SimpleNamespace(
            configure_runtime_from_checkpoint=lambda metadata: {"feature_input_mode": "horizontal_calibrated"},
            C=SimpleNamespace(),
            torch=torch,
            load_model=lambda data, device: (None, {}, None, None, None, self.checkpoint),
            RealtimePredictor=build,
        )
        return predict, {"_runtime_model_family": "tcn"}

    def start(self, settings=None, **options):
        self.worker.configure(settings or AppSettings(), __file__, "raw_imu", **options)
        self.worker.start()
        wait_until(lambda: self.loaded)

    def submit(self, label=FORWARD, **metadata):
        stamps = {"debug_logging": True, "model_point_source_monotonic_ns": time.monotonic_ns()}
        self.worker.submit_inference_point([LABELS.index(label)] * 18, stamps | metadata)

    def feed(self, count=1, label=FORWARD, **metadata):
        """One point at a time, so that none waits."""
        for _ in range(count):
            expected = len(self.points()) + 1
            self.submit(label, **metadata)
            wait_until(lambda expected=expected: len(self.points()) == expected)

    def stall(self):
        """Returns with the worker inside the model."""
        self.model.gate.clear()
        self.model.entered.clear()
        self.submit()
        self.model.entered.wait()

    def points(self):
        return [row for row in self.debug_record if row["event_type"] == "model_point"]

    def results(self, mapping=False):
        return [result for result in self.result if (result["inference_state"] == "mapping") == mapping]


def swinging_window(energy):
    """Both feet's accelerations swing by `energy` from each point to the next."""
    points = [SimpleNamespace(point=(energy * (n % 2), *[0.0] * 8) * 2, metadata={}) for n in range(8)]
    return SimpleNamespace(
        paired_batches=[SimpleNamespace(points=points)] * 6, latest_source_arrival_ns=time.monotonic_ns()
    )


def fail(text="broken"):
    raise RuntimeError(text)


@pytest.fixture
def rig(qt_application, driver, monkeypatch):
    rig = Rig()
    monkeypatch.setattr(checkpoint_loaders, "load_backend_predict", rig.load_backend)
    yield rig
    rig.model.gate.set()
    if rig.worker:
        rig.worker.request_stop()
        assert rig.worker.wait(20_000)


def test_points_pass_through_the_states_to_the_arbiter(rig):
    rig.start()
    rig.feed(9)
    results = rig.results()
    assert [result["inference_state"] for result in results] == [
        *["warmup"] * 2,
        "waiting",
        *["running", "holding"] * 3,
    ]
    assert [result["filtered_command_label"] for result in results[3:]] == [STANDBY] * 4 + [FORWARD] * 2
    assert list(results[0])[7:] == list(OutputArbiterSnapshot().as_result_fields())
    expected = {"logical_tick": "", "command_start_label_confidence": 0.8, "prediction_requests_completed_total": 3}
    assert expected.items() <= results[-1].items()

    wait_until(lambda: len(rig.results(mapping=True)) == 3)
    expected = {"label": FORWARD, "confidence": 0.8, "motion_command": True, "logical_tick": -1}
    assert expected.items() <= rig.results(mapping=True)[-1].items()
    event = wait_until(lambda: [row for row in rig.debug_record if row["event_type"] == "direction_update"])[0]
    assert (event["point"], event["predicate"]) == ([], FORWARD)
    first = rig.points()[0]
    assert (len(first), first["predicate"], first["voting_enabled"]) == (1 + 9 + 73, "预热中", "")


def test_a_prediction_before_the_window_is_full_is_not_held(rig):
    rig.model.window_size = 6
    rig.start()
    rig.feed(7)
    states = ["warmup"] * 3 + ["running", "warmup", "running", "holding"]
    assert [result["inference_state"] for result in rig.results()] == states


def test_a_logical_point_is_flattened_and_a_new_epoch_starts_afresh(rig):
    rig.start()
    rig.feed(4)
    point = LogicalPoint((1.0,) * 18, 9, 45, "physical_100hz", False, False, 0, {"logical_stream_epoch": 2, "own": 1})
    rig.worker.submit_inference_point(point, {"logical_tick": 5, "debug_logging": True})
    row = wait_until(lambda: rig.points()[4:])[0]
    expected = {"logical_tick": 5, "logical_time_ns": 45, "own": 1, "stream_discontinuity": True, "point": [1.0] * 18}
    assert expected.items() <= row.items()
    assert rig.results()[-1]["warmup_points"] == 1
    assert "逻辑流进入epoch 2，模型使用新鲜数据重新预热" in rig.status


def test_a_backlog_skips_repeated_predictions_and_stale_results(rig):
    rig.start()
    rig.stall()
    for _ in range(19):
        rig.submit()
    rig.model.gate.set()
    wait_until(lambda: len(rig.points()) == 20)
    assert [tick for tick, row in enumerate(rig.points(), 1) if row["prediction_executed"]] == [14, 16, 18, 20]
    assert [result.get("prediction_requests_skipped_total") for result in rig.results()] == [None, 5]


def test_overflows_leave_one_recovery_from_the_newest_point(rig):
    rig.start()
    rig.stall()
    for number in range(1, 404):
        rig.submit(number=number, discarded_logical_ticks=1)
    rig.model.gate.set()
    wait_until(lambda: len(rig.points()) == 3)
    _, recovered, following = rig.points()
    expected = {
        "number": 402,
        "discarded_logical_ticks": 201,
        "input_queue_dropped_points_total": 400,
        "ring_buffer_recovery_count": 1,
        "_ring_recovery": True,
    }
    assert expected.items() <= recovered.items()
    assert (following["number"], rig.model.total_points) == (403, 2)
    assert rig.status.count("worker积压队列已丢弃，模型从最新逻辑点重新预热") == 1


def test_another_epoch_discards_the_backlog(rig):
    rig.start()
    rig.stall()
    for epoch in [3] * 10 + [2]:
        rig.submit(logical_stream_epoch=epoch)
    rig.model.gate.set()
    assert wait_until(lambda: rig.points()[1:])[0]["input_queue_dropped_points_total"] == 10


def test_settings_reach_a_running_session_only(rig):
    worker, quick = rig.worker, AppSettings(command_confirm_start_forward_labels=1)
    assert not worker.update_runtime_settings(quick) and not worker.update_live_mapping_settings(quick)
    rig.start()
    assert worker.update_runtime_settings(quick) and worker.update_homepage_forward_speed1_position(1.7)
    assert worker.update_live_mapping_settings(AppSettings(left_strength_low=0.3))
    rig.feed(4)
    assert "运行参数已应用" in rig.status
    assert worker.settings == replace(quick, left_strength_low=0.3)
    event = wait_until(lambda: rig.results(mapping=True))[0]
    assert (event["filtered_command_label"], event["homepage_forward_speed1_position"]) == (FORWARD, 1.0)


@pytest.mark.parametrize("calibration", [False, True])
def test_load_information_of_a_single_model(rig, calibration):
    rig.checkpoint |= {"window_stride": None, "stride": 40.5, "acc_unit_inferred_from_normalizer": "", "acc_unit": "g"}
    rig.start(AppSettings(torch_num_interop_threads=4), threshold_calibration_mode=calibration)
    assert rig.options == {
        "window_size": 318,
        "model_window_size": 317,
        "stride": 40,
        "command_confirm_windows": 3 if calibration else 1,
        "device": "cpu",
        "checkpoint_acc_unit": "g",
    }
    (information,) = rig.loaded
    assert information["mode"] == rig.worker.mode == "horizontal_calibrated"
    assert (information["window_size_source"], information["stride_source"]) == ("config", "checkpoint.stride")
    assert list(information.items())[-5:] == [
        ("command_confirm_stop_labels", 2),
        ("acc_unit_conversion", None),
        ("torch_num_threads", 1),
        ("torch_num_interop_threads_error", "too late"),
        ("torch_num_interop_threads", 2),
    ]
    rig.feed(4)
    assert rig.results()[-1]["filtered_command_label"] == (FORWARD if calibration else STANDBY)


def test_checkpoint_values_and_where_they_came_from():
    keys = ("window_stride", "stride")
    cases = [
        ({}, 60, "config"),
        ({"stride": 40.5}, 40, "checkpoint.stride"),
        ({"window_stride": 30, "stride": 40}, 30, "checkpoint.window_stride"),
        ({"window_stride": None, "stride": 40}, 40, "checkpoint.stride"),
    ]
    read = [
        (InferenceWorker._checkpoint_int(data, keys, 60), InferenceWorker._checkpoint_source(data, keys))
        for data, *_ in cases
    ]
    assert read == [(value, source) for _, value, source in cases]
    for arguments in [([], keys, 1), ({}, "stride", 1), ({}, [1], 1), ({}, keys, 1.0)]:
        with pytest.raises(TypeError):
            InferenceWorker._checkpoint_int(*arguments)


class NotPlainData:
    pass


def test_the_loader_and_the_runtime_configuration_on_their_own(rig, tmp_path):
    rig.worker.configure(AppSettings(torch_num_threads=-3, torch_num_interop_threads=4), __file__, "raw_imu")
    predictor, information = rig.worker._load_predictor()
    assert (predictor, information["mode"], rig.worker.mode) == (rig.model, *["horizontal_calibrated"] * 2)
    predict, _ = rig.load_backend(None, None)
    threads = {"torch_num_threads": 1, "torch_num_interop_threads_error": "too late", "torch_num_interop_threads": 2}
    assert (rig.worker._apply_torch_thread_settings(predict), rig.worker._apply_torch_thread_settings(None)) == (
        threads,
        {},
    )

    config = SimpleNamespace(FEATURE_NAMES_BY_MODE={"raw_imu": ("ax", "ay")}, MODEL_WINDOW_SIZE_BY_MODE={"raw_imu": 9})
    InferenceWorker._set_feature_mode(config, "raw_imu")
    assert (
        vars(config).items() >= {"FEATURE_INPUT_MODE": "raw_imu", "MODEL_WINDOW_SIZE": 9, "SENSOR_CHANNELS": 2}.items()
    )
    with pytest.raises(ValueError, match="^未知 checkpoint 模式: euler$"):
        InferenceWorker._set_feature_mode(config, "euler")

    torch = pytest.importorskip("torch")
    package = SimpleNamespace(torch=torch, C=SimpleNamespace())
    torch.save({"window_size": 300.7, "window_stride": None, "stride": 50}, tmp_path / "windows.pt")
    InferenceWorker._align_window_config_to_checkpoint(config, package, tmp_path / "windows.pt")
    for aligned in config, package.C:
        assert (aligned.WINDOW_SIZE, aligned.WINDOW_STRIDE, aligned.MODEL_WINDOW_SIZE) == (300, 50, 299)
    torch.save({"window_size": NotPlainData()}, tmp_path / "code.pt")
    with pytest.raises(Exception, match="weights_only"):
        InferenceWorker._align_window_config_to_checkpoint(config, package, tmp_path / "code.pt")


def test_the_records_of_an_event_and_of_a_point(qt_application):
    worker = InferenceWorker()
    results, records = record(worker.result), record(worker.debug_record)
    snapshot = OutputArbiterSnapshot(raw_command_label=FORWARD, direction_confidence=0.9)
    worker._on_arbiter_event("fast_mapping_update", {"debug_logging": True, "_fast_latest_point": (1.0, 2.0)}, snapshot)
    worker._emit_debug_record({"latency_mode": "fallback"}, [0.0], {})
    worker._emit_debug_record({"debug_logging": True, "logical_tick": 5}, [0.0], {"label": "预热中"})
    (event, point), point_keys = records, ["logical_tick", "event_type", "point", "predicate", "inference_state"]
    assert results == [] and "_fast_latest_point" not in event
    assert [event[key] for key in ("debug_logging", "event_type", "point", "predicate")] == [
        True,
        "fast_mapping_update",
        [1.0, 2.0],
        FORWARD,
    ]
    assert [event[key] for key in ("inference_state", "prediction_executed", "motion_command")] == [
        "mapping",
        False,
        False,
    ]
    assert (list(point)[:5], len(point), point["predicate"], point["voting_enabled"]) == (point_keys, 74, "预热中", "")
    for arguments in [(None, [], {}), ({}, (), {}), ({}, [], None)]:
        with pytest.raises(TypeError):
            worker._emit_debug_record(*arguments)
    with pytest.raises(TypeError):
        worker._on_arbiter_event("direction_update", None, snapshot)


def test_no_session_without_settings_or_model(rig):
    rig.worker.run()
    assert (rig.error, rig.status) == (["推理配置为空"], [])
    for settings, code in [
        (AppSettings(), "MODEL_LOAD_INTERNAL_FAILED"),
        (AppSettings(voting_enabled=True, voting_execution_mode="single_worker"), "VOTING_MODEL_NOT_AVAILABLE"),
    ]:
        rig.worker.configure(settings, "missing.pt", "raw_imu")
        rig.worker.run()
        assert (rig.error[-1], rig.status[-1]) == (PUBLIC_INFERENCE_ERRORS["load"], f"模型加载诊断代码: {code}")
        assert not rig.worker.update_runtime_settings(settings)


def test_a_failing_single_model_reports_each_point_and_goes_on(rig):
    rig.start()
    for _ in range(2):
        rig.worker.submit_inference_point([99])
    rig.feed()
    assert rig.error == [PUBLIC_INFERENCE_ERRORS["runtime"]] * 2


@pytest.mark.parametrize(
    ("fault", "text"),
    [
        (lambda rig: rig.submit(stream_discontinuity=True), "runtime"),
        (lambda rig: rig.worker.update_runtime_settings(AppSettings(command_confirm_stop_labels="x")), "mapping"),
        (lambda rig: rig.worker.update_runtime_settings(AppSettings(left_strength_low="x")), "mapping"),
    ],
)
def test_a_failure_ends_the_session_aloud(rig, driver, fault, text):
    rig.model.reset = fail
    still_walking = walk_forward(rig, driver)
    fault(rig)
    assert rig.worker.wait(20_000)
    assert (rig.error, rig.status[-1], still_walking) == ([PUBLIC_INFERENCE_ERRORS[text]], STOPPED, [False])
    assert not rig.worker.update_homepage_forward_speed1_position(0.5)


@pytest.mark.parametrize(
    "changes",
    [
        {"confidence": math.nan},
        {"probabilities": {FORWARD: 0.8, BACK: math.inf}},
        {"probabilities": None, "confidence": math.inf},
    ],
    ids=["confidence", "probability", "no probabilities"],
)
def test_a_single_model_that_gives_no_number_rests_the_output(rig, driver, changes):
    still_walking = walk_forward(rig, driver)
    rig.model.changes = changes
    for _ in range(4):  # Two of them are due.
        rig.submit()
    wait_until(lambda: len(rig.error) == 2)
    assert (rig.error, still_walking) == ([PUBLIC_INFERENCE_ERRORS["runtime"]] * 2, [False, False])
    assert rig.worker.isRunning() and STOPPED not in rig.status


def walk_forward(rig, driver):
    """Starts a session that walks forward. Gives a list that gains, at each error, whether the wearer still walks."""
    delays = {field.name: 0.0 for field in fields(AppSettings) if field.name.endswith("delay_seconds")}
    rig.start(AppSettings(**delays))
    rig.feed(9)  # Until the filter lets the forward run through.

    def walking():  # The arbiter may take a window before the direction that the worker sent it.
        rig.worker.submit_fast_mapping_window(swinging_window(0.03125))
        return driver.read().y > 0

    wait_until(walking)
    # A receiver may take its time: by then the wearer must no longer be walking.
    still_walking = []
    rig.worker.error.connect(lambda _: still_walking.append(driver.read().y != 0), Qt.DirectConnection)
    return still_walking


def test_a_stop_before_the_start_ends_the_session_and_frees_the_worker(rig):
    rig.worker.request_stop()
    rig.start()
    assert rig.worker.wait(20_000)
    assert (rig.error, rig.status) == ([], [STOPPED])
    reference, rig.worker = weakref.ref(rig.worker), None
    gc.collect()
    assert reference() is None


def test_bad_arguments_change_nothing(rig):
    for bad in [(1, "raw_imu"), ("a", None), ("a", "raw_imu", False, True, True, "middle")]:
        with pytest.raises(TypeError):
            rig.worker.configure(AppSettings(), *bad)
    assert rig.worker.settings is None
    rig.start()
    with pytest.raises(TypeError):
        rig.worker.submit_inference_point([0], [("a", 1)])
    with pytest.raises(ValueError):
        rig.submit(logical_stream_epoch="x")
    rig.feed()
    assert rig.model.total_points == 1
