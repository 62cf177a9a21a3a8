import errno
import hashlib
import json
import os
import subprocess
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
            "uevr_root": None,
        }
        assert list(request_path.parent.iterdir()) == [request_path]
        assert os.stat(request_path.parent).st_mode & 0o077 == 0

    def test_a_steamvr_preset(self, tmp_path, monkeypatch):
        monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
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
            "uevr_root": str(tmp_path / "appdata" / "UnrealVRMod"),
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


def lay_steamvr(root):
    write(root / "bin" / "win64" / "vrpathreg.exe", "")
    (root / "drivers").mkdir()
    return root


def snapshot(*folders):
    return {
        path: (path.is_symlink(), path.read_bytes() if path.is_file() else None)
        for folder in folders
        for path in sorted(folder.rglob("*"))
    }


class Run:
    """A request, and the deployment that the elevated copy would run for it."""

    def __init__(self, tmp_path, monkeypatch, given, operation="preset"):
        from app import preset_installer

        self.steamvr = lay_steamvr(tmp_path / "SteamVR")
        self.request, self.result = create_deployment_request(given, self.steamvr, operation=operation)
        self.folder = self.request.parent
        self.deployed = []
        self.outside = write(tmp_path / "outside" / "file", "outside")
        # The entry that keeps the elevated copy's writes inside the trees that the deployment works on.
        monkeypatch.setattr(preset_installer, "_deploy_preset", self.deploy)
        monkeypatch.setattr(preset_installer, "PRESET_ROOT", tmp_path / "library")

    def deploy(self, steamvr_root, preset, *, uevr_root=None, confined):
        from app.preset_installer import DeploymentResult

        assert confined
        # Whatever the folder holds by now, the preset is made of what was read and checked.
        for path in self.folder.rglob("*"):
            if path.is_file():
                path.write_bytes(b"changed")
        self.deployed.append(
            (
                steamvr_root,
                preset,
                preset.binding_path.read_bytes(),
                {f.name: f.path.read_bytes() for f in (preset.uevr_payload.files if preset.uevr_payload else ())},
            )
        )
        return DeploymentResult(preset.preset_id, preset.display_name, steamvr_root, False, (), "deployed", "详情")

    def edit(self, **members):
        request = read_request(self.request) | members
        self.request.write_text(
            json.dumps({k: v for k, v in request.items() if v is not ...}, ensure_ascii=False), encoding="utf-8"
        )
        return request

    def run(self):
        from app.preset_installer import run_deployment_request

        return run_deployment_request(self.request)

    def outcome(self):
        return self.run(), json.loads(self.result.read_text(encoding="utf-8")) if self.result.exists() else None


@pytest.fixture
def steamvr_run(tmp_path, monkeypatch):
    return Run(tmp_path, monkeypatch, preset(tmp_path))


@pytest.fixture
def uevr_run(tmp_path, monkeypatch):
    return Run(tmp_path, monkeypatch, uevr_preset(tmp_path))


def link(path, target):
    path.unlink(missing_ok=True)
    path.symlink_to(target)


class TestRun:
    def test_a_preset_is_deployed_from_the_bytes_that_were_checked(self, uevr_run):
        originals = {path.name: path.read_bytes() for path in uevr_run.folder.rglob("*") if path.is_file()}
        assert uevr_run.outcome() == (
            0,
            {
                "ok": True,
                "operation": "preset",
                "display_name": "游戏",
                "already_deployed": False,
                "uevr_status": "deployed",
                "uevr_detail": "详情",
            },
        )
        assert uevr_run.result.read_text(encoding="utf-8").count("\n") == 0
        ((root, deployed, binding, files),) = uevr_run.deployed
        assert root == uevr_run.steamvr
        assert not deployed.binding_path.is_relative_to(uevr_run.folder)
        assert binding == originals["binding.json"]
        assert files == {name: originals[name] for name in files} and len(files) == 4
        assert (deployed.preset_type, deployed.uevr_payload.profile_name) == ("uevr", "Game")

    @pytest.mark.parametrize(
        ("change", "message"),
        [
            (lambda run: run.edit(binding_sha256="0" * 64), "部署请求中的手柄映射哈希不匹配"),
            (
                lambda run: run.edit(binding_sha256=read_request(run.request)["binding_sha256"].upper()),
                "部署请求中的手柄映射哈希不匹配",
            ),
            (lambda run: run.edit(binding_sha256=...), "部署请求中的手柄映射哈希不匹配"),
            (lambda run: link(run.folder / "binding.json", run.outside), "部署请求中的手柄映射文件无效"),
            (lambda run: (run.folder / "binding.json").unlink(), "部署请求中的手柄映射文件无效"),
            (lambda run: run.edit(binding_file="sub/binding.json"), "部署请求中的预设元数据无效"),
            (lambda run: run.edit(binding_file=str(run.folder / "binding.json")), "部署请求中的预设元数据无效"),
            (lambda run: run.edit(binding_file="../binding.json"), "部署请求中的预设元数据无效"),
            (lambda run: run.edit(display_name="名" * 129), "部署请求中的预设元数据无效"),
            (lambda run: run.edit(display_name=" \u3000"), "部署请求中的预设元数据无效"),
            (lambda run: run.edit(preset_id="Bad Id"), "预设 ID 无效: 'Bad Id'"),
            (lambda run: run.edit(app_key="other"), "部署请求中的手柄映射无效: 手柄映射 app_key 不匹配"),
            (lambda run: run.edit(preset_type="x"), "部署请求中的预设类型无效"),
            (lambda run: run.edit(uevr={"profile_name": "Game", "files": []}), "SteamVR 部署请求不得包含 UEVR 文件"),
            (lambda run: run.edit(version=2, preset_type="uevr", uevr={}), "SteamVR 部署请求不得包含 UEVR 文件"),
            (lambda run: run.edit(operation="other"), "未知部署操作: other"),
            (lambda run: run.edit(steamvr_root=str(run.folder)), "部署请求中的 SteamVR 目录无效"),
            (lambda run: run.edit(version=1, preset_id="missing"), "未找到手柄映射预设: missing"),
        ],
    )
    def test_a_refused_preset_request_changes_nothing(self, steamvr_run, change, message):
        self.refused(steamvr_run, change, message)

    @pytest.mark.parametrize(
        ("change", "message"),
        [
            (lambda run, uevr: run.edit(uevr=[]), "部署请求缺少 UEVR 元数据"),
            (lambda run, uevr: run.edit(uevr=uevr | {"profile_name": "../x"}), "UEVR 进程目录名无效: '../x'"),
            (lambda run, uevr: run.edit(uevr=uevr | {"files": []}), "部署请求缺少 UEVR 文件"),
            (lambda run, uevr: run.edit(uevr=uevr | {"files": ["x"]}), "部署请求中的 UEVR 文件条目无效"),
            (
                lambda run, uevr: run.edit(uevr=uevr | {"files": uevr["files"] + uevr["files"][:1]}),
                "部署请求中的 UEVR 文件路径无效",
            ),
            (
                lambda run, uevr: run.edit(uevr=uevr | {"files": [uevr["files"][0] | {"file": "uevr/x/actions.json"}]}),
                "部署请求中的 UEVR 文件路径无效",
            ),
            (
                lambda run, uevr: run.edit(uevr=uevr | {"files": [uevr["files"][0] | {"file": "uevr/config.txt"}]}),
                "部署请求中的 UEVR 文件路径无效",
            ),
            (
                lambda run, uevr: run.edit(uevr=uevr | {"files": [uevr["files"][0] | {"file": "other/actions.json"}]}),
                "部署请求中的 UEVR 文件路径无效",
            ),
            (lambda run, uevr: (run.folder / "uevr" / "config.txt").unlink(), "部署请求中的 UEVR 文件无效"),
            (lambda run, uevr: link(run.folder / "uevr" / "config.txt", run.outside), "部署请求中的 UEVR 文件无效"),
            (lambda run, uevr: write(run.folder / "uevr" / "config.txt", "x"), "部署请求中的 UEVR 文件哈希不匹配"),
            (lambda run, uevr: run.edit(uevr=uevr | {"files": uevr["files"][1:]}), "部署请求中的 UEVR 预设无效: "),
        ],
    )
    def test_a_refused_uevr_request_changes_nothing(self, uevr_run, change, message):
        self.refused(uevr_run, lambda run: change(run, read_request(run.request)["uevr"]), message)

    def test_a_linked_uevr_folder_is_refused(self, uevr_run, tmp_path):
        moved = tmp_path / "moved"
        (uevr_run.folder / "uevr").rename(moved)
        self.refused(uevr_run, lambda run: link(run.folder / "uevr", moved), "部署请求中的 UEVR 文件无效")

    @staticmethod
    def refused(run, change, message):
        change(run)
        before = snapshot(run.folder, run.steamvr, run.outside.parent)
        code, result = run.outcome()
        assert (code, list(result)) == (1, ["ok", "error"])
        assert not result["ok"] and result["error"].startswith(message)
        assert snapshot(run.folder, run.steamvr, run.outside.parent) == before | {
            run.result: (False, run.result.read_bytes())
        }
        assert run.deployed == []

    @pytest.mark.parametrize(
        "change",
        [
            lambda run: run.edit(version="3"),
            lambda run: run.edit(version=4),
            lambda run: run.edit(version=True),
            lambda run: run.edit(version=...),
            lambda run: run.request.write_text("[3]"),
            lambda run: run.request.write_bytes(b'{"version": 3, "x": "\xff"}'),
            lambda run: run.request.write_text("{"),
            lambda run: run.edit(result_path=...),
            lambda run: run.edit(result_path=str(run.folder / "sub" / "result.json")),
            lambda run: run.edit(result_path=str(run.folder.parent / "result.json")),
            lambda run: link(run.folder / "result.json", run.outside),
            lambda run: link(run.folder / "result.json", run.folder.parent / "gone.json"),
            # Its folder is not a request folder, and may be one that only administrators can change.
            lambda run: link(run.request, write(run.outside.parent / "request.json", " " * ((1 << 20) + 1))),
        ],
    )
    def test_without_a_result_path_in_the_folder_nothing_is_written(self, steamvr_run, change):
        change(steamvr_run)
        before = snapshot(steamvr_run.folder.parent, steamvr_run.outside.parent)
        assert steamvr_run.run() == 1
        assert snapshot(steamvr_run.folder.parent, steamvr_run.outside.parent) == before
        assert steamvr_run.outside.read_text() == "outside"

    def test_the_result_may_have_another_name_in_the_folder(self, steamvr_run):
        steamvr_run.edit(result_path=str(steamvr_run.folder / "other.json"))
        assert steamvr_run.run() == 0
        assert json.loads((steamvr_run.folder / "other.json").read_text(encoding="utf-8"))["ok"]

    def test_a_result_that_cannot_be_written(self, steamvr_run):
        write(steamvr_run.result / "in the way", "")
        assert steamvr_run.run() == 2
        assert len(steamvr_run.deployed) == 1

    def test_a_missing_request(self, tmp_path):
        from app.preset_installer import run_deployment_request

        assert run_deployment_request(tmp_path / "missing" / "request.json") == 1
        assert run_deployment_request(None) == 1


class TestOtherOperations:
    @pytest.fixture
    def modules(self, monkeypatch):
        calls = []

        def converted(root, *, uevr_root=None, confined):
            calls.append(("convert", root, confined))
            return types.SimpleNamespace(
                steam_binding_count=2,
                uevr_profile_count=1,
                removed_selection_key_count=0,
                preserved_default_binding_count=3,
                removed_driver_identities=("a", "b"),
                registered_path=root / "drivers" / "kivrels",
                steamvr_root=root,
            )

        def checked(root, *, confined):
            calls.append(("selfcheck", root, confined))
            return types.SimpleNamespace(
                registered_path=root / "drivers" / "kivrels",
                driver_redeployed=True,
                preserved_binding_count=4,
                steamvr_settings_updated=False,
            )

        monkeypatch.setitem(
            sys.modules, "app.legacy_migrator", types.SimpleNamespace(_convert_legacy_controller=converted)
        )
        monkeypatch.setitem(
            sys.modules, "app.driver_doctor", types.SimpleNamespace(_selfcheck_and_repair_driver=checked)
        )
        return calls

    def test_conversion(self, tmp_path, monkeypatch, modules):
        run = Run(tmp_path, monkeypatch, None, "legacy_driver_conversion")
        root = str(run.steamvr)
        assert run.outcome() == (
            0,
            {
                "ok": True,
                "operation": "legacy_driver_conversion",
                "steam_binding_count": 2,
                "uevr_profile_count": 1,
                "removed_selection_key_count": 0,
                "preserved_default_binding_count": 3,
                "removed_driver_identities": ["a", "b"],
                "registered_path": str(run.steamvr / "drivers" / "kivrels"),
                "steamvr_root": root,
            },
        )
        assert modules == [("convert", run.steamvr, True)]

    def test_selfcheck_whatever_the_version(self, tmp_path, monkeypatch, modules):
        run = Run(tmp_path, monkeypatch, None, "driver_selfcheck")
        run.edit(version=3)
        assert run.outcome() == (
            0,
            {
                "ok": True,
                "operation": "driver_selfcheck",
                "registered_path": str(run.steamvr / "drivers" / "kivrels"),
                "driver_redeployed": True,
                "preserved_binding_count": 4,
                "steamvr_settings_updated": False,
            },
        )

    def test_a_failed_operation_is_reported(self, tmp_path, monkeypatch):
        def refuse(root, *, confined):
            raise ControllerDeploymentError("驱动自检失败")

        monkeypatch.setitem(
            sys.modules, "app.driver_doctor", types.SimpleNamespace(_selfcheck_and_repair_driver=refuse)
        )
        monkeypatch.setitem(sys.modules, "app.legacy_migrator", None)
        run = Run(tmp_path, monkeypatch, None, "driver_selfcheck")
        assert run.outcome() == (1, {"ok": False, "error": "驱动自检失败"})
        run.request, run.result = create_deployment_request(None, run.steamvr, operation="legacy_driver_conversion")
        code, result = run.outcome()
        assert code == 1 and not result["ok"] and "convert_legacy_controller" in result["error"]

    def test_a_result_without_its_members_is_a_failure(self, tmp_path, monkeypatch):
        monkeypatch.setitem(
            sys.modules,
            "app.driver_doctor",
            types.SimpleNamespace(_selfcheck_and_repair_driver=lambda root, confined: object()),
        )
        run = Run(tmp_path, monkeypatch, None, "driver_selfcheck")
        code, result = run.outcome()
        assert (code, result["ok"]) == (1, False) and "registered_path" in result["error"]


def test_the_hosts_entry_runs_the_request_and_exits_with_its_code(steamvr_run):
    steamvr_run.edit(operation="other")
    main = Path(__file__).parents[2] / "host" / "main.py"
    env = os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)}
    finished = subprocess.run(
        [sys.executable, main, "--deploy-controller-request", steamvr_run.request], env=env, timeout=60
    )
    assert finished.returncode == 1
    assert json.loads(steamvr_run.result.read_text(encoding="utf-8")) == {"ok": False, "error": "未知部署操作: other"}


# The run is a child whose address space holds 2 GiB, as a run of many threads beside a large file would find it: a
# file read whole fails there, and one read to its limit stays far below.
_CAPPED_RUN = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
from app.preset_installer import run_deployment_request
code = run_deployment_request(sys.argv[1])
# The peak of this program alone, in KiB: unlike the usage counts, it does not start from the parent's.
print(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:")))
sys.exit(code)
"""


@pytest.mark.parametrize(
    ("name", "error"),
    [
        ("request.json", "部署请求文件超过 1 MiB"),
        ("binding.json", "部署请求中的手柄映射无效: 手柄映射文件超过允许大小"),
        ("uevr/config.txt", "部署请求中的 UEVR 预设无效: UEVR 预设文件超过 1 MiB: "),
    ],
)
def test_a_request_file_over_its_limit_is_refused_without_reading_it(uevr_run, name, error):
    os.truncate(uevr_run.folder / name, 8 << 30)
    env = os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)}
    finished = subprocess.run(
        [sys.executable, "-c", _CAPPED_RUN, uevr_run.request], env=env, capture_output=True, text=True, timeout=60
    )
    assert finished.returncode == 1, finished.stderr
    assert int(finished.stdout) < 400_000  # KiB at the peak
    result = json.loads(uevr_run.result.read_text(encoding="utf-8"))
    assert (result["ok"], result["error"][: len(error)]) == (False, error)


@pytest.fixture
def real_steamvr(tmp_path, monkeypatch):
    """An installed driver, for a run through the real deployment."""
    from steamvr_fake import lay_packaged_driver, lay_steamvr

    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    steamvr = lay_steamvr(tmp_path)
    steamvr.install_driver(lay_packaged_driver(tmp_path / "packaged"))
    return steamvr


def deployed_binding(steamvr):
    return (steamvr.driver / "resources" / "input" / "kivrel_a_binding.json").read_bytes()


def test_a_request_deploys_through_the_real_deployment(tmp_path, real_steamvr):
    from app.preset_installer import run_deployment_request

    given = preset(tmp_path)
    request, result = create_deployment_request(given, real_steamvr.root)
    assert run_deployment_request(request) == 0
    assert json.loads(result.read_text(encoding="utf-8")) == {
        "ok": True,
        "operation": "preset",
        "display_name": "游戏",
        "already_deployed": False,
        "uevr_status": "not_applicable",
        "uevr_detail": "",
    }
    assert deployed_binding(real_steamvr) == given.binding_path.read_bytes()
    assert run_deployment_request(request) == 0
    assert json.loads(result.read_text(encoding="utf-8"))["already_deployed"]


def test_a_request_deploys_the_bytes_it_verified_whatever_is_swapped_meanwhile(tmp_path, real_steamvr):
    from app.preset_installer import run_deployment_request

    given = preset(tmp_path)
    secret = write(tmp_path / "secret" / "binding.json", json.dumps(game_binding()) + " " * 16)
    request, result = create_deployment_request(given, real_steamvr.root)
    # Every folder that the run made for itself is moved aside and a link to one with the secret in its place.
    real_steamvr.during_call(
        1,
        f"""
from pathlib import Path
for folder in Path({str(tmp_path / "tmp")!r}).glob("kivrel-elevated-*"):
    folder.rename(folder.with_name(folder.name + "-moved"))
    lure = folder.with_name(folder.name + "-lure")
    lure.mkdir()
    (lure / "binding.json").symlink_to({str(secret)!r})
    folder.symlink_to(lure)
""",
    )
    code = run_deployment_request(request)
    assert len(list((tmp_path / "tmp").glob("kivrel-elevated-*-lure"))) == 1, "nothing was swapped"
    written = json.loads(result.read_text(encoding="utf-8"))
    assert (code, written["ok"]) == (0, True), written
    assert deployed_binding(real_steamvr) == given.binding_path.read_bytes()


@pytest.mark.parametrize("operation", ["driver_selfcheck", "legacy_driver_conversion"])
def test_a_fresh_host_runs_the_operation_through_the_real_modules(tmp_path, operation):
    from steamvr_fake import lay_packaged_driver, lay_steamvr

    app_root = tmp_path / "应用"
    source = lay_packaged_driver(app_root / "kivrels_driver", bindings={"g.json": game_binding("g")})
    for resource in [
        "input/kivrels_remapping.json",
        "input/legacy_bindings_kivrels.json",
        "settings/default.vrsettings",
        "localization/localization.json",
        "driver.vrresources",
    ]:
        write(source / "resources" / resource, "{}")
    (app_root / "kivrels_controller_presets").mkdir()
    steamvr = lay_steamvr(tmp_path / "steam")
    if operation == "legacy_driver_conversion":
        legacy = steamvr.install_legacy_driver(register=False)
        steamvr.register(legacy.relative_to(steamvr.base))
    request, result = create_deployment_request(None, steamvr.root, operation=operation)
    main = Path(__file__).parents[2] / "host" / "main.py"
    env = os.environ | {
        "PYTHONPATH": os.pathsep.join(sys.path),
        "KIVREL_APP_ROOT": str(app_root),
        "APPDATA": str(tmp_path),
    }
    finished = subprocess.run(
        [sys.executable, main, "--deploy-controller-request", request], env=env, cwd=steamvr.base, timeout=120
    )
    written = json.loads(result.read_text(encoding="utf-8"))
    assert (finished.returncode, written["ok"], written["operation"]) == (0, True, operation), written
    assert written["registered_path"] == str(steamvr.driver.resolve())
    assert steamvr.registrations() == [str(steamvr.driver)]


class Planted:
    """A SteamVR in its Steam folder with the packaged driver beside, where a link leads out of a tree that the
    operation writes into, as its user may have placed one; and the road by which the operation runs."""

    def __init__(self, base, monkeypatch, operation, steam_link=False, uevr=False):
        from steamvr_fake import lay_packaged_driver, lay_steamvr

        # The tool's paths are read from the base folder.
        monkeypatch.chdir(base)
        self.base = base
        self.operation = operation
        self.app_root = base / "应用"
        self.source = lay_packaged_driver(self.app_root / "kivrels_driver", bindings={"g.json": game_binding("g")})
        (self.app_root / "kivrels_controller_presets").mkdir()
        self.steamvr = lay_steamvr(base)
        self.root = self.steamvr.root
        if steam_link:
            # The whole Steam folder is reached through a link, as one moved to another drive is.
            (base / "elsewhere").symlink_to(self.steamvr.steam_root)
            self.root = base / "elsewhere" / self.steamvr.root.relative_to(self.steamvr.steam_root)
        self.outside = base / "outside"
        self.outside.mkdir()
        if operation == "legacy_driver_conversion":
            legacy = self.steamvr.install_legacy_driver(register=False)
            self.steamvr.register(legacy.relative_to(base))
            write(self.account_folder / "250820" / "remote" / "binding_config.json", legacy_account_binding())
        else:
            self.steamvr.register(self.steamvr.install_driver(self.source, register=False).relative_to(base))
        self.given = (uevr_preset(base) if uevr else preset(base)) if operation == "preset" else None
        # The user's roaming application data, where UEVR keeps its profiles.
        self.appdata = base
        self.path = os.environ["PATH"]
        if uevr:
            # The game does not run.
            write(base / "tools" / "tasklist", "#!/bin/sh\necho 'INFO: No tasks'\n").chmod(0o755)
            self.path = os.pathsep.join([str(base / "tools"), self.path])

    @property
    def account_folder(self):
        return self.steamvr.steam_root / "userdata" / "7"

    def plant(self, relative):
        """Moves what lies at `relative` below the Steam folder outside, and puts a link to it in its place."""
        place = self.steamvr.steam_root / relative
        target = self.outside / place.name
        place.rename(target)
        place.symlink_to(target)
        return target

    def trees(self):
        """Everything below the Steam folder and outside, but the backups, which stay by design."""
        return {
            path: state
            for path, state in snapshot(self.steamvr.steam_root, self.outside).items()
            if ".bak." not in path.name
        }

    def environment(self):
        return os.environ | {
            "PYTHONPATH": os.pathsep.join(sys.path),
            "KIVREL_APP_ROOT": str(self.app_root),
            "APPDATA": str(self.appdata),
            "PATH": self.path,
        }

    def run_elevated(self, requested=lambda request: None):
        """`requested` sees the request before the elevated copy runs it."""
        request, result = create_deployment_request(self.given, self.root, operation=self.operation)
        requested(request)
        main = Path(__file__).parents[2] / "host" / "main.py"
        command = [sys.executable, main, "--deploy-controller-request", request]
        subprocess.run(command, env=self.environment(), timeout=120)
        return json.loads(result.read_text(encoding="utf-8"))

    def run_direct(self):
        """As the host calls the operation, with the user's own rights."""
        binding = self.given.binding_path if self.given else ""
        payload = self.given.uevr_payload if self.given else None
        profile = payload.files[0].path.parent if payload else ""
        command = [sys.executable, "-c", _DIRECT_RUN, self.operation, self.root, binding, profile]
        return subprocess.run(command, env=self.environment(), capture_output=True, text=True, timeout=120)


_DIRECT_RUN = """
import sys
from pathlib import Path
operation, root, binding, profile = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4]
if operation == "preset":
    from app.preset_installer import ControllerPreset, deploy_preset
    from app.uevr_profiles import UevrPresetFile, UevrPresetPayload
    fields = {"display_name": "游戏", "app_key": "steam.app.1", "category": "steamvr_input", "binding_path": binding}
    if profile:
        files = tuple(UevrPresetFile(path.name, path) for path in Path(profile).iterdir())
        fields |= {"preset_type": "uevr", "uevr_payload": UevrPresetPayload(Path(profile).name, files)}
    deploy_preset(root, ControllerPreset(preset_id="a", **fields))
elif operation == "driver_selfcheck":
    from app.driver_doctor import selfcheck_and_repair_driver
    selfcheck_and_repair_driver(root)
else:
    from app.legacy_migrator import convert_legacy_controller
    convert_legacy_controller(root)
"""


def legacy_account_binding():
    return game_binding("steam.app.1", controller_type="mycontroller", name="Tolvane Virtual Controller")


INPUT = Path("steamapps/common/SteamVR/drivers/kivrels/resources/input")

# Each: the operation, where below the Steam folder a link to the outside is placed, and what the direct road, with
# the user's own rights, then writes through it (None where it replaces the link itself).
PLANTED_LINKS = [
    pytest.param("preset", INPUT, "input/kivrel_a_binding.json", id="deployment, the driver's input folder"),
    pytest.param("preset", INPUT / "kivrels_profile.json", None, id="deployment, the profile"),
    pytest.param("preset", INPUT / "kivrel_a_binding.json", None, id="deployment, a binding file"),
    pytest.param("driver_selfcheck", Path("config"), "config/steamvr.vrsettings", id="self-check, Steam's config"),
    pytest.param(
        "legacy_driver_conversion", Path("config"), "config/steamvr.vrsettings", id="conversion, Steam's config"
    ),
    pytest.param(
        "legacy_driver_conversion",
        Path("userdata/7/250820/remote/binding_config.json"),
        "binding_config.json",
        id="conversion, an account's binding file",
    ),
    pytest.param(
        "legacy_driver_conversion",
        Path("userdata/7"),
        "7/250820/remote/binding_config.json",
        id="conversion, an account's folder",
    ),
]


def lay_planted(tmp_path, monkeypatch, operation, relative):
    planted = Planted(tmp_path, monkeypatch, operation)
    if relative.name == "kivrel_a_binding.json":
        write(planted.steamvr.steam_root / relative, json.dumps(game_binding()))
    if relative == Path("config"):
        write(planted.steamvr.steam_root / "config" / "steamvr.vrsettings", {"steamvr": {}})
    planted.plant(relative)
    return planted


@pytest.mark.parametrize(("operation", "relative", "followed"), PLANTED_LINKS)
def test_the_elevated_run_follows_no_link_out_of_the_trees_it_writes(
    tmp_path, monkeypatch, operation, relative, followed
):
    planted = lay_planted(tmp_path, monkeypatch, operation, relative)
    before = planted.trees()
    result = planted.run_elevated()
    assert (result["ok"], result["operation"] if result["ok"] else None) == (False, None), result
    # Refused as a link on the way, or, where the operation resolved the link itself, as outside every tree.
    assert os.strerror(errno.ELOOP) in result["error"] or "不在本操作改动的目录之内" in result["error"], result
    assert planted.trees() == before


@pytest.mark.parametrize(("operation", "relative", "followed"), PLANTED_LINKS)
def test_the_direct_road_follows_the_users_links(tmp_path, monkeypatch, operation, relative, followed):
    planted = lay_planted(tmp_path, monkeypatch, operation, relative)
    outside = snapshot(planted.outside)
    finished = planted.run_direct()
    assert finished.returncode == 0, finished.stderr
    if followed:
        assert snapshot(planted.outside)[planted.outside / followed] != outside.get(planted.outside / followed)


@pytest.mark.parametrize("operation", ["preset", "driver_selfcheck", "legacy_driver_conversion"])
def test_the_elevated_run_works_in_a_steam_folder_reached_through_a_link(tmp_path, monkeypatch, operation):
    planted = Planted(tmp_path, monkeypatch, operation, steam_link=True)
    result = planted.run_elevated()
    assert (result["ok"], result["operation"]) == (True, operation), result


@pytest.mark.parametrize("road", ["direct", "elevated"])
@pytest.mark.parametrize(
    "existing",
    [
        pytest.param(".", id="no AppData"),
        pytest.param("AppData/Roaming", id="no UnrealVRMod"),
        pytest.param("AppData/Roaming/UnrealVRMod", id="no profile folder"),
    ],
)
def test_uevr_files_land_where_uevr_looks_on_either_road(tmp_path, monkeypatch, road, existing):
    planted = Planted(tmp_path, monkeypatch, "preset", uevr=True)
    home = tmp_path / "home"
    (home / existing).mkdir(parents=True)
    planted.appdata = home / "AppData" / "Roaming"
    if road == "elevated":
        result = planted.run_elevated()
        assert (result["ok"], result.get("uevr_status")) == (True, "deployed"), result
    else:
        finished = planted.run_direct()
        assert finished.returncode == 0, finished.stderr
    landed = planted.appdata / "UnrealVRMod" / "Game"
    assert {path.name: path.read_bytes() for path in landed.iterdir()} == {
        file.name: file.path.read_bytes() for file in planted.given.uevr_payload.files
    }


NOBODY = 65534


def give(path, user):
    for each in [path, *path.rglob("*")]:
        os.chown(each, user, user)


def without_uevr_root(request):
    content = read_request(request)
    del content["uevr_root"]
    request.write_text(json.dumps(content), encoding="utf-8")


# Each: who makes the request, whose home the request names as the one of the user's UEVR folder, what the request
# is made to say, and whether the files land there.
REQUESTERS = [
    pytest.param(NOBODY, NOBODY, None, True, id="a user, in that user's home"),
    pytest.param(NOBODY, 0, None, False, id="a user, in the administrator's home"),
    pytest.param(0, NOBODY, None, False, id="the administrator, in a user's home"),
    pytest.param(NOBODY, NOBODY, without_uevr_root, False, id="a user, naming no folder"),
]


as_root = pytest.mark.skipif(os.geteuid() != 0, reason="another user's files are made by root")


@as_root
@pytest.mark.parametrize(("requester", "owner", "change", "lands"), REQUESTERS)
def test_the_elevated_copy_puts_uevr_files_only_in_the_requesting_users_folder(
    tmp_path, monkeypatch, requester, owner, change, lands
):
    planted = Planted(tmp_path, monkeypatch, "preset", uevr=True)
    home = tmp_path / "home"
    home.mkdir()
    give(home, owner)
    # The elevated copy runs as the administrator, whose own folders are others than the user's.
    planted.appdata = tmp_path / "administrator"
    monkeypatch.setenv("APPDATA", str(home / "AppData" / "Roaming"))
    before = planted.trees()

    def requested(request):
        if change:
            change(request)
        os.chown(request, requester, requester)

    result = planted.run_elevated(requested)
    if not lands:
        assert (result["ok"], "UEVR 目录" in result["error"]) == (False, True), result
        assert planted.trees() == before
        assert not (home / "AppData").exists() and not planted.appdata.exists()
        return
    assert (result["ok"], result["uevr_status"]) == (True, "deployed"), result
    # The folders that the elevated copy made, which the administrator owns, lie in the user's own.
    result = planted.run_elevated(requested)
    assert (result["ok"], result["uevr_status"]) == (True, "already_deployed"), result
    landed = home / "AppData" / "Roaming" / "UnrealVRMod" / "Game"
    assert {path.name: path.read_bytes() for path in landed.iterdir()} == {
        file.name: file.path.read_bytes() for file in planted.given.uevr_payload.files
    }
    assert not planted.appdata.exists()


@as_root
@pytest.mark.parametrize(("owner", "converted"), [(NOBODY, True), (0, False)], ids=["the user's", "another's"])
def test_the_elevated_conversion_converts_the_uevr_profiles_of_the_requesting_user(
    tmp_path, monkeypatch, owner, converted
):
    planted = Planted(tmp_path, monkeypatch, "legacy_driver_conversion", uevr=True)
    home = tmp_path / "home"
    uevr = home / "AppData" / "Roaming" / "UnrealVRMod"
    write(
        uevr / "Game" / "actions.json",
        {"default_bindings": [{"controller_type": "mycontroller", "binding_url": "g.json"}]},
    )
    write(uevr / "Game" / "g.json", legacy_account_binding())
    give(home, owner)
    planted.appdata = tmp_path / "administrator"
    monkeypatch.setenv("APPDATA", str(uevr.parent))
    before = planted.trees() | snapshot(home)
    result = planted.run_elevated(lambda request: os.chown(request, NOBODY, NOBODY))
    if converted:
        assert (result["ok"], result["uevr_profile_count"]) == (True, 1), result
        assert "mycontroller" not in (uevr / "Game" / "actions.json").read_text()
    else:
        assert (result["ok"], "UEVR 目录" in result["error"]) == (False, True), result
        assert planted.trees() | snapshot(home) == before
    assert not planted.appdata.exists()
