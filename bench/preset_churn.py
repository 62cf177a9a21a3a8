"""Scans, imports and deploys presets in a loop on a scratch SteamVR tree, as a user busy in the preset page would."""

import os
import tempfile
import threading
from contextlib import contextmanager
from pathlib import Path

from app.preset_installer import (
    CONTROLLER_TYPE,
    apply_installed_controller_preset_candidates,
    deploy_preset,
    load_controller_presets,
    scan_installed_controller_preset_candidates,
)

from steamvr_fake import lay_packaged_driver, lay_steamvr

GAMES = 20


def binding(app_key: str) -> dict:
    source = {"path": "/user/hand/left/input/x", "mode": "button", "inputs": {"click": {"output": "/actions/a/in/b"}}}
    bindings = {"/actions/a": {"sources": [source] * 20}}
    return {"app_key": app_key, "category": "steamvr_input", "controller_type": CONTROLLER_TYPE, "bindings": bindings}


class Churn:
    """Counts the rounds done, and keeps the first failure: a loop that fails at once would load nothing."""

    def __init__(self, base: Path):
        self.rounds = 0
        self.failure: BaseException | None = None
        self._state = threading.Condition()
        self._wanted = self._busy = self._stopped = False
        self._steamvr = lay_steamvr(base)
        games = {f"game{number}.json": binding(f"steam.app.{number}") for number in range(GAMES)}
        self._steamvr.install_driver(lay_packaged_driver(base / "packaged", bindings=games))
        self._library = base / "library"

    def run(self) -> None:
        try:
            while self._next_round():
                self._round()
        except BaseException as error:  # noqa: BLE001 - handed to the measuring thread, which raises it
            self.failure = error
        with self._state:
            self._busy = False
            self._state.notify_all()

    def churning(self, wanted: bool) -> None:
        """Starts the rounds, or stops them and waits for the present one to end."""
        with self._state:
            self._wanted = wanted
            self._state.notify_all()
            self._state.wait_for(lambda: wanted or not self._busy)

    def stop(self) -> None:
        with self._state:
            self._stopped = True
            self._state.notify_all()

    def _next_round(self) -> bool:
        with self._state:
            self._busy = False
            self._state.notify_all()
            self._state.wait_for(lambda: self._wanted or self._stopped)
            self._busy = not self._stopped
            return self._busy

    def _round(self) -> None:
        root = self._steamvr.root
        scan = scan_installed_controller_preset_candidates(root, self._library, query_steam_names=False)
        try:
            candidates = list(scan)
            apply_installed_controller_preset_candidates(
                candidates, [it.app_key for it in candidates], None, self._library
            )
        finally:
            scan.cleanup()
        presets = load_controller_presets(self._library)
        deploy_preset(root, presets[self.rounds % len(presets)])  # Another preset each time, so that each one writes.
        self.rounds += 1


@contextmanager
def preset_churn():
    """Gives a Churn whose rounds run in another thread of this process while `churning(True)`."""
    previous = Path.cwd()
    with tempfile.TemporaryDirectory(prefix="kivrel-bench-") as folder:
        base = Path(folder).resolve()
        os.chdir(base)  # The stand-in vrpathreg prints Windows paths, which are read from here.
        churn = Churn(base)
        thread = threading.Thread(target=churn.run, name="PresetChurn")
        thread.start()
        try:
            yield churn
        finally:
            churn.stop()
            thread.join()
            os.chdir(previous)
    if churn.failure is not None:
        raise churn.failure
