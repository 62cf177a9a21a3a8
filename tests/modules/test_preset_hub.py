from types import SimpleNamespace
from unittest.mock import Mock, call

import pytest
from app.preset_hub import ControllerPresetController

from app.ui_services import UiServices
from helpers import record

pytestmark = pytest.mark.usefixtures("qt_application")

OPTIONAL = ("scan", "deploy", "convert_legacy_driver", "selfcheck_driver")


def build(*optional):
    """The facade, and a host that logs its calls and hands out `host.thread`."""
    host = Mock()
    names = ("startup_catalog", "network_shutdown", "cleanup_request", *optional)
    callables = {name: getattr(host, name) for name in names}
    facade = ControllerPresetController(UiServices(), page=None, scan_thread_getter=lambda: host.thread, **callables)
    return facade, host


@pytest.mark.parametrize("given", [(), OPTIONAL])
def test_optional_operations_run_if_the_host_gave_them(given):
    facade, host = build(*given)
    assert [getattr(facade, name)() for name in (*OPTIONAL, "flush_to_settings")] == [None] * 5
    assert host.mock_calls == [getattr(call, name)() for name in given]


def test_startup_runs_once_until_a_shutdown_completes():
    facade, host = build()
    started, stopped = record(facade.started), record(facade.stopped)
    host.startup_catalog.side_effect = facade.startup
    host.thread.wait.side_effect = [False, True]
    facade.startup()
    assert facade.shutdown(-5) is False
    facade.startup()
    assert facade.shutdown() is True
    facade.startup()
    stopping = [call.network_shutdown(), call.thread.isRunning(), call.thread.requestInterruption()]
    assert host.mock_calls == [
        call.startup_catalog(),
        *stopping,
        call.thread.wait(0),
        *stopping,
        call.thread.wait(5000),
        call.cleanup_request(),
        call.startup_catalog(),
    ]
    assert (len(started), stopped) == (2, [False, True])


@pytest.mark.parametrize(
    "thread",
    [
        None,
        SimpleNamespace(wait=pytest.fail),
        SimpleNamespace(isRunning=lambda: False, wait=pytest.fail),
        SimpleNamespace(isRunning=lambda: True, wait=None),
    ],
)
def test_there_may_be_no_thread_to_wait_for(thread):
    facade, host = build()
    host.thread = thread
    assert facade.shutdown() is True
    assert host.mock_calls == [call.network_shutdown(), call.cleanup_request()]


def test_an_error_skips_the_remaining_steps():
    facade, host = build()
    started, stopped = record(facade.started), record(facade.stopped)
    for timeout in (1.5, True):
        with pytest.raises(TypeError, match="timeout_ms"):
            facade.shutdown(timeout)
    assert host.mock_calls == []
    host.startup_catalog.side_effect = host.cleanup_request.side_effect = OSError
    for operation in (facade.startup, facade.shutdown):
        with pytest.raises(OSError):
            operation()
    facade.startup()
    assert (host.startup_catalog.call_count, started, stopped) == (1, [], [])
