import math
from dataclasses import astuple, replace
from types import SimpleNamespace

import numpy as np
import pytest
from scipy.spatial.transform import Rotation

from app import gait_thresholds as mapping
from app.app_config import AppSettings

NAN, INF = math.nan, math.inf
GROUPS = ("forward", "backward", "lateral")
ACCEL = mapping.AccelJoystickConfig("linear", 10, 2.0, {"forward": 0.125, "left": 0.125, "right": 0.125}, 0.125, 0.125)


def settings(without=(), **changes):
    """Energies from 0.5 to 4 with thresholds at 1.5 and 3, and the strengths 0.25, 0.5 and 1."""
    limits = {"energy_min": 0.5, "threshold_low": 1.5, "threshold_high": 3.0, "energy_max": 4.0}
    values = vars(AppSettings()) | {f"{group}_{name}": value for group in GROUPS for name, value in limits.items()}
    values |= {f"{direction}_strength_low": 0.25 for direction in mapping.OUTPUT_DIRECTIONS} | changes
    return SimpleNamespace(**{name: value for name, value in values.items() if name not in without})


def motion(energy, label="前进", accel=ACCEL, **changes):
    return mapping.ThresholdController(settings(**changes)).motion_for_label_accel(label, energy, accel)


class TestSettings:
    def test_readers_convert_numbers_and_keep_the_mode_as_stored(self):
        stored = settings(
            ["lateral_energy_min"], forward_energy_mode=None, backward_energy_max="5", left_strength_mid=1
        )
        assert [(key, *astuple(config)) for key, config in mapping.settings_to_thresholds(stored).items()] == [
            ("forward", None, 0.5, 4.0, 1.5, 3.0),
            ("backward", "magnitude_mean", 0.5, 5.0, 1.5, 3.0),
            ("lateral", "magnitude_mean", 0.0, 4.0, 1.5, 3.0),
        ]
        strengths = mapping.settings_to_output_strengths(stored)
        assert list(strengths) == ["forward", "backward", "left", "right"]
        assert (strengths["left"].mid, strengths["right"].mid) == (1.0, 0.5)

    @pytest.mark.parametrize(
        ("fields", "valid"),
        [
            (("square_mean", 1, 2, 1, 2), True),
            (("square_mean", 0, INF, 1, INF), True),
            (("square_mean", 0, 2, 1, 1), False),
            (("square_mean", -1, 2, 0, 1), False),
            (("square_mean", 0, NAN, 0, 1), False),
            ((None, 0, 2, 0, 1), False),
        ],
    )
    def test_threshold_validity(self, fields, valid):
        assert mapping.ThresholdConfig(*fields).is_valid() is valid

    @pytest.mark.parametrize(
        ("changes", "valid"),
        [
            ({}, True),
            ({"lateral_threshold_low": 3.0}, False),
            ({"right_strength_low": 0.6}, False),
            ({"left_strength_high": 1.1}, False),
            ({"sprint_energy_threshold": 2.9}, False),
            ({"sprint_energy_threshold": NAN}, False),
            ({"sprint_energy_threshold": 0, "dash_trigger_id": "never read"}, False),
            ({"dash_trigger_id": 2.9}, True),
            ({"dash_trigger_id": 3}, False),
            ({"dash_trigger_mode": "click"}, False),
            ({"dash_trigger_mode": "click", "dash_trigger_mapping_enabled": False}, True),
        ],
    )
    def test_whole_record_validity(self, changes, valid):
        sprinting = {"dash_trigger_mapping_enabled": True, "sprint_energy_threshold": 3.0}
        assert mapping.thresholds_are_valid(settings(**sprinting | changes)) is valid

    def test_an_unreadable_setting_fails_even_behind_an_invalid_one(self):
        with pytest.raises(AttributeError, match="right_strength_high"):
            mapping.thresholds_are_valid(settings(["right_strength_high"], forward_energy_mode=""))
        with pytest.raises(TypeError):
            mapping.thresholds_are_valid(settings(accel_joystick_power_gamma="2", forward_energy_mode=""))

    @pytest.mark.parametrize(
        ("setting", "field", "cases"),
        [
            ("mapping_curve", "curve", {"power": "power", "Power": "linear", None: "linear"}),
            ("window_size", "window_size", {0: 10, None: 10, -3: 1, 10**30: 48, 12.9: 12, "7": 7}),
            ("power_gamma", "power_gamma", {1.0: 1.001, INF: 2.0, 3: 3.0}),
            ("forward_threshold2_rise_delay_seconds", "forward_threshold2_rise_delay_seconds", {NAN: 0.1, -1: 0.0}),
        ],
    )
    def test_joystick_settings_are_made_valid(self, setting, field, cases):
        for stored, expected in cases.items():
            config = mapping.settings_to_accel_joystick(SimpleNamespace(**{f"accel_joystick_{setting}": stored}))
            assert (getattr(config, field), config.is_valid()) == (expected, True)

    def test_a_direction_without_its_own_delay_has_the_common_one(self):
        stored = SimpleNamespace(
            accel_joystick_hold_delay_seconds=0.3,
            accel_joystick_left_hold_delay_seconds=0.7,
            accel_joystick_right_hold_delay_seconds=NAN,
        )
        delays = mapping.settings_to_accel_joystick(stored).hold_delay_seconds_by_direction
        assert list(delays.items()) == [("forward", 0.3), ("backward", 0.3), ("left", 0.7), ("right", 0.3)]

    @pytest.mark.parametrize(
        "changes",
        [
            {"curve": "Power"},
            {"window_size": 0},
            {"power_gamma": 1.0},
            {"hold_delay_seconds_by_direction": {"up": -1}},
            {"forward_threshold2_hold_delay_seconds": NAN},
        ],
    )
    def test_invalid_joystick_configs(self, changes):
        assert not replace(ACCEL, **changes).is_valid()


class TestStrength:
    def test_curve_and_bands(self):
        energies = (0.25, 1.0, 1.5, 2.999, 3.0, NAN)
        assert [motion(energy).strength for energy in energies] == [0.0, 0.125, 0.5, 0.5, 1.0, 1.0]
        curved = motion(1.0, accel=replace(ACCEL, curve="power"))
        assert (curved.strength, curved.energy_mode) == (0.0625, "accel_power")
        assert motion(3.0, accel=replace(ACCEL, power_gamma=1.0)).strength == 0.0
        config = mapping.settings_to_thresholds(settings())["forward"]
        assert [mapping.strength_for_energy(energy, config) for energy in (0, 1.5, 3)] == [0.2, 0.5, 1.0]

    @pytest.mark.parametrize(
        ("labels", "expected"),
        [
            (("前进", "走跑", "走路", "跑步"), (0.0, 0.5, True, "前进", 0.5, 2.0, "accel_linear", "forward", 1.5, 3.0)),
            (("后退",), (0.0, -0.5, True, "后退", 0.5, 2.0, "accel_linear", "backward", 1.5, 3.0)),
            (("左移",), (-0.5, 0.0, True, "左移", 0.5, 2.0, "accel_linear", "lateral", 1.5, 3.0)),
            (("右移",), (0.75, 0.0, True, "右移", 0.75, 2.0, "accel_linear", "lateral", 1.5, 3.0)),
            (("待机",), (0.0, 0.0, False, "待机", 0.0, 2.0, "accel_linear", "", 0.0, 0.0)),
            (("跳", "", None), (0.0, 0.0, False, "未知", 0.0, 2.0, "accel_linear", "", 0.0, 0.0)),
        ],
    )
    def test_labels(self, labels, expected):
        assert {astuple(motion(2.0, label, right_strength_mid=0.75)) for label in labels} == {expected}

    def test_a_label_leads_to_its_group_direction_name_and_signs(self):
        routes = {
            label: mapping.ThresholdController._label_to_group(label) for label in ("跑步", "后退", "左移", "右移")
        }
        assert routes == {
            "跑步": ("forward", "forward", "前进", 0.0, 1.0),
            "后退": ("backward", "backward", "后退", 0.0, -1.0),
            "左移": ("lateral", "left", "左移", -1.0, 0.0),
            "右移": ("lateral", "right", "右移", 1.0, 0.0),
        }
        assert [mapping.ThresholdController._label_to_group(label) for label in ("待机", "跳", "", None)] == [
            (None, "", "待机", 0.0, 0.0),
            *[(None, "", "未知", 0.0, 0.0)] * 3,
        ]

    def test_invalid_thresholds_are_refused_unless_calibrating_and_invalid_strengths_always(self):
        broken = settings(lateral_energy_mode="", right_strength_low=2, forward_energy_max=0.5)
        with pytest.raises(ValueError, match="^阈值配置无效: 左右移$"):
            mapping.ThresholdController(broken).motion_for_label_accel("右移", 1.0, ACCEL)

        calibrating = mapping.ThresholdController(broken, allow_uncalibrated=True).motion_for_label_accel
        assert astuple(calibrating("左移", 1.0, ACCEL))[-2:] == (0.0, 4.0)
        assert astuple(calibrating("前进", 1.0, ACCEL))[-2:] == (0.0, 1.0)
        with pytest.raises(ValueError, match="^摇杆输出配置无效: 右移$"):
            calibrating("右移", 1.0, ACCEL)

    def test_suppressed_output_rests_but_reports_its_strength(self):
        controller = mapping.ThresholdController(settings(), suppress_output=True)
        assert controller.motion_for_label_accel("前进", 2.0, ACCEL) == replace(motion(2.0), y=0.0, is_moving=False)


class TestEnergy:
    WINDOW = np.random.default_rng(1).uniform(-90, 90, (48, 18)).astype(np.float32)

    @pytest.mark.parametrize(
        ("mode", "expected"), [("magnitude_mean", 2.5), ("max_foot_magnitude", 5.0), ("square_mean", 25 / 6)]
    )
    @pytest.mark.parametrize("column", [0, 9])
    def test_one_foot_accelerating(self, mode, expected, column):
        window = np.zeros((5, 18))
        window[:, column : column + 2] = np.outer(range(5), (3, 4))
        assert mapping.calculate_window_energy(window, mode) == np.float32(expected)

    def test_levelling_agrees_with_scipy(self):
        def mean_change(sensor):
            levelled = Rotation.from_euler("xy", sensor[:, 6:8] * (1, -1), degrees=True).apply(sensor[:, :3])
            return np.linalg.norm(np.diff(levelled, axis=0), axis=1).mean()

        expected = np.mean([mean_change(sensor) for sensor in np.hsplit(self.WINDOW.astype(float), 2)])
        energy = mapping.calculate_accel_joystick_energy(self.WINDOW, "horizontal_calibrated")
        assert energy == pytest.approx(expected, rel=1e-5)

    def test_every_kind_of_table_gives_the_same(self):
        window = self.WINDOW.round()
        tables = [
            window.tolist(),
            tuple(map(tuple, window.tolist())),
            window.astype(int).tolist(),
            list(window),
            window.astype(">f8"),
            np.asfortranarray(window, dtype=float),
            np.repeat(window, 2, axis=1)[:, ::2],
            window[::-1].copy()[::-1],
            np.hstack([window, window]),
            np.hstack([window, window]).tolist(),
        ]
        energies = {mapping.calculate_accel_joystick_energy(table, "horizontal_calibrated") for table in tables}
        assert energies == {mapping.calculate_accel_joystick_energy(window, "horizontal_calibrated")}

    def test_the_differences_are_each_sensors_steps(self):
        window = np.zeros((3, 18))
        window[:, 9:12] = np.outer(range(3), (3, 4, 12))
        left, right = mapping._acceleration_differences(window.tolist(), "horizontal_calibrated")
        assert (left.dtype, left.tolist(), right.tolist()) == (np.float32, [[0, 0, 0]] * 2, [[3, 4, 12]] * 2)

    def test_values_are_rounded_to_single_precision_first(self):
        assert mapping.calculate_accel_joystick_energy([[1.0] * 18, [1.0 + 1e-9] * 18]) == 0.0

    def test_an_unusable_window_has_no_energy_whatever_the_modes(self):
        narrow = self.WINDOW[:, :17]
        for window in ([], [["x"]], self.WINDOW[:1], narrow, narrow.tolist(), [1.0, 2.0], np.ones((2, 18, 18))):
            assert mapping.calculate_window_energy(window, "?", "?") == 0.0
            assert mapping._acceleration_differences(window, "?") is None

    def test_refusals(self):
        for measure in (
            lambda: mapping.calculate_window_energy(self.WINDOW, "loud", "flat"),
            lambda: mapping._acceleration_differences(self.WINDOW, "flat"),
        ):
            with pytest.raises(ValueError, match="^不支持的特征模式: flat$"):
                measure()
        with pytest.raises(ValueError, match="^未知能量算法: loud$"):
            mapping.calculate_window_energy(self.WINDOW, "loud")
        with pytest.raises(ValueError):
            mapping.calculate_accel_joystick_energy([[0.0] * 18, [0.0] * 19])
        with pytest.raises(TypeError):
            mapping.calculate_window_energy([], None)

    def test_nan_on_the_right_leaves_the_maximum_to_the_left(self):
        window = [[0.0] * 18, [1.0] + [0.0] * 8 + [NAN] * 9]
        assert mapping.calculate_window_energy(window, "max_foot_magnitude") == 1.0
        assert math.isnan(mapping.calculate_accel_joystick_energy(window))


class TestHold:
    """A step is the time in sixteenths of a second, the energy, and the energy of the motion that comes out."""

    SCRIPTS = {
        "a dip is bridged once": [(0, 2, 2), (1, 1, 2), (2, 0, 2), (3, 1, 1), (4, 0, 0)],
        "recovering restarts the hold": [(0, 2, 2), (1, 1, 2), (2, 2.5, 2.5), (3, 1, 2.5), (4, 1, 2.5), (5, 1, 1)],
        "the high band is late both ways": [(0, 2, 2), (1, 4, 2), (2, 4, 2), (3, 4, 4), (4, 2, 4), (6, 2, 2)],
        "a spike never gets through": [(0, 2, 2), (1, 4, 2), (2, 2.5, 2.5), (3, 4, 2.5), (4, 4, 2.5)],
        "a stop out of a run is held once": [(0, 4, 4), (1, 1, 4), (3, 1, 1), (4, 1, 1)],
        "a clock that runs backwards holds on": [(9, 2, 2), (9, 1, 2), (0, 1, 2)],
    }

    @pytest.mark.parametrize("steps", SCRIPTS.values(), ids=SCRIPTS)
    def test_forward(self, steps):
        hold = mapping.AccelJoystickHoldController()
        for tick, energy, expected in steps:
            assert hold.update(motion(energy), energy, ACCEL, now=tick / 16).motion == motion(expected), tick

    def test_state_tells_which_delay_runs(self):
        hold = mapping.AccelJoystickHoldController()
        steps = [(0, 2), (1, 1), (2, 4), (4, 4), (5, 2), (7, 2)]
        assert [astuple(hold.update(motion(e), e, ACCEL, now=tick / 16))[1:] for tick, e in steps] == [
            (False, None, 0.125, False, None, False, None),
            (True, 0.0, 0.125, False, None, False, None),
            (False, None, 0.125, False, None, True, 0.0),
            (False, None, 0.125, False, None, False, None),
            (False, None, 0.125, True, 0.0, False, None),
            (False, None, 0.125, False, 0.125, False, None),
        ]

    def test_a_nan_energy_leaves_the_second_threshold_as_it_was(self):
        hold = mapping.AccelJoystickHoldController()
        hold.update(motion(4), 4, ACCEL, now=0)
        during = hold.update(motion(NAN), NAN, ACCEL, now=1 / 16)
        after = hold.update(motion(2), 2, ACCEL, now=2 / 16)
        assert (math.isnan(during.motion.energy), during.threshold2_holding, during.threshold2_elapsed_seconds) == (
            True,
            False,
            None,
        )
        assert (after.motion, after.threshold2_holding, after.threshold2_elapsed_seconds) == (motion(4), True, 0.0)

    def test_sideways_has_no_second_threshold_and_a_turn_or_a_reset_forgets(self):
        hold = mapping.AccelJoystickHoldController()

        def output(label, energy):
            return hold.update(motion(energy, label), energy, ACCEL, now=0).motion.energy

        assert [output("左移", 2), output("左移", 4), output("左移", 1), output("右移", 1)] == [2, 4, 4, 1]
        output("右移", 2)
        hold.reset()
        assert output("右移", 1) == 1
        assert [output("后退", 2), output("后退", 1)] == [2, 1], "backward has no delay"


class TestForwardSpeed1:
    def test_position(self):
        normalized = map(mapping.normalize_forward_speed1_position, (-0.3, 0.25, 1.7, NAN, INF))
        assert list(normalized) == [0.0, 0.25, 1.0, 0.5, 0.5]
        outputs = [mapping.forward_speed1_output_for_position(0.25, position) for position in (0, 0.25, 0.5, 0.75, 1)]
        assert outputs == [0.0, 0.125, 0.25, 0.625, 1.0]
        with pytest.raises(TypeError):
            mapping.normalize_forward_speed1_position("0.5")

    def test_only_the_middle_forward_band_is_replaced(self):
        def override(given, position):
            return mapping.apply_forward_speed1_override(given, base_output=0.5, position=position)

        walking = motion(1.5)
        assert override(walking, 0.75) == replace(walking, y=0.75, strength=0.75)
        assert override(walking, 0) == replace(walking, y=0.0, strength=0.0, is_moving=False)
        assert override(walking, 0.5000005) is walking
        assert override(walking, 0.500002) is not walking
        for other in (motion(1.0), motion(3.0), motion(2.0, "左移"), replace(walking, is_moving=False)):
            assert override(other, 1.0) is other
