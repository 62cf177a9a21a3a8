import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

import app.driver_doctor
import app.legacy_migrator
import app.preset_installer
import pytest
from app.driver_doctor import (
    DRIVER_PROFILE_FILENAME,
    ControllerDeploymentError,
    DriverSelfCheckResult,
    _capture_registration,
    _invoke_vrpathreg,
    _normalized_steamvr_settings,
    _parse_registered_path,
    _raise_vrpathreg_error,
    _remove_tree,
    _restore_settings,
    _rollback_transaction,
    _validate_packaged_driver,
    _verify_registration,
    selfcheck_and_repair_driver,
)

from helpers import deep_folder
from simulation.models import HOST
from steamvr_fake import lay_packaged_driver, lay_steamvr
from uevr_samples import game_binding

THE_SCAN = app.legacy_migrator.scan_legacy_migrator
RESOURCES = [
    "resources/input/kivrels_remapping.json",
    "resources/input/legacy_bindings_kivrels.json",
    "resources/settings/default.vrsettings",
    "resources/localization/localization.json",
    "resources/driver.vrresources",
]
NORMALISED = {
    "driver_kivrels": {"enable": True, "kivrels_model_number": "Kivrels", "kivrels_serial_number": "Kivrels"},
    "driver_kivrels_left_controller": {"enable": True, "kivrels_serial_number": "Kivrels Left"},
    "driver_kivrels_right_controller": {"enable": True, "kivrels_serial_number": "Kivrels Right"},
}
INCOMPLETE = "；驱动自检回滚不完整（恢复目录："


def packaged_driver(folder, game):
    return lay_packaged_driver(folder, bindings={f"{game}.json": game_binding(game)})


@pytest.fixture
def steamvr(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    steamvr = lay_steamvr(tmp_path)
    steamvr.install_driver(packaged_driver(tmp_path / "old", "steam.app.2"))
    settings = {"steamvr": {"mirrorView": True}, "driver_kivrels": {"enable": False, "mine": 1}, "其他": "值"}
    settings_path(steamvr).write_text(json.dumps(settings, ensure_ascii=False), encoding="utf-8")
    return steamvr


@pytest.fixture
def source(tmp_path):
    return packaged_driver(tmp_path / "kivrels_driver", "steam.app.1")


@pytest.fixture(autouse=True)
def legacy_scans(monkeypatch):
    """The legacy conversion's scan, as the repair calls it: each call's folder, and whether to find legacy state."""
    scans = SimpleNamespace(roots=[], legacy=False)

    def scan(steamvr_root, **options):
        assert options == {}
        scans.roots.append(steamvr_root)
        return SimpleNamespace(requires_conversion=scans.legacy)

    monkeypatch.setattr(app.legacy_migrator, "scan_legacy_migrator", scan)
    return scans


def settings_path(steamvr):
    return steamvr.steam_root / "config" / "steamvr.vrsettings"


def registered(steamvr):
    """The registered folders. The tool prints them from their drive letter on, which is read from the base folder."""
    return [Path(folder).resolve() for folder in steamvr.registrations()]


def state(steamvr):
    """Every file and folder of the Steam tree with its bytes, and the registrations."""
    paths = sorted(set(steamvr.steam_root.rglob("*")) - {steamvr.registrations_file})
    tree = {path: path.is_file() and path.read_bytes() for path in paths}
    return tree, registered(steamvr)


def repair_folders(steamvr):
    return [path for path in steamvr.drivers.iterdir() if path.name.startswith(".kivrels-selfcheck-")]


def test_replaces_the_driver_keeping_its_bindings_and_fixes_the_settings(steamvr, source, legacy_scans):
    result = selfcheck_and_repair_driver(str(steamvr.steam_root), source_driver=str(source))
    assert legacy_scans.roots == [steamvr.root]
    assert result == DriverSelfCheckResult(steamvr.driver.resolve(), True, 1, True)
    assert registered(steamvr) == [steamvr.driver]
    assert [(operation, Path(argument).resolve()) for operation, argument in steamvr.calls()[-3:]] == [
        ("removedriver", steamvr.driver),
        ("adddriver", steamvr.driver),
        ("finddriver", steamvr.base / "kivrels"),
    ]
    profile = json.loads((steamvr.driver / "resources" / "input" / "kivrels_profile.json").read_text())
    assert {entry["app_key"] for entry in profile["default_bindings"]} == {"steam.app.1", "steam.app.2"}
    written = settings_path(steamvr).read_text(encoding="utf-8")
    assert json.loads(written) == {"steamvr": {"mirrorView": True, "activateMultipleDrivers": True}, "其他": "值"} | (
        NORMALISED
    )
    assert written.startswith('{\n   "steamvr": {') and "值" in written
    assert repair_folders(steamvr) == []
    again = selfcheck_and_repair_driver(steamvr.root, source_driver=source)
    assert (again.preserved_binding_count, again.steamvr_settings_updated) == (2, False)


# The installed driver's paths fit, but not those of the copy that the self-check stages beside it.
def test_a_path_too_long_for_the_file_system_is_refused_by_name(tmp_path, monkeypatch, source):
    base = deep_folder(tmp_path, 110)
    steamvr = lay_steamvr(base)
    monkeypatch.chdir(base)
    steamvr.install_driver(packaged_driver(tmp_path / "old", "steam.app.2"))
    before = state(steamvr)
    with pytest.raises(ControllerDeploymentError) as raised:
        selfcheck_and_repair_driver(steamvr.root, source_driver=source)
    assert str(raised.value).startswith("文件路径过长，文件系统无法保存: " + str(steamvr.root))
    assert state(steamvr) == before


def test_installs_where_there_was_no_driver(steamvr, source):
    for path in [steamvr.registrations_file, settings_path(steamvr)]:
        path.unlink()
    steamvr.driver.rename(steamvr.base / "elsewhere")
    result = selfcheck_and_repair_driver(steamvr.root, source_driver=source)
    assert (result.preserved_binding_count, result.steamvr_settings_updated) == (0, True)
    assert registered(steamvr) == [steamvr.driver]
    assert json.loads(settings_path(steamvr).read_text()) == {"steamvr": {"activateMultipleDrivers": True}} | (
        NORMALISED
    )


def damage_source(source):
    (source / "resources" / "localization" / "localization.json").unlink()


def duplicate_registration(steamvr):
    steamvr.register(steamvr.base / "other" / "kivrels")


@pytest.mark.parametrize(
    ("damage", "message"),
    [
        (None, "^检测到旧控制器协议状态；驱动自检不会兼容或迁移旧协议。请改用“旧驱动转换”。$"),
        (lambda steamvr, source: damage_source(source), "^程序内置 Kivrels 驱动资源无效: .*localization.json: "),
        (
            lambda steamvr, source: settings_path(steamvr).write_text('{"steamvr": null}'),
            "^SteamVR 设置中的 steamvr 段不是对象$",
        ),
        (lambda steamvr, source: duplicate_registration(steamvr), "存在重复注册但无法唯一枚举"),
        ("running", "^SteamVR 正在运行，请完全退出后重试: vrserver.exe, vrmonitor.exe$"),
    ],
)
def test_refuses_before_changing_anything(steamvr, source, legacy_scans, monkeypatch, damage, message):
    legacy_scans.legacy = damage is None
    if damage == "running":
        running = ["vrserver.exe", "vrmonitor.exe"]
        monkeypatch.setattr(app.driver_doctor, "running_steamvr_processes", lambda: running)
    elif damage:
        damage(steamvr, source)
    before = state(steamvr)
    with pytest.raises(ControllerDeploymentError, match=message):
        selfcheck_and_repair_driver(steamvr.root, source_driver=source)
    assert state(steamvr) == before
    assert {call[0] for call in steamvr.calls()} <= {"finddriver"}


def test_a_refusal_of_the_conversions_scan_names_the_repair_that_stopped(steamvr, source, monkeypatch):
    def scan(steamvr_root):
        return THE_SCAN(steamvr_root, source_driver=source)

    monkeypatch.setattr(app.legacy_migrator, "scan_legacy_migrator", scan)
    (steamvr.drivers / "kivrels" / "resources" / "input" / DRIVER_PROFILE_FILENAME).unlink()
    before = state(steamvr)
    with pytest.raises(ControllerDeploymentError) as refused:
        selfcheck_and_repair_driver(steamvr.root, source_driver=source)
    assert str(refused.value) == "已安装 kivrels 输入 profile 缺失或冲突，驱动自检已在写入前中止"
    assert str(refused.value.__cause__) == "已安装 kivrels 输入 profile 缺失或冲突，转换已在写入前中止"
    assert state(steamvr) == before


PLAYER = 65534


def as_the_player(tmp_path, work):
    """The name of what `work` raises in a child that runs as another user, and whether it ended within a second."""
    for folder in [tmp_path, *tmp_path.parents]:
        if folder == Path(tempfile.gettempdir()):
            break
        folder.chmod(folder.stat().st_mode | 0o005)
    readable, writable = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            # A lock that another thread held at the fork would hang the child: it ends, and reports nothing.
            signal.alarm(20)
            os.setgid(PLAYER)
            os.setuid(PLAYER)
            start = time.monotonic()
            try:
                work()
                outcome = "nothing"
            except Exception as error:
                outcome = type(error).__name__
            os.write(writable, f"{outcome}, {'at once' if time.monotonic() - start < 1 else 'late'}".encode())
        finally:
            os._exit(0)
    os.close(writable)
    with os.fdopen(readable) as reported:
        outcome = reported.read()
    os.waitpid(child, 0)
    return outcome


# The drivers folder is the administrator's, which is why the host takes the elevated road, and the administrator's
# run was killed and left its lock, which the player can neither open nor remove: the player's own run fails as it
# would without it, at once, with the error that sends the host to the elevated road.
@pytest.mark.skipif(os.geteuid() != 0, reason="only root can run as the player and leave a lock of its own")
def test_a_killed_elevated_runs_lock_leaves_the_player_the_cue_for_the_elevated_road(tmp_path, steamvr, source):
    def self_check():
        selfcheck_and_repair_driver(steamvr.root, source_driver=source)

    without_it = as_the_player(tmp_path, self_check)
    lock = steamvr.drivers / ".kivrels-lock"
    lock.write_bytes(b"")
    lock.chmod(0o600)
    before = state(steamvr)
    assert (without_it, as_the_player(tmp_path, self_check)) == ("PermissionError, at once",) * 2
    assert state(steamvr) == before


def test_an_invalid_folder_is_refused_by_its_own_spelling(tmp_path):
    with pytest.raises(ControllerDeploymentError, match="^SteamVR 目录无效: nowhere/$"):
        selfcheck_and_repair_driver("nowhere/")


@pytest.mark.parametrize("failing", ["removedriver", "adddriver", "verification"])
@pytest.mark.parametrize(
    ("stderr", "raised"), [("Access is denied.", PermissionError), ("no", ControllerDeploymentError)]
)
def test_a_failure_once_the_change_began_is_undone_and_raised_as_it_was(steamvr, source, failing, stderr, raised):
    selfcheck_and_repair_driver(steamvr.root, source_driver=source)
    calls = len(steamvr.calls())
    before = state(steamvr)
    offset = {"removedriver": 2, "adddriver": 1, "verification": 0}[failing]
    steamvr.fail_call(2 * calls - offset, stderr=stderr)
    with pytest.raises(raised) as error:
        selfcheck_and_repair_driver(steamvr.root, source_driver=source)
    assert INCOMPLETE not in str(error.value)
    assert state(steamvr) == before


def test_an_incomplete_undo_names_the_folder_that_keeps_the_originals(steamvr, source):
    original_settings = settings_path(steamvr).read_bytes()
    selfcheck_and_repair_driver(steamvr.root, source_driver=source)
    steamvr.fail_call(2 * len(steamvr.calls()) - 1, lasting=True)
    settings_path(steamvr).write_bytes(original_settings)
    with pytest.raises(ControllerDeploymentError) as raised:
        selfcheck_and_repair_driver(steamvr.root, source_driver=source)
    [kept] = repair_folders(steamvr)
    failed = "vrpathreg adddriver 失败: vrpathreg failed"
    assert str(raised.value) == (
        f"{failed}{INCOMPLETE}{kept}）：清理 Kivrels 注册失败: vrpathreg removedriverswithname 失败: vrpathreg failed"
        f"；恢复注册 {steamvr.driver.relative_to(steamvr.base)} 失败: {failed}"
    )
    assert str(raised.value.__cause__) == failed
    assert settings_path(steamvr).read_bytes() == original_settings


@pytest.mark.parametrize(
    ("settings", "normalised", "changed"),
    [
        (None, {"steamvr": {"activateMultipleDrivers": True}} | NORMALISED, True),
        (
            {"a": [1], "steamvr": {"activateMultipleDrivers": True, "x": 1}} | NORMALISED,
            {"a": [1], "steamvr": {"activateMultipleDrivers": True, "x": 1}} | NORMALISED,
            False,
        ),
        (
            {"driver_kivrels": dict(reversed(NORMALISED["driver_kivrels"].items())), "名": "值"},
            {"driver_kivrels": NORMALISED["driver_kivrels"], "名": "值", "steamvr": {"activateMultipleDrivers": True}}
            | NORMALISED,
            True,
        ),
        (
            {"steamvr": {"z": 1, "activateMultipleDrivers": False, "a": 2}, "driver_kivrels": {"mine": 1}},
            {"steamvr": {"z": 1, "activateMultipleDrivers": True, "a": 2}} | NORMALISED,
            True,
        ),
    ],
)
def test_settings_hold_the_drivers_sections_in_their_place(tmp_path, settings, normalised, changed):
    path = tmp_path / "steamvr.vrsettings"
    if settings is not None:
        path.write_text(json.dumps(settings, ensure_ascii=False), encoding="utf-8")
    result, result_changed = _normalized_steamvr_settings(path)
    assert (result, result_changed) == (normalised, changed)
    assert list(result) == list(normalised)
    assert list(result["driver_kivrels"]) == list(NORMALISED["driver_kivrels"])
    assert list(result["steamvr"]) == list(normalised["steamvr"])


def test_reordered_driver_members_count_as_unchanged(tmp_path):
    path = tmp_path / "steamvr.vrsettings"
    settings = {"steamvr": {"activateMultipleDrivers": True}} | NORMALISED
    settings["driver_kivrels"] = dict(reversed(settings["driver_kivrels"].items()))
    path.write_text(json.dumps(settings))
    result, changed = _normalized_steamvr_settings(path)
    assert not changed
    assert list(result["driver_kivrels"]) == list(NORMALISED["driver_kivrels"])


@pytest.mark.parametrize(
    ("content", "message"),
    [
        ('{"steamvr": null}', "^SteamVR 设置中的 steamvr 段不是对象$"),
        ('{"steamvr": []}', "^SteamVR 设置中的 steamvr 段不是对象$"),
        ("[]", "^SteamVR 设置必须是 JSON 对象: "),
        ("{", "^SteamVR 设置无效: "),
    ],
)
def test_settings_that_cannot_be_normalised_are_refused(tmp_path, content, message):
    path = tmp_path / "steamvr.vrsettings"
    path.write_text(content)
    with pytest.raises(ControllerDeploymentError, match=message):
        _normalized_steamvr_settings(path)
    assert path.read_text() == content


def remove(path):
    path.unlink()


@pytest.mark.parametrize(
    ("damage", "message"),
    [
        (lambda root: remove(root / "driver.vrdrivermanifest"), "^kivrels 驱动文件不完整: "),
        (lambda root: (root / RESOURCES[0]).write_text(""), f"^程序内置 Kivrels 驱动资源无效: .*{RESOURCES[0]}: "),
        (lambda root: (root / RESOURCES[3]).write_text("null"), "^程序内置 Kivrels 驱动资源必须是 JSON 对象或数组: "),
        (lambda root: (root / RESOURCES[4]).write_text("5"), "^程序内置 Kivrels 驱动资源必须是 JSON 对象或数组: "),
        (
            lambda root: (root / "resources/input/kivrels_profile.json").write_text("[]"),
            "^程序内置 Kivrels 输入配置必须是 JSON 对象: ",
        ),
        (
            lambda root: (root / "resources/input/kivrels_profile.json").write_text('{"controller_type": "other"}'),
            "^程序内置 Kivrels controller_type 不是 kivrels$",
        ),
        (
            lambda root: (root / "resources/input/kivrels_profile.json").write_text("{}"),
            "^程序内置 Kivrels controller_type 不是 kivrels$",
        ),
    ],
)
def test_a_packaged_driver_must_be_whole_and_current(source, damage, message):
    (source / RESOURCES[1]).write_text("[]")
    _validate_packaged_driver(source)
    damage(source)
    with pytest.raises(ControllerDeploymentError, match=message.replace("/", os.sep)):
        _validate_packaged_driver(source)


def test_a_packaged_resource_that_is_not_utf8_is_a_decode_error(source):
    (source / RESOURCES[2]).write_bytes(b'"\xff"')
    with pytest.raises(UnicodeDecodeError):
        _validate_packaged_driver(source)


@pytest.mark.parametrize(
    ("output", "folder"),
    [
        ("C:\\Steam\\kivrels\nDriver registered\n", "C:\\Steam\\kivrels"),
        ("D:/a/kivrels\r\nE:/b/kivrels\n", "E:/b/kivrels"),
        ('Driver "kivrels" : "C:\\x y\\kivrels"', "C:\\x y\\kivrels"),
        ("C:/d/kivrels/DRIVER.VrDriverManifest", "C:/d/kivrels"),
        ("\\\\server\\share\\kivrels\nC:/d/kivrels\n", "C:/d/kivrels"),
    ],
)
def test_the_registered_folder_is_read_from_the_last_drive_letter_path(output, folder):
    assert _parse_registered_path(output) == Path(folder)


@pytest.mark.parametrize("output", ["\\\\server\\share\\kivrels", " relative/kivrels \n"])
def test_output_without_a_drive_letter_path_is_refused(output):
    with pytest.raises(
        ControllerDeploymentError,
        match=f"^vrpathreg finddriver 未返回有效驱动路径: {output.strip()}$".replace("\\", "\\\\"),
    ):
        _parse_registered_path(output)


def test_a_duplicate_registration_is_refused_before_the_capture_returns(steamvr):
    assert [path.resolve() for path in _capture_registration(steamvr.root)] == [steamvr.driver]
    duplicate_registration(steamvr)
    with pytest.raises(ControllerDeploymentError, match="^Kivrels 存在重复注册但无法唯一枚举，已在删除前停止$"):
        _capture_registration(steamvr.root)


def test_the_tool_is_judged_by_its_exit_code_and_its_words(steamvr):
    assert _invoke_vrpathreg(steamvr.root, "finddriver", "kivrels", allow_query_codes=True).returncode == 0
    steamvr.registrations_file.unlink()
    missing = _invoke_vrpathreg(steamvr.root, "finddriver", "kivrels", allow_query_codes=True)
    assert (missing.args[1:], missing.returncode) == (["finddriver", "kivrels"], 1)
    with pytest.raises(
        ControllerDeploymentError, match="^vrpathreg finddriver 失败: Driver kivrels is not registered$"
    ):
        _invoke_vrpathreg(steamvr.root, "finddriver", "kivrels")
    with pytest.raises(ControllerDeploymentError, match="^Kivrels 注册验证失败$"):
        _verify_registration(steamvr.root, steamvr.driver)
    steamvr.register(steamvr.drivers / "elsewhere" / "kivrels")
    with pytest.raises(ControllerDeploymentError, match="^Kivrels 注册路径错误: .*elsewhere.kivrels$"):
        _verify_registration(steamvr.root, steamvr.driver)
    refused = subprocess.CompletedProcess([], 5, "", " Unable to read path registry\n")
    with pytest.raises(PermissionError, match="^Unable to read path registry$"):
        _raise_vrpathreg_error("removedriverswithname", refused)
    with pytest.raises(ControllerDeploymentError, match="^vrpathreg adddriver 失败: 未知错误$"):
        _raise_vrpathreg_error("adddriver", subprocess.CompletedProcess([], 5, "", ""))


def test_removal_keeps_strictly_inside_its_parent(tmp_path):
    parent = tmp_path / "drivers"
    (parent / "inside" / "deep").mkdir(parents=True)
    (tmp_path / "drivers-sibling").mkdir()
    (parent / "out").symlink_to(tmp_path / "drivers-sibling")
    for path in [parent, tmp_path / "drivers-sibling", parent / "out", parent / ".." / "drivers-sibling"]:
        with pytest.raises(ControllerDeploymentError, match=f"^拒绝删除非驱动事务目录: {path.resolve()}$"):
            _remove_tree(path, parent)
    _remove_tree(parent / "missing", parent)
    _remove_tree(parent / "inside", parent)
    assert sorted(path.name for path in tmp_path.rglob("*")) == ["drivers", "drivers-sibling", "out"]


@pytest.mark.parametrize(
    ("kivrels_moved", "new_installed"),
    [(False, False), (True, False), (True, True), (False, True)],
    ids=["nothing-moved", "old-moved-away", "both-swapped", "no-old-driver"],
)
def test_the_rollback_puts_back_what_its_flags_say_was_changed(steamvr, kivrels_moved, new_installed):
    had_driver = kivrels_moved or not new_installed
    if not had_driver:  # Nothing installed, registered or set before.
        for path in [steamvr.registrations_file, settings_path(steamvr)]:
            path.unlink()
        shutil.rmtree(steamvr.driver)
    backup = steamvr.drivers / ".kivrels-selfcheck-test" / "kivrels.original"
    backup.parent.mkdir()
    registrations = _capture_registration(steamvr.root)
    original = settings_path(steamvr).read_bytes() if had_driver else None
    before = state(steamvr)
    for folder in registrations:
        _invoke_vrpathreg(steamvr.root, "removedriver", folder)
    if kivrels_moved:
        steamvr.driver.rename(backup)
    if new_installed:
        packaged_driver(steamvr.driver, "steam.app.9")
        _invoke_vrpathreg(steamvr.root, "adddriver", steamvr.driver)
    settings_path(steamvr).write_text("{}")
    failures = _rollback_transaction(
        steamvr.root,
        registrations,
        settings_path(steamvr),
        original,
        steamvr.driver,
        backup,
        kivrels_moved=kivrels_moved,
        new_installed=new_installed,
    )
    assert (failures, state(steamvr)) == ([], before)


def test_the_library_routines_are_the_installers_own():
    names = ["_read_json_object", "_atomic_json_write", "_clear_windows_readonly", "merge_preserved_driver_bindings"]
    assert [getattr(app.driver_doctor, name) for name in names] == [
        getattr(app.preset_installer, name) for name in names
    ]


def test_settings_are_put_back_whole_or_removed(tmp_path):
    path = tmp_path / "config" / "steamvr.vrsettings"
    _restore_settings(path, b"{}")
    assert path.read_bytes() == b"{}"
    path.chmod(0o444)
    _restore_settings(path, b'{"x": 1}')
    assert path.read_bytes() == b'{"x": 1}'
    _restore_settings(path, None)
    _restore_settings(path, None)
    assert list(tmp_path.rglob("*")) == [tmp_path / "config"]


def test_the_presets_demo_converts_checks_imports_and_deploys():
    shown = subprocess.run(
        [sys.executable, HOST / "main.py", "presets"],
        env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)},
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert (shown.returncode, shown.stderr) == (0, "")
    assert "refused" not in shown.stdout
    assert "self-check: DriverSelfCheckResult(" in shown.stdout
    assert "+ application/kivrels_controller_presets/steam_app_546560/binding_config.json" in shown.stdout
