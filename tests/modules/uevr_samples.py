"""Small UEVR profiles and bindings for the tests to start from."""

import json
import os

from app import uevr_profiles

RUNTIME_LINE = "Frontend_RequestedRuntime=openvr_api.dll\r\n"
JUMP = "/actions/main/in/Jump"


def default_binding(controller_type, binding_url):
    return {"controller_type": controller_type, "binding_url": binding_url}


def manifest(**members):
    return {
        "actions": [{"name": JUMP, "type": "boolean"}],
        "action_sets": [{"name": "/actions/main", "usage": "leftright"}],
        "default_bindings": [default_binding("kivrels", "kivrels.json")],
    } | members


def controller_binding(controller_type):
    return {"controller_type": controller_type, "bindings": {}}


def game_binding(app_key="steam.app.1", outputs=(JUMP,), **members):
    sources = [
        {"path": "/user/hand/left/input/x", "mode": "button", "inputs": {"click": {"output": output}}}
        for output in outputs
    ]
    return {
        "app_key": app_key,
        "name": "游戏",
        "category": "steamvr_input",
        "controller_type": "kivrels",
        "bindings": {"/actions/main": {"sources": sources}},
    } | members


def write(path, content):
    """Bytes as they are, a text as UTF-8, anything else as JSON."""
    if not isinstance(content, bytes):
        content = (content if isinstance(content, str) else json.dumps(content)).encode()
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)
    return path


def write_profile(folder, changes=()):
    """A valid profile, with `changes` to its files; None leaves a file out."""
    files = {"config.txt": RUNTIME_LINE, "actions.json": manifest(), "kivrels.json": controller_binding("kivrels")}
    for name, content in (files | dict(changes)).items():
        if content is not None:
            write(folder / name, content)
    return folder


class Machine:
    """A Steam folder and a UEVR folder to discover presets in."""

    def __init__(self, root):
        self.steam = root / "蒸汽"
        self.steamvr = self.steam / "steamapps" / "common" / "SteamVR"
        self.uevr = root / "UnrealVRMod"
        self.staging = root / "staging"

    def account(self, account_id, binding, age=0):
        path = write(self.steam / "userdata" / str(account_id) / "250820" / "remote" / "binding_config.json", binding)
        os.utime(path, (1e9 - age, 1e9 - age))
        return path

    def log(self, *references, age=0):
        text = "".join(
            f"12:00 - app KEY after connect message:{app_key}\r\n"
            f"12:01 - SetActionManifest: Action Manifest Path set to '{self.uevr / path}'\r\n"
            for app_key, path in references
        )
        os.utime(write(self.steam / "logs" / f"vrclient_{age}.txt", b"\xff" + text.encode()), (1e9 - age, 1e9 - age))

    def game(self, changes=(), binding=None):
        """One account that plays one game. Returns the game's profile folder."""
        self.account(1, binding or game_binding())
        self.log(("steam.app.1", "Game/actions.json"))
        return write_profile(self.uevr / "Game", changes)

    def discover(self, **options):
        return uevr_profiles.discover_cached_uevr_presets(self.steamvr, uevr_root=self.uevr, **options)
