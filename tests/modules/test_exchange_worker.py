"""The network worker, around a service that answers when the test lets it."""

import os
import subprocess
import sys
import threading
from pathlib import Path

import app.exchange_worker
import app.preset_exchange
import pytest
from app.exchange_worker import ControllerPresetNetworkWorker
from app.preset_exchange import OnlineControllerPresetError
from PySide6.QtCore import QObject, Qt

from dav_server import HOST, PASSWORD, SHARE, USERNAME
from helpers import wait_until

JOBS = {
    "catalog_check": ("start_catalog_check", (), "detect_catalog", "catalog_completed"),
    "download_new": ("start_download_new", (), "download_new_presets", "download_completed"),
    "submission": ("start_submission", ("/steamvr", "alpha"), "submit_installed_binding", "submission_completed"),
}


class Batch:
    cleaned = 0

    def cleanup(self):
        self.cleaned += 1


class Service:
    """Each call waits for `gate`, then returns or raises what `answer` holds."""

    def __init__(self, answer=None):
        self.answer = answer if answer is not None else Batch()
        self.gate = threading.Event()
        self.gate.set()
        self.calls = []

    def _call(self, method, arguments, cancel_event):
        self.calls.append((method, arguments, cancel_event, threading.current_thread()))
        assert self.gate.wait(20)
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer

    def detect_catalog(self, *, cancel_event):
        return self._call("detect_catalog", (), cancel_event)

    def download_new_presets(self, *, cancel_event):
        return self._call("download_new_presets", (), cancel_event)

    def submit_installed_binding(self, steamvr_root, preset_id, *, cancel_event):
        return self._call("submit_installed_binding", (steamvr_root, preset_id), cancel_event)


@pytest.fixture
def watched(qt_application):
    """A worker, and every signal that it emits as (name, value), with `busy` as it read at that moment."""

    def make(service):
        worker = ControllerPresetNetworkWorker(service)
        emitted = []
        for name in ("catalog_completed", "download_completed", "submission_completed", "failed", "busy_changed"):
            getattr(worker, name).connect(
                lambda *values, name=name: emitted.append(
                    (name, values[0] if len(values) == 1 else values, worker.busy)
                ),
                Qt.DirectConnection,
            )
        return worker, emitted

    return make


def start(worker, operation):
    method, arguments, _, _ = JOBS[operation]
    return getattr(worker, method)(*arguments)


def ended(emitted):
    return lambda: emitted and emitted[-1][0] == "busy_changed" and emitted[-1][1] is False


@pytest.mark.parametrize("operation", JOBS)
def test_a_job_reports_once_between_its_busy_signals(watched, operation):
    service = Service()
    worker, emitted = watched(service)
    assert isinstance(worker, QObject) and worker.service is service and not worker.busy
    assert start(worker, operation)
    wait_until(ended(emitted))

    _, arguments, method, signal = JOBS[operation]
    assert emitted == [("busy_changed", True, True), (signal, service.answer, True), ("busy_changed", False, False)]
    [(called, given, cancel_event, thread)] = service.calls
    assert (called, thread.name, thread.daemon) == (method, f"controller-preset-{operation}", True)
    assert given == ((Path(arguments[0]), arguments[1]) if arguments else ())
    assert not cancel_event.is_set()
    assert service.answer.cleaned == 0


@pytest.mark.parametrize(
    ("answer", "text"),
    [
        (OnlineControllerPresetError("网络任务已取消"), "网络任务已取消"),
        (OSError("/secret: denied"), "在线预设操作失败"),
    ],
)
@pytest.mark.parametrize("operation", JOBS)
def test_a_failed_job_reports_its_public_text(watched, operation, answer, text):
    worker, emitted = watched(Service(answer))
    assert start(worker, operation)
    wait_until(ended(emitted))
    assert [entry[:2] for entry in emitted] == [
        ("busy_changed", True),
        ("failed", (operation, text)),
        ("busy_changed", False),
    ]


def test_the_public_text_comes_through_the_workers_module(watched, monkeypatch):
    assert app.exchange_worker.public_network_error is app.preset_exchange.public_network_error
    assert app.exchange_worker.ControllerPresetWebDavService is app.preset_exchange.ControllerPresetWebDavService
    monkeypatch.setattr(app.exchange_worker, "public_network_error", lambda error: f"说明: {error}")
    worker, emitted = watched(Service(OSError("x")))
    assert start(worker, "catalog_check")
    wait_until(ended(emitted))
    assert emitted[1][:2] == ("failed", ("catalog_check", "说明: x"))


def test_a_root_that_is_no_path_fails_on_the_job_thread(watched):
    service = Service()
    worker, emitted = watched(service)
    assert worker.start_submission(None, "alpha")
    wait_until(ended(emitted))
    assert emitted[1][:2] == ("failed", ("submission", "在线预设操作失败")) and service.calls == []


def test_one_job_runs_at_a_time_and_the_next_may_start_once_busy_is_cleared(watched):
    service = Service()
    service.gate.clear()
    worker, emitted = watched(service)
    assert worker.start_catalog_check()
    wait_until(lambda: service.calls)
    assert not worker.start_download_new() and not worker.start_submission("/steamvr", "alpha")
    assert len(emitted) == 1

    restarted = []

    def restart(busy):
        if not busy and not restarted:
            restarted.append("pending")
            restarted[0] = worker.start_download_new()

    worker.busy_changed.connect(restart, Qt.DirectConnection)
    service.gate.set()
    wait_until(lambda: restarted == [True])
    assert [call[0] for call in service.calls] == ["detect_catalog", "download_new_presets"]
    wait_until(lambda: not worker.busy)


def test_a_preset_id_that_is_not_text_is_refused_at_the_call(watched):
    worker, emitted = watched(Service())
    for preset_id in (None, 5, Path("alpha")):
        with pytest.raises(TypeError):
            worker.start_submission("/steamvr", preset_id)
    assert (emitted, worker.busy) == ([], False)


@pytest.mark.parametrize("operation", JOBS)
def test_after_shutdown_a_job_is_cancelled_and_its_outcome_dropped(watched, operation):
    service = Service()
    service.gate.clear()
    worker, emitted = watched(service)
    assert start(worker, operation)
    wait_until(lambda: service.calls)
    worker.shutdown()
    worker.shutdown()
    assert service.calls[0][2].is_set()
    assert not any(start(worker, other) for other in JOBS)
    service.gate.set()
    service.calls[0][3].join(20)
    assert (emitted, worker.busy) == ([("busy_changed", True, True)], False)
    assert service.answer.cleaned == (operation == "download_new")


def test_a_worker_shut_down_before_any_job_starts_none(watched):
    worker, emitted = watched(Service())
    worker.shutdown()
    assert not any(start(worker, operation) for operation in JOBS) and emitted == []


def test_a_thread_that_cannot_start_leaves_the_worker_idle(watched, monkeypatch):
    worker, emitted = watched(Service())

    def refuse(thread):
        raise RuntimeError("can't start new thread")

    monkeypatch.setattr(threading.Thread, "start", refuse)
    with pytest.raises(RuntimeError, match="can't start new thread"):
        worker.start_catalog_check()
    assert ([entry[:2] for entry in emitted], worker.busy) == ([("busy_changed", True), ("busy_changed", False)], False)
    monkeypatch.undo()
    assert worker.start_catalog_check()
    wait_until(lambda: not worker.busy)


EXITING = """
import sys, tempfile
from PySide6.QtCore import QCoreApplication
from app.exchange_settings import ControllerPresetNetworkConfig
from app.exchange_worker import ControllerPresetNetworkWorker
from app.preset_exchange import ControllerPresetWebDavService

application = QCoreApplication([])
base_url, share, username, password = sys.argv[1:]
# The job would wait ten minutes for the answer: an exit that waited for it would outlast the test's limit.
config = ControllerPresetNetworkConfig(base_url, (share,), username=username, password=password, timeout_seconds=600)
service = ControllerPresetWebDavService(config=config, local_root=tempfile.mkdtemp())
worker = ControllerPresetNetworkWorker(service)
assert worker.start_catalog_check()
sys.stdin.readline()  # Until the server holds the request unanswered.
worker.shutdown()
print("exiting")
"""


def test_the_interpreter_exits_while_a_job_waits_for_the_server(dav_server):
    held = threading.Event()
    hostile = dav_server.use_hostile()
    hostile.script = lambda *request: lambda secure: held.wait(600)
    child = subprocess.Popen(
        [sys.executable, "-c", EXITING, f"https://{HOST}", SHARE, USERNAME, PASSWORD],
        env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path), "KIVREL_WEBDAV_HOST": HOST},
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        wait_until(lambda: hostile.requests or child.poll() is not None)
        printed, errors = child.communicate("\n", timeout=20)
    finally:
        held.set()
    assert (child.returncode, errors, printed) == (0, "", "exiting\n")
