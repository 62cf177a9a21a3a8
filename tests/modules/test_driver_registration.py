import subprocess
import sys

import pytest
from app.preset_installer import (
    ControllerDeploymentError,
    _parse_vrpathreg_driver_path,
    _query_vrpathreg_driver,
    _raise_vrpathreg_query_error,
    _run_vrpathreg,
    _same_path,
)
from probe import run_process

from steamvr_fake import lay_steamvr


@pytest.fixture
def steamvr(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return lay_steamvr(tmp_path)


def test_a_query_hands_back_the_run_and_names_the_registered_folder(steamvr):
    missing = _query_vrpathreg_driver(steamvr.root, "kivrels")
    assert isinstance(missing, subprocess.CompletedProcess)
    assert (missing.args, missing.returncode) == ([str(steamvr.tool), "finddriver", "kivrels"], 1)
    steamvr.install_driver()
    found = _query_vrpathreg_driver(steamvr.root, "kivrels")
    assert found.returncode == 0
    registered = _parse_vrpathreg_driver_path(found.stdout)
    assert _same_path(registered, steamvr.driver)
    assert not _same_path(registered, steamvr.drivers)
    with pytest.raises(
        ControllerDeploymentError, match="^Kivrels 注册路径无法解析，请完全退出 SteamVR 后运行“驱动自检”。$"
    ):
        _parse_vrpathreg_driver_path(missing.stdout)


def test_a_query_that_cannot_start_is_refused_unless_rights_are_missing(steamvr):
    steamvr.tool.chmod(0o600)
    with pytest.raises(PermissionError):
        _query_vrpathreg_driver(steamvr.root, "kivrels")
    steamvr.tool.unlink()
    with pytest.raises(ControllerDeploymentError, match="^无法检查 kivrels 驱动注册: ") as raised:
        _query_vrpathreg_driver(steamvr.root, "kivrels")
    assert isinstance(raised.value.__cause__, FileNotFoundError)


@pytest.mark.parametrize(
    ("stderr", "stdout", "raised", "text"),
    [
        ("ACCESS IS DENIED\n", "", PermissionError, "ACCESS IS DENIED"),
        ("other", "access is denied", ControllerDeploymentError, "vrpathreg finddriver kivrels 失败: other"),
        ("", "Unable to read path registry", PermissionError, "Unable to read path registry"),
        (None, None, ControllerDeploymentError, "vrpathreg finddriver kivrels 失败: 未知错误"),
    ],
)
def test_a_failed_query_tells_missing_rights_apart(stderr, stdout, raised, text):
    with pytest.raises(raised) as caught:
        _raise_vrpathreg_query_error("kivrels", subprocess.CompletedProcess([], 3, stdout, stderr))
    assert str(caught.value) == text


def test_a_change_runs_for_a_folder_and_takes_only_its_own_markers_for_missing_rights(steamvr):
    _run_vrpathreg(steamvr.root, "adddriver", steamvr.driver)
    assert steamvr.registrations() == [str(steamvr.driver)]
    steamvr.fail_call(2, stderr="Unable to read path registry")
    with pytest.raises(ControllerDeploymentError, match="^vrpathreg removedriver 失败: Unable to read path registry$"):
        _run_vrpathreg(steamvr.root, "removedriver", steamvr.driver)
    steamvr.fail_call(3, stderr="拒绝访问。")
    with pytest.raises(PermissionError, match="^拒绝访问。$"):
        _run_vrpathreg(steamvr.root, "removedriver", steamvr.driver)
    assert steamvr.registrations() == [str(steamvr.driver)]
    with pytest.raises(TypeError):
        _run_vrpathreg(steamvr.root, b"adddriver", steamvr.driver)


def test_same_path_goes_by_the_object_and_else_by_the_resolved_text(tmp_path):
    (tmp_path / "real").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "real")
    assert _same_path(tmp_path / "link", tmp_path / "real")
    assert _same_path(tmp_path / "link" / "missing", tmp_path / "real" / "x" / ".." / "missing")
    assert not _same_path(tmp_path / "missing", tmp_path / "Missing")


def test_a_run_that_outlasts_its_limit_is_ended_as_subprocess_ends_it():
    script = ["-c", "import time; time.sleep(60)"]
    with pytest.raises(subprocess.TimeoutExpired) as raised:
        run_process(sys.executable, script, 50)
    assert (raised.value.cmd, raised.value.timeout) == ([sys.executable, *script], 0.05)
