import json
import re
from dataclasses import replace

import pytest
from app.preset_installer import (
    ControllerDeploymentError,
    ControllerPresetImportCandidate,
    ControllerPresetScanCancelled,
    apply_installed_controller_preset_candidates,
    apply_new_online_controller_preset_candidates,
    discover_installed_controller_bindings,
    load_controller_presets,
    scan_installed_controller_preset_candidates,
    sync_installed_controller_presets,
)
from app.preset_rules import ControllerPresetSchemaError, build_preset_info
from app.uevr_profiles import UevrPresetFile, UevrPresetPayload

from app import preset_installer as installer
from helpers import deep_folder
from uevr_samples import Machine, game_binding, write, write_profile


class Steam(Machine):
    """A SteamVR install with the driver's input profile, Steam's accounts and the user's UEVR profiles."""

    def __init__(self, root):
        super().__init__(root)
        self.input = self.steamvr / "drivers" / "kivrels" / "resources" / "input"
        write(self.steamvr / "bin" / "win64" / "vrpathreg.exe", "")
        self.profile()

    def profile(self, *entries, **members):
        return write(
            self.input / "kivrels_profile.json",
            {"controller_type": "kivrels", "default_bindings": list(entries)} | members,
        )

    def bind(self, app_key, url=None, **members):
        url = url or f"{app_key}.json"
        write(self.input / url, game_binding(app_key, **members))
        return {"app_key": app_key, "binding_url": url}

    def installed(self, **options):
        return discover_installed_controller_bindings(self.steamvr, query_steam_names=False, **options)

    def scan(self, library, steamvr=None, **options):
        return scan_installed_controller_preset_candidates(
            steamvr or self.steamvr, library, query_steam_names=False, **options
        )


@pytest.fixture
def steam(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    return Steam(tmp_path)


@pytest.fixture
def library(tmp_path):
    return tmp_path / "预设库"


def refused(start, kind=ControllerDeploymentError):
    return pytest.raises(kind, match="^" + re.escape(start))


def snapshot(folder):
    return {path: path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()} if folder.exists() else {}


def candidate(steam, app_key="steam.app.1", **fields):
    path = write(steam.input.parent / "candidates" / f"{app_key}.json", game_binding(app_key))
    values = {"display_name": "游戏", "app_key": app_key, "category": "steamvr_input", "binding_path": path}
    return ControllerPresetImportCandidate(**(values | fields))


def uevr_candidate(steam, folder, app_key="steam.app.1", **fields):
    files = tuple(UevrPresetFile(path.name, path) for path in sorted(write_profile(folder).iterdir()))
    return candidate(steam, app_key, preset_type="uevr", uevr_payload=UevrPresetPayload(folder.name, files), **fields)


def manifest(library):
    return json.loads((library / "manifest.json").read_text(encoding="utf-8"))


class TestDiscovery:
    def test_takes_each_game_once_from_a_file_inside_the_input_folder(self, steam, tmp_path):
        write(tmp_path / "outside.json", game_binding("outside"))
        nested = steam.bind("nested", "sub/nested.json", category="legacy")
        first = steam.bind("first", name=" 自己的名字 ")
        steam.profile(
            7,
            {"app_key": " ", "binding_url": "x.json"},
            {"app_key": "outside", "binding_url": "../../../../../../outside.json"},
            {"app_key": "outside", "binding_url": str(tmp_path / "outside.json")},
            {"app_key": "first", "binding_url": "missing.json"},
            first | {"app_key": " first "},
            {"app_key": "first", "binding_url": "nested/sub.json"},
            {"app_key": "self", "binding_url": "."},
            nested,
        )
        found = steam.installed()
        assert [(b.app_key, b.category, b.binding_path, b.display_name) for b in found] == [
            ("first", "steamvr_input", steam.input / "first.json", "自己的名字"),
            ("nested", "legacy", steam.input / "sub" / "nested.json", "游戏"),
        ]
        assert (found[0].name_source, found[0].name_confirmed, found[0].binding_display_name) == (
            "binding_fallback",
            False,
            "自己的名字",
        )

    @pytest.mark.parametrize(
        ("profile", "error", "message"),
        [
            (
                {"controller_type": "simplecontroller"},
                ControllerDeploymentError,
                "已安装驱动的 controller_type 不是 kivrels",
            ),
            ({"default_bindings": {}}, ControllerDeploymentError, "已安装驱动没有有效的 default_bindings"),
            (
                {"default_bindings": [{"app_key": "other", "binding_url": "a.json"}]},
                ControllerDeploymentError,
                "按键设置与驱动清单不匹配: ",
            ),
            (None, FileNotFoundError, ""),
        ],
    )
    def test_refusals(self, steam, profile, error, message):
        steam.bind("a")
        if profile is None:
            (steam.input / "kivrels_profile.json").unlink()
        else:
            steam.profile(**profile)
        with refused(message, error):
            steam.installed()

    def test_an_invalid_folder_is_named_as_given(self, tmp_path):
        with refused(f"SteamVR 目录无效: {tmp_path}"):
            discover_installed_controller_bindings(str(tmp_path), query_steam_names=False)

    def test_cancel_before_anything(self, steam, tmp_path):
        steam.game({"kivrels.json": None})
        with pytest.raises(ControllerPresetScanCancelled, match="^SteamVR 游戏扫描已取消$"):
            steam.scan(tmp_path / "库", cancel_check=lambda: True)


def library_preset(library, key, confirmed, name="库名"):
    preset_id = key.replace(".", "_")
    write(library / preset_id / "binding_config.json", game_binding(key))
    info = build_preset_info(
        preset_id=preset_id,
        app_key=key,
        display_name=name,
        binding_display_name="",
        name_source="steam_store" if confirmed else "binding_fallback",
        name_confirmed=confirmed,
    )
    write(library / preset_id / "preset_info.json", info.data)
    return {
        "id": preset_id,
        "display_name": name,
        "app_key": key,
        "category": "steamvr_input",
        "binding_file": f"{preset_id}/binding_config.json",
    }


class TestScan:
    def test_classifies_every_game(self, steam, library):
        steam.profile(steam.bind("steam.app.1"), steam.bind("plain", name="纯"), steam.bind("broken"))
        steam.game()
        broken = steam.account(2, game_binding("broken"), age=1)
        steam.log(("broken", "Broken/actions.json"), age=1)
        write(library / "manifest.json", {"version": 2, "presets": [library_preset(library, "plain", False)]})

        # Named by the Steam library that holds it, the SteamVR folder still leads to the UEVR profiles.
        result = steam.scan(library, steam.steamvr.parents[1])
        assert [c.app_key for c in result] == ["steam.app.1", "plain", "broken"]
        uevr, plain, unavailable = result
        assert (uevr.preset_type, uevr.is_available, uevr.uevr_payload.profile_name) == ("uevr", True, "Game")
        assert (uevr.display_name, uevr.name_source) == ("Game", "uevr_profile")
        assert uevr.binding_path == steam.account(1, game_binding())
        assert (plain.is_conflict, plain.display_name, plain.existing_display_name) == (True, "库名", "库名")
        assert (plain.existing_preset_id, plain.preset_type, plain.binding_path) == (
            "plain",
            "steamvr",
            steam.input / "plain.json",
        )
        assert (unavailable.preset_type, unavailable.uevr_payload, unavailable.binding_path) == ("uevr", None, broken)
        assert unavailable.availability_error.startswith("日志引用的 actions.json 不存在：")
        assert (unavailable.display_name, unavailable.name_source) == ("Broken", "uevr_profile")
        assert result._temporary_directories == ()

    def test_a_library_without_manifest_is_left_alone_and_seen_as_the_import_will_see_it(self, steam, library):
        library_preset(library, "steam.app.10", True)
        steam.profile(steam.bind("steam.app.10"))
        (found,) = steam.scan(library)
        assert (found.is_conflict, found.existing_preset_id, found.display_name) == (True, "steam_app_10", "库名")
        assert not (library / "manifest.json").exists()
        imported = apply_installed_controller_preset_candidates([found], ["steam.app.10"], None, library)
        assert (imported.added_count, imported.overwritten_count) == (0, 1)

    def test_a_confirmed_name_stands_and_an_unconfirmed_one_gives_way_to_a_confirmed_one(self, steam, library):
        games = {"steam.app.1": (False, True), "steam.app.2": (True, True), "steam.app.3": (False, False)}
        entries = [library_preset(library, key, in_library) for key, (in_library, _) in games.items()]
        write(library / "manifest.json", {"version": 2, "presets": entries})
        for key, (_, known) in games.items():
            if known:
                number = key.rsplit(".", 1)[1]
                write(
                    steam.steam / "steamapps" / f"appmanifest_{number}.acf", f'"appid" "{number}" "name" "商店{number}"'
                )
        steam.profile(*(steam.bind(key) for key in games))
        found = [(c.display_name, c.name_source, c.name_confirmed) for c in steam.scan(library)]
        assert found == [
            ("商店1", "steam_manifest", True),
            ("库名", "steam_store", True),
            ("库名", "binding_fallback", False),
        ]

    @pytest.mark.parametrize("checks_before_cancel", [2, 3, 4, 5])
    def test_a_cancelled_scan_leaves_no_staging_folder(
        self, steam, library, tmp_path, monkeypatch, checks_before_cancel
    ):
        monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
        (tmp_path / "tmp").mkdir()
        steam.game({"kivrels.json": None})
        answers = iter([False] * checks_before_cancel)
        with pytest.raises(ControllerPresetScanCancelled):
            steam.scan(library, cancel_check=lambda: next(answers, True))
        assert list((tmp_path / "tmp").iterdir()) == []

    def test_the_staging_folder_lives_until_cleanup(self, steam, library, tmp_path, monkeypatch):
        monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
        (tmp_path / "tmp").mkdir()
        steam.game({"kivrels.json": None})
        result = steam.scan(library)
        (folder,) = (tmp_path / "tmp").iterdir()
        assert folder.name.startswith("kivrel_uevr_scan_")
        (game,) = result
        assert game.uevr_payload.by_name()["kivrels.json"].is_relative_to(folder)
        result.cleanup()
        assert not folder.exists()


class TestImport:
    def test_adds_and_overwrites_in_selection_order(self, steam, library):
        write(
            library / "manifest.json",
            {"version": 1, "extra": [1], "presets": [library_preset(library, "steam.app.2", True) | {"own": 1}]},
        )
        new = candidate(steam, "steam.app.1", display_name="新游戏")
        old = candidate(steam, "steam.app.2", display_name="改名", name_confirmed=True, name_source="steam_store")
        odd = candidate(steam, "Steam.App.1", display_name="大写")
        result = apply_installed_controller_preset_candidates(
            [new, old, odd],
            {" steam.app.2", "steam.app.1 ", "Steam.App.1", ""},
            {"steam.app.2": " 改名 ", "elsewhere": ""},
            library,
        )
        assert (result.added_count, result.overwritten_count, result.skipped_count) == (2, 1, 0)
        assert [(p.preset_id, p.display_name, p.name_source) for p in result.presets] == [
            ("steam_app_1", "新游戏", "binding_fallback"),
            ("steam_app_2", "改名", "steam_store"),
            ("steam_app_1_2", "大写", "binding_fallback"),
        ]
        written = manifest(library)
        assert (written["version"], written["extra"]) == (2, [1])
        assert [list(entry) for entry in written["presets"]] == [
            ["id", "display_name", "app_key", "category", "binding_file", "own", "preset_type"],
            ["id", "app_key", "display_name", "category", "binding_file", "preset_type"],
            ["id", "app_key", "display_name", "category", "binding_file", "preset_type"],
        ]
        assert (library / "steam_app_1" / "binding_config.json").read_bytes() == new.binding_path.read_bytes()
        assert (library / "manifest.json").read_text(encoding="utf-8").startswith('{\n   "version": 2,\n   "extra"')

    def test_a_typed_name_is_manual_unless_it_repeats_a_confirmed_one(self, steam, library):
        same = candidate(steam, "a", display_name="名", name_confirmed=True, name_source="steam_store")
        unconfirmed = candidate(steam, "b", display_name="名")
        renamed = candidate(steam, "c", display_name="名", name_confirmed=True, name_source="steam_store")
        result = apply_installed_controller_preset_candidates(
            [same, unconfirmed, renamed], ["a", "b", "c"], {"a": "名", "b": "名", "c": "别名"}, library
        )
        assert [(p.name_source, p.name_confirmed) for p in result.presets] == [
            ("steam_store", True),
            ("manual", True),
            ("manual", True),
        ]

    def test_nothing_selected_reads_nothing(self, steam, library):
        write(library / "manifest.json", "not json")
        result = apply_installed_controller_preset_candidates([candidate(steam)], [" "], None, library)
        assert result == type(result)((), 0, 0, 1)

    @pytest.mark.parametrize(
        ("change", "selected", "message"),
        [
            ({"app_key": ""}, ["x"], "SteamVR 扫描结果包含重复或空的 app_key: ''"),
            ({}, ["steam.app.1", "b", "a"], "选择了扫描结果中不存在的游戏: a, b"),
            ({"app_key": "steam.app.1 "}, ["steam.app.1"], "选择了扫描结果中不存在的游戏: steam.app.1"),
            ({"availability_error": "坏了"}, ["steam.app.1"], "游戏 的预设不可导入：坏了"),
            ({"preset_type": "x'"}, ["steam.app.1"], '预设类型无效: "x\'"'),
            ({"category": "legacy"}, ["steam.app.1"], "扫描后按键设置类型已变化: "),
            ({"preset_type": "uevr"}, ["steam.app.1"], "UEVR 扫描结果缺少预设文件"),
            ({"uevr_payload": UevrPresetPayload("G", ())}, ["steam.app.1"], "SteamVR 预设不得携带 UEVR 文件"),
            (
                {"preset_type": "uevr", "uevr_payload": UevrPresetPayload("G", ())},
                ["steam.app.1"],
                "UEVR 预设校验失败: ",
            ),
            ({"display_name": " "}, ["steam.app.1"], "游戏名称不能为空: steam.app.1"),
        ],
    )
    def test_refusals_write_nothing(self, steam, library, change, selected, message):
        chosen = replace(candidate(steam), **change)
        with refused(message):
            apply_installed_controller_preset_candidates(
                [chosen, candidate(steam, "dup")] if change else [chosen], selected, {}, library
            )
        assert not library.exists()

    def test_a_repeated_candidate_is_refused_even_unselected(self, steam, library):
        with refused("SteamVR 扫描结果包含重复或空的 app_key: 'a'"):
            apply_installed_controller_preset_candidates([candidate(steam, "a")] * 2, [], None, library)

    def test_uevr_files_follow_the_payload(self, steam, library, tmp_path):
        first = uevr_candidate(steam, tmp_path / "profiles" / "Old")
        apply_installed_controller_preset_candidates([first], ["steam.app.1"], None, library)
        assert manifest(library)["presets"][0]["uevr"] == {
            "profile_name": "Old",
            "files": ["uevr/Old/actions.json", "uevr/Old/config.txt", "uevr/Old/kivrels.json"],
        }
        write(library / "steam_app_1" / "uevr" / "Old" / "stray" / "file.txt", "x")

        (renamed,) = apply_installed_controller_preset_candidates(
            [uevr_candidate(steam, tmp_path / "profiles" / "New")], ["steam.app.1"], None, library
        ).presets
        uevr = library / "steam_app_1" / "uevr"
        assert sorted(path.relative_to(uevr).as_posix() for path in uevr.rglob("*")) == [
            "New",
            "New/actions.json",
            "New/config.txt",
            "New/kivrels.json",
        ]
        assert renamed.uevr_payload.profile_name == "New"

        apply_installed_controller_preset_candidates([candidate(steam)], ["steam.app.1"], None, library)
        assert "uevr" not in manifest(library)["presets"][0]
        assert not (library / "steam_app_1" / "uevr").exists()

    def test_a_library_without_manifest_keeps_its_presets(self, steam, library):
        library_preset(library, "steam.app.2", True)
        apply_installed_controller_preset_candidates([candidate(steam)], ["steam.app.1"], None, library)
        assert [entry["id"] for entry in manifest(library)["presets"]] == ["steam_app_2", "steam_app_1"]

    # The library's own path and the preset's folder fit, but not the preset's binding file, however long the
    # process number that a temporary name holds.
    def test_a_path_too_long_for_the_file_system_is_refused_by_name(self, steam, tmp_path):
        library = deep_folder(tmp_path, len("/steam_app_1/binding_config.json") - 2)
        library.mkdir(parents=True)
        with refused("文件路径过长，文件系统无法保存: " + str(library)):
            apply_installed_controller_preset_candidates([candidate(steam)], ["steam.app.1"], None, library)
        assert list(library.iterdir()) == []

    def test_a_preset_that_would_not_load_is_rolled_back(self, steam, library):
        library_preset(library, "steam.app.2", True)
        write(library / "manifest.json", {"version": 2, "presets": [library_preset(library, "steam.app.2", True)]})
        before = snapshot(library)
        path = write(steam.input / "nameless.json", {k: v for k, v in game_binding().items() if k != "category"})
        with refused("手柄映射类型不匹配: "):
            apply_installed_controller_preset_candidates(
                [candidate(steam, binding_path=path)], ["steam.app.1"], None, library
            )
        assert snapshot(library) == before
        assert not (library / "steam_app_1").exists()


class TestOnlineImport:
    def test_keeps_the_source_id(self, steam, library):
        result = apply_new_online_controller_preset_candidates(
            [candidate(steam, source_preset_id="cloud-1")], ["steam.app.1"], None, library
        )
        assert [p.preset_id for p in result.presets] == ["cloud-1"]

    @pytest.mark.parametrize(
        ("fields", "message", "kind"),
        [
            (
                {"app_key": "steam.app.2", "source_preset_id": "new"},
                "云端预设 app_key 已存在，拒绝覆盖: steam.app.2",
                ControllerDeploymentError,
            ),
            (
                {"source_preset_id": "steam_app_2"},
                "云端预设 ID 已存在，拒绝覆盖: steam_app_2",
                ControllerDeploymentError,
            ),
            ({"source_preset_id": "Bad Id"}, "预设 ID 无效: 'Bad Id'", ControllerPresetSchemaError),
            ({"source_preset_id": "ok", "category": "legacy"}, "手柄映射 category 不匹配", ControllerPresetSchemaError),
        ],
    )
    def test_refuses_what_it_would_overwrite(self, steam, library, fields, message, kind):
        write(library / "manifest.json", {"version": 2, "presets": [library_preset(library, "steam.app.2", True)]})
        before = snapshot(library)
        chosen = candidate(steam, fields.pop("app_key", "steam.app.1"), **fields)
        with refused(message, kind):
            apply_new_online_controller_preset_candidates([chosen], [chosen.app_key], None, library)
        assert snapshot(library) == before


class TestSync:
    def test_imports_every_available_game_and_cleans_up(self, steam, library, tmp_path, monkeypatch):
        monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
        (tmp_path / "tmp").mkdir()
        steam.profile(steam.bind("plain"), steam.bind("broken"))
        steam.game({"kivrels.json": None})
        steam.account(2, game_binding("broken"), age=1)
        steam.log(("broken", "Broken/actions.json"), age=1)
        presets = sync_installed_controller_presets(steam.steamvr, library, query_steam_names=False)
        assert [(p.preset_id, p.preset_type) for p in presets] == [("plain", "steamvr"), ("steam_app_1", "uevr")]
        assert list((tmp_path / "tmp").iterdir()) == []

    def test_nothing_available(self, steam, library):
        assert sync_installed_controller_presets(steam.steamvr, library, query_steam_names=False) == []
        assert not library.exists()

    def test_only_a_list_of_candidates(self, steam, library):
        with pytest.raises(TypeError):
            apply_installed_controller_preset_candidates((candidate(steam),), [], None, library)


def test_the_switches_of_the_shared_transaction_are_named(steam, library):
    apply = installer._apply_controller_preset_candidates
    with pytest.raises(TypeError):
        apply([candidate(steam)], ["steam.app.1"], None, library, True, False)
    apply([candidate(steam)], ["steam.app.1"], None, library, allow_overwrite=False, preserve_source_ids=False)
    with refused("云端预设 app_key 已存在，拒绝覆盖: steam.app.1"):
        apply([candidate(steam)], ["steam.app.1"], None, library, allow_overwrite=False, preserve_source_ids=False)
    (again,) = apply(
        [candidate(steam)], ["steam.app.1"], None, library, allow_overwrite=True, preserve_source_ids=False
    ).presets
    assert [p.preset_id for p in load_controller_presets(library)] == [again.preset_id] == ["steam_app_1"]
