"""Where the application lives, and its settings."""

import os
from dataclasses import dataclass
from pathlib import Path

APP_ROOT = Path(os.environ.get("KIVREL_APP_ROOT") or Path(__file__).resolve().parents[1])


def resolve_app_path(text: str) -> Path:
    """A stored path made absolute; a relative one lies under the application's folder."""
    return APP_ROOT / Path(text).expanduser()


@dataclass
class AppSettings:
    sensor_stale_timeout_seconds: float = 1.5
