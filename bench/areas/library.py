"""How loading the preset library grows with its size."""

import json
import tempfile
from pathlib import Path

from app.preset_installer import CONTROLLER_TYPE, load_controller_presets

from figures import Figure, best_seconds


def load_seconds(count: int) -> float:
    source = {"path": "/user/hand/left/input/x", "mode": "button", "inputs": {"click": {"output": "/actions/a/in/b"}}}
    shared = {"controller_type": CONTROLLER_TYPE, "category": "legacy", "bindings": {"/a": {"sources": [source] * 40}}}
    with tempfile.TemporaryDirectory() as root:
        for number in range(count):
            folder = Path(root, f"game_{number}")
            folder.mkdir()
            (folder / "binding_config.json").write_text(json.dumps(shared | {"app_key": f"steam.app.{number}"}))
        assert sum(preset.is_available for preset in load_controller_presets(root)) == count
        return best_seconds(lambda: load_controller_presets(root), rounds=15)


def figures():
    few, many = load_seconds(100), load_seconds(1000)
    yield Figure(
        "Loading 1,000 presets",
        f"{many * 1e3:.1f} ms",
        f"{few * 1e3:.1f} ms for 100",
        "at most 12 times",
        many <= 12 * few,
    )
