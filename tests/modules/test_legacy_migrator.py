import json
import os
import re
import stat
import sys

import pytest
from app.legacy_migrator import (
    LEGACY_SELECTION_KEY_RE,
    ControllerDeploymentError,
    LegacyControllerConversionResult,
    convert_legacy_controller,
    is_legacy_controller_type,
    scan_legacy_migrator,
)

from app import legacy_migrator
from helpers import deep_folder
from steamvr_fake import lay_packaged_driver as lay_stand_in_driver
from steamvr_fake import lay_steamvr
from uevr_samples import JUMP, game_binding, write

BASE = 76561197960265728


def idle(name):
    return False, ""


def legacy_binding(app_key, controller_type="mycontroller", outputs=(JUMP,)):
    return game_binding(app_key, outputs, controller_type=controller_type, name="Tolvane Virtual Controller")


def lay_driver(folder, profile="kivrels_profile.json", controller_type="kivrels", bindings=()):
    write(folder / "driver.vrdrivermanifest", {"name": "kivrels"})
    write(folder / "bin" / "win64" / "driver_kivrels.dll", b"dll")
    entries = []
    for index, (app_key, binding) in enumerate(bindings):
        write(folder / "resources" / "input" / f"b{index}.json", binding)
        entries.append({"app_key": app_key, "binding_url": f"b{index}.json"})
    write(folder / "resources" / "input" / profile, {"controller_type": controller_type, "default_bindings": entries})
    return folder


class Install:
    """A Steam tree with SteamVR, a packaged driver and presets, and a UEVR root, all in one folder."""

    def __init__(self, base):
        self.steam = base / "Steam"
        self.steamvr = self.steam / "steamapps" / "common" / "SteamVR"
        self.drivers = self.steamvr / "drivers"
        self.uevr = base / "UnrealVRMod"
        self.source = lay_driver(base / "packaged", bindings=[("steam.app.9", game_binding("steam.app.9"))])
        self.presets = base / "presets"
        write(self.steamvr / "bin" / "win64" / "vrpathreg.exe", b"")
        self.drivers.mkdir(parents=True)
        self.presets.mkdir()
        self.settings = self.steam / "config" / "steamvr.vrsettings"

    def account(self, account_id, binding):
        return write(self.steam / "userdata" / str(account_id) / "250820" / "remote" / "binding_config.json", binding)

    def profile(self, name, entries, bindings):
        write(self.uevr / name / "actions.json", {"default_bindings": entries})
        for file, binding in bindings.items():
            write(self.uevr / name / file, binding)

    def scan(self, **options):
        options = {"uevr_root": self.uevr, "source_driver": self.source, "process_state": idle} | options
        return scan_legacy_migrator(self.steamvr, include_registrations=False, **options)

    def convert(self, **options):
        options = {"uevr_root": self.uevr, "source_driver": self.source, "process_state": idle} | options
        return convert_legacy_controller(self.steamvr, register_driver=False, **options)

    def migrated(self, app_key):
        profile = json.loads((self.drivers / "kivrels" / "resources" / "input" / "kivrels_profile.json").read_text())
        (url,) = [entry["binding_url"] for entry in profile["default_bindings"] if entry["app_key"] == app_key]
        return json.loads((self.drivers / "kivrels" / "resources" / "input" / url).read_text())


@pytest.fixture
def install(tmp_path, monkeypatch):
    made = Install(tmp_path)
    monkeypatch.setattr(legacy_migrator, "PRESET_ROOT", made.presets)
    return made


def refused(start):
    return pytest.raises(ControllerDeploymentError, match="^" + re.escape(start))


def test_a_clean_installation_needs_nothing_but_counts_what_it_keeps(install):
    lay_driver(install.drivers / "kivrels", bindings=[("steam.app.1", game_binding("steam.app.1"))])
    install.account(5, game_binding("steam.app.2"))
    scan = install.scan()
    assert (scan.requires_conversion, scan.steam_binding_count, scan.selection_key_count) == (False, 0, 0)
    assert (scan.driver_identities, scan.preserved_default_binding_count) == ((), 2)
    with refused("未检测到需要转换的旧控制器状态"):
        install.convert()
    assert not [path for path in install.drivers.iterdir() if path.name.startswith(".")]


# The legacy driver's paths fit, but not those of the copy that the conversion stages beside it.
def test_a_path_too_long_for_the_file_system_is_refused_by_name(tmp_path, monkeypatch):
    install = Install(deep_folder(tmp_path, 110))
    monkeypatch.setattr(legacy_migrator, "PRESET_ROOT", install.presets)
    lay_driver(install.drivers / "simplecontroller", "mycontroller_profile.json", "mycontroller")
    before = {path: path.read_bytes() for path in install.steam.rglob("*") if path.is_file()}
    with refused("文件路径过长，文件系统无法保存: " + str(install.steamvr)):
        install.convert()
    assert {path: path.read_bytes() for path in install.steam.rglob("*") if path.is_file()} == before


def test_a_scan_reports_every_kind_of_legacy_state(install):
    lay_driver(install.drivers / "kivrels", "mycontroller_profile.json", "mycontroller")
    lay_driver(install.drivers / "simplecontroller", controller_type="simplecontroller")
    install.account(5, legacy_binding("steam.app.2", " simplecontroller "))
    install.account(6, game_binding("steam.app.3"))
    install.profile(
        "Game",
        [{"controller_type": "mycontroller", "binding_url": "g.json"}],
        {"g.json": {"controller_type": "mycontroller", "bindings": {}}},
    )
    write(install.settings, {"steamvr": {"a": [{"MYCONTROLLER_x_CurrentURL_y": 1}]}, "mycontroller_a_AutosaveURL": 2})
    scan = install.scan()
    assert scan.driver_identities == ("kivrels", "simplecontroller")
    assert (scan.steam_binding_count, scan.uevr_profile_count, scan.selection_key_count) == (1, 1, 2)
    assert scan.affected_uevr_profiles == ("Game",)
    assert scan.steamvr_root == install.steamvr.resolve() and scan.requires_conversion


def test_a_conversion_carries_the_winning_bindings_into_the_new_driver(install):
    lay_driver(
        install.drivers / "simplecontroller",
        "mycontroller_profile.json",
        "mycontroller",
        [
            ("steam.app.1", legacy_binding("steam.app.1", outputs=("/actions/main/in/Old",))),
            ("steam.app.4", legacy_binding("steam.app.4")),
        ],
    )
    users = f'"{BASE + 8}"\n{{\n"mostrecent" "1"\n}}\n"{BASE + 7}"\n{{\n"Timestamp" "{"9" * 23}"\n}}\n'
    write(install.steam / "config" / "loginusers.vdf", f'"users"\n{{\n{users}}}\n')
    install.account(7, legacy_binding("steam.app.1", outputs=("/actions/main/in/Seven",)))
    install.account(8, game_binding("steam.app.1", outputs=("/actions/main/in/Eight",)))
    result = install.convert()
    assert result == LegacyControllerConversionResult(
        steamvr_root=install.steamvr.resolve(),
        steam_binding_count=1,
        uevr_profile_count=0,
        removed_selection_key_count=0,
        preserved_default_binding_count=2,
        removed_driver_identities=("simplecontroller",),
        registered_path=(install.drivers / "kivrels").resolve(),
    )
    assert install.migrated("steam.app.1")["bindings"]["/actions/main"]["sources"][0]["inputs"]["click"][
        "output"
    ].endswith("Eight")
    assert install.migrated("steam.app.4") | {"controller_type": "mycontroller"} == legacy_binding("steam.app.4") | {
        "name": "Kivrels"
    }
    assert install.migrated("steam.app.9") == game_binding("steam.app.9")
    assert not (install.drivers / "simplecontroller").exists()
    rewritten = install.steam / "userdata" / "7" / "250820" / "remote" / "binding_config.json"
    assert rewritten.read_bytes().endswith(b'"controller_type":"kivrels","name":"Kivrels"}\n')
    assert not [path for path in install.drivers.iterdir() if path.name.startswith(".")]


def test_the_settings_and_uevr_files_are_written_readably(install):
    lay_driver(install.drivers / "simplecontroller", "mycontroller_profile.json", "mycontroller")
    write(
        install.settings,
        {
            "steamvr": {"activateMultipleDrivers": False, "b": "名"},
            "driver_kivrels": {"mycontroller_x": 1},
            "driver_simplecontroller": None,
        },
    )
    install.profile(
        "Game",
        [
            {"controller_type": " mycontroller ", "binding_url": "g.JSON"},
            {"controller_type": "kivrels", "binding_url": "g.JSON"},
        ],
        {"g.JSON": {"bindings": {}, "controller_type": "kivrels"}},
    )
    install.convert()
    assert (
        install.settings.read_bytes()
        == (
            json.dumps(
                {
                    "steamvr": {"activateMultipleDrivers": True, "b": "名"},
                    "driver_kivrels": {
                        "enable": True,
                        "kivrels_model_number": "Kivrels",
                        "kivrels_serial_number": "Kivrels",
                    },
                    "driver_kivrels_left_controller": {"enable": True, "kivrels_serial_number": "Kivrels Left"},
                    "driver_kivrels_right_controller": {"enable": True, "kivrels_serial_number": "Kivrels Right"},
                },
                indent=2,
                ensure_ascii=False,
            )
            + "\n"
        ).encode()
    )
    manifest = (install.uevr / "Game" / "actions.json").read_text()
    assert json.loads(manifest)["default_bindings"][0]["controller_type"] == "kivrels" and manifest.startswith('{\n  "')


@pytest.mark.parametrize(
    ("entries", "bindings", "state", "message"),
    [
        (
            [{"controller_type": "mycontroller", "binding_url": "g.json"}],
            {"g.json": {"bindings": {}}},
            idle,
            "UEVR Game/g.json 控制器类型冲突",
        ),
        (
            [{"controller_type": "mycontroller", "binding_url": "g.json"}, {"binding_url": "g.json"}],
            {"g.json": {"controller_type": "mycontroller", "bindings": {}}},
            idle,
            "UEVR Game 的 g.json 同时被不同控制器引用",
        ),
        (
            [{"controller_type": "mycontroller", "binding_url": "sub/g.json"}],
            {},
            idle,
            "UEVR Game binding_url 无效: 'sub/g.json'",
        ),
        (
            [{"controller_type": "simplecontroller", "binding_url": "ACTIONS.json"}],
            {},
            idle,
            "UEVR Game binding_url 无效: ",
        ),
        (
            [{"controller_type": "mycontroller", "binding_url": "g.json"}],
            {"g.json": {"controller_type": "mycontroller", "bindings": {}}},
            lambda name: (True, "不知道"),
            "无法确认 UEVR 游戏 Game 是否退出: 不知道",
        ),
        (
            [{"controller_type": "mycontroller", "binding_url": "g.json"}],
            {"g.json": {"controller_type": "mycontroller", "bindings": {}}},
            lambda name: (True, ""),
            "UEVR 游戏 Game.exe 正在运行，请完全退出后重试",
        ),
    ],
)
def test_a_uevr_profile_that_cannot_be_converted_stops_the_plan(install, entries, bindings, state, message):
    install.profile("Game", entries, bindings)
    before = sorted((path, path.read_bytes()) for path in install.uevr.rglob("*") if path.is_file())
    with refused(message):
        install.scan(process_state=state)
    with refused(message):
        install.convert(process_state=state)
    assert sorted((path, path.read_bytes()) for path in install.uevr.rglob("*") if path.is_file()) == before


@pytest.mark.parametrize(
    ("lay", "message"),
    [
        (
            lambda i: lay_driver(
                i.drivers / "simplecontroller",
                "mycontroller_profile.json",
                "mycontroller",
                [("steam.app.1", {"controller_type": "other"})],
            ),
            "绑定控制器类型无法转换: ",
        ),
        (
            lambda i: (
                lay_driver(i.drivers / "kivrels"),
                lay_driver(i.drivers / "kivrels", "mycontroller_profile.json"),
            ),
            "已安装 kivrels 输入 profile 缺失或冲突，转换已在写入前中止",
        ),
        (
            lambda i: write(
                lay_driver(i.drivers / "simplecontroller", "mycontroller_profile.json", "mycontroller")
                / "resources"
                / "input"
                / "mycontroller_profile.json",
                {"controller_type": "mycontroller", "default_bindings": [{"app_key": "a", "binding_url": "../x.json"}]},
            ),
            "已安装旧驱动 默认绑定路径无效",
        ),
        (lambda i: write(i.settings, {"steamvr": None}), "SteamVR 设置中的 steamvr 段不是对象"),
        (lambda i: write(i.settings, b"\xef\xbb\xbf{}"), "SteamVR 设置无效: "),
    ],
)
def test_what_cannot_be_converted_is_refused_before_anything_is_written(install, lay, message):
    lay(install)
    with refused(message):
        install.scan()


NAN = {"options": {"gain": float("nan")}}
UEVR_ENTRY = {"controller_type": "mycontroller", "binding_url": "g.json"}


def lay_legacy_driver(install, bindings=()):
    return lay_driver(install.drivers / "simplecontroller", "mycontroller_profile.json", "mycontroller", bindings)


# Each lays legacy state with a number that JSON cannot hold in one file that the conversion would write back, and
# names that file.
@pytest.mark.parametrize(
    "lay",
    [
        pytest.param(
            lambda i: (
                lay_legacy_driver(i, [("steam.app.1", legacy_binding("steam.app.1") | NAN)])
                / "resources"
                / "input"
                / "b0.json"
            ),
            id="legacy binding",
        ),
        pytest.param(
            lambda i: (
                (
                    lay_legacy_driver(i),
                    lay_driver(i.drivers / "kivrels", bindings=[("steam.app.1", game_binding("steam.app.1") | NAN)]),
                )[1]
                / "resources"
                / "input"
                / "b0.json"
            ),
            id="installed binding",
        ),
        pytest.param(
            lambda i: (lay_legacy_driver(i), i.account(7, legacy_binding("steam.app.1") | NAN))[1], id="account binding"
        ),
        pytest.param(
            lambda i: (
                i.profile("Game", [UEVR_ENTRY], {"g.json": {"controller_type": "mycontroller", "bindings": {}}}),
                write(i.uevr / "Game" / "actions.json", {"default_bindings": [UEVR_ENTRY]} | NAN),
            )[1],
            id="uevr actions.json",
        ),
        pytest.param(
            lambda i: (
                i.profile("Game", [UEVR_ENTRY], {"g.json": {"controller_type": "mycontroller", "bindings": {}} | NAN}),
                i.uevr / "Game" / "g.json",
            )[1],
            id="uevr binding",
        ),
        pytest.param(
            lambda i: (
                lay_legacy_driver(i),
                i.account(7, legacy_binding("steam.app.1")),
                write(i.settings, b'{"steamvr": {"gain": NaN}}'),
            )[2],
            id="settings",
        ),
    ],
)
def test_a_file_that_cannot_be_written_back_is_named_before_the_first_change(install, tmp_path, lay):
    path = lay(install)
    before = {path: path.read_bytes() if path.is_file() else None for path in tmp_path.rglob("*")}
    with refused(f"转换 staging {path}无效: {path}: Out of range float values are not JSON compliant: nan"):
        install.convert()
    assert {path: path.read_bytes() if path.is_file() else None for path in tmp_path.rglob("*")} == before


@pytest.mark.parametrize("name", ["actions.json", "g.json"])
def test_a_uevr_file_over_its_limit_stops_the_plan(install, name):
    binding = {"controller_type": "mycontroller", "bindings": {}}
    install.profile("Game", [UEVR_ENTRY], {"g.json": binding})
    path = install.uevr / "Game" / name
    path.write_bytes(path.read_bytes().ljust((1 << 20) + 1))
    label = "UEVR actions.json Game" if name == "actions.json" else "UEVR binding Game/g.json"
    with refused(f"{label}无效: {path}: [Errno 27] File too large: '{path}'"):
        install.scan()


@pytest.mark.parametrize("stored", ["account binding", "settings"])
def test_a_stored_file_beyond_any_real_one_stops_the_plan_unread(install, stored):
    lay_driver(install.drivers / "simplecontroller", "mycontroller_profile.json", "mycontroller")
    if stored == "settings":
        path, label = write(install.settings, {}), "SteamVR 设置"
    else:
        path = install.account(7, legacy_binding("steam.app.4"))
        label = f"Steam 账号绑定 {path}"
    os.truncate(path, (64 << 20) + 1)
    with refused(f"{label}无效: {path}: [Errno 27] File too large: '{path}'"):
        install.scan()


def test_an_invalid_folder_is_named_as_the_caller_gave_it(install, tmp_path):
    with refused(f"SteamVR 目录无效: {tmp_path}/nowhere"):
        scan_legacy_migrator(f"{tmp_path}/nowhere")


@pytest.mark.skipif(sys.platform == "win32", reason="the stand-in tool is a script")
def test_missing_rights_reported_by_vrpathreg_reach_the_host_as_a_permission_error(install):
    tool = install.steamvr / "bin" / "win64" / "vrpathreg.exe"
    tool.write_text(f"#!{sys.executable}\nimport sys\nsys.stderr.write('Access is denied.')\nsys.exit(5)\n")
    tool.chmod(tool.stat().st_mode | stat.S_IXUSR)
    lay_driver(install.drivers / "simplecontroller", "mycontroller_profile.json", "mycontroller")
    with pytest.raises(PermissionError, match="^Access is denied.$"):
        scan_legacy_migrator(install.steamvr, source_driver=install.source, uevr_root=install.uevr, process_state=idle)
    assert (install.drivers / "simplecontroller").is_dir()


@pytest.mark.parametrize(
    ("key", "selects"),
    [
        ("mycontroller_a_CurrentURL", True),
        ("SIMPLECONTROLLER_a_b_previousurl_2", True),
        ("mycontroller_CurrentURL", False),
        ("mycontroller_a_CurrentURLs", False),
        ("mycontroller_a_CurrentURL_", False),
    ],
)
def test_the_selection_key_pattern_is_published_as_the_settings_are_read(key, selects):
    assert bool(LEGACY_SELECTION_KEY_RE.match(key)) == selects


def test_legacy_controller_types_are_told_apart_by_letter_case_not_spaces():
    assert is_legacy_controller_type(" mycontroller ") and not is_legacy_controller_type("MyController")
    with pytest.raises(TypeError):
        is_legacy_controller_type(1)


@pytest.mark.parametrize(
    ("blocks", "accounts", "winner"),
    [
        (
            [(BASE + 3, {"MostRecent": "1", "Timestamp": "5"}), (BASE + 4, {"AutoLogin": "1", "Timestamp": "9"})],
            [3, 4],
            4,
        ),
        (
            [(BASE + 3, {"mostrecent": "1", "Timestamp": "7"}), (BASE + 4, {"MOSTRECENT": "1", "Timestamp": "7"})],
            [4, 3],
            3,
        ),
        ([(f"0{BASE + 1}", {"MostRecent": "1"})], [2, 1], 1),
        ([("12345", {"AutoLogin": "1"})], [2, 12345], 12345),
        ([(BASE + 3, {"MostRecent": "0", "Timestamp": "9999999999"})], [3, 4], 4),
        ([(BASE + 3, {"Timestamp": str(2**70)})], [3, 4], 3),
        ([(BASE + 3, {})], [3, 4], 4),
    ],
)
def test_the_most_active_and_recent_account_keeps_its_binding(install, blocks, accounts, winner):
    lay_driver(install.drivers / "simplecontroller", "mycontroller_profile.json", "mycontroller")
    text = "".join(
        f'"{key}"\n{{\n' + "".join(f'\t"{name}"\t\t"{value}"\n' for name, value in body.items()) + "}\n"
        for key, body in blocks
    )
    write(install.steam / "config" / "loginusers.vdf", f'"users"\n{{\n{text}}}\n')
    for account in accounts:
        install.account(account, game_binding("steam.app.1", outputs=(f"/actions/main/in/A{account}",)))
    install.convert()
    sources = install.migrated("steam.app.1")["bindings"]["/actions/main"]["sources"]
    assert sources[0]["inputs"]["click"]["output"] == f"/actions/main/in/A{winner}"


@pytest.fixture
def steamvr(tmp_path, monkeypatch):
    """SteamVR with the stand-in registry tool, whose paths are read from the base folder."""
    laid = lay_steamvr(tmp_path)
    monkeypatch.chdir(laid.base)
    monkeypatch.setattr(legacy_migrator, "PRESET_ROOT", tmp_path / "presets")
    (tmp_path / "presets").mkdir()
    return laid


def install_registered_legacy_driver(steamvr):
    """Registered as the tool prints a folder: from its drive letter on."""
    legacy = steamvr.install_legacy_driver(register=False)
    steamvr.register(legacy.relative_to(steamvr.base))
    return legacy


def convert_with_tool(steamvr):
    source = lay_stand_in_driver(steamvr.base / "packaged" / "kivrels_driver")
    return convert_legacy_controller(
        steamvr.root, source_driver=source, uevr_root=steamvr.base / "UnrealVRMod", process_state=idle
    )


def test_a_conversion_moves_the_registration_to_the_new_driver(steamvr):
    legacy = install_registered_legacy_driver(steamvr)
    result = convert_with_tool(steamvr)
    assert steamvr.registrations() == [str(steamvr.driver)] and result.registered_path == steamvr.driver.resolve()
    assert [call[0] for call in steamvr.calls()] == [
        "finddriver",
        "finddriver",
        "removedriver",
        "adddriver",
        "finddriver",
        "finddriver",
    ]
    assert steamvr.calls()[2] == ["removedriver", str(legacy.relative_to(steamvr.base))]
    assert not legacy.exists() and not legacy_migrator.legacy_driver_state_present(steamvr.root)


def test_missing_rights_for_the_first_change_reach_the_host_after_the_rollback(steamvr):
    legacy = install_registered_legacy_driver(steamvr)
    before = sorted((path, path.read_bytes()) for path in steamvr.steam_root.rglob("*") if path.is_file())
    steamvr.fail_call(3, stderr="Access is denied.\n")
    with pytest.raises(PermissionError, match="^Access is denied.$"):
        convert_with_tool(steamvr)
    assert sorted((path, path.read_bytes()) for path in steamvr.steam_root.rglob("*") if path.is_file()) == before
    assert steamvr.registrations() == [str(legacy.relative_to(steamvr.base))]


def test_legacy_state_is_sought_in_files_first_and_then_in_the_registry(steamvr):
    assert not legacy_migrator.legacy_driver_state_present(steamvr.root) and len(steamvr.calls()) == 2
    steamvr.register(steamvr.drivers / "simplecontroller")
    assert legacy_migrator.legacy_driver_state_present(steamvr.root)
    steamvr.install_legacy_driver(register=False)
    steamvr.fail_call(1, lasting=True)
    assert legacy_migrator.legacy_driver_state_present(str(steamvr.root))


def test_the_file_routines_write_readably_and_remove_only_inside_their_bounds(tmp_path):
    assert (
        legacy_migrator._json_bytes({"名": [], "b": {"c": "\x01"}})
        == '{\n  "名": [],\n  "b": {\n    "c": "\\u0001"\n  }\n}\n'.encode()
    )
    with pytest.raises(ValueError):
        legacy_migrator._json_bytes({"x": float("nan")})
    with pytest.raises(TypeError):
        legacy_migrator._json_bytes([1])
    target = tmp_path / "new" / "deeper" / "file.json"
    legacy_migrator._atomic_write_bytes(target, b"{}\n")
    assert target.read_bytes() == b"{}\n" and [path.name for path in target.parent.iterdir()] == ["file.json"]
    drivers = tmp_path / "drivers"
    (drivers / "kivrels" / "x").mkdir(parents=True)
    (tmp_path / "drivers-other").mkdir()
    for outside in (drivers, tmp_path / "drivers-other", drivers / ".." / "drivers-other"):
        with refused("拒绝删除转换边界外目录: " + str(outside.resolve())):
            legacy_migrator._remove_tree(outside, drivers)
    legacy_migrator._remove_tree(drivers / "missing", drivers)
    legacy_migrator._remove_tree(drivers / "kivrels", drivers)
    assert list(drivers.iterdir()) == []


def test_legacy_selection_keys_are_found_and_removed_in_place():
    settings = {
        "steamvr": {"keep": [{"MYCONTROLLER_game_CurrentURL_2": 1, "mycontroller_CurrentURL": 2}]},
        "mycontroller_a_AutosaveURL": {"simplecontroller_b_PreviousURL": 3},
        "driver_kivrels": {"simplecontroller_word": 1, "simplecontroller_a_CurrentURLs": 4},
    }
    assert legacy_migrator._settings_contain_legacy_state(settings)
    assert legacy_migrator._remove_legacy_selection_keys(settings) == 2
    assert settings == {
        "steamvr": {"keep": [{"mycontroller_CurrentURL": 2}]},
        "driver_kivrels": {"simplecontroller_word": 1, "simplecontroller_a_CurrentURLs": 4},
    }
    assert not legacy_migrator._settings_contain_legacy_state(settings)
    assert legacy_migrator._settings_contain_legacy_state({"driver_kivrels": {"mycontroller_x": 1}})
    assert legacy_migrator._remove_legacy_selection_keys("mycontroller_a_CurrentURL") == 0
    with pytest.raises(TypeError):
        legacy_migrator._settings_contain_legacy_state([])


def test_candidates_are_chosen_by_priority_and_content(tmp_path):
    def candidate(priority, data):
        return legacy_migrator._BindingCandidate("A", "legacy", data, "来源", priority)

    first, second = candidate(10, {"x": 1, "y": 2}), candidate(10, {"y": 2, "x": 1})
    assert first.digest == second.digest and not first.packaged
    chosen = legacy_migrator._select_binding_candidates([candidate(100, {"z": 1}), first, second])
    assert chosen == [first]
    with refused("同优先级来源对 A 存在冲突，转换已在写入前中止"):
        legacy_migrator._select_binding_candidates([first, candidate(10, {"z": 1})])
    with pytest.raises(TypeError):
        legacy_migrator._select_binding_candidates((first,))
    login_users = tmp_path / "loginusers.vdf"
    login_users.write_text(
        f'"users"\n{{\n"{BASE + 1}" {{ "mostrecent" "1" "Timestamp" "99999999999999999999999" }}\n'
        '"12345" { "AutoLogin" "0" }\n}\n'
    )
    assert legacy_migrator._login_user_order(login_users) == (
        frozenset({"1"}),
        {"1": 99999999999999999999999, "12345": 0},
    )
    assert legacy_migrator._login_user_order(tmp_path / "missing.vdf") == (frozenset(), {})


def test_the_vrpathreg_runner_judges_exit_codes_by_operation(steamvr):
    found = legacy_migrator._invoke_vrpathreg(steamvr.root, "finddriver", "kivrels", allow_query_codes=True)
    assert (found.args, found.returncode) == ([str(steamvr.tool), "finddriver", "kivrels"], 1)
    steamvr.fail_call(2, exit_code=1, stderr="", stdout="Driver is not registered\n")
    with refused("vrpathreg removedriver 失败: Driver is not registered"):
        legacy_migrator._invoke_vrpathreg(steamvr.root, "removedriver", steamvr.driver)
    steamvr.fail_call(3, stderr="Unable to read path registry\n")
    with pytest.raises(PermissionError, match="^Unable to read path registry$"):
        legacy_migrator._invoke_vrpathreg(steamvr.root, "listdrivers")
    assert steamvr.calls()[-1] == ["listdrivers"]
    with pytest.raises(TypeError):
        legacy_migrator._invoke_vrpathreg(steamvr.root, b"finddriver")
    assert legacy_migrator._parse_registered_path(
        'x\n"C:/a/kivrels/driver.vrdrivermanifest"\n'
    ) == legacy_migrator._parse_registered_path("C:/a/kivrels")
    with refused("vrpathreg finddriver 未返回有效驱动路径: no path"):
        legacy_migrator._parse_registered_path("  no path \n")
    steamvr.register((steamvr.drivers / "simplecontroller").relative_to(steamvr.base))
    snapshot = legacy_migrator._capture_registrations(steamvr.root)
    assert snapshot.paths_for("kivrels") == () and snapshot.paths_for("other") == snapshot.legacy != ()
    legacy_migrator._unregister_snapshot(steamvr.root, snapshot)
    assert steamvr.registrations() == []


def test_the_plan_is_what_the_scan_reports(install):
    lay_driver(
        install.drivers / "simplecontroller",
        "mycontroller_profile.json",
        "mycontroller",
        [("steam.app.1", legacy_binding("steam.app.1"))],
    )
    with pytest.raises(TypeError):
        legacy_migrator._build_conversion_plan(install.steamvr, source_driver=install.source, uevr_root=install.uevr)
    plan = legacy_migrator._build_conversion_plan(
        install.steamvr, source_driver=install.source, uevr_root=install.uevr, process_state=idle
    )
    scan = install.scan()
    assert (plan.requires_conversion, plan.preserved_default_binding_count) == (True, 1)
    assert (plan.driver_identities, plan.root, plan.settings_path) == (
        scan.driver_identities,
        scan.steamvr_root,
        install.settings,
    )
    assert [candidate.app_key for candidate in plan.binding_candidates] == ["steam.app.1", "steam.app.9"]


def test_a_rollback_puts_back_what_it_can_and_names_the_rest(steamvr):
    drivers = steamvr.drivers
    new_file, old_file = steamvr.base / "new.json", steamvr.base / "old.json"
    new_file.write_bytes(b"new")
    old_file.write_bytes(b"changed")
    (drivers / "kivrels").mkdir()
    (drivers / "scratch" / "kivrels.original").mkdir(parents=True)
    legacy = (drivers / "simplecontroller").relative_to(steamvr.base)
    snapshot = legacy_migrator._RegistrationSnapshot((), (legacy,))

    def roll_back(original_files):
        return legacy_migrator._rollback(
            steamvr.root,
            snapshot,
            original_files,
            drivers / "kivrels",
            drivers / "simplecontroller",
            drivers / "scratch" / "kivrels.original",
            drivers / "scratch" / "legacy.original",
            canonical_moved=True,
            legacy_moved=True,
            new_installed=True,
            register_driver=True,
        )

    with pytest.raises(TypeError):
        roll_back([(new_file, None)])
    steamvr.fail_call(1, stderr="broken\n")
    failures = roll_back({new_file: None, old_file: b"old", steamvr.base / "never.json": None})
    assert failures == ["清理 kivrels 注册失败: vrpathreg removedriverswithname 失败: broken"]
    assert [call[0] for call in steamvr.calls()] == ["removedriverswithname"] * 2 + ["adddriver"]
    assert not new_file.exists() and old_file.read_bytes() == b"old"
    assert (drivers / "kivrels").is_dir() and not (drivers / "scratch" / "kivrels.original").exists()
    assert steamvr.registrations() == [str(legacy)]
    steamvr.heal()
    calls = len(steamvr.calls())
    assert (
        legacy_migrator._rollback(
            steamvr.root,
            snapshot,
            {},
            drivers / "kivrels",
            drivers / "simplecontroller",
            drivers / "a",
            drivers / "b",
            canonical_moved=False,
            legacy_moved=False,
            new_installed=False,
            register_driver=False,
        )
        == []
    )
    assert len(steamvr.calls()) == calls and (drivers / "kivrels").is_dir()


def test_the_names_taken_from_the_modules_below_are_theirs():
    from app import preset_installer, preset_rules, uevr_profiles

    taken = {
        preset_installer: [
            "DRIVER_NAME",
            "DRIVER_PROFILE_FILENAME",
            "DRIVER_SOURCE",
            "PRESET_ROOT",
            "ControllerDeploymentError",
            "_read_json_object",
            "_validate_driver_source",
            "running_steamvr_processes",
            "steam_config_path",
            "validate_steamvr_root",
        ],
        preset_rules: ["CONTROLLER_TYPE", "canonical_json_bytes", "validate_binding_mapping"],
        uevr_profiles: ["default_uevr_root", "uevr_game_process_state"],
    }
    for module, names in taken.items():
        for name in names:
            assert getattr(legacy_migrator, name) is getattr(module, name), name
