"""How loading the preset library grows with its size."""

import json
import tempfile
from pathlib import Path

from app.preset_installer import CONTROLLER_TYPE, load_controller_presets

from figures import Figure, best_seconds_in_turn


def lay_library(root: Path, count: int) -> Path:
    source = {"path": "/user/hand/left/input/x", "mode": "button", "inputs": {"click": {"output": "/actions/a/in/b"}}}
    shared = {"controller_type": CONTROLLER_TYPE, "category": "legacy", "bindings": {"/a": {"sources": [source] * 40}}}
    for number in range(count):
        folder = root / f"game_{number}"
        folder.mkdir(parents=True)
        (folder / "binding_config.json").write_text(json.dumps(shared | {"app_key": f"steam.app.{number}"}))
    assert sum(preset.is_available for preset in load_controller_presets(root)) == count
    return root


def figures():
    with tempfile.TemporaryDirectory() as base:
        roots = [lay_library(Path(base, str(count)), count) for count in (100, 1000)]
        few, many = best_seconds_in_turn([lambda root=root: load_controller_presets(root) for root in roots], rounds=15)
    yield Figure(
        "Loading 1,000 presets",
        f"{many * 1e3:.1f} ms",
        f"{few * 1e3:.1f} ms for 100",
        "at most 12 times",
        many <= 12 * few,
    )
