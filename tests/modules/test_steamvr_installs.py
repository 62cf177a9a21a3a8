from pathlib import Path

import pytest
from app.preset_installer import (
    ControllerDeploymentError,
    find_steamvr_roots,
    running_steamvr_processes,
    steam_config_path,
    validate_steamvr_root,
)

from uevr_samples import write


def install(library):
    root = library / "steamapps" / "common" / "SteamVR"
    write(root / "bin" / "win64" / "vrpathreg.exe", "")
    (root / "drivers").mkdir()
    return root


def test_every_way_of_naming_an_install_gives_its_resolved_folder(tmp_path, monkeypatch):
    root = install(tmp_path / "库")
    (tmp_path / "link").symlink_to(root)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.chdir(root.parents[1])
    for spelling in [root, tmp_path / "库", root.parents[1], tmp_path / "link", "~/库", "", "common/../.."]:
        assert validate_steamvr_root(spelling) == root


def test_anything_else_is_no_install(tmp_path):
    root = install(tmp_path)
    (tmp_path / "loop").symlink_to("loop")
    for spelling in [root.parent, tmp_path / "missing", tmp_path / "loop", f"{root}\0", "x" * 5000]:
        assert validate_steamvr_root(spelling) is None
    (root / "drivers").rmdir()
    assert validate_steamvr_root(root) is None


def test_finds_each_install_once_in_the_order_of_the_libraries(tmp_path, monkeypatch):
    own, listed, other = (install(tmp_path / name) for name in ["x86/Steam", "游戏\\库", "x64/Steam"])
    install(tmp_path / "ignored")
    (tmp_path / "link").symlink_to(tmp_path / "x86" / "Steam")
    listing = f'"Path" "{tmp_path}/ignored" "path"\t"{tmp_path}/link" "path" "/gone" "path" "{tmp_path}/游戏\\\\库"'
    write(own.parents[1] / "libraryfolders.vdf", b"\xff" + listing.encode())
    monkeypatch.setenv("ProgramFiles(x86)", str(tmp_path / "x86"))
    monkeypatch.setenv("ProgramFiles", str(tmp_path / "x64"))
    assert find_steamvr_roots() == [own, listed, other]


def test_config_path(tmp_path):
    install(tmp_path)
    assert steam_config_path(str(tmp_path)) == tmp_path / "config" / "steamvr.vrsettings"
    for given in ["./no//where/", Path("nowhere")]:
        with pytest.raises(ControllerDeploymentError) as raised:
            steam_config_path(given)
        assert str(raised.value) == f"SteamVR 目录无效: {given}"


def test_no_process_runs_off_windows():
    assert running_steamvr_processes() == []


def test_unique_paths_takes_a_list_and_keeps_the_first_spelling_of_each_place(tmp_path):
    from app.preset_installer import _unique_paths

    (tmp_path / "link").symlink_to(tmp_path)
    given = [tmp_path / "a" / "..", f"{tmp_path}\0", tmp_path / "link", tmp_path / "b"]
    assert _unique_paths(given) == [tmp_path, tmp_path / "b"]
    with pytest.raises(TypeError):
        _unique_paths(tuple(given))


def test_local_game_names_come_from_every_library_of_that_steam(tmp_path):
    from app.preset_installer import _load_local_steam_app_names

    root = install(tmp_path / "Steam")
    write(tmp_path / "Steam" / "steamapps" / "libraryfolders.vdf", f'"path" "{tmp_path}/库" "path" "{tmp_path}/Steam"')
    write(tmp_path / "Steam" / "steamapps" / "appmanifest_620.acf", '"appid" "620" "name" "Portal 2"')
    write(tmp_path / "库" / "steamapps" / "appmanifest_1.acf", b'"appid"\t"1"\n"name" "\xff\xe6\xb8\xb8"')
    write(tmp_path / "库" / "steamapps" / "appmanifest_2.acf", '"appid" "2"')
    assert _load_local_steam_app_names(root) == {"steam.app.620": "Portal 2", "steam.app.1": "\ufffd游"}
