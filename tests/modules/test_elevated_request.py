import hashlib
import json
import os
import sys
import types
from pathlib import Path

import pytest
from app.preset_installer import (
    ControllerDeploymentError,
    ControllerPreset,
    convert_legacy_controller,
    create_deployment_request,
    launch_elevated_request,
    scan_legacy_migrator,
)
from app.uevr_profiles import UevrPresetFile, UevrPresetPayload

from uevr_samples import game_binding, write, write_profile


@pytest.fixture(autouse=True)
def private_temporary_folder(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
    (tmp_path / "tmp").mkdir()


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def preset(tmp_path, name="游戏", **fields):
    binding = write(
        tmp_path / "library" / "a" / "binding_config.json", json.dumps(game_binding()).replace(",", ",\r\n").encode()
    )
    values = {
        "preset_id": "a",
        "display_name": name,
        "app_key": "steam.app.1",
        "category": "steamvr_input",
        "binding_path": binding,
    }
    return ControllerPreset(**(values | fields))


def uevr_preset(tmp_path):
    folder = write_profile(tmp_path / "library" / "a" / "uevr" / "Game", {"cameras.txt": "c"})
    files = tuple(UevrPresetFile(path.name, path) for path in sorted(folder.iterdir(), reverse=True))
    return preset(tmp_path, preset_type="uevr", uevr_payload=UevrPresetPayload("Game", files))


def read_request(path):
    text = path.read_bytes().decode()
    assert not text.endswith("\n")
    return json.loads(text)


class TestRequest:
    @pytest.mark.parametrize("operation", ["driver_selfcheck", "legacy_driver_conversion", "anything else"])
    def test_other_operations_carry_no_preset(self, tmp_path, operation):
        request_path, result_path = create_deployment_request(
            preset(tmp_path), tmp_path / "SteamVR", operation=operation
        )
        assert request_path.parent.name.startswith("kivrel-controller-deploy-")
        assert (request_path.name, result_path) == ("request.json", request_path.parent / "result.json")
        assert read_request(request_path) == {
            "version": 1,
            "operation": operation,
            "steamvr_root": str(tmp_path / "SteamVR"),
            "result_path": str(result_path),
            "preset_id": None,
        }
        assert list(request_path.parent.iterdir()) == [request_path]
        assert os.stat(request_path.parent).st_mode & 0o077 == 0

    def test_a_steamvr_preset(self, tmp_path):
        given = preset(tmp_path)
        request_path, result_path = create_deployment_request(given, tmp_path / "SteamVR")
        copy = request_path.parent / "binding.json"
        assert copy.read_bytes() == given.binding_path.read_bytes()
        request = read_request(request_path)
        expected = {
            "version": 3,
            "operation": "preset",
            "steamvr_root": str(tmp_path / "SteamVR"),
            "result_path": str(result_path),
            "preset_id": "a",
            "display_name": "游戏",
            "app_key": "steam.app.1",
            "category": "steamvr_input",
            "binding_file": "binding.json",
            "binding_sha256": sha256(given.binding_path),
            "preset_type": "steamvr",
        }
        assert (request, list(request)) == (expected, list(expected))
        assert '"display_name": "游戏"' in request_path.read_text(encoding="utf-8")
        assert request_path.read_text(encoding="utf-8").startswith('{\n  "version": 3,\n  "operation"')

    def test_a_uevr_preset_brings_its_files_in_the_payloads_order(self, tmp_path):
        request_path, _ = create_deployment_request(uevr_preset(tmp_path), tmp_path / "SteamVR")
        uevr = read_request(request_path)["uevr"]
        names = ["actions.json", "cameras.txt", "config.txt", "kivrels.json"]
        assert uevr["profile_name"] == "Game"
        assert uevr["files"] == [
            {"name": name, "file": f"uevr/{name}", "sha256": sha256(request_path.parent / "uevr" / name)}
            for name in names
        ]
        assert sorted(p.name for p in (request_path.parent / "uevr").iterdir()) == names

    def test_a_preset_by_its_id_comes_from_the_library(self, tmp_path, monkeypatch):
        from app import preset_installer

        given = preset(tmp_path)
        write(
            tmp_path / "library" / "manifest.json",
            {
                "version": 2,
                "presets": [
                    {
                        "id": "a",
                        "display_name": "游戏",
                        "app_key": "steam.app.1",
                        "category": "steamvr_input",
                        "binding_file": "a/binding_config.json",
                    }
                ],
            },
        )
        monkeypatch.setattr(preset_installer, "PRESET_ROOT", tmp_path / "library")
        by_id, _ = create_deployment_request("a", tmp_path / "SteamVR")
        by_preset, _ = create_deployment_request(given, tmp_path / "SteamVR")
        without_paths = lambda path: {k: v for k, v in read_request(path).items() if k != "result_path"}  # noqa: E731
        assert without_paths(by_id) == without_paths(by_preset)

    @pytest.mark.parametrize(
        ("choose", "message"),
        [
            (lambda tmp_path: None, "部署请求缺少手柄映射预设"),
            (lambda tmp_path: preset(tmp_path, app_key="other"), "手柄映射 app_key 不匹配: "),
            (lambda tmp_path: preset(tmp_path, preset_type="uevr"), "部署请求缺少 UEVR 预设"),
            (
                lambda tmp_path: preset(tmp_path, preset_type="uevr", uevr_payload=UevrPresetPayload("Game", ())),
                "部署请求中的 UEVR 预设无效: ",
            ),
        ],
    )
    def test_refusals_leave_the_folder(self, tmp_path, choose, message):
        with pytest.raises(ControllerDeploymentError) as raised:
            create_deployment_request(choose(tmp_path), tmp_path / "SteamVR")
        assert str(raised.value).startswith(message)
        (folder,) = (tmp_path / "tmp").iterdir()
        assert not (folder / "request.json").exists()


def test_only_windows_can_launch(tmp_path):
    with pytest.raises(ControllerDeploymentError, match="^管理员部署仅支持 Windows$"):
        launch_elevated_request(tmp_path / "a b" / "request.json")


def test_the_forwarders_look_the_conversion_up_when_called(monkeypatch):
    calls = []
    fake = types.SimpleNamespace(
        scan_legacy_migrator=lambda *a, **k: calls.append(("scan", a, k)) or "scan",
        convert_legacy_controller=lambda *a, **k: calls.append(("convert", a, k)) or "converted",
    )
    monkeypatch.setitem(sys.modules, "app.legacy_migrator", fake)
    assert scan_legacy_migrator(Path("root"), x=1) == "scan"
    assert convert_legacy_controller("root", register_driver=False) == "converted"
    assert calls == [("scan", (Path("root"),), {"x": 1}), ("convert", ("root",), {"register_driver": False})]
    with pytest.raises(TypeError):
        convert_legacy_controller("root", False)
