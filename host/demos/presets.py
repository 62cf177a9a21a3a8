"""On a scratch Steam tree: converts a legacy driver installation, self-checks the driver, imports the installed
bindings into the preset library and deploys one, and shows what each step changed."""

import json
import os
import sys
import tempfile
from pathlib import Path

from steamvr_fake import LEGACY_DRIVER_NAME, lay_packaged_driver, lay_steamvr

GAME = "steam.app.546560"
JUMP = "/actions/main/in/Jump"


def binding(app_key, controller_type):
    sources = [{"path": "/user/hand/left/input/x", "mode": "button", "inputs": {"click": {"output": JUMP}}}]
    return {
        "app_key": app_key,
        "name": "Half-Life: Alyx",
        "category": "steamvr_input",
        "controller_type": controller_type,
        "bindings": {"/actions/main": {"sources": sources}},
    }


def lay_application(app_root):
    """The application's own folder: its packaged driver and an empty preset library."""
    lay_packaged_driver(app_root / "kivrels_driver")
    (app_root / "kivrels_controller_presets").mkdir(parents=True)


def lay_legacy_install(steamvr):
    """The previous driver generation, registered as the tool prints it, with a game's binding of its own controller
    type."""
    legacy = steamvr.install_legacy_driver(register=False)
    steamvr.register(legacy.relative_to(steamvr.base))
    entry = {"app_key": GAME, "binding_url": "alyx.json"}
    profile_path = legacy / "resources" / "input" / "kivrels_profile.json"
    profile = json.loads(profile_path.read_text(encoding="utf-8"))
    profile["default_bindings"] = [entry]
    profile_path.write_text(json.dumps(profile, indent=3), encoding="utf-8")
    alyx = binding(GAME, LEGACY_DRIVER_NAME)
    (legacy / "resources" / "input" / "alyx.json").write_text(json.dumps(alyx, indent=3), encoding="utf-8")


def snapshot(steamvr, library):
    files = {}
    for top in (steamvr.steam_root, library):
        for path in top.rglob("*"):
            if path.is_file() and path != steamvr.registrations_file:
                files[path] = path.read_bytes()
    return files, steamvr.registrations()


def show_changes(before, after, base):
    (old_files, old_registrations), (new_files, new_registrations) = before, after
    changes = [("+", path) for path in new_files.keys() - old_files.keys()]
    changes += [("-", path) for path in old_files.keys() - new_files.keys()]
    changes += [("~", path) for path in new_files.keys() & old_files.keys() if new_files[path] != old_files[path]]
    for mark, path in sorted(changes, key=lambda change: change[1]):
        print(f"    {mark} {path.relative_to(base)}")
    if new_registrations != old_registrations:
        print(f"    registered: {', '.join(new_registrations) or 'nothing'}")


def step(title, steamvr, library, base, work):
    print(f"\n{title}")
    before = snapshot(steamvr, library)
    try:
        outcome = work()
    except Exception as error:  # noqa: BLE001 - a demo shows any refusal and stops
        print(f"    refused: {type(error).__name__}: {error}")
        return None
    show_changes(before, snapshot(steamvr, library), base)
    return outcome


def run(base):
    os.chdir(base)  # The stand-in vrpathreg prints Windows paths, which are read from here.
    app_root = base / "application"
    os.environ["KIVREL_APP_ROOT"] = str(app_root)
    os.environ["APPDATA"] = str(base / "AppData")
    lay_application(app_root)
    steamvr = lay_steamvr(base)
    lay_legacy_install(steamvr)

    # Loaded only now, so that they take the scratch application folder as their own.
    from app.driver_doctor import selfcheck_and_repair_driver
    from app.legacy_migrator import convert_legacy_controller
    from app.preset_installer import PRESET_ROOT, deploy_preset, sync_installed_controller_presets

    show = (steamvr, PRESET_ROOT, base)
    print(f"A scratch Steam tree in {base}, with the legacy driver {LEGACY_DRIVER_NAME!r} registered.")
    converted = step("Legacy conversion", *show, lambda: convert_legacy_controller(steamvr.root))
    checked = step("Driver self-check", *show, lambda: selfcheck_and_repair_driver(steamvr.root))
    presets = step(
        "Import of the installed bindings",
        *show,
        lambda: sync_installed_controller_presets(steamvr.root, query_steam_names=False),
    )
    deployed = presets and step(
        "Deployment of the first preset", *show, lambda: deploy_preset(steamvr.root, presets[0])
    )
    for name, outcome in [("conversion", converted), ("self-check", checked), ("deployment", deployed)]:
        print(f"\n{name}: {outcome}")
    return 0 if converted and checked and presets and deployed else 1


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="kivrel-presets-") as base:
        previous = Path.cwd()
        try:
            return run(Path(base).resolve())
        finally:
            os.chdir(previous)


if __name__ == "__main__":
    sys.exit(main())
