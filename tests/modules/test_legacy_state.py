import pytest
from app.legacy_migrator import ControllerDeploymentError, legacy_driver_state_present

from steamvr_fake import lay_steamvr
from uevr_samples import write


@pytest.fixture
def steamvr(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return lay_steamvr(tmp_path)


def profile(steamvr, controller_type):
    write(steamvr.driver / "resources" / "input" / "kivrels_profile.json", {"controller_type": controller_type})


@pytest.mark.parametrize(
    ("lay", "present", "runs"),
    [
        (lambda steamvr: steamvr.install_legacy_driver(register=False), True, 0),
        (lambda steamvr: (steamvr.drivers / "simplecontroller").symlink_to(steamvr.base / "gone"), True, 0),
        (lambda steamvr: write(steamvr.driver / "resources" / "input" / "mycontroller_profile.json", ""), True, 0),
        (lambda steamvr: profile(steamvr, "simplecontroller"), True, 0),
        (lambda steamvr: profile(steamvr, " simplecontroller"), False, 2),
        (lambda steamvr: profile(steamvr, "SimpleController"), False, 2),
        (lambda steamvr: steamvr.register(steamvr.base / "C:" / "elsewhere" / "simplecontroller"), True, 2),
        (lambda steamvr: steamvr.install_driver(), False, 2),
        (lambda steamvr: None, False, 2),
    ],
)
def test_files_are_looked_at_before_vrpathreg_is_asked(steamvr, lay, present, runs):
    lay(steamvr)
    assert legacy_driver_state_present(steamvr.root) is present
    assert [call[1] for call in steamvr.calls()] == ["kivrels", "simplecontroller"][:runs]


def test_what_cannot_be_told_is_refused(steamvr):
    write(steamvr.driver / "resources" / "input" / "kivrels_profile.json", "{")
    with pytest.raises(ControllerDeploymentError, match="^已安装 Kivrels 输入配置无效: "):
        legacy_driver_state_present(steamvr.root)
    with pytest.raises(ControllerDeploymentError, match="^SteamVR 目录无效: nowhere$"):
        legacy_driver_state_present("nowhere")
    (steamvr.driver / "resources" / "input" / "kivrels_profile.json").unlink()
    steamvr.register(steamvr.base / "C:" / "a" / "kivrels", steamvr.base / "C:" / "b" / "kivrels")
    with pytest.raises(ControllerDeploymentError, match="^kivrels 存在重复注册但无法唯一枚举，转换已在写入前中止$"):
        legacy_driver_state_present(steamvr.root)
    assert len(steamvr.calls()) == 1
    steamvr.fail_call(2, stderr="Unable to read path registry")
    with pytest.raises(PermissionError):
        legacy_driver_state_present(steamvr.root)
