from dataclasses import astuple
from types import SimpleNamespace

import pytest
from app.label_router import MotionCommand, map_label_to_motion


def test_a_direction_takes_its_speed_as_stored():
    settings = SimpleNamespace(forward_speed=0.9, backward_speed=0.4, left_speed=-0.3, right_speed=1)
    assert [astuple(map_label_to_motion(label, settings)) for label in ("跑步", "后退", "左移", "右移")] == [
        (0.0, 0.9, True, "前进"),
        (0.0, 0.4, True, "后退"),
        (-0.3, 0.0, True, "左移"),
        (1, 0.0, True, "右移"),
    ]


@pytest.mark.parametrize("label", [None, "", "待机", " 前进"])
def test_anything_else_is_standby_and_reads_no_setting(label):
    assert map_label_to_motion(label, object()) == MotionCommand(0.0, 0.0, False, "待机")


def test_refusals():
    with pytest.raises(TypeError):
        map_label_to_motion(1, object())
    with pytest.raises(AttributeError, match="left_speed"):
        map_label_to_motion("左移", object())
