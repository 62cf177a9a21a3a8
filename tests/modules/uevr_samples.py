"""Small UEVR profiles and bindings for the tests to start from."""

import json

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
