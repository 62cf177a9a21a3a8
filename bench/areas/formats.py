"""Validating a large binding, against Python only reading, rewriting and hashing it."""

import hashlib
import json

from app.preset_rules import ALLOWED_SOURCE_PATHS, validate_binding_bytes

from figures import Figure, best_seconds_in_turn


def large_binding() -> bytes:
    def sources(action_set):
        return [
            {
                "path": path,
                "mode": "joystick",
                "inputs": {key: {"output": f"{action_set}/in/{key}_{index}"} for key in ("position", "click")},
                "parameters": {"deadzone_pct": index, "exponent": index / 7, "label": "移动"},
            }
            for index, path in enumerate(sorted(ALLOWED_SOURCE_PATHS))
        ]

    action_sets = {name: {"sources": sources(name)} for name in (f"/actions/set{index}" for index in range(100))}
    document = {"app_key": "steam.app.1", "controller_type": "kivrels", "category": "legacy", "bindings": action_sets}
    return json.dumps(document, ensure_ascii=False).encode()


def python_digest(raw: bytes) -> str:
    text = json.dumps(json.loads(raw), ensure_ascii=False, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode() + b"\n").hexdigest()


def figures():
    raw = large_binding()
    assert validate_binding_bytes(raw).sha256 == python_digest(raw)
    ours, python = best_seconds_in_turn([lambda: validate_binding_bytes(raw), lambda: python_digest(raw)], rounds=30)
    yield Figure(
        f"Validating a binding of {len(raw) // 1024} KiB",
        f"{ours * 1e3:.1f} ms",
        f"{python * 1e3:.1f} ms, json.loads, sorted json.dumps, hashlib",
        "no slower",
        ours <= python,
    )
