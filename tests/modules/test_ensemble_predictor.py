"""The ensemble with real PyTorch models. The model process has its own tests."""

import hashlib
import multiprocessing
from contextlib import closing
from types import SimpleNamespace

import numpy as np
import pytest
import torch
from app.ensemble_predictor import (
    VotingModelLoadError,
    VotingPredictor,
    _apply_torch_threads,
    _load_one_predictor,
    _torch_thread_meta,
)
from app.model_refs import resolve_model_reference

from app.app_config import AppSettings
from checkpoints import MakesFolder, variant, zero_scale
from runtime_common import realtime_features
from runtime_common.runtime import RealtimePredictor
from simulation.models import LABEL_MAP, LABELS, gait_points, trained_checkpoints

ROUTE = ["stand", "forward", "left", "back", "right"]
POINTS = gait_points([activity for activity in ROUTE for _ in range(120)])


def ensemble(checkpoints=None, mode="single_worker", **settings):
    checkpoints = list(trained_checkpoints().values()) if checkpoints is None else checkpoints
    return VotingPredictor(AppSettings(voting_execution_mode=mode, **settings), checkpoints)


@pytest.fixture
def variants(tmp_path):
    """Three checkpoints of one family, each with its own changes."""
    return lambda *changes: [variant(tmp_path / f"{index}.pt", **change) for index, change in enumerate(changes)]


def cadences(*pairs):
    return [{"window_size": window, "window_stride": stride} for window, stride in pairs]


def feed(predictor, points):
    """The fused predictions by tick."""
    return {fused["prediction_tick"]: fused for fused in map(predictor.add_point, points) if fused}


def take_topology(fused):
    """Removes from a prediction all that may depend on the mode, and returns how the models ran."""
    assert all(model.pop("inference_ms") > 0 for model in fused["voting_models"])
    keys = ("voting_execution_mode", "worker_topology", "worker_process_count", "worker_thread_count")
    return tuple(map(fused.pop, keys))


def test_both_modes_follow_the_walk_with_the_same_predictions(tmp_path):
    checkpoints = [
        trained_checkpoints()["tcn"],
        variant(tmp_path / "cnn1d.pt", "cnn1d", window_stride=12, feature_version="other"),
        variant(tmp_path / "attention.pt", "tcn_attention", window_size=40),
    ]
    walks = []
    for topology in (
        ("single_worker", "in_process_sequential", 0, 1),
        ("multi_worker", "shared_process_threads", 1, 3),
    ):
        with closing(ensemble(checkpoints, topology[0])) as predictor:
            feed(predictor, POINTS[-70:])
            predictor.reset()
            walks.append(feed(predictor, POINTS))
        assert set(map(take_topology, walks[-1].values())) == {topology}
    assert walks[0] == walks[1]
    assert [walks[0][tick]["label"] for tick in range(120, 601, 120)] == [LABELS[activity] for activity in ROUTE]


def test_equal_strides_run_together_from_the_largest_window(variants):
    predictor = ensemble(variants(*cadences((300, 60), (318, 60), (258, 60))))
    due = {tick: models for tick in range(-60, 400) if (models := predictor.due_model_indices_at(tick))}
    assert (predictor.window_size, due) == (318, {318: [0, 1, 2], 378: [0, 1, 2]})
    assert predictor.get_meta()["voting_schedule_mode"] == "synchronized_same_stride"


def test_unequal_strides_vote_with_the_latest_of_the_others(variants):
    predictor = ensemble(variants(*cadences((318, 60), (318, 40), (300, 30))))
    due = {tick: models for tick in range(379) if (models := predictor.due_model_indices_at(tick))}
    assert due == {300: [2], 318: [0, 1], 330: [2], 358: [1], 360: [2], 378: [0]}
    assert list(filter(predictor.prediction_due_at, due)) == [318, 378]

    walk = feed(predictor, POINTS[:378])
    keys = ("index", "fresh", "age_ticks", "prediction_requests")
    assert {tick: [[model[key] for key in keys] for model in it["voting_models"]] for tick, it in walk.items()} == {
        318: [[1, True, 0, 1], [2, True, 0, 1], [3, False, 18, 1]],
        378: [[1, True, 0, 2], [2, False, 20, 2], [3, False, 18, 3]],
    }
    assert " ".join(list(walk[318])[8:]) == (
        "voting_enabled voting_execution_mode inference_device worker_topology worker_process_count "
        "worker_thread_count voting_schedule_mode prediction_tick voting_models"
    )
    assert " ".join(walk[318]["voting_models"][0]) == (
        "index checkpoint mode model_family model_architecture_version label confidence probabilities inference_ms "
        "prediction_tick fresh age_ticks feature_cache_group prediction_requests"
    )


def test_there_is_no_vote_until_every_model_has_run_since_the_reset(variants):
    predictor = ensemble(variants(*cadences((10, 5), (10, 6), (22, 7))))
    for _ in range(2):
        assert list(feed(predictor, POINTS[:30])) == [25, 30]
        predictor.reset()


def test_a_skipped_prediction_keeps_its_row_and_is_not_made_up_for():
    predictor = ensemble()
    assert not any(predictor.add_point(point, allow_prediction=False) for point in POINTS[:48])
    ((tick, fused),) = feed(predictor, POINTS[48:56]).items()
    assert (tick, fused["voting_models"][0]["prediction_requests"]) == (56, 1)


def test_the_due_models_run_alone_where_they_live_and_are_counted_but_not_kept():
    predictor = ensemble()
    assert not any(predictor.add_point(point, allow_prediction=False) for point in POINTS[:48])
    assert predictor._due_model_indices() == [0, 1, 2]
    first, skipped, third = predictor._predict_due_single([0, 2])
    assert (skipped, first[0]["label"] in LABEL_MAP, third[1] > 0) == (None, True, True)
    for run, indices, error in (
        (predictor._predict_due_multi, [0], RuntimeError),
        (predictor._predict_due_single, [3], IndexError),
        (predictor._predict_due_single, [-1], IndexError),
    ):
        with pytest.raises(error):
            run(indices)
    assert not feed(predictor, POINTS[48:55])
    fused = predictor.add_point(POINTS[55])
    assert [model["prediction_requests"] for model in fused["voting_models"]] == [2, 1, 2]


def test_models_share_features_where_they_agree(variants, monkeypatch):
    prepared, windows = [], []
    prepare, predict = realtime_features.prepare_realtime_point, RealtimePredictor.predict_feature_window
    monkeypatch.setattr(realtime_features, "prepare_realtime_point", lambda *it: prepared.append(it[1]) or prepare(*it))
    monkeypatch.setattr(RealtimePredictor, "predict_feature_window", lambda *it: windows.append(it[1:]) or predict(*it))
    legacy = {"acc_unit_inferred_from_normalizer": "mps2"}
    predictor = ensemble(variants(legacy, {"model_window_size": 5}, legacy | {"feature_version": "v2"}))
    feed(predictor, POINTS[:48])

    assert prepared == [True, False] * 48
    assert [(len(window), tick, count) for window, tick, count in windows] == [(47, 48, 48), (5, 48, 0), (47, 48, 48)]
    np.testing.assert_array_equal(windows[1][0][:, :8], np.array(POINTS[43:48])[:, :8])
    fingerprint = hashlib.sha256(" ".join(realtime_features.FEATURE_NAMES).encode()).hexdigest()[:16]
    assert predictor.get_meta()["feature_cache_groups"] == [
        f"raw_imu|{unit}|c18|{fingerprint}|{version}||"
        for unit, version in (("g", "yaw_change_v1"), ("mps2", "v2"), ("mps2", "yaw_change_v1"))
    ]
    assert len(ensemble().get_meta()["feature_cache_groups"]) == 1


def test_the_load_information(variants):
    files = variants(
        {"stride": 40, "window_stride": 60}, {"stride": 40, "without": ["window_stride"]}, {"window_size": 99}
    )
    predictor = ensemble([f" {files[0]} ", resolve_model_reference(files[1]), files[2]], voting_weights=(2, 1, 1))
    meta = predictor.get_meta()
    assert " ".join(meta) == (
        "mode feature_input_mode device window_size stride window_size_source stride_source voting_enabled "
        "voting_method voting_execution_mode inference_device worker_topology worker_process_count "
        "worker_thread_count voting_schedule_mode feature_cache_groups voting_weights voting_models "
        "torch_num_threads torch_num_interop_threads"
    )
    assert (meta["window_size"], meta["stride"], meta["voting_weights"]) == (99, 60, [0.5, 0.25, 0.25])
    models = meta["voting_models"]
    assert [(it["checkpoint"], it["stride"], it["model_window_size"]) for it in models] == [
        (str(files[0]), 60, 47),
        (str(files[1]), 40, 47),
        (str(files[2]), 8, 98),
    ]
    assert " ".join(models[0]) == (
        "checkpoint mode window_size model_window_size stride device inference_device num_inputs labels "
        "label_schema_version label_map idx_to_label num_classes model_family model_architecture_version "
        "feature_channels feature_names feature_version euler_policy_version horizontal_leveling_version "
        "acc_unit_conversion torch_num_threads torch_num_interop_threads torch_num_interop_threads_error "
        "feature_cache_group"
    )
    assert (models[0]["labels"], models[0]["feature_names"]) == (sorted(LABEL_MAP), realtime_features.FEATURE_NAMES)
    models[0].clear()
    assert predictor.get_meta()["stride"] == 60


def test_threads_are_set_by_the_first_load_and_a_refusal_is_only_reported(monkeypatch):
    def refuse(_count):
        raise RuntimeError("too late")

    counts = []
    monkeypatch.setattr(torch, "set_num_threads", counts.append)
    monkeypatch.setattr(torch, "set_num_interop_threads", refuse)
    for threads, errors in ((0, ["", "", ""]), (2, ["too late", "", ""])):
        predictor = ensemble(torch_num_threads=threads, torch_num_interop_threads=threads)
        assert [model["torch_num_interop_threads_error"] for model in predictor.model_meta] == errors
    assert counts == [2]


THREAD_KEYS = ["torch_num_threads", "torch_num_interop_threads", "torch_num_interop_threads_error"]


def test_one_model_loads_with_its_runtime_and_sets_threads_only_when_asked(monkeypatch):
    counts = []
    monkeypatch.setattr(torch, "set_num_threads", counts.append)
    checkpoint = trained_checkpoints()["cnn1d"]
    (predict, predictor), information = _load_one_predictor(AppSettings(), checkpoint, 2, 0, configure_threads=False)
    assert (counts, type(predictor), information["checkpoint"]) == ([], RealtimePredictor, str(checkpoint))
    assert (len(information), list(information)[-4:]) == (24, ["acc_unit_conversion", *THREAD_KEYS])
    in_force = [torch.get_num_threads(), torch.get_num_interop_threads()]
    assert _torch_thread_meta(predict, "refused") == dict(zip(THREAD_KEYS, [*in_force, "refused"], strict=True))
    assert _apply_torch_threads(predict, 3, 0) == dict(zip(THREAD_KEYS, [*in_force, ""], strict=True))
    assert counts == [3]


@pytest.mark.parametrize(
    ("settings", "count", "message"),
    [
        ({}, 2, "必须选择三个 checkpoint"),
        ({"voting_method": " hard_vote", "voting_execution_mode": "?"}, 3, "未知投票方式:  hard_vote"),
        ({"voting_method": "hard_vote", "voting_execution_mode": None}, 3, "未知投票执行方式: None"),
    ],
)
def test_bad_arguments_are_refused_before_any_load(settings, count, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        VotingPredictor(SimpleNamespace(**settings), ["missing.pt"] * count)


BAD_CHECKPOINTS = {
    "missing": (lambda file: None, "VOTING_MODEL_NOT_AVAILABLE", False),
    "corrupt": (lambda file: file.write_bytes(b"PK\3\4" + bytes(99)), "VOTING_MODEL_BACKEND_LOAD_FAILED", True),
    "code": (lambda file: variant(file, x=MakesFolder(file.parent / "ran")), "VOTING_MODEL_BACKEND_LOAD_FAILED", True),
    "mode": (lambda file: variant(file, feature_input_mode="other"), "VOTING_MODEL_CONTRACT_REJECTED", False),
    "weights": (lambda file: variant(file, model_state_dict={}), "VOTING_MODEL_CONTRACT_REJECTED", True),
}


@pytest.mark.parametrize(
    ("mode", "fault"),
    [("single_worker", fault) for fault in BAD_CHECKPOINTS] + [("multi_worker", "missing"), ("multi_worker", "code")],
)
def test_a_bad_checkpoint_gives_its_code_and_runs_nothing(mode, fault, tmp_path):
    write, code, has_cause = BAD_CHECKPOINTS[fault]
    write(tmp_path / "bad.pt")
    good = trained_checkpoints()["tcn"]
    with pytest.raises(VotingModelLoadError) as raised:
        ensemble([good, tmp_path / "bad.pt", good], mode)
    assert str(raised.value) == raised.value.diagnostic_code == code
    assert (raised.value.__cause__ is not None) == (has_cause and mode == "single_worker")
    assert not (tmp_path / "ran").exists()
    assert not multiprocessing.active_children()


def test_a_reference_that_the_host_cannot_resolve_is_rejected(monkeypatch):
    monkeypatch.setattr("app.app_config.resolve_app_path", lambda text: 1 / 0)
    with pytest.raises(VotingModelLoadError, match="^VOTING_MODEL_REFERENCE_REJECTED$"):
        ensemble()


def test_models_with_other_labels_cannot_vote_together(variants):
    swapped = dict(zip(LABEL_MAP, reversed(LABEL_MAP.values()), strict=True))
    with pytest.raises(ValueError, match="^三个 checkpoint 的完整标签契约不一致$"):
        ensemble(variants({}, {}, {"label_map": swapped}))


def test_a_stride_of_zero_is_an_error_once_it_matters(variants):
    predictor = ensemble(variants({}, {"window_stride": 0}, {}))
    assert not feed(predictor, POINTS[:47])
    with pytest.raises(ZeroDivisionError):
        predictor.add_point(POINTS[47])


@pytest.mark.filterwarnings("ignore:divide by zero")
@pytest.mark.parametrize("method", ["hard_vote", "probability_average"])
@pytest.mark.parametrize("mode", ["single_worker", "multi_worker"])
def test_a_model_that_gives_no_number_stops_the_vote(tmp_path, mode, method):
    checkpoints = list(trained_checkpoints().values())
    checkpoints[1] = zero_scale(tmp_path / "zero.pt")
    with (
        closing(ensemble(checkpoints, mode, voting_method=method)) as predictor,
        pytest.raises(ValueError, match="^模型 2 的置信度必须是有限数值$"),
    ):
        feed(predictor, gait_points(["back"] * 48))


def test_a_models_error_arrives_as_it_is_and_a_closed_ensemble_refuses(monkeypatch):
    failure = OSError("boom")

    def fail(*_):
        raise failure

    monkeypatch.setattr(RealtimePredictor, "predict_feature_window", fail)
    predictor = ensemble()
    with pytest.raises(OSError) as raised:
        feed(predictor, POINTS)
    assert (raised.value, predictor.total_points) == (failure, 48)

    predictor.close()
    predictor.close()
    for use in (predictor.reset, lambda: predictor.add_point(POINTS[0])):
        with pytest.raises(RuntimeError, match="已关闭"):
            use()
