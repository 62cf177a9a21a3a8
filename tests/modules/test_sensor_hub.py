from unittest.mock import Mock, call

import pytest
from app.sensor_hub import SensorController
from PySide6.QtCore import QObject

CALLABLES = ("sample_sink", "connect_sensors", "auto_connect", "disconnect_sensors", "cancel_discovery")


@pytest.fixture
def host():
    return Mock()


@pytest.fixture
def facade(qt_application, host):
    callables = {name: getattr(host, name) for name in (*CALLABLES, "readers_getter", "flush_settings")}
    return SensorController(Mock(), page=None, **callables)


def test_it_registers_last(qt_application):
    services, parent, seen = Mock(), QObject(), []
    services.register_controller = lambda new: seen.append((new.settings, new.page, new.readers, new.parent()))
    SensorController(services, page="page", readers_getter=lambda: None, parent=parent, **dict.fromkeys(CALLABLES))
    assert seen == [(services.settings, "page", None, parent)]


def test_operations_reach_the_host(facade, host):
    results = [facade.connect(), facade.auto_connect(), facade.disconnect(cancel_auto_connect=0), facade.shutdown()]
    results += [facade.load_from_settings(), facade.flush_to_settings()]
    assert results == [None] * 6
    assert host.mock_calls == [
        call.connect_sensors(),
        call.auto_connect(),
        call.disconnect_sensors(cancel_auto_connect=False),
        call.cancel_discovery(),
        call.disconnect_sensors(cancel_auto_connect=True),
        call.flush_settings(),
    ]
    assert host.mock_calls[2].kwargs["cancel_auto_connect"] is False


def test_its_signals_connect_and_disconnect_without_touching_the_sensors(facade, host):
    reasons = []

    def receive(reason):
        reasons.append(reason)

    facade.safety_stop_requested.connect(receive)
    facade.request_safety_stop(" left lost\n")
    facade.request_safety_stop(reason="\u3000")
    facade.safety_stop_requested.disconnect(receive)
    facade.request_safety_stop("unheard")
    assert (reasons, host.mock_calls) == (["left lost", "传感器安全停机"], [])
    with pytest.raises(TypeError, match="reason"):
        facade.request_safety_stop(None)


def test_readers_are_a_pair_or_none(facade, host):
    for host.readers_getter.return_value in (None, (None, None), ("left", None), ["left", "right"]):
        assert facade.readers is host.readers_getter.return_value
    for host.readers_getter.return_value in ("lr", (1, 2, 3), [1]):
        with pytest.raises(TypeError):
            _ = facade.readers
