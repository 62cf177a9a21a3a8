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
