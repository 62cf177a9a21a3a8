"""Where the application lives, and its settings."""

import os
from dataclasses import dataclass
from itertools import permutations
from pathlib import Path

APP_ROOT = Path(os.environ.get("KIVREL_APP_ROOT") or Path(__file__).resolve().parents[1])

COMMAND_DIRECTION_KEYS = ("forward", "backward", "left", "right")
COMMAND_TRANSITION_FIELDS = tuple(
    f"command_confirm_{source}_to_{target}_labels" for source, target in permutations(COMMAND_DIRECTION_KEYS, 2)
)


def resolve_app_path(text: str) -> Path:
    """A stored path made absolute; a relative one lies under the application's folder."""
    return APP_ROOT / Path(text).expanduser()


@dataclass
class AppSettings:
    sensor_stale_timeout_seconds: float = 1.5

    # Energy thresholds, in g from one point to the next; these suit the simulated gait
    forward_energy_mode: str = "magnitude_mean"
    forward_energy_min: float = 0.01
    forward_energy_max: float = 0.3
    forward_threshold_low: float = 0.016
    forward_threshold_high: float = 0.06
    backward_energy_mode: str = "magnitude_mean"
    backward_energy_min: float = 0.01
    backward_energy_max: float = 0.3
    backward_threshold_low: float = 0.016
    backward_threshold_high: float = 0.06
    lateral_energy_mode: str = "magnitude_mean"
    lateral_energy_min: float = 0.01
    lateral_energy_max: float = 0.3
    lateral_threshold_low: float = 0.016
    lateral_threshold_high: float = 0.06

    # Stick strength in the three bands of energy
    forward_strength_low: float = 0.2
    forward_strength_mid: float = 0.5
    forward_strength_high: float = 1.0
    backward_strength_low: float = 0.2
    backward_strength_mid: float = 0.5
    backward_strength_high: float = 1.0
    left_strength_low: float = 0.2
    left_strength_mid: float = 0.5
    left_strength_high: float = 1.0
    right_strength_low: float = 0.2
    right_strength_mid: float = 0.5
    right_strength_high: float = 1.0
    homepage_forward_speed1_position: float = 0.5

    # The stick's curve and smoothing
    accel_joystick_mapping_curve: str = "linear"
    accel_joystick_window_size: int = 10
    accel_joystick_power_gamma: float = 2.0
    accel_joystick_forward_hold_delay_seconds: float = 0.1
    accel_joystick_backward_hold_delay_seconds: float = 0.1
    accel_joystick_left_hold_delay_seconds: float = 0.1
    accel_joystick_right_hold_delay_seconds: float = 0.1
    accel_joystick_forward_threshold2_rise_delay_seconds: float = 0.1
    accel_joystick_forward_threshold2_hold_delay_seconds: float = 0.1

    # Fixed speeds, for a stick that ignores energy
    forward_speed: float = 1.0
    backward_speed: float = -1.0
    left_speed: float = -1.0
    right_speed: float = 1.0

    # Sprint and keyboard
    dash_trigger_mapping_enabled: bool = False
    sprint_energy_threshold: float = 0.08
    dash_trigger_mode: str = "hold"
    dash_trigger_id: int = 0
    dash_trigger_hold_delay_seconds: float = 0.1
    key_injector_enabled: bool = False
    keyboard_sprint_virtual_key: int = 16

    # Models
    checkpoint_path: str = ""
    tcn_root: str = "tcn_runtime"
    cnn1d_root: str = "cnn1d_runtime"
    tcn_attention_root: str = "tcn_attention_runtime"
    torch_num_threads: int = 1
    torch_num_interop_threads: int = 0
    inference_backlog_full_fidelity_ticks: int = 8

    # Voting
    voting_enabled: bool = False
    voting_checkpoint_2: str = ""
    voting_checkpoint_3: str = ""
    voting_method: str = "probability_average"
    voting_execution_mode: str = "multi_worker"
    voting_weights: tuple[float, float, float] = (1.0, 1.0, 1.0)

    # How many predictions in a row change the command, and how sure those of a start must be
    command_confirm_stop_labels: int = 2
    command_confirm_start_labels: int = 3
    command_confirm_start_forward_labels: int = 3
    command_confirm_start_backward_labels: int = 3
    command_confirm_start_left_labels: int = 3
    command_confirm_start_right_labels: int = 3
    command_start_forward_confidence_threshold: float = 0.5
    command_start_backward_confidence_threshold: float = 0.5
    command_start_left_confidence_threshold: float = 0.5
    command_start_right_confidence_threshold: float = 0.5
    command_confirm_forward_to_backward_labels: int = 3
    command_confirm_forward_to_left_labels: int = 3
    command_confirm_forward_to_right_labels: int = 3
    command_confirm_backward_to_forward_labels: int = 3
    command_confirm_backward_to_left_labels: int = 3
    command_confirm_backward_to_right_labels: int = 3
    command_confirm_left_to_forward_labels: int = 3
    command_confirm_left_to_backward_labels: int = 3
    command_confirm_left_to_right_labels: int = 3
    command_confirm_right_to_forward_labels: int = 3
    command_confirm_right_to_backward_labels: int = 3
    command_confirm_right_to_left_labels: int = 3
