import copy
import dataclasses
import json
import os
import re
from pathlib import Path
from unittest.mock import Mock

import pytest
from app.preset_installer import (
    ControllerDeploymentError,
    ControllerPreset,
    ControllerPresetImportCandidate,
    ControllerPresetScanResult,
    load_controller_presets,
    preset_by_id,
    rename_controller_preset,
)
from app.preset_rules import build_preset_info
from probe import staged_scan

from app import preset_installer as installer
from app.app_config import APP_ROOT
from uevr_samples import game_binding, write, write_profile

GBK = '{"name": "游戏"}'.encode("gbk")
PROFILE_FILES = ["uevr/Game/kivrels.json", "uevr/Game/config.txt", "uevr/Game/actions.json"]


@pytest.fixture
def root(tmp_path):
    return tmp_path / "预设"


def refused(start):
    return pytest.raises(ControllerDeploymentError, match="^" + re.escape(start))


def add_folder(root, name, /, **members):
    return write(root / name / "binding_config.json", game_binding(f"key.{name.strip()}") | members).parent


def entry(name="a", **members):
    return {
        "id": name,
        "display_name": "清单名",
        "app_key": f"key.{name}",
        "category": "steamvr_input",
        "binding_file": f"{name}/binding_config.json",
    } | members


def uevr_entry(files=PROFILE_FILES, **members):
    return entry(preset_type="uevr", uevr={"profile_name": "Game", "files": files}) | members


def listing(*entries, version=2):
    return {"version": version, "presets": list(entries)}


def load(root, *entries, version=2):
    write(root / "manifest.json", listing(*entries, version=version))
    return load_controller_presets(root)


def info(name):
    return build_preset_info(
        preset_id=name,
        app_key=f"key.{name}",
        display_name="商店名",
        binding_display_name="绑定名",
        name_source="steam_store",
        name_confirmed=False,
    ).data


def test_constants_follow_the_host():
    assert APP_ROOT / "kivrels_controller_presets" == installer.PRESET_ROOT
    assert APP_ROOT / "kivrels_driver" == installer.DRIVER_SOURCE
    assert tuple(installer.PACKAGED_PRESET_DISPLAY_NAMES) == installer.PACKAGED_PRESET_ORDER


def test_the_names_taken_in_are_those_of_their_modules():
    from app import app_config, preset_rules, uevr_profiles

    assert installer.APP_ROOT is app_config.APP_ROOT
    for module, names in [
        (preset_rules, ["validate_preset_id", "build_preset_info", "ControllerPresetSchemaError", "CONTROLLER_TYPE"]),
        (uevr_profiles, ["load_uevr_profile", "UevrPresetPayload", "UEVR_PRESET_TYPE", "uevr_game_process_state"]),
    ]:
        assert all(getattr(installer, name) == getattr(module, name) for name in names)
    assert uevr_profiles.ValidatedBinding is preset_rules.ValidatedBinding
    assert installer.ControllerPresetScanCancelled.__mro__[1:3] == (ControllerDeploymentError, RuntimeError)


def test_records_have_defaults_and_derived_values():
    preset = ControllerPreset("alyx", "名", "key", "legacy", Path("b"))
    assert dataclasses.astuple(preset)[5:] == ("", "steamvr", None, "", "legacy_manifest", True)
    assert (preset.deployed_filename, preset.is_available) == ("kivrel_alyx_binding.json", True)
    candidate = ControllerPresetImportCandidate("名", "key", "legacy", Path("b"))
    assert (candidate.name_source, candidate.name_confirmed, candidate.is_conflict) == (
        "binding_fallback",
        False,
        False,
    )
    changed = dataclasses.replace(candidate, existing_preset_id="", availability_error=" ")
    assert (changed.is_conflict, changed.is_available) == (True, False)
    assert dataclasses.astuple(installer.DeploymentResult("a", "名", Path(), False))[4:] == ((), "not_applicable", "")


def test_a_scan_result_stands_for_its_candidates():
    failing, later = Mock(**{"cleanup.side_effect": PermissionError}), Mock()
    scan = ControllerPresetScanResult(("a", "b"), (), (failing, later))
    assert (list(scan), len(scan), scan[-1]) == (["a", "b"], 2, "b")
    assert scan == ControllerPresetScanResult(("a", "b")) and "Mock" not in repr(scan)
    with pytest.raises(IndexError):
        scan[2]
    with pytest.raises(PermissionError):
        scan.cleanup()
    assert not later.cleanup.called


def test_staging_folders_go_at_cleanup_or_with_their_last_holder(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    cleaned, shared = staged_scan(), copy.copy(staged_scan())
    cleaned.cleanup()
    cleaned.cleanup()
    assert len(os.listdir(tmp_path)) == 1
    del shared
    assert os.listdir(tmp_path) == []


def test_presets_load_in_order_with_their_names_and_payloads(root):
    write_profile(add_folder(root, "a") / "uevr/Game")
    write(add_folder(root, "b") / "preset_info.json", info("b"))
    binding = root / "b/binding_config.json"
    named, uevr = load(root, entry("b", id=" b ", binding_file=str(binding)), uevr_entry(), version=2.0)
    assert named == ControllerPreset(
        "b", "商店名", "key.b", "steamvr_input", binding, "", "steamvr", None, "绑定名", "steam_store", False
    )
    assert (uevr.availability_error, uevr.display_name, uevr.binding_display_name) == ("", "清单名", "游戏")
    assert [file.path for file in uevr.uevr_payload.files] == [root / "a" / name for name in PROFILE_FILES]
    assert preset_by_id("b", root) == named
    with refused("未找到手柄映射预设:  b"):
        preset_by_id(" b", root)
    assert [(p.preset_type, p.uevr_payload) for p in load(root, uevr_entry(), version=1)] == [("steamvr", None)]


def test_the_flat_uevr_layout_still_loads(root):
    write_profile(add_folder(root, "a") / "uevr")
    assert load(root, uevr_entry(["uevr\\config.txt", "./uevr//actions.json", "uevr/kivrels.json"]))[0].is_available


@pytest.mark.parametrize(
    ("manifest", "message"),
    [
        ("\ufeff{}", "无法读取手柄映射清单: "),
        (GBK, "无法读取手柄映射清单: "),
        ([], "手柄映射清单版本无效"),
        (listing(version="2"), "手柄映射清单版本无效"),
        ({"version": 2}, "手柄映射清单中没有预设"),
        (listing(entry(), 5), "手柄映射清单条目必须是对象"),
        (listing(entry(id="../a")), "手柄映射 ID 无效: '../a'"),
        (listing(entry(display_name=" ")), "手柄映射清单条目不完整: a"),
        (listing(entry(category="other")), "手柄映射清单条目不完整: a"),
        (listing(entry(preset_type="")), "手柄映射清单条目不完整: a"),
        (listing(entry(), entry("b", app_key="key.a")), "手柄映射清单存在重复条目: b"),
        (listing(entry(), entry(app_key="other")), "手柄映射清单存在重复条目: a"),
        *[
            (listing(entry(binding_file=name)), "手柄映射文件超出预设目录: ")
            for name in ("", "../预设2/b.json", "/b.json", "missing/../out/b.json", "manifest.json\0")
        ],
    ],
)
def test_a_bad_manifest_is_refused_whole(root, manifest, message):
    write(root / "manifest.json", manifest)
    (root / "out").symlink_to(root.parent)
    with refused(message):
        load_controller_presets(root)


def test_an_unreadable_manifest_keeps_its_cause(root):
    (root / "manifest.json").mkdir(parents=True)
    with refused("无法读取手柄映射清单: ") as caught:
        load_controller_presets(root)
    cause = caught.value.__cause__
    assert (type(cause), cause.filename) == (IsADirectoryError, str(root / "manifest.json"))
    assert str(caught.value).endswith(str(cause))


@pytest.mark.parametrize(
    ("name", "content", "message"),
    [
        ("binding_config.json", GBK, "手柄映射文件无效: "),
        ("binding_config.json", [], "手柄映射内容必须是对象: "),
        ("binding_config.json", game_binding("other"), "手柄映射 app_key 不匹配: "),
        ("binding_config.json", game_binding("key.a", controller_type="x"), "手柄映射控制器类型必须是 kivrels: "),
        ("binding_config.json", game_binding("key.a", category="legacy"), "手柄映射类型不匹配: "),
        ("preset_info.json", info("b"), "预设名称元数据无效: "),
        ("uevr/Game/config.txt", GBK, "UEVR 预设无效: "),
    ],
)
def test_a_faulty_file_costs_only_its_own_preset(root, name, content, message):
    write_profile(add_folder(root, "a") / "uevr/Game")
    write(root / "a" / name, content)
    add_folder(root, "b")
    if "不匹配" not in message:  # A rebuild has no entry for the binding to contradict.
        assert [preset.preset_id for preset in load_controller_presets(root)] == ["b"]
    faulty, sound = load(root, uevr_entry(), entry("b"))
    assert faulty.availability_error.startswith(message) and sound.is_available
    assert (faulty.uevr_payload is not None) == name.startswith("uevr")


@pytest.mark.parametrize(
    ("listed", "message"),
    [
        (entry(binding_file="a/deleted.json"), "手柄映射文件无效: "),
        (uevr_entry(binding_file="b/binding_config.json"), "UEVR 手柄映射必须位于预设直属目录"),
        (uevr_entry(uevr=[]), "UEVR 预设清单缺少 uevr 对象"),
        (uevr_entry([]), "UEVR 预设清单缺少文件列表"),
        (uevr_entry(["uevr/../config.txt"]), "UEVR 预设文件路径无效: 'uevr/../config.txt'"),
        (uevr_entry(["/uevr/config.txt"]), "UEVR 预设文件路径无效: '/uevr/config.txt'"),
        (uevr_entry(["uevr/x", "uevr/x"]), "UEVR 预设文件路径无效: 'uevr/x'"),
        (uevr_entry([5]), "UEVR 预设文件路径无效: 5"),
        (uevr_entry(["uevr/x", "uevr/Game/y"]), "UEVR 预设文件路径不能混用扁平和进程目录结构"),
        (uevr_entry(["uevr/.."]), "UEVR 预设文件超出预设目录: 'uevr/..'"),
    ],
)
def test_a_faulty_entry_makes_its_preset_unavailable(root, listed, message):
    add_folder(root, "a")
    assert load(root, listed)[0].availability_error.startswith(message)


def test_a_missing_library_is_created_empty(root):
    assert load_controller_presets(root) == []
    assert (root / "manifest.json").read_text() == '{\n   "version": 2,\n   "presets": []\n}\n'


def test_a_lost_manifest_is_rebuilt_from_the_sound_folders(root):
    add_folder(root, "half_life_alyx")
    add_folder(root, "skyrim_vr")
    write(add_folder(root, "a0", app_key="key.b") / "uevr", "a file, so the key stays free")
    write(add_folder(root, "b") / "preset_info.json", info("b"))
    add_folder(root, "c", app_key="key.b")
    write_profile(add_folder(root, "a") / "uevr/Game")
    write(write_profile(add_folder(root, "d") / "uevr/Game").parent / "loose.txt", "")
    add_folder(root, "e", name=" ")
    add_folder(root, "f", app_key=" padded ")
    add_folder(root, " abc")
    add_folder(root, "Upper")
    (root / "g").symlink_to(add_folder(root.parent, "g"))
    (add_folder(root, "h") / "uevr").symlink_to("nowhere")

    presets = load_controller_presets(root)
    assert [(preset.preset_id, preset.display_name) for preset in presets if preset.is_available] == [
        ("skyrim_vr", "上古卷轴 5 VR"),
        ("half_life_alyx", "半条命:alyx"),
        ("a", "游戏"),
        ("b", "商店名"),
        ("e", "e"),
    ]
    stored = json.loads((root / "manifest.json").read_bytes())["presets"]
    assert len(stored) == 5 and load_controller_presets(root) == presets
    assert json.dumps(stored[2]) == json.dumps(uevr_entry(sorted(PROFILE_FILES), display_name="游戏"))


def test_renaming_changes_the_name_and_nothing_else(root):
    add_folder(root, "a")
    manifest = {"z": [5, 5.0, 1e22, 10**30, float("nan")]} | listing(entry(extra={}), version=1)
    write(root / "manifest.json", manifest)
    rename_controller_preset(" a ", f"\t{'名' * 128}\n", root)
    manifest["presets"][0]["display_name"] = "名" * 128
    assert (root / "manifest.json").read_text("utf-8") == json.dumps(manifest, indent=3, ensure_ascii=False) + "\n"
    assert dataclasses.astuple(preset_by_id("a", root))[-3:] == ("游戏", "manual", True)


@pytest.mark.parametrize(
    ("preset_id", "name", "manifest", "message"),
    [
        ("../a", "名", listing(entry()), "预设 ID 无效: '../a'"),
        *[("a", name, listing(entry()), "游戏名称不能为空") for name in (" ", "名" * 129, "a\tb")],
        ("a", "名", "{", "手柄映射清单无效: "),
        ("a", "名", {}, "手柄映射清单中没有有效预设"),
        ("a", "名", listing(5, entry(id=" a")), "未找到手柄映射预设: a"),
        ("b", "名", listing(entry("b")), "手柄映射文件无效: "),
        ("a", "名", listing(entry(binding_file="../a/binding_config.json")), "手柄映射文件超出预设目录: "),
        ("long", "名", listing(entry("long")), "SteamVR 绑定名称无效"),
    ],
)
def test_a_refused_rename_writes_nothing(root, preset_id, name, manifest, message):
    add_folder(root, "a")
    add_folder(root.parent, "a")
    write(root / "long/binding_config.json", game_binding("key.long", name="x" * 129))
    before = write(root / "manifest.json", manifest).read_bytes()
    with refused(message):
        rename_controller_preset(preset_id, name, root)
    assert (root / "manifest.json").read_bytes() == before and not list(root.glob("*/preset_info.json"))


def test_renaming_passes_on_a_missing_or_undecodable_manifest(root):
    with pytest.raises(FileNotFoundError):
        rename_controller_preset("a", "名", root)
    write(root / "manifest.json", GBK)
    with pytest.raises(UnicodeDecodeError):
        rename_controller_preset("a", "名", root)


def test_a_transaction_through_the_shared_file_routines_puts_back_what_it_found(tmp_path):
    kept, created = tmp_path / "清单.json", tmp_path / "new" / "info.json"
    installer._atomic_json_write(kept, {"名": float("nan"), "empty": {}})
    assert kept.read_bytes() == '{\n   "名": NaN,\n   "empty": {}\n}\n'.replace("\n", os.linesep).encode()
    before = kept.read_bytes()
    backup = installer._backup_file(kept)
    assert backup.name.startswith("清单.json.bak.") and backup.read_bytes() == before
    assert len(installer._timestamp()) == 22

    originals = {}
    for path in (kept, created, kept):
        installer._remember_original(originals, str(path))
    assert originals == {kept: before, created: None}
    installer._atomic_json_write(kept, {})
    installer._atomic_copy(kept, created)
    installer._clear_windows_readonly(created)
    installer._restore_originals(originals)
    assert kept.read_bytes() == before and not created.exists() and created.parent.is_dir()

    write(kept, [1])
    with refused(f"手柄映射清单必须是 JSON 对象: {kept}"):
        installer._read_json_object(kept, "手柄映射清单")
    with pytest.raises(FileNotFoundError):
        installer._read_json_object(created, "手柄映射清单")


@pytest.mark.parametrize(
    ("helper", "arguments", "result"),
    [
        (installer._unique_preset_id, ("steam.app.620", {"steam_app_620", "steam_app_620_2"}), "steam_app_620_3"),
        (installer._unique_preset_id, ("__A--B__", set()), "a_b"),
        (installer._binding_display_name, ({"app_name": " ", "name": 1, "description": " 词 "},), "词"),
        (installer._query_steam_store_name, ("steam.app.620x",), ""),
    ],
)
def test_naming_helpers(helper, arguments, result):
    assert helper(*arguments) == result


def test_game_names_fall_back_from_steam_to_the_binding():
    local = {"steam.app.620": " Portal 2 "}
    resolve = installer._resolve_game_display_name
    assert resolve("steam.app.620", "绑定", local, query_steam_names=False) == ("Portal 2", "steam_manifest", True)
    assert resolve("key", " 绑定 ", local, query_steam_names=True) == ("绑定", "binding_fallback", False)
    assert resolve("key", " ", local, query_steam_names=False) == ("key", "binding_fallback", False)


def test_the_library_checks_of_a_binding(root):
    binding = add_folder(root, "a") / "binding_config.json"
    assert installer._validate_binding_file(binding, "key.a", "steamvr_input")["app_key"] == "key.a"
    with refused(f"手柄映射类型不匹配: {binding}"):
        installer._validate_binding_file(binding, "key.a", "legacy")
    assert installer._validate_binding_file_for_discovery(binding, "key.a")["app_key"] == "key.a"
    with refused(f"按键设置与驱动清单不匹配: {binding}"):
        installer._validate_binding_file_for_discovery(binding, "key.b")


def test_a_manifest_entry_names_its_uevr_files_and_a_rebuild_lists_sound_folders(root):
    folder = root / "a"
    payload = installer._uevr_payload_from_manifest_entry(uevr_entry(), preset_directory=folder)
    assert [(file.name, file.path) for file in payload.files] == [
        (Path(item).name, folder / item) for item in PROFILE_FILES
    ]
    add_folder(root, "a")
    assert installer._rebuild_controller_preset_manifest(root) == json.loads((root / "manifest.json").read_text())
    assert [item["id"] for item in installer._rebuild_controller_preset_manifest(root)["presets"]] == ["a"]
