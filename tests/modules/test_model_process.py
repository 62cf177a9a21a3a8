"""The model process: its life, and each side of its pipe against a scripted other side."""

import multiprocessing
import os
import subprocess
import sys
import threading
from contextlib import closing
from pathlib import Path
from unittest.mock import Mock

import psutil
import pytest
from app.ensemble_predictor import (
    FeatureRing,
    VotingModelLoadError,
    VotingPredictor,
    _force_realtime_cpu_environment,
    _predict_shared_model,
    _run_parallel_model_requests,
    _shared_worker_main,
)

from app.app_config import AppSettings
from helpers import has_ended, run_python, wait_until
from runtime_common.runtime import RealtimePredictor
from simulation.models import gait_points, trained_checkpoints

POINTS = gait_points(["forward"] * 64)
SETTINGS = AppSettings(voting_execution_mode="multi_worker")
HOST = """
import multiprocessing, sys
from app.app_config import AppSettings
from app.ensemble_predictor import VotingPredictor
predictor = VotingPredictor(AppSettings(voting_execution_mode="multi_worker", tcn_root=sys.argv[1]), sys.argv[2:])
print(multiprocessing.active_children()[0].pid, flush=True)
"""


@pytest.fixture(scope="module")
def checkpoints():
    return list(map(str, trained_checkpoints().values()))


def feed(predictor, points=POINTS):
    return [predictor.add_point(point) for point in points]


def shared_blocks(pid):
    return [Path(region.path) for region in psutil.Process(pid).memory_maps() if "/psm_" in region.path]


def test_a_killed_process_is_reported_and_closing_leaves_nothing(checkpoints):
    with closing(VotingPredictor(SETTINGS, checkpoints)) as predictor:
        (child,) = multiprocessing.active_children()
        blocks = shared_blocks(child.pid)
        child.kill()
        child.join()
        with pytest.raises(RuntimeError, match="^shared model worker process has exited$"):
            feed(predictor)
        with pytest.raises(BrokenPipeError):
            predictor.reset()
        assert predictor.total_points == 0
    assert [block.exists() for block in blocks] == [False, False]


def test_the_host_exits_cleanly_with_an_ensemble_left_open(checkpoints):
    assert has_ended(int(run_python(HOST, "tcn_runtime", *checkpoints)))


@pytest.mark.parametrize("stuck_loading", [False, True], ids=["serving", "loading"])
def test_a_killed_host_leaves_no_process_and_no_block(stuck_loading, checkpoints, tmp_path):
    (tmp_path / "__init__.py").write_text("import os, time; print(os.getpid(), flush=True); time.sleep(600)")
    with subprocess.Popen(
        [sys.executable, "-c", HOST + "input()", tmp_path if stuck_loading else "tcn_runtime", *checkpoints],
        env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)},
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    ) as host:
        child = int(host.stdout.readline())
        blocks = shared_blocks(child)
        host.kill()
    assert len(blocks) == (0 if stuck_loading else 2)
    wait_until(lambda: has_ended(child) and not any(map(Path.exists, blocks)))


# The ensemble's side

ANSWER = {"label": "前进", "confidence": 1.0, "probabilities": {"前进": 1.0}}
SILENCE = None


@pytest.fixture
def scripted(checkpoints, monkeypatch):
    """Makes an ensemble whose pipe gives the replies, and whose process ignores "stop"."""
    loaded = ("loaded", VotingPredictor(AppSettings(voting_execution_mode="single_worker"), checkpoints).model_meta)
    pipe, process = Mock(), Mock()
    context = Mock(Pipe=lambda duplex: (pipe, Mock()), Process=lambda **_: process)
    monkeypatch.setattr(multiprocessing, "get_context", {"spawn": context}.get)

    def make(*replies):
        replies = [loaded if reply == "loaded" else reply for reply in replies]
        pipe.poll.side_effect = [reply is not SILENCE for reply in replies]
        pipe.recv.side_effect = [reply for reply in replies if reply is not SILENCE]
        return VotingPredictor(SETTINGS, checkpoints)

    make.pipe, make.process = pipe, process
    return make


@pytest.mark.parametrize(
    ("replies", "error", "message"),
    [
        ([SILENCE], TimeoutError, "load timed out"),
        ([("error", "VOTING_WORKER_FAILED")], VotingModelLoadError, "VOTING_WORKER_FAILED"),
        ([("loaded", [{}, {}])], RuntimeError, "returned invalid load metadata"),
        ([("configured",)], RuntimeError, "returned invalid load metadata"),
        ([("loaded", [{}] * 3)], ValueError, "标签契约不一致"),
        (["loaded", SILENCE], TimeoutError, "ring configuration timed out"),
        (["loaded", ("error", "CODE")], RuntimeError, "ring configuration failed: CODE"),
        (["loaded", "loaded"], RuntimeError, "returned invalid ring configuration response"),
    ],
)
def test_a_failed_start_ends_the_process(scripted, replies, error, message):
    with pytest.raises(error, match=f"{message}$"):
        scripted(*replies)
    scripted.pipe.send.assert_called_with(("stop",))
    scripted.pipe.close.assert_called_once()
    assert [call[0] for call in scripted.process.method_calls] == ["start", "join", "is_alive", "terminate", "join"]
    assert not shared_blocks(os.getpid())


@pytest.mark.parametrize(
    ("reply", "error", "message"),
    [
        (SILENCE, TimeoutError, "inference timed out"),
        (("error", "CODE"), RuntimeError, "inference failed: CODE"),
        (("results", 40, []), RuntimeError, "inference response is out of sync"),
        (("reset",), RuntimeError, "inference response is out of sync"),
        (("results", 48, [(-1, ANSWER, 1)]), RuntimeError, "returned an unexpected model result"),
        (("results", 48, [(0, ANSWER, 1)] * 2), RuntimeError, "returned an unexpected model result"),
        (("results", 48, [(0, None, 1)]), RuntimeError, "returned an empty due result"),
        (("results", 48, [(0, ANSWER, 1), (2, ANSWER, 1)]), RuntimeError, "returned an incomplete result set"),
    ],
)
def test_a_wrong_reply_is_never_taken_for_a_prediction(scripted, reply, error, message):
    with closing(scripted("loaded", ("configured",), reply)) as predictor:
        with pytest.raises(error, match=f"^shared model worker {message}$"):
            feed(predictor)
        scripted.pipe.send.assert_called_with(("predict", 48, [(0, 0), (1, 0), (2, 0)]))


def test_only_the_due_models_are_asked_for_and_only_there(scripted):
    with closing(scripted("loaded", ("configured",), ("results", 0, [(2, ANSWER, 1), (0, ANSWER, 2.5)]))) as predictor:
        assert predictor._predict_due_multi([0, 2]) == [(ANSWER, 2.5), None, (ANSWER, 1.0)]
        scripted.pipe.send.assert_called_with(("predict", 0, [(0, 0), (2, 0)]))
        assert predictor._predict_due_single([]) == [None] * 3
        with pytest.raises(IndexError):
            predictor._predict_due_single([1])


def test_a_reset_must_be_confirmed(scripted):
    with closing(scripted("loaded", ("configured",), SILENCE, ("error", "CODE"))) as predictor:
        with pytest.raises(TimeoutError, match="^模型1重置超时$"):
            predictor.reset()
        with pytest.raises(RuntimeError, match="^模型1重置失败$"):
            predictor.reset()
    assert [call.args for call in scripted.pipe.poll.call_args_list] == [(120,), (10,), (5,), (5,)]


# The process's side

FAILED = ("error", "VOTING_WORKER_FAILED")


@pytest.fixture
def serve(checkpoints, monkeypatch):
    """Runs the process's body here on the requests, and returns its replies after the load's."""
    monkeypatch.setenv("CUDA_VISIBLE_DEVICES", "0")

    def run(*requests):
        pipe = Mock(recv=Mock(side_effect=[*requests, EOFError]))
        _shared_worker_main(pipe, SETTINGS, checkpoints, 0, 0)
        pipe.close.assert_called_once()
        assert os.environ["CUDA_VISIBLE_DEVICES"] == ""
        assert not [thread for thread in threading.enumerate() if thread.name.startswith("kivrel-model")]
        return [call.args[0] for call in pipe.send.call_args_list[1:]]

    return run


@pytest.fixture
def configure():
    with closing(FeatureRing(47, 18, shared=True)) as ring:
        for tick, point in enumerate(POINTS, 1):
            ring.write(tick, point)
        yield "configure_rings", {"group": ring.descriptor()}, ["group"] * 3


def test_the_process_runs_the_models_side_by_side(serve, configure, monkeypatch):
    together = threading.Barrier(3, timeout=20)

    def predict(_self, window, tick, count):
        together.wait()
        return threading.current_thread().name[:12], len(window), tick, count

    monkeypatch.setattr(RealtimePredictor, "predict_feature_window", predict)
    request = ("predict", 64, [(2, 7), (0, 8), (1, 9)])
    configured, reset, (tag, tick, results) = serve(configure, ("unknown",), ("reset",), request, ("stop",))
    assert (configured, reset, tag, tick) == (("configured",), ("reset",), "results", 64)
    assert [result[:2] for result in results] == [(model, ("kivrel-model", 47, 64, it)) for model, it in request[2]]


def test_the_process_reports_a_failure_once_and_ends(serve, configure):
    assert serve(("stop",)) == []
    assert serve(("reset",), configure) == [FAILED]
    assert serve(configure) == [("configured",), FAILED]
    for request in (("predict", 65, [(0, 0)]), ("predict", 64, [(3, 0)])):
        assert serve(configure, request, ("reset",)) == [("configured",), FAILED]


def test_one_model_reads_its_window_from_the_shared_rings():
    with closing(FeatureRing(4, 1, shared=False)) as ring:
        for tick in range(1, 7):
            ring.write(tick, [tick])
        predictor = Mock(predict_feature_window=lambda window, tick, count: (window.tolist(), tick, count))
        meta = {"feature_cache_group": 5, "model_window_size": 2.0}
        index, prediction, elapsed = _predict_shared_model(
            2, predictor, meta, {"5": (ring.features, ring.ticks, 4)}, 6, 3
        )
    assert (index, prediction, elapsed >= 0) == (2, ([[5], [6]], 6, 3), True)


def test_a_failed_request_cancels_those_that_have_not_started():
    failed, waiting = Mock(result=Mock(side_effect=OSError("boom"))), Mock()
    executor = Mock(submit=Mock(side_effect=[failed, waiting]))
    with pytest.raises(OSError, match="^boom$"):
        _run_parallel_model_requests(executor, [(1, 7), (0, 8)], ["p0", "p1"], ["m0", "m1"], {}, 64)
    assert [call.args[1:] for call in executor.submit.call_args_list] == [
        (1, "p1", "m1", {}, 64, 7),
        (0, "p0", "m0", {}, 64, 8),
    ]
    waiting.cancel.assert_called_once_with()


def test_the_process_hides_every_gpu(monkeypatch):
    monkeypatch.setenv("CUDA_VISIBLE_DEVICES", "0")
    _force_realtime_cpu_environment()
    assert os.environ["CUDA_VISIBLE_DEVICES"] == ""
