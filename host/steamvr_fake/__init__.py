"""A scratch Steam tree with SteamVR, its driver registry tool and the packaged driver, for tests and demos.

SteamVR's tool prints Windows paths, which the application reads from their drive letter on. So the Steam folder lies
in a folder named "C:", and a path that the tool prints names the right folder only when read from the base folder:
whoever reads registrations runs with `base` as the working folder.
"""

import json
import shutil
import stat
import sys
from dataclasses import dataclass
from pathlib import Path

DRIVER_NAME = "kivrels"
LEGACY_DRIVER_NAME = "simplecontroller"
PROFILE_NAME = f"{DRIVER_NAME}_profile.json"

_TOOL = r'''#!{python}
"""A stand-in for SteamVR's vrpathreg: the registrations are a JSON list of folders in {registrations!r}."""
import json, sys
from pathlib import Path

REGISTRATIONS = Path({registrations!r})
CONTROL = Path({control!r})


def name_of(folder):
    return folder.replace("\\", "/").rstrip("/").rsplit("/", 1)[-1]


def fault(number):
    try:
        planned = json.loads((CONTROL / "fault.json").read_text())
    except FileNotFoundError:
        return None
    due = number == planned["call"] or (planned["lasting"] and number > planned["call"])
    return planned if due else None


def main(words):
    with (CONTROL / "calls.log").open("a", encoding="utf-8") as log:
        log.write(json.dumps(words, ensure_ascii=False) + "\n")
    number = len((CONTROL / "calls.log").read_text(encoding="utf-8").splitlines())
    meanwhile = CONTROL / f"during-{{number}}.py"
    if meanwhile.exists():
        exec(meanwhile.read_text(encoding="utf-8"), {{}})
    planned = fault(number)
    if planned:
        sys.stdout.write(planned["stdout"])
        sys.stderr.write(planned["stderr"])
        return planned["exit_code"]
    folders = json.loads(REGISTRATIONS.read_text(encoding="utf-8")) if REGISTRATIONS.exists() else []
    operation, argument = (words + ["", ""])[:2]
    if operation == "finddriver":
        found = [folder for folder in folders if name_of(folder) == argument]
        if not found:
            print(f"Driver {{argument}} is not registered")
            return 1
        if len(found) > 1:
            print(f"Driver {{argument}} is registered {{len(found)}} times")
            return 2
        print(f'Driver "{{argument}}" : "{{found[0]}}"')
        return 0
    if operation == "adddriver":
        kept = folders if argument in folders else folders + [argument]
    elif operation == "removedriver":
        kept = [folder for folder in folders if folder != argument]
    elif operation == "removedriverswithname":
        kept = [folder for folder in folders if name_of(folder) != argument]
    else:
        print(f"Unknown operation {{operation}}", file=sys.stderr)
        return 3
    if kept != folders:
        REGISTRATIONS.write_text(json.dumps(kept, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    return 0


sys.exit(main(sys.argv[1:]))
'''


def lay_packaged_driver(folder, name=DRIVER_NAME, controller_type=DRIVER_NAME, bindings=()):
    """A driver folder as the application ships it, complete enough for the self-check. `bindings` maps binding file
    names to their JSON objects, each made a default binding of its "app_key"."""
    folder = Path(folder)
    _write(folder / "driver.vrdrivermanifest", json.dumps({"alwaysActivate": True, "name": name}, indent=3) + "\n")
    _write(folder / "bin" / "win64" / f"driver_{name}.dll", "MZ stand-in driver library\n")
    defaults = [{"app_key": data["app_key"], "binding_url": url} for url, data in dict(bindings).items()]
    for url, data in dict(bindings).items():
        _write(folder / "resources" / "input" / url, json.dumps(data, ensure_ascii=False, indent=3) + "\n")
    profile = {"jsonid": "input_profile", "controller_type": controller_type, "default_bindings": defaults}
    _write(folder / "resources" / "input" / PROFILE_NAME, json.dumps(profile, ensure_ascii=False, indent=3) + "\n")
    for resource in _resources(name):
        _write(folder / resource, "{}\n")
    return folder


def _resources(name):
    """The driver's other JSON resources, which SteamVR loads and the self-check requires."""
    return [
        f"resources/input/{name}_remapping.json",
        f"resources/input/legacy_bindings_{name}.json",
        "resources/settings/default.vrsettings",
        "resources/localization/localization.json",
        "resources/driver.vrresources",
    ]


@dataclass(frozen=True)
class SteamVR:
    base: Path
    steam_root: Path
    root: Path
    control: Path

    @property
    def drivers(self):
        return self.root / "drivers"

    @property
    def driver(self):
        """Where the application's driver is installed."""
        return self.drivers / DRIVER_NAME

    @property
    def tool(self):
        return self.root / "bin" / "win64" / "vrpathreg.exe"

    @property
    def registrations_file(self):
        return self.root / "bin" / "win64" / "vrpathreg-registrations.json"

    def registrations(self):
        """The registered folders, as the tool was given them."""
        file = self.registrations_file
        return json.loads(file.read_text(encoding="utf-8")) if file.exists() else []

    def register(self, *folders):
        """As "vrpathreg adddriver" would, without counting as a call."""
        known = self.registrations()
        known += [str(folder) for folder in folders if str(folder) not in known]
        self.registrations_file.write_text(json.dumps(known, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")

    def calls(self):
        """Each run of the tool so far: its arguments."""
        log = self.control / "calls.log"
        return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()] if log.exists() else []

    def fail_call(self, number, *, lasting=False, exit_code=5, stderr="vrpathreg failed\n", stdout=""):
        """Run `number` (counted from 1 over all runs so far) fails as stated, and with `lasting` every later one."""
        fault = {"call": number, "lasting": lasting, "exit_code": exit_code, "stdout": stdout, "stderr": stderr}
        (self.control / "fault.json").write_text(json.dumps(fault), encoding="utf-8")

    def during_call(self, number, code):
        """Run `number` first runs the Python `code`, as another process of the user would act meanwhile."""
        (self.control / f"during-{number}.py").write_text(code, encoding="utf-8")

    def heal(self):
        """No planned failure any more."""
        (self.control / "fault.json").unlink(missing_ok=True)

    def install_driver(self, source=None, *, register=True):
        """The application's driver, copied from `source` (a fresh packaged one when None), and registered."""
        if source is None:
            source = lay_packaged_driver(self.base / "packaged" / f"{DRIVER_NAME}_driver")
        shutil.copytree(source, self.driver)
        if register:
            self.register(self.driver)
        return self.driver

    def install_legacy_driver(self, *, register=True):
        """The previous generation's driver, under its own name and controller type."""
        folder = lay_packaged_driver(self.drivers / LEGACY_DRIVER_NAME, LEGACY_DRIVER_NAME, LEGACY_DRIVER_NAME)
        if register:
            self.register(folder)
        return folder


def lay_steamvr(base):
    """An empty SteamVR (no driver installed, nothing registered) in `base`/C:/Steam."""
    base = Path(base).absolute()
    steam_root = base / "C:" / "Steam"
    root = steam_root / "steamapps" / "common" / "SteamVR"
    control = base / "vrpathreg-control"
    control.mkdir(parents=True)
    (root / "drivers").mkdir(parents=True)
    (steam_root / "config").mkdir()
    steamvr = SteamVR(base, steam_root, root, control)
    registrations = str(steamvr.registrations_file)
    _write(steamvr.tool, _TOOL.format(python=sys.executable, registrations=registrations, control=str(control)))
    steamvr.tool.chmod(steamvr.tool.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return steamvr


def _write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode())


__all__ = ["DRIVER_NAME", "LEGACY_DRIVER_NAME", "SteamVR", "lay_packaged_driver", "lay_steamvr"]
