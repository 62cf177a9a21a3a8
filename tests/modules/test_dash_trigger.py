import math

import pytest
from app.dash_trigger import SprintButtonController

SPRINTING = {"enabled": True, "forward": True, "energy": 1.0, "threshold": 1.0, "mode": "hold", "button_id": 0}
SLOW = {"energy": 0.5}
DELAYED = SLOW | {"hold_delay_seconds": 60.0}
TOGGLE = {"mode": "toggle"}
RESET = None

# A step is how an update differs from SPRINTING, and the actions that it gives.
SCRIPTS = {
    "hold": [(SLOW, ""), ({}, "press 0"), ({}, ""), (SLOW, "release 0"), (RESET, "")],
    "toggle": [(TOGGLE, "click 0"), (TOGGLE | {"button_id": 2}, ""), (TOGGLE | SLOW | {"button_id": 1}, "click 1")],
    "another button": [({}, "press 0"), ({"button_id": 7}, "release 0, press 7"), (RESET, "release 7"), (RESET, "")],
    "another mode": [
        ({}, "press 0"),
        (TOGGLE, "release 0"),
        ({}, "press 0"),
        (TOGGLE, "release 0"),
        (RESET, "click 0"),
    ],
    "an unknown mode is not undone": [({"mode": "tap"}, "click 0"), (RESET, "")],
    "the delay starts nothing": [(DELAYED, "")],
    "turning cuts the delay": [({}, "press 0"), (DELAYED, ""), (DELAYED | {"forward": False}, "release 0")],
    "disabling cuts the delay": [({}, "press 0"), (DELAYED, ""), (DELAYED | {"enabled": False}, "release 0")],
    "nan": [({"energy": math.nan}, ""), ({}, "press 0"), (SLOW | {"hold_delay_seconds": math.nan}, "release 0")],
}


def described(actions):
    return ", ".join(f"{action.kind} {action.button_id}" for action in actions)


@pytest.mark.parametrize("steps", SCRIPTS.values(), ids=SCRIPTS)
def test_actions(steps):
    sprint = SprintButtonController()
    given = [sprint.reset() if changes is RESET else sprint.update(**SPRINTING | changes) for changes, _ in steps]
    assert list(map(described, given)) == [expected for _, expected in steps]


def test_the_delay_runs_from_the_latest_fall():
    sprint = SprintButtonController()

    def update(now, energy):
        actions = sprint.update(**SPRINTING | {"energy": energy}, hold_delay_seconds=0.25, now=now)
        return described(actions), sprint.holding, sprint.hold_elapsed_seconds

    assert update(0.0, 1) == ("press 0", False, None)
    assert update(1.0, 0) == ("", True, 0.0)
    assert update(1.1, 1) == ("", False, None)
    assert update(2.0, 0) == ("", True, 0.0)
    assert update(1.0, 0) == ("", True, 0.0)
    assert update(2.125, 0) == ("", True, 0.125)
    assert update(2.25, 0) == ("release 0", False, 0.25)
    assert update(2.5, 0) == ("", False, None)


@pytest.mark.parametrize("changes", [{"energy": "1"}, {"mode": None}, {"button_id": 1.0}, {"now": "soon"}])
def test_a_wrong_type_changes_nothing(changes):
    sprint = SprintButtonController()
    with pytest.raises(TypeError):
        sprint.update(**SPRINTING | changes)
    assert sprint.reset() == []
