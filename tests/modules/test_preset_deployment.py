import json
import re
from dataclasses import replace

import pytest
from app.preset_installer import (
    ControllerDeploymentError,
    ControllerPreset,
    _ensure_binding_driver_ready,
    _profile_has_binding,
    _validate_driver_source,
    deploy_preset,
)
from app.uevr_profiles import UevrPresetFile, UevrPresetPayload

from helpers import deep_folder
from steamvr_fake import lay_packaged_driver, lay_steamvr
from uevr_samples import controller_binding, default_binding, game_binding, manifest, write, write_profile

NOT_INSTALLED = "Kivrels 驱动未安装。请完全退出 SteamVR 后运行“驱动自检”，再部署游戏绑定。"
NOT_CANONICAL = "检测到非规范或重复的 kivrels 注册。请完全退出 SteamVR 后运行“旧驱动转换”或“驱动自检”，再部署游戏绑定。"
MISSING_OR_REPEATED = "Kivrels 注册缺失或重复。请完全退出 SteamVR 后运行“驱动自检”，再部署游戏绑定。"
LEGACY = "检测到旧控制器协议状态。请完全退出 SteamVR 和相关 UEVR 游戏后运行“旧驱动转换”，再部署游戏绑定。"
INCOMPLETE = "已安装的 Kivrels 驱动不完整。旧协议请先运行“旧驱动转换”，纯 Kivrels 状态请运行“驱动自检”："


@pytest.fixture
def steamvr(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    steamvr = lay_steamvr(tmp_path)
    others = {"old.json": game_binding("game"), "other.json": game_binding("other")}
    steamvr.install_driver(lay_packaged_driver(tmp_path / "packaged", bindings=others))
    return steamvr


@pytest.fixture
def preset(tmp_path):
    binding = write(tmp_path / "library" / "p" / "binding_config.json", game_binding("game", name="新"))
    return ControllerPreset("p", "游戏", "game", "steamvr_input", binding)


def uevr_preset(preset, folder):
    write_profile(folder)
    files = tuple(UevrPresetFile(name, folder / name) for name in ["actions.json", "config.txt", "kivrels.json"])
    return replace(preset, preset_type="uevr", uevr_payload=UevrPresetPayload("Game", files))


def profile_path(steamvr):
    return steamvr.driver / "resources" / "input" / "kivrels_profile.json"


def entries(steamvr):
    return json.loads(profile_path(steamvr).read_text(encoding="utf-8"))["default_bindings"]


def tree(folder):
    return {path: path.read_bytes() if path.is_file() else None for path in sorted(folder.rglob("*"))}


def test_deploys_once_and_then_finds_it_in_place(steamvr, preset):
    before = json.loads(profile_path(steamvr).read_text(encoding="utf-8"))
    result = deploy_preset(str(steamvr.root / "bin" / ".."), preset)
    assert (result.preset_id, result.display_name, result.steamvr_root) == ("p", "游戏", steamvr.root)
    assert (result.already_deployed, result.uevr_status, result.uevr_detail) == (False, "not_applicable", "")
    [backup] = result.backup_paths
    assert re.fullmatch(r"kivrels_profile\.json\.bak\.\d{8}-\d{6}-\d{6}", backup.name)
    assert json.loads(backup.read_bytes()) == before
    deployed = steamvr.driver / "resources" / "input" / "kivrel_p_binding.json"
    assert deployed.read_bytes() == preset.binding_path.read_bytes()
    text = profile_path(steamvr).read_text(encoding="utf-8")
    profile = json.loads(text)
    assert text == json.dumps(profile, ensure_ascii=False, indent=3) + "\n"
    assert list(profile) == ["jsonid", "controller_type", "default_bindings"]
    assert profile["default_bindings"] == [
        {"app_key": "other", "binding_url": "other.json"},
        {"app_key": "game", "binding_url": "kivrel_p_binding.json"},
    ]
    after = tree(steamvr.base)
    again = deploy_preset(steamvr.root, preset)
    assert (again.already_deployed, again.backup_paths) == (True, ())
    assert tree(steamvr.base) == after | {steamvr.control / "calls.log": (steamvr.control / "calls.log").read_bytes()}


def test_a_changed_binding_replaces_every_entry_of_its_game(steamvr, preset):
    stray = {"app_key": "GAME", "binding_url": "x.json"}
    profile = {
        "controller_type": "kivrels",
        "default_bindings": [
            {"app_key": "game", "binding_url": "a.json"},
            stray,
            "text",
            {"app_key": "game", "binding_url": "b.json"},
        ],
    }
    write(profile_path(steamvr), profile)
    deployed = write(steamvr.driver / "resources" / "input" / "kivrel_p_binding.json", b"old copy")
    result = deploy_preset(steamvr.root, preset)
    assert [path.name.split(".bak.")[0] for path in result.backup_paths] == [
        "kivrels_profile.json",
        "kivrel_p_binding.json",
    ]
    assert result.backup_paths[1].read_bytes() == b"old copy"
    assert deployed.read_bytes() == preset.binding_path.read_bytes()
    assert entries(steamvr) == [stray, "text", {"app_key": "game", "binding_url": "kivrel_p_binding.json"}]


@pytest.mark.parametrize(
    ("change", "message"),
    [
        (lambda steamvr: steamvr.install_legacy_driver(register=False), LEGACY),
        (lambda steamvr: write(steamvr.driver / "resources" / "input" / "mycontroller_profile.json", {}), LEGACY),
        (lambda steamvr: steamvr.install_legacy_driver().rename(steamvr.base / "moved"), LEGACY),
        (lambda steamvr: steamvr.registrations_file.unlink(), MISSING_OR_REPEATED),
        (
            lambda steamvr: steamvr.register(steamvr.base / "copy" / "kivrels"),
            "kivrels 存在重复注册但无法唯一枚举，转换已在写入前中止",
        ),
        (lambda steamvr: steamvr.fail_call(3, exit_code=2), MISSING_OR_REPEATED),
        (lambda steamvr: steamvr.driver.rename(steamvr.base / "gone"), NOT_CANONICAL),
        (
            lambda steamvr: (steamvr.registrations_file.unlink(), steamvr.driver.rename(steamvr.base / "gone")),
            NOT_INSTALLED,
        ),
        (lambda steamvr: steamvr.fail_call(3, exit_code=1), MISSING_OR_REPEATED),
        (
            lambda steamvr: (steamvr.driver.rename(steamvr.base / "gone"), steamvr.fail_call(3, exit_code=3)),
            "vrpathreg finddriver kivrels 失败: vrpathreg failed",
        ),
    ],
)
def test_the_readiness_check_names_the_repair(steamvr, preset, change, message):
    change(steamvr)
    before = tree(steamvr.root)
    with pytest.raises(ControllerDeploymentError) as raised:
        deploy_preset(steamvr.root, preset)
    assert str(raised.value) == message
    assert len(steamvr.calls()) <= 3
    assert tree(steamvr.root) == before


def test_a_legacy_profile_type_is_refused_without_asking_vrpathreg(steamvr):
    write(profile_path(steamvr), {"controller_type": "simplecontroller", "default_bindings": []})
    with pytest.raises(ControllerDeploymentError, match=f"^{LEGACY}$"):
        _ensure_binding_driver_ready(steamvr.root)
    assert steamvr.calls() == []
    write(profile_path(steamvr), {"controller_type": " simplecontroller", "default_bindings": []})
    with pytest.raises(ControllerDeploymentError, match="^已安装的 .*：已安装 Kivrels controller_type 不是 kivrels$"):
        _ensure_binding_driver_ready(steamvr.root)
    assert [call[1] for call in steamvr.calls()] == ["kivrels", "simplecontroller", "kivrels"]


def test_the_registration_must_name_the_canonical_folder(steamvr):
    copy = lay_packaged_driver(steamvr.base / "C:" / "elsewhere" / "kivrels")
    steamvr.registrations_file.unlink()
    steamvr.register(copy)
    with pytest.raises(ControllerDeploymentError) as raised:
        _ensure_binding_driver_ready(steamvr.root)
    assert str(raised.value) == (
        f"Kivrels 注册路径不是规范目录（当前：{copy.relative_to(steamvr.base)}）。请完全退出 SteamVR 后运行“驱动自检”。"
    )
    steamvr.registrations_file.unlink()
    steamvr.register(steamvr.drivers / ".." / "drivers" / "kivrels")
    assert _ensure_binding_driver_ready(steamvr.root) == steamvr.driver


@pytest.mark.parametrize(
    ("change", "inner"),
    [
        (
            lambda driver: [
                (driver / name).unlink()
                for name in [
                    "driver.vrdrivermanifest",
                    "bin/win64/driver_kivrels.dll",
                    "resources/input/kivrels_profile.json",
                ]
            ],
            "kivrels 驱动文件不完整: {0}/driver.vrdrivermanifest, {0}/bin/win64/driver_kivrels.dll, "
            "{0}/resources/input/kivrels_profile.json",
        ),
        (
            lambda driver: write(driver / "driver.vrdrivermanifest", {"name": "Kivrels"}),
            "驱动 manifest 名称不是 kivrels",
        ),
        (
            lambda driver: write(driver / "driver.vrdrivermanifest", "[]"),
            "驱动 manifest必须是 JSON 对象: {0}/driver.vrdrivermanifest",
        ),
        (
            lambda driver: write(driver / "resources/input/kivrels_profile.json", {"controller_type": "kivrels"}),
            "已安装 Kivrels default_bindings 不是数组",
        ),
    ],
)
def test_a_driver_with_faulty_files_is_incomplete(steamvr, change, inner):
    change(steamvr.driver)
    with pytest.raises(ControllerDeploymentError) as raised:
        _ensure_binding_driver_ready(steamvr.root)
    assert str(raised.value) == INCOMPLETE + inner.format(steamvr.driver)
    assert isinstance(raised.value.__cause__, ControllerDeploymentError)


def test_missing_rights_to_ask_vrpathreg_reach_the_caller(steamvr, preset):
    steamvr.fail_call(1, stderr="Access is denied.")
    with pytest.raises(PermissionError, match="^Access is denied.$"):
        deploy_preset(steamvr.root, preset)


MIB = 1 << 20
CUT = "vrpathreg 的输出超过 1 MiB 上限，无法完整读取"
FOUND_HEAD = 'Driver "kivrels" : "'
LONG_FOLDER = "C:/" + "/".join(["d" * 200] * 5)


def past_the_bound(kept_tail, rest):
    """An answer whose first mebibyte ends with `kept_tail`, on a line of its own, and `rest` follows."""
    return "x" * (MIB - 1 - len(kept_tail)) + "\n" + kept_tail + rest


# Call 1 is the legacy check's query for the driver, call 3 the readiness check's own.
@pytest.mark.parametrize(
    ("call", "fault", "message"),
    [
        (3, {"stdout": past_the_bound(FOUND_HEAD + "C:/Steam/steamapps/common/Ste", 'amVR/drivers/kivrels"\n')}, CUT),
        (1, {"stdout": past_the_bound("", f'{FOUND_HEAD}C:/Steam/steamapps/common/SteamVR/drivers/kivrels"\n')}, CUT),
        (3, {"exit_code": 3, "stderr": "e" * (MIB + 1)}, CUT),
        (1, {"stdout": "y" * 100_000}, "vrpathreg finddriver 未返回有效驱动路径: " + "y" * 300 + "…"),
        (3, {"exit_code": 3, "stderr": "拒" * 100_000}, "vrpathreg finddriver kivrels 失败: " + "拒" * 300 + "…"),
        (
            3,
            {"stdout": f'{FOUND_HEAD}{LONG_FOLDER}"\n'},
            f"Kivrels 注册路径不是规范目录（当前：{LONG_FOLDER[:300]}…）。请完全退出 SteamVR 后运行“驱动自检”。",
        ),
    ],
)
def test_an_answer_past_the_bound_is_refused_and_a_long_one_quoted_in_part(steamvr, preset, call, fault, message):
    steamvr.fail_call(call, **({"exit_code": 0, "stderr": ""} | fault))
    before = tree(steamvr.root)
    with pytest.raises(ControllerDeploymentError) as raised:
        deploy_preset(steamvr.root, preset)
    assert str(raised.value) == message
    assert tree(steamvr.root) == before


@pytest.mark.parametrize(
    ("process_state", "status", "detail"),
    [
        (lambda name: (True, ""), "deferred_game_running", "Game.exe 正在运行"),
        (
            lambda name: (False, "无法检测 Game.exe 是否运行: x"),
            "deferred_game_running",
            "无法检测 Game.exe 是否运行: x",
        ),
        (lambda name: (False, ""), "deployed", ""),
    ],
)
def test_uevr_files_wait_while_the_game_may_run(steamvr, preset, tmp_path, process_state, status, detail):
    preset = uevr_preset(preset, tmp_path / "source")
    result = deploy_preset(steamvr.root, preset, uevr_root=tmp_path / "uevr", process_state=process_state)
    assert (result.already_deployed, result.uevr_status, result.uevr_detail) == (False, status, detail)
    assert (tmp_path / "uevr" / "Game").exists() == (status == "deployed")
    assert entries(steamvr)[-1] == {"app_key": "game", "binding_url": "kivrel_p_binding.json"}
    again = deploy_preset(steamvr.root, preset, uevr_root=tmp_path / "uevr", process_state=process_state)
    assert again.already_deployed == (status == "deployed")


def binding_name_of(size, unit):
    """A binding's name of `size` bytes: "x" as needed, `unit` repeated, ".json"."""
    width = len(unit.encode())
    return "x" * ((size - 5) % width) + unit * ((size - 5) // width) + ".json"


# The name rule lets a UEVR file's name take all 255 bytes; its backup's name is cut, at a whole character, to fit.
@pytest.mark.parametrize("unit", ["b", "é", "绑"])
@pytest.mark.parametrize("size", [229, 240, 255])
def test_a_file_named_as_long_as_the_rule_allows_is_replaced_with_a_backup(steamvr, preset, tmp_path, size, unit):
    name = binding_name_of(size, unit)
    source = write_profile(
        tmp_path / "source",
        {"actions.json": manifest(default_bindings=[default_binding("kivrels", name)]), "kivrels.json": None},
    )
    write(source / name, controller_binding("kivrels"))
    files = tuple(UevrPresetFile(file, source / file) for file in ["actions.json", "config.txt", name])
    preset = replace(preset, preset_type="uevr", uevr_payload=UevrPresetPayload("Game", files))
    options = {"uevr_root": tmp_path / "uevr", "process_state": lambda name: (False, "")}
    deploy_preset(steamvr.root, preset, **options)
    write(source / name, controller_binding("kivrels") | {"bindings": {"/actions/main": {}}})
    result = deploy_preset(steamvr.root, preset, **options)
    [backup] = [path for path in result.backup_paths if path.name.startswith(name[:50])]
    stem, stamp = backup.name.split(".bak.")
    assert len(backup.name.encode()) <= 255
    assert name.startswith(stem) and len(stem.encode()) > 225
    assert re.fullmatch(r"\d{8}-\d{6}-\d{6}", stamp)
    assert json.loads(backup.read_bytes()) == controller_binding("kivrels")
    assert (tmp_path / "uevr" / "Game" / name).read_bytes() == (source / name).read_bytes()


# The installed driver's paths fit, but not those of the files that the deployment writes beside them.
def test_a_path_too_long_for_the_file_system_is_refused_by_name(preset, tmp_path, monkeypatch):
    base = deep_folder(tmp_path, 110)
    steamvr = lay_steamvr(base)
    monkeypatch.chdir(base)
    steamvr.install_driver(lay_packaged_driver(tmp_path / "packaged", bindings={"other.json": game_binding("other")}))
    before = tree(steamvr.steam_root)
    with pytest.raises(
        ControllerDeploymentError, match="^文件路径过长，文件系统无法保存: " + re.escape(str(steamvr.root))
    ):
        deploy_preset(steamvr.root, preset)
    assert tree(steamvr.steam_root) == before


def test_uevr_files_in_place_leave_only_the_binding_to_write(steamvr, preset, tmp_path):
    preset = uevr_preset(preset, tmp_path / "appdata" / "UnrealVRMod" / "Game")
    result = deploy_preset(steamvr.root, preset, process_state=lambda name: (False, ""))
    assert (result.already_deployed, result.uevr_status, len(result.backup_paths)) == (False, "already_deployed", 1)


@pytest.mark.parametrize(
    ("change", "message"),
    [
        (lambda preset: replace(preset, preset_type="uevr"), "UEVR 预设缺少待部署文件"),
        (lambda preset: replace(preset, preset_type="other"), "未知预设类型: 'other'"),
        (lambda preset: replace(preset, uevr_payload=UevrPresetPayload("Game", ())), "SteamVR 预设不得携带 UEVR 文件"),
        (lambda preset: replace(preset, app_key="else"), "手柄映射 app_key 不匹配: {binding}"),
        (
            lambda preset: replace(preset, preset_type="uevr", uevr_payload=UevrPresetPayload("..", ())),
            "UEVR 预设无效: UEVR 进程目录名无效: '..'",
        ),
    ],
)
def test_a_preset_that_cannot_be_deployed_is_refused_before_anything_runs(steamvr, preset, change, message):
    with pytest.raises(ControllerDeploymentError) as raised:
        deploy_preset(steamvr.root, change(preset))
    assert str(raised.value) == message.format(binding=preset.binding_path)
    assert steamvr.calls() == []


def test_no_uevr_folder_without_appdata(steamvr, preset, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", " ")
    with pytest.raises(ControllerDeploymentError, match="^UEVR 预设无效: 无法定位当前用户的 APPDATA$"):
        deploy_preset(steamvr.root, uevr_preset(preset, tmp_path / "source"))
    with pytest.raises(ControllerDeploymentError, match="^SteamVR 目录无效: nowhere$"):
        deploy_preset("nowhere", preset)


def test_profile_has_binding_matches_exactly(steamvr, preset):
    profile = profile_path(steamvr)
    for content, expected in [
        ({"default_bindings": [{"app_key": "game", "binding_url": "kivrel_p_binding.json"}]}, True),
        ({"default_bindings": [{"app_key": "game", "binding_url": "Kivrel_p_binding.json"}]}, False),
        ({"default_bindings": [" ", {"app_key": "game ", "binding_url": "kivrel_p_binding.json"}]}, False),
        ({"controller_type": "kivrels"}, False),
        ("not json", False),
        (b"\xef\xbb\xbf{}", False),
    ]:
        write(profile, content)
        assert _profile_has_binding(profile, preset, "kivrel_p_binding.json") is expected, content
    profile.unlink()
    with pytest.raises(FileNotFoundError):
        _profile_has_binding(profile, preset, "kivrel_p_binding.json")
    with pytest.raises(TypeError):
        _validate_driver_source(steamvr.driver, 1)
