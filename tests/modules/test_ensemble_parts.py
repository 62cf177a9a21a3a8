"""What app.ensemble_predictor offers without a model: the vote and the rings."""

import hashlib
import math
import re
from contextlib import closing
from multiprocessing.shared_memory import SharedMemory

import numpy as np
import pytest
from app.ensemble_predictor import (
    FeatureGroupKey,
    FeatureRing,
    VotingPredictor,
    _read_ring_window,
    fuse_predictions,
    normalize_weights,
)


def prediction(label, confidence):
    return {"label": label, "confidence": confidence, "probabilities": {"待机": confidence, "前进": 1 - confidence}}


def test_weights_are_clipped_and_scaled_once():
    assert normalize_weights([2, -1, "2"]) == normalize_weights((1, math.nan, 1)) == (0.5, 0.0, 0.5)
    for weights in np.random.default_rng(0).random((200, 3)):
        assert normalize_weights(normalize_weights(weights)) == normalize_weights(weights)


@pytest.mark.parametrize(
    ("changes", "message"),
    [
        ({"predictions": [{}] * 2, "method": "?"}, "投票需要三个模型预测"),
        ({"method": "Hard_vote ", "weights": ()}, "未知投票方式: Hard_vote "),
        ({"weights": (1, 1)}, "投票权重必须正好包含三个数值"),
        ({"weights": (0, -2, -math.inf)}, "三个投票权重不能全部为 0"),
        ({"weights": (1, math.inf, 1)}, "投票权重之和必须是有限数值"),
        ({"weights": (1e308, 1e308, 1)}, "投票权重之和必须是有限数值"),
        ({"predictions": [{"probabilities": None}] * 3}, "三个模型的标签集合不一致，不能投票"),
        (
            {"predictions": [prediction("前进", 1)] * 2 + [{"probabilities": {"前进": 1}}]},
            "三个模型的标签集合不一致，不能投票",
        ),
    ],
)
def test_a_vote_that_cannot_be_held_is_refused(changes, message):
    arguments = {"predictions": [prediction("前进", 1)] * 3, "method": "hard_vote", "weights": (1, 1, 1)}
    with pytest.raises(ValueError, match=f"^{message}$"):
        fuse_predictions(**arguments | changes)


@pytest.mark.parametrize(
    ("votes", "winner"),
    [
        ([("前进", 0.6), ("前进", 0.9), ("后退", 0.99)], 1),
        ([("前进", 0.6), ("左移", 0.7), ("后退", 0.8)], 2),
        ([("右移", 0.8), ("左移", 0.7), ("后退", 0.8)], 0),
    ],
)
def test_a_hard_vote_goes_by_majority_then_confidence_and_never_by_weight(votes, winner):
    predictions = [prediction(*vote) for vote in votes]
    fused = fuse_predictions(predictions, "hard_vote", (0, 0, 5))
    label, confidence = votes[winner]
    assert list(fused.items()) == [
        ("label", label),
        ("confidence", confidence),
        ("probabilities", predictions[winner]["probabilities"]),
        ("is_static", False),
        ("motion_command", True),
        ("motion_label", label),
        ("voting_method", "hard_vote"),
        ("voting_weights", [0, 0, 1]),
    ]
    assert list(fused["probabilities"]) == ["待机", "前进"]
    assert fused["probabilities"] is not predictions[winner]["probabilities"]


def test_an_average_is_weighted_and_ordered_by_label():
    predictions = [prediction("待机", 1.0), prediction("前进", 0.0), prediction("前进", 0.5)]
    fused = fuse_predictions(predictions, "probability_average", (2, 1, 1))
    assert list(fused["probabilities"].items()) == [("前进", 0.375), ("待机", 0.625)]
    assert [fused[key] for key in ("label", "confidence", "is_static", "motion_label")] == ["待机", 0.625, True, None]
    assert fuse_predictions(predictions, "probability_average", (1, 1, 0))["label"] == "前进"


@pytest.mark.parametrize("method", ["hard_vote", "probability_average"])
@pytest.mark.parametrize(
    ("faults", "weights", "message"),
    [
        ({0: {"confidence": math.nan}}, (1, 1, 1), "模型 1 的置信度必须是有限数值"),
        ({1: {"前进": math.nan}}, (1, 1, 1), "模型 2 对标签 前进 的概率必须是有限数值"),
        ({2: {"confidence": math.nan, "待机": math.nan}}, (1, 1, 1), "模型 3 的置信度必须是有限数值"),
        (
            {model: {"confidence": math.nan, "待机": math.nan, "前进": math.nan} for model in range(3)},
            (1, 1, 1),
            "模型 1 ",
        ),
        ({2: {"前进": math.nan}}, (1, 1, 0), "模型 3 对标签 前进 的概率必须是有限数值"),
        ({1: {"待机": math.inf}}, (1, 1, 1), "模型 2 对标签 待机 的概率必须是有限数值"),
        ({0: {"confidence": -math.inf}}, (1, 1, 1), "模型 1 的置信度必须是有限数值"),
    ],
    ids=["confidence", "probability", "both", "all", "under weight 0", "inf", "-inf"],
)
def test_a_prediction_that_is_not_a_number_is_refused(method, faults, weights, message):
    predictions = [prediction("后退" if model else "前进", 0.75) for model in range(3)]
    for model, entries in faults.items():
        for key, value in entries.items():
            where = predictions[model] if key == "confidence" else predictions[model]["probabilities"]
            where[key] = value
    with pytest.raises(ValueError, match=f"^{message}"):
        fuse_predictions(predictions, method, weights)


@pytest.mark.parametrize("method", ["hard_vote", "probability_average"])
def test_integer_labels_keep_their_type(method):
    predictions = [{"label": 10, "confidence": 0.6, "probabilities": {10: 0.6, 2: 0.4}}] * 3
    fused = fuse_predictions(predictions, method, (1, 1, 1))
    assert [(type(label), label) for label in fused["probabilities"]] == (
        [(int, 10), (int, 2)] if method == "hard_vote" else [(int, 2), (int, 10)]
    )
    assert fused["label"] == "10"


@pytest.fixture(params=[False, True], ids=["private", "shared"])
def ring(request):
    ring = FeatureRing(4, 2, shared=request.param)
    for tick in range(-3, 7):
        ring.write(tick, [tick, 0.1])
    yield ring
    ring.close()


def test_a_window_is_a_copy_of_the_latest_rows(ring):
    window = ring.read_window(6, 4)
    assert _read_ring_window(ring.features, ring.ticks.tolist(), 4, 6, 4).tolist() == window.tolist()
    ring.reset()
    assert window.dtype == np.float32
    assert window.tolist() == [[tick, np.float32(0.1)] for tick in (3, 4, 5, 6)]
    assert (ring.ticks.tolist(), ring.features.any()) == ([-1] * 4, False)
    ring.write(-2, np.arange(4, dtype=np.float32)[::2])
    assert (ring.ticks.tolist(), ring.read_window(-2, 1).tolist()) == ([-1, -1, -2, -1], [[0, 2]])


@pytest.mark.parametrize(
    ("operation", "arguments", "error", "message"),
    [
        ("read_window", (6, 5), ValueError, "环形缓存窗口长度无效: 5/4"),
        ("read_window", (6, 0), ValueError, "环形缓存窗口长度无效: 0/4"),
        ("read_window", (2, 2), RuntimeError, "共享特征缓存 tick 不连续: expected=1..2, actual=[5, 6]"),
        ("read_window", (2**63 - 1, 2), OverflowError, "integer out of range"),
        ("write", (7, [1, 2, 3]), ValueError, "环形缓存特征维度应为 (2,)，实际为 (3,)"),
        ("write", (7, [[1, 2]]), ValueError, "环形缓存特征维度应为 (2,)，实际为 (1, 2)"),
        ("write", (7, 1.0), ValueError, "环形缓存特征维度应为 (2,)，实际为 ()"),
    ],
)
def test_a_bad_read_or_write_changes_nothing(ring, operation, arguments, error, message):
    with pytest.raises(error) as raised:
        getattr(ring, operation)(*arguments)
    assert str(raised.value) == message
    if operation == "read_window":
        with pytest.raises(error, match=f"^{re.escape(message)}$"):
            _read_ring_window(ring.features, ring.ticks, ring.capacity, *arguments)
    assert ring.ticks.tolist() == ring.features[:, 0].tolist() == [4, 5, 6, 3]


def test_a_closed_ring_refuses_and_its_views_stay_readable(ring):
    features = ring.features
    ring.close()
    assert (features[:, 0].tolist(), ring.features.shape, ring.ticks.shape) == ([4, 5, 6, 3], (0, 2), (0,))
    for use in (lambda: ring.write(7, [1, 2]), lambda: ring.read_window(6, 1), ring.descriptor):
        with pytest.raises(RuntimeError):
            use()


def test_a_ring_has_a_slot_and_a_possible_size():
    assert FeatureRing(-5, 2, shared=False).capacity == 1
    for capacity, channels in ((4, -1), (2**62, 4)):
        with pytest.raises(ValueError):
            FeatureRing(capacity, channels, shared=False)


@pytest.mark.parametrize("closed", [True, False], ids=["closed", "dropped"])
def test_shared_blocks_hold_plain_arrays_and_go_with_the_ring(closed):
    ring = FeatureRing(2, 1, shared=True)
    ring.write(3, [0.5])
    descriptor = ring.descriptor()
    blocks = {descriptor["feature_name"]: np.float32([0, 0.5]), descriptor["tick_name"]: np.int64([-1, 3])}
    for name, expected in blocks.items():
        with closing(SharedMemory(name, track=False)) as block:
            assert bytes(block.buf).startswith(expected.tobytes())

    if closed:
        ring.close()
    else:
        del ring
    for name in blocks:
        with pytest.raises(FileNotFoundError):
            SharedMemory(name, track=False)


def test_a_group_key_needs_only_the_mode():
    names = ["a", "b", "c", "d", "e"]
    fingerprint = hashlib.sha256(b"a b c d e").hexdigest()[:16]
    assert VotingPredictor._feature_group_key({"mode": "raw_imu", "feature_names": names}) == FeatureGroupKey(
        "raw_imu", False, 5, fingerprint, "", "", ""
    )
    meta = {"mode": "horizontal_calibrated", "acc_unit_conversion": {"needed": 1}, "feature_channels": 18.0}
    key = VotingPredictor._feature_group_key(meta | {"euler_policy_version": "e", "horizontal_leveling_version": 2})
    assert key.identifier == f"horizontal_calibrated|mps2|c18|{hashlib.sha256(b'').hexdigest()[:16]}||e|2"
    with pytest.raises(KeyError):
        VotingPredictor._feature_group_key({})
