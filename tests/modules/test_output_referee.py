import dataclasses
import gc
import queue
import threading
import time
import weakref
from types import SimpleNamespace

import pytest
from app.output_referee import DirectionUpdate, OutputArbiterSnapshot, RealtimeOutputArbiter

from app.app_config import AppSettings
from helpers import run_python, wait_until

pytestmark = pytest.mark.usefixtures("driver", "key_log")

NORMAL, FALLBACK = "主推理输出已恢复", "主推理超过1秒未刷新，已使用最后方向＋快速力度"
STILL, WALK, RUN = 0.0, 0.03125, 0.125  # Energies: none, in the middle band, and enough to sprint.


def settings(**changes):
    """Without the delays, which would make the output depend on the clock."""
    delays = {field.name: 0.0 for field in dataclasses.fields(AppSettings) if field.name.endswith("delay_seconds")}
    return AppSettings(**delays | changes)


def sprinting(**changes):
    return settings(dash_trigger_mapping_enabled=True, **{"dash_trigger_id": 1} | changes)


def direction(label, age_ms=0, **changes):
    update = DirectionUpdate(label, label, 0.9, time.monotonic_ns() - age_ms * 1_000_000, 0, 3, 7)
    return dataclasses.replace(update, **changes)


def window(energy, batches=6, source_ns=None, **point_metadata):
    """Both feet's accelerations swing by `energy` from each point to the next."""
    points = [SimpleNamespace(point=(energy * (n % 2), *[0.0] * 8) * 2, metadata=point_metadata) for n in range(8)]
    return SimpleNamespace(
        paired_batches=[SimpleNamespace(points=points)] * batches,
        latest_source_arrival_ns=time.monotonic_ns() if source_ns is None else source_ns,
    )


def output_threads():
    return [thread for thread in threading.enumerate() if thread.name == "KivrelOutputArbiter"]


class Rig:
    """A running arbiter, and all that its callbacks are told."""

    def __init__(self, settings, feature_mode="raw_imu", key_injector_allowed=True, output_enabled=True):
        self.told, self.events, self.in_callback = [], queue.Queue(), lambda: None
        self.arbiter = RealtimeOutputArbiter(
            settings,
            feature_mode,
            key_injector_allowed=key_injector_allowed,
            output_enabled=output_enabled,
            event_callback=self.on_event,
            pipe_state_callback=lambda *state: self.told.append(state),
            status_callback=self.told.append,
        )
        self.arbiter.start()

    def on_event(self, event_type, metadata, snapshot):
        action = self.in_callback
        self.told.append(event_type)
        self.events.put((metadata, snapshot))
        action()

    def next(self):
        self.metadata, snapshot = self.events.get(timeout=20)
        return snapshot

    def steer(self, *arguments, **changes):
        self.arbiter.submit_direction_update(direction(*arguments, **changes))
        return self.next()

    def move(self, energy, metadata=None, **changes):
        assert self.arbiter.submit_fast_mapping_window(window(energy, **changes), metadata)
        return self.next()

    def stall(self):
        """Keeps the thread in a callback until the returned function is called."""
        gate = threading.Event()
        self.in_callback = gate.wait
        self.steer("待机")
        return gate.set


@pytest.fixture
def make():
    rigs = []

    def make(record=None, **options):
        rigs.append(Rig(record or settings(), **options))
        return rigs[-1]

    yield make
    for rig in rigs:
        rig.arbiter.stop()
    wait_until(lambda: not output_threads())


def test_result_fields():
    assert len(dataclasses.fields(OutputArbiterSnapshot)) == 61
    fields = OutputArbiterSnapshot().as_result_fields()
    assert len(fields) == 65
    expected = {
        "arbiter_event_type": "",
        "latency_mode": "warming",
        "direction_age_ms": "",
        "logical_tick": -1,
        "command_name": "待机",
        "homepage_forward_speed1_position": 0.5,
        "accel_joystick_window_size": 1,
        "accel_joystick_hold_delays_seconds": {},
        "keyboard_sprint_virtual_key": 16,
        "sample_to_pipe_ms": "",
    }
    assert [item for item in fields.items() if item[0] in expected] == list(expected.items())

    fields = OutputArbiterSnapshot(
        energy=0.37, threshold_high=2.0, accel_joystick_hold_delays_seconds=(("left", 0.2),)
    ).as_result_fields()
    assert fields["window_energy"] == fields["accel_joystick_energy"] == 0.37
    assert fields["threshold_group_energies"] == dict.fromkeys(["forward", "backward", "lateral"], 0.37)
    assert (fields["accel_threshold_high"], fields["accel_joystick_hold_delays_seconds"]) == (2.0, {"left": 0.2})


def test_the_direction_table_and_the_sprint_route():
    labels = ["走跑", "后退", "左移", "右移", "", "前进 "]
    assert [RealtimeOutputArbiter._direction_vector(label) for label in labels] == [
        (0.0, 1.0, "前进"),
        (0.0, -1.0, "后退"),
        (-1.0, 0.0, "左移"),
        (1.0, 0.0, "右移"),
        (0.0, 0.0, "待机"),
        (0.0, 0.0, "待机"),
    ]
    route = RealtimeOutputArbiter._sprint_route_signature
    assert route(SimpleNamespace()) == (False, "hold", 0, 16)
    chosen = SimpleNamespace(dash_trigger_mapping_enabled=1, dash_trigger_mode="toggle", dash_trigger_id=2.7)
    assert route(SimpleNamespace(**vars(chosen), keyboard_sprint_virtual_key=300)) == (True, "toggle", 2, 16)


def test_lifecycle(driver):
    arbiter = RealtimeOutputArbiter(settings(), "raw_imu", True, True)
    assert arbiter.snapshot() == OutputArbiterSnapshot()
    assert arbiter.snapshot() is arbiter.snapshot()
    for _ in range(2):
        assert not arbiter.submit_direction_update(direction("前进"))
        assert not arbiter.submit_fast_mapping_window(window(RUN))
        arbiter.start()
        arbiter.start()
        assert [thread.daemon for thread in output_threads()] == [True]
        arbiter.submit_direction_update(direction("前进"))
        arbiter.submit_fast_mapping_window(window(RUN))
        wait_until(lambda: driver.read().y == 1.0)
        arbiter.stop()
        assert (driver.read().y, arbiter.snapshot().event_type) == (0.0, "force_stop")
        wait_until(lambda: not output_threads())


def test_bad_arguments_change_nothing(make):
    with pytest.raises(TypeError):
        RealtimeOutputArbiter(settings(), None, True, True)
    with pytest.raises(AttributeError):
        RealtimeOutputArbiter(object(), "raw_imu", True, True)
    rig = make()
    rig.steer("前进")
    with pytest.raises(TypeError):
        rig.arbiter.submit_fast_mapping_window(window(RUN), [])
    with pytest.raises(TypeError):
        rig.arbiter.update_homepage_position("1")
    for update in rig.arbiter.update_settings, rig.arbiter.update_runtime_settings:
        with pytest.raises(ValueError):
            update(settings(key_injector_enabled=True, forward_strength_mid=0.7, right_strength_high="x"))
    assert rig.move(WALK).joystick_y == 0.5


@pytest.mark.parametrize(
    "label, name, x, y",
    [
        ("前进", "前进", 0, 0.5),
        ("走路", "前进", 0, 0.5),
        ("后退", "后退", 0, -0.75),
        ("左移", "左移", -0.25, 0),
        ("右移", "右移", 0.5, 0),
        ("前进 ", "待机", 0, 0),
        (None, "待机", 0, 0),
    ],
)
def test_a_new_direction_has_the_last_windows_strength_at_once(make, driver, label, name, x, y):
    rig = make(settings(backward_strength_mid=0.75, left_strength_mid=0.25))
    assert not rig.move(WALK).is_moving
    snapshot = rig.steer(label)
    assert (snapshot.command_name, snapshot.joystick_x, snapshot.joystick_y) == (name, x, y)
    assert snapshot.filtered_command_label == snapshot.raw_command_label == (label or "待机")
    assert (snapshot.is_moving, snapshot.output_published, snapshot.pipe_connected) == (name != "待机", True, True)
    assert (driver.read().x, driver.read().y) == (x, y)
    assert (rig.metadata, rig.arbiter.snapshot()) == ({}, snapshot)


def test_a_stale_model_is_reported_and_does_not_stop_the_output(make):
    rig = make()
    first = rig.move(WALK, source_ns=0)
    assert (first.latency_mode, first.fallback_reason) == ("fresh_energy_fallback", "主模型预测超过1秒未刷新")
    assert first.primary_prediction_age_ms == 1000.000001
    assert first.direction_age_ms == first.mapping_strength_age_ms == first.final_output_age_ms == ""

    fresh = rig.steer("前进", age_ms=-60_000)
    assert (fresh.latency_mode, fresh.direction_age_ms, fresh.logical_tick) == ("normal", 0.0, 7)
    assert fresh.model_consumed_monotonic_ns > first.final_output_updated_monotonic_ns
    pipe = (True, "")
    assert rig.told == [FALLBACK, pipe, "fast_mapping_update", NORMAL, pipe, "direction_update"]

    rig.steer("前进", age_ms=300)
    stale = wait_until(lambda: (snapshot := rig.move(WALK)).fallback_active and snapshot)
    assert stale.direction_age_ms > 1000 and stale.joystick_y == 0.5
    assert rig.told.count(FALLBACK) == 2


def test_only_a_young_prediction_is_acknowledged(make):
    rig = make()
    submit = rig.arbiter.submit_direction_update
    assert not submit(direction("左移", age_ms=1001))
    assert not submit(direction("左移", model_window_source_monotonic_ns=None))
    assert not submit(direction("后退", age_ms=101))
    assert submit(direction("右移", age_ms=-60_000))
    assert [rig.next().command_name, rig.next().command_name] == ["后退", "右移"]


def test_the_newest_window_goes_first_and_a_full_queue_drops_its_oldest(make):
    rig = make()
    resume = rig.stall()
    for tick in range(201):
        rig.arbiter.submit_direction_update(direction("前进", logical_tick=tick))
    metadata = {"n": 2}
    rig.arbiter.submit_fast_mapping_window(window(WALK), {"n": 1})
    rig.arbiter.submit_fast_mapping_window(window(RUN), metadata)
    metadata["n"] = 3
    resume()
    first = rig.next()
    assert (first.energy, first.fast_mapping_slot_overwrites, rig.metadata["n"]) == (RUN, 1, 2)
    assert [rig.next().logical_tick for _ in range(200)] == list(range(1, 201))


@pytest.mark.parametrize(
    "size, given, batches, points",
    [(1, 6, 1, 1), (8, 6, 1, 8), (9, 6, 2, 9), (100, 9, 6, 48), (48, 1, 1, 8), (10, 0, 0, 0)],
)
def test_the_energy_is_of_the_newest_points(make, size, given, batches, points):
    rig = make(settings(accel_joystick_window_size=size))
    update = window(WALK, batches=batches)
    update.paired_batches[:0] = window(RUN, batches=given - batches).paired_batches
    rig.arbiter.submit_fast_mapping_window(update)
    snapshot = rig.next()
    assert (snapshot.fast_mapping_window_batches, snapshot.fast_mapping_window_points) == (batches, points)
    assert snapshot.energy == (WALK if points > 1 else 0.0)
    assert ("pair_timestamp" in rig.metadata) == (batches > 0)


def test_event_metadata_and_timing(make):
    rig = make()
    submitted = time.perf_counter() - 2
    snapshot = rig.move(
        WALK, {"on_sample_submit_perf": submitted, "k": "host", "left_sensor_timestamp": 3.5}, k="point"
    )
    assert rig.metadata == {
        "on_sample_submit_perf": submitted,
        "k": "point",
        "left_sensor_timestamp": 3.5,
        "_fast_latest_point": [WALK, *[0.0] * 8] * 2,
        "pair_timestamp": 3.5,
    }
    assert 2000 <= snapshot.sample_to_pipe_ms <= (time.perf_counter() - submitted) * 1000
    assert 0 <= snapshot.mapping_strength_age_ms <= snapshot.final_output_age_ms


def test_a_dip_is_bridged_only_in_the_direction_travelled(make):
    rig = make(settings(accel_joystick_forward_hold_delay_seconds=600.0))
    rig.steer("跑步")
    rig.move(WALK)
    held = rig.move(STILL)
    assert (held.joystick_y, held.accel_joystick_holding, held.accel_joystick_hold_elapsed_seconds) == (0.5, True, 0)
    assert held.accel_joystick_hold_delays_seconds == (("backward", 0), ("forward", 600), ("left", 0), ("right", 0))
    assert not rig.steer("后退").is_moving
    rig.arbiter.force_stop()
    assert not rig.steer("前进").is_moving
    assert not rig.move(STILL).is_moving


def test_the_home_page_slider_lasts_until_the_next_settings(make):
    rig = make()
    rig.steer("前进")
    rig.arbiter.update_homepage_position(2.0)
    snapshot = rig.move(WALK)
    assert snapshot.homepage_forward_speed1_override_applied
    assert snapshot.joystick_y == snapshot.homepage_forward_speed1_effective_output == 1.0
    rig.arbiter.update_settings(settings())
    snapshot = rig.move(WALK)
    assert (snapshot.joystick_y, snapshot.homepage_forward_speed1_override_applied) == (0.5, False)


def test_keys_follow_direction_updates_and_the_sprint_follows_windows(make, driver, key_log):
    rig = make(sprinting(key_injector_enabled=True, keyboard_sprint_virtual_key=17))
    rig.steer("前进")
    assert not rig.move(WALK).output_published
    assert key_log.read_text() == ""
    assert rig.steer("前进").output_published
    assert rig.move(RUN).dash_trigger_actions == "press"
    assert (driver.read().y, driver.read().held) == (0, 0)
    rig.arbiter.stop()
    assert key_log.read_text().splitlines() == ["down 87", "down 17", "up 17", "up 87"]


@pytest.mark.parametrize("mode, during, after", [("hold", (2, 0), (0, 0)), ("toggle", (0, 1), (0, 2))])
def test_a_forced_stop_undoes_the_sprint_once(make, driver, mode, during, after):
    rig = make(sprinting(dash_trigger_mode=mode))
    rig.steer("前进")
    running = rig.move(RUN)
    assert (driver.read().held, driver.read().click_sequence) == during
    rig.told.clear()
    rig.arbiter.force_stop()
    rig.arbiter.force_stop()
    assert (driver.read().held, driver.read().click_sequence, driver.read().y) == (*after, 0)
    assert rig.told == [(True, "")] * 2
    stopped = rig.arbiter.snapshot()
    assert stopped == dataclasses.replace(
        running,
        event_type="force_stop",
        filtered_command_label="待机",
        command_name="待机",
        joystick_y=0.0,
        joystick_strength=0.0,
        is_moving=False,
        final_output_updated_monotonic_ns=stopped.final_output_updated_monotonic_ns,
    )


@pytest.mark.parametrize(
    "change, allowed, stops",
    [
        ({"forward_threshold_high": 0.07}, True, False),
        ({"keyboard_sprint_virtual_key": 999}, True, False),
        ({"keyboard_sprint_virtual_key": 17}, True, True),
        ({"dash_trigger_id": 2}, True, True),
        ({"dash_trigger_mode": "toggle"}, True, True),
        ({"key_injector_enabled": True}, True, True),
        ({"key_injector_enabled": True}, False, False),
    ],
)
def test_a_change_of_route_ends_the_sprint_on_the_old_one(make, driver, change, allowed, stops):
    rig = make(sprinting(), key_injector_allowed=allowed)
    rig.steer("前进")
    rig.move(RUN)
    rig.arbiter.update_runtime_settings(sprinting(**change))
    assert (driver.read().y, driver.read().held) == ((0, 0) if stops else (1, 2))


def test_a_live_switch_to_the_keyboard_leaves_no_button_held(make, driver):
    rig = make(sprinting())
    rig.steer("前进")
    rig.move(RUN)
    rig.arbiter.update_settings(sprinting(key_injector_enabled=True))
    assert rig.move(WALK).dash_trigger_actions == "release"
    assert driver.read().held == 0


def test_disabled_output_only_reports_and_has_no_sprint_to_undo(make, driver):
    rig = make(sprinting(dash_trigger_mode="toggle", lateral_threshold_low=9.0), output_enabled=False)
    rig.steer("前进")
    snapshot = rig.move(RUN)
    assert (snapshot.is_moving, snapshot.dash_trigger_actions, snapshot.output_published) == (True, "click", False)
    assert (driver.read().sequence, [told for told in rig.told if isinstance(told, tuple)]) == (0, [])
    rig.arbiter.force_stop()
    assert (driver.read().sequence, driver.read().click_sequence) == (2, 0)


@pytest.mark.parametrize(
    "bad, text",
    [({"forward_threshold_low": 0.2}, "阈值配置无效: 前进"), ({"dash_trigger_id": 3}, "不支持的 Kivrels 按钮 ID: 3")],
)
def test_a_failing_event_stops_the_output_and_the_thread_serves_on(make, driver, caplog, bad, text):
    rig = make(sprinting())
    rig.steer("前进")
    rig.move(RUN)
    rig.arbiter.update_settings(sprinting(**bad))
    for _ in range(2):
        rig.arbiter.submit_fast_mapping_window(window(RUN))
        assert not rig.steer("前进").is_moving
        assert (driver.read().y, driver.read().held) == (0, 0)
    assert [str(record.exc_info[1]) for record in caplog.records] == [text]
    rig.arbiter.update_settings(sprinting())
    assert rig.move(RUN).is_moving


def test_a_failing_callback_stops_the_output(make, driver, caplog):
    rig = make()
    rig.steer("前进")
    rig.in_callback = lambda: 1 / 0
    assert rig.move(RUN).is_moving
    assert wait_until(lambda: caplog.records)[0].exc_info[0] is ZeroDivisionError
    assert driver.read().y == 0


def test_a_failing_step_does_not_cut_a_stop_short(make, driver, key_log):
    rig = make(sprinting(key_injector_enabled=True, dash_trigger_id=3))
    rig.steer("前进")
    rig.move(RUN)
    rig.arbiter.update_settings(sprinting(dash_trigger_id=3))
    rig.told.clear()
    before = driver.read().sequence
    with pytest.raises(ValueError, match="按钮 ID: 3"):
        rig.arbiter.stop()
    assert key_log.read_text().splitlines() == ["down 16", "up 16"]
    assert (driver.read().sequence, rig.told) == (before + 2, [(True, "")])


@pytest.mark.parametrize("operation", ["force_stop", "stop"])
def test_a_callback_may_stop_the_arbiter(make, driver, caplog, operation):
    rig, seen = make(), []
    rig.steer("前进")
    rig.in_callback = lambda: (getattr(rig.arbiter, operation)(), seen.append(rig.arbiter.snapshot().event_type))
    rig.move(RUN)
    assert wait_until(lambda: seen) == ["force_stop"]
    assert (driver.read().y, caplog.records) == (0, [])


def test_stop_gives_up_on_a_stuck_thread_which_then_drives_nothing(make, driver):
    rig = make()
    rig.move(RUN)
    resume = rig.stall()
    rig.arbiter.submit_direction_update(direction("前进"))
    rig.arbiter.stop()
    stopped = driver.read()
    resume()
    wait_until(lambda: not output_threads())
    assert driver.read() == stopped


@pytest.mark.parametrize("dropped_by", ["callback", "collector"])
def test_an_arbiter_that_nobody_holds_stops(driver, dropped_by):
    rig = Rig(sprinting())
    rig.steer("前进")
    gone = weakref.ref(rig.arbiter)
    if dropped_by == "callback":
        submitted, attributes = threading.Event(), vars(rig)
        rig.in_callback = lambda: (submitted.wait(), attributes.pop("arbiter"))
        rig.move(RUN)
        submitted.set()
    else:
        rig.move(RUN)
        del rig
        wait_until(lambda: gc.collect() is not None and gone() is None)
    wait_until(lambda: not output_threads())
    assert (gone(), driver.read().y, driver.read().held) == (None, 0, 0)


@pytest.mark.parametrize("callback", ["None", "lambda *_: time.sleep(0.0001)", "lambda *_: time.sleep(600)"])
def test_the_interpreter_exits_under_a_running_arbiter(callback):
    script = f"""
        import threading, time
        from types import SimpleNamespace as Record
        from app.app_config import AppSettings
        from app.output_referee import RealtimeOutputArbiter

        arbiter = RealtimeOutputArbiter(AppSettings(), "raw_imu", False, True, {callback})
        window = Record(paired_batches=[Record(points=[Record(point=[0.0] * 18, metadata={{}})] * 8)],
                        latest_source_arrival_ns=1)

        def feed():
            while True:
                arbiter.submit_fast_mapping_window(window)

        arbiter.start()
        threading.Thread(target=feed, daemon=True).start()
        while not arbiter.snapshot().event_type:
            time.sleep(0.001)
    """
    for _ in range(4):
        run_python(script)
