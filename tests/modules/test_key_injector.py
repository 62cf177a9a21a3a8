import ctypes
import gc
import math
import time
import weakref
from concurrent.futures import ThreadPoolExecutor

import pytest
from app.key_injector import (
    _EXTENDED_VIRTUAL_KEYS,
    KeyboardOutputClient,
    KeyboardOutputState,
    _Input,
    _KeyboardInput,
    _send_input_event,
    normalize_virtual_key,
    virtual_key_name,
)

SHIFT, CTRL, S, W = 16, 17, 83, 87


class SentThenRaised(Exception):
    """A fault of a sender whose event went out before it raised."""


class Keyboard:
    """A client and its sender. An event is the key's code, negative for a release."""

    def __init__(self):
        self.client = KeyboardOutputClient(self.send)
        self.events = []
        self.faults = {}

    def send(self, key, pressed):
        event = key if pressed else -key
        outcome = self.faults.get(event, True)
        if isinstance(outcome, SentThenRaised):
            self.events.append(event)
        if isinstance(outcome, Exception):
            raise outcome
        if outcome:
            self.events.append(event)
        return outcome

    def do(self, operation, *arguments):
        """The operation's result, followed by the events that were sent."""
        self.events.clear()
        return getattr(self.client, operation)(*arguments), *self.events


@pytest.fixture
def keyboard():
    return Keyboard()


def test_codes_and_names():
    assert [normalize_virtual_key(value) for value in (" 65 ", 65.9, 254, True)] == [65, 65, 254, 1]
    assert {normalize_virtual_key(value) for value in (0, 255, None, "w", math.nan, math.inf, 10**30)} == {SHIFT}
    assert normalize_virtual_key(300, default=0) == 0
    names = {0: "Shift", 48: "0", 90: "Z", 91: "VK 0x5B", 112: "F1", 135: "F24", 1: "VK 0x01", 163: "Right Ctrl"}
    assert {code: virtual_key_name(code) for code in names} == names


def test_direction(keyboard):
    assert keyboard.do("set_direction", "前进", True) == (True, W)
    assert keyboard.do("set_direction", "前进", True) == (True,)
    assert keyboard.do("set_direction", "后退", True) == (True, -W, S)
    assert keyboard.do("set_direction", "后退", False) == (True, -S)
    assert keyboard.do("set_direction", "跑步", True) == (True,)


def test_sprint(keyboard):
    assert keyboard.do("apply_sprint_action", "release", SHIFT) == (True,)
    assert keyboard.do("apply_sprint_action", "click", 0) == (True, SHIFT, -SHIFT)
    assert keyboard.do("apply_sprint_action", "press", SHIFT) == (True, SHIFT)
    assert keyboard.do("click_key", SHIFT) == (True, -SHIFT, SHIFT)
    assert keyboard.do("apply_sprint_action", "press", CTRL) == (True, -SHIFT, CTRL)
    assert keyboard.do("apply_sprint_action", "release", SHIFT) == (True, -CTRL)
    with pytest.raises(ValueError, match="^不支持的键盘冲刺动作: hold$"):
        keyboard.do("apply_sprint_action", "hold", SHIFT)


def test_a_shared_key_goes_up_with_its_last_reason(keyboard):
    keyboard.do("set_direction", "前进", True)
    assert keyboard.do("apply_sprint_action", "press", W) == (True,)
    assert keyboard.do("set_direction", "待机", True) == (True,)
    assert keyboard.do("apply_sprint_action", "release", W) == (True, -W)


def test_shutdown_releases_in_order_and_for_good(keyboard):
    keyboard.do("set_direction", "前进", True)
    keyboard.do("apply_sprint_action", "press", SHIFT)
    assert keyboard.do("shutdown") == (True, -W, -SHIFT)
    assert keyboard.do("set_direction", "前进", True) == keyboard.do("click_key", W) == (True,)
    assert keyboard.do("apply_sprint_action", "hold", W) == (True,)


@pytest.mark.parametrize(
    ("fault", "text"),
    [
        (False, "SendInput 发送失败；若目标游戏以管理员权限运行，请以相同权限运行本程序"),
        (PermissionError(13, "denied"), "[Errno 13] denied"),
    ],
)
def test_a_failed_event_is_reported_and_tried_again(keyboard, fault, text):
    state = keyboard.client.state
    keyboard.faults = {W: fault}
    assert keyboard.do("set_direction", "前进", True) == (False,)
    assert state == KeyboardOutputState(False, text)

    keyboard.faults = {-W: fault}
    assert keyboard.do("set_direction", "前进", True) == (True, W)
    assert state == KeyboardOutputState(True, "")
    assert keyboard.do("set_direction", "后退", True) == (False,)
    keyboard.do("apply_sprint_action", "press", SHIFT)
    assert keyboard.do("release_all") == (False, -SHIFT)

    keyboard.faults = {}
    assert keyboard.do("release_all") == (True, -W)
    assert keyboard.do("set_direction", "前进", True) == (True, W)


def test_a_key_that_a_click_left_down_is_released_later(keyboard):
    keyboard.faults = {-SHIFT: False}
    assert keyboard.do("click_key", SHIFT) == (False, SHIFT)
    keyboard.faults = {SHIFT: False}
    assert keyboard.do("apply_sprint_action", "press", SHIFT) == (False,)
    assert keyboard.do("shutdown") == (True, -SHIFT)
    assert keyboard.do("shutdown") == (True,)


def test_another_error_of_the_sender_passes_and_loses_no_key(keyboard):
    keyboard.do("set_direction", "前进", True)
    keyboard.faults = {-W: KeyError(), -SHIFT: KeyError()}
    with pytest.raises(KeyError):
        keyboard.do("set_direction", "待机", False)
    with pytest.raises(KeyError):
        keyboard.do("click_key", SHIFT)
    keyboard.faults = {}
    assert keyboard.do("release_all") == (True, -W, -SHIFT)


@pytest.mark.parametrize("end", ["release_all", "shutdown"])
def test_a_key_whose_sender_raised_after_sending_it_is_released(keyboard, end):
    keyboard.faults = {W: SentThenRaised(), SHIFT: SentThenRaised(), CTRL: SentThenRaised()}
    for operation, *arguments in [
        ("set_direction", "前进", True),
        ("apply_sprint_action", "press", SHIFT),
        ("click_key", CTRL),
    ]:
        with pytest.raises(SentThenRaised):
            keyboard.do(operation, *arguments)
    keyboard.faults = {}
    assert keyboard.do(end) == (True, -W, -SHIFT, -CTRL)
    assert keyboard.do("release_all") == (True,)


def test_threads_take_turns_even_when_the_sender_gives_up_the_gil():
    events = []
    client = KeyboardOutputClient(lambda key, _: time.sleep(0) or events.append(key) or True)
    with ThreadPoolExecutor(4) as pool:
        assert all(pool.map(client.click_key, range(1, 255)))
    assert events[::2] == events[1::2]


def test_a_sender_that_calls_back_in_is_refused():
    client = KeyboardOutputClient(lambda *_: client.release_all())
    with pytest.raises(RuntimeError):
        client.click_key(W)


def test_a_sender_that_refers_to_its_client_is_collected():
    client = weakref.ref(Keyboard().client)
    gc.collect()
    assert client() is None


def test_the_default_sender_writes_to_the_log_named_at_that_moment(monkeypatch, tmp_path):
    client = KeyboardOutputClient()
    monkeypatch.delenv("KIVREL_KEY_LOG", raising=False)
    assert not client.click_key(W)
    assert "KIVREL_KEY_LOG" in client.state.last_error
    monkeypatch.setenv("KIVREL_KEY_LOG", "/dev/full")
    assert not client.click_key(W)

    monkeypatch.setenv("KIVREL_KEY_LOG", str(tmp_path / "keys"))
    assert client.click_key(38) and client.set_direction("左移", True)
    assert (tmp_path / "keys").read_text() == "down 38 extended\nup 38 extended\ndown 65\n"


def test_the_system_sender_sends_one_input_record_a_call(key_log):
    assert KeyboardOutputClient()._sender is _send_input_event
    events = [(38, True), (38, False), (87, False), (0, True), ("163", False)]
    assert [_send_input_event(key, pressed) for key, pressed in events] == [True] * len(events)
    assert key_log.read_text().splitlines() == [
        "down 38 extended",
        "up 38 extended",
        "up 87",
        "down 16",
        "up 163 extended",
    ]
    assert len(_EXTENDED_VIRTUAL_KEYS) == 16 and {91, 111, 165} <= _EXTENDED_VIRTUAL_KEYS
    record = _Input(type=1)
    record.ki.wVk, record.ki.dwFlags = 38, 3
    assert (ctypes.sizeof(_KeyboardInput), ctypes.sizeof(_Input), _Input.union.offset) == (24, 40, 8)
    assert bytes(record)[:16] == bytes.fromhex("01000000 00000000 2600 0000 03000000")
