import gc
import threading
import weakref
from types import SimpleNamespace
from unittest.mock import Mock, call

import pytest
from app.predict_hub import InferenceLifecycleController, InferenceSessionMode
from PySide6.QtCore import QCoreApplication, Qt, QThread, Signal

from app.ui_services import UiServices
from helpers import record, wait_until

pytestmark = pytest.mark.usefixtures("qt_application")


class FakeWorker(QThread):
    """Says its piece when told to end."""

    result = Signal(object)
    debug_record = Signal(object)
    status = Signal(str)
    error = Signal(str)
    pipe_state = Signal(bool, str)

    def __init__(self, piece=lambda worker: None):
        super().__init__()
        self._piece = piece
        self._told = threading.Semaphore(0)

    def run(self):
        self._told.acquire()
        self._piece(self)

    def end(self):
        self._told.release()
        self.wait()


def build(worker=None, realtime_input=None):
    """The facade, and a host that logs its calls and hands out `host.worker`."""
    host = Mock(worker=worker)
    facade = InferenceLifecycleController(
        UiServices(),
        realtime_input=realtime_input,
        start_session=host.start_session,
        stop_session=host.stop_session,
        worker_getter=lambda: host.worker,
    )
    return facade, host


@pytest.mark.parametrize("mode", ["normal", "calibration", "gait"])
def test_a_session_starts_and_stops_through_the_host(mode):
    facade, host = build()
    started, stopped, statuses = map(record, (facade.session_started, facade.session_stopped, facade.status_changed))
    assert facade.services.controllers == [facade]
    facade.stop()
    assert facade.start(mode) is True
    assert started[0] is facade.mode is InferenceSessionMode[mode.upper()]
    assert (facade.mode, facade.running) == (mode, False)
    facade.stop(preserve_gait_result=1)
    assert host.mock_calls == [
        call.start_session(threshold_calibration_mode=mode == "calibration", gait_analysis_mode=mode == "gait"),
        call.stop_session(preserve_gait_result=True),
    ]
    assert (facade.mode, len(stopped), statuses) == (None, 1, [mode, "stopped"])


def test_what_the_host_refuses_or_raises_changes_nothing():
    facade, host = build()
    facade.start()
    statuses = record(facade.status_changed)
    with pytest.raises(ValueError):
        facade.start("sprint")
    assert host.start_session.call_count == 1
    host.start_session.return_value = None
    assert facade.start("gait") is False
    host.start_session.side_effect = host.stop_session.side_effect = failure = TypeError("the host's own")
    for operation in (facade.start, facade.stop):
        with pytest.raises(TypeError) as raised:
            operation()
        assert raised.value is failure
    assert (facade.mode, statuses) == ("normal", [])


def test_the_workers_signals_arrive_untouched_on_the_facades_thread():
    payload = {"z": (1, 2), "a": None}

    def piece(worker):
        worker.result.emit(payload)
        worker.debug_record.emit(payload)
        worker.status.emit("运行")
        worker.error.emit("失败")
        worker.pipe_state.emit(False, "断开")

    facade, host = build(FakeWorker(piece))
    host.worker.start()
    facade.start()
    heard = []
    for name in ("result", "debug_record", "status_changed", "error", "pipe_state_changed", "session_stopped"):
        getattr(facade, name).connect(
            lambda *values, name=name: heard.append((threading.get_ident(), name, *values)), Qt.DirectConnection
        )
    was_running = facade.running
    host.worker.end()
    wait_until(lambda: facade.mode is None)
    assert (was_running, facade.running) == (True, False)
    assert {entry[0] for entry in heard} == {threading.get_ident()}
    assert [entry[1:] for entry in heard] == [
        ("result", payload),
        ("debug_record", payload),
        ("status_changed", "运行"),
        ("error", "失败"),
        ("pipe_state_changed", False, "断开"),
        ("session_stopped",),
        ("status_changed", "stopped"),
    ]
    assert heard[0][2] is payload


@pytest.mark.parametrize("reused", [False, True])
def test_an_old_workers_queued_end_does_not_end_the_new_session(reused):
    facade, host = build(FakeWorker())
    host.start_session.side_effect = lambda **_: host.worker.start() or True
    host.stop_session.side_effect = lambda **_: host.worker.end()
    statuses = record(facade.status_changed)
    facade.start()
    facade.stop()
    if not reused:
        host.worker = FakeWorker()
    facade.start("gait")
    QCoreApplication.processEvents()
    mode = facade.mode
    host.worker.end()
    wait_until(lambda: facade.mode is None)
    assert (mode, statuses) == ("gait", ["normal", "stopped", "gait", "stopped"])


@pytest.mark.parametrize("reused", [False, True])
def test_a_page_that_stops_and_starts_in_one_handler_hears_only_the_new_session(reused):
    def last_words(worker):
        worker.result.emit({"label": "前进"})
        worker.status.emit("推理已停止")
        worker.pipe_state.emit(False, "")

    facade, host = build(FakeWorker(last_words))
    host.start_session.side_effect = lambda **_: host.worker.start() or True
    host.stop_session.side_effect = lambda **_: host.worker.end()
    facade.start()
    heard = []
    for name in ("result", "debug_record", "status_changed", "error", "pipe_state_changed"):
        getattr(facade, name).connect(lambda *values, name=name: heard.append((name, *values)), Qt.DirectConnection)
    facade.stop()
    if not reused:
        host.worker = FakeWorker(last_words)
    facade.start("calibration")
    QCoreApplication.processEvents()
    assert heard == [("status_changed", "stopped"), ("status_changed", "calibration")]
    host.worker.end()
    wait_until(lambda: facade.mode is None)
    assert heard[2:] == [
        ("result", {"label": "前进"}),
        ("status_changed", "推理已停止"),
        ("pipe_state_changed", False, ""),
        ("status_changed", "stopped"),
    ]


def test_a_receiver_may_start_the_next_session():
    facade, host = build(FakeWorker())
    host.worker.start()
    facade.start()
    facade.session_stopped.connect(lambda: facade.start("gait"))
    host.worker.end()
    wait_until(lambda: facade.mode == "gait")


def test_diagnostics_and_shutdown_use_what_the_collaborators_have():
    figures = {"running": "the coordinator's", "ticks": 3}
    coordinator = SimpleNamespace(diagnostics=lambda: figures)
    facade, host = build(object(), coordinator)
    coordinator.stop = host.stop_input
    facade.start()
    expected = [("running", True), ("ticks", 3), ("session_mode", "normal"), ("debug_subscribers", ())]
    assert list(facade.diagnostics().items()) == expected
    assert figures["running"] == "the coordinator's"
    facade.shutdown()
    assert host.mock_calls[1:] == [call.stop_session(preserve_gait_result=False), call.stop_input()]

    bare, _ = build(realtime_input=SimpleNamespace(stop=3))
    bare.shutdown()
    assert bare.diagnostics() == {"session_mode": None, "running": False, "debug_subscribers": ()}


def test_debug_subscribers_have_distinct_stripped_names():
    facade, _ = build()
    facade.subscribe_debug("gait")
    facade.subscribe_debug("\u3000calibration ")
    with pytest.raises(ValueError, match=r"^调试订阅已存在: gait$"):
        facade.subscribe_debug(" gait")
    with pytest.raises(ValueError, match=r"^调试订阅必须提供非空名称$"):
        facade.subscribe_debug("  ")
    with pytest.raises(TypeError):
        facade.subscribe_debug(None)
    assert (facade.diagnostics()["debug_subscribers"], facade.debug_enabled()) == (("calibration", "gait"), True)
    for name in (" gait", "calibration", "nobody"):
        facade.unsubscribe_debug(name)
    assert not facade.debug_enabled()


def test_a_facade_is_collected_with_the_services_that_lead_back_to_it():
    facade, _ = build()
    facade.start()
    reference = weakref.ref(facade)
    del facade
    gc.collect()
    assert reference() is None
