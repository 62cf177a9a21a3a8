import hashlib
import json

import pytest
from app.preset_installer import (
    ControllerDeploymentError,
    PreservedControllerBinding,
    _binding_url_key,
    _migrated_binding_filename,
    _read_driver_bindings,
    merge_preserved_driver_bindings,
)

from steamvr_fake import lay_packaged_driver
from uevr_samples import game_binding, write


def profile(driver):
    return driver / "resources" / "input" / "kivrels_profile.json"


def write_entries(driver, *entries, **members):
    write(profile(driver), {"controller_type": "kivrels", "default_bindings": list(entries)} | members)


def bind(driver, app_key, url, **members):
    write(driver / "resources" / "input" / url.strip(), game_binding(app_key, **members))
    return {"app_key": app_key, "binding_url": url}


@pytest.mark.parametrize(
    ("reference", "key"),
    [
        ("Kivrel_A.JSON", "kivrel_a.json"),
        ("sub//./Dir\\x.json/", "sub\\dir\\x.json"),
        ("", "."),
        ("./", "."),
        ("../X", "..\\x"),
        ("C:/Games/x", "c:\\games\\x"),
        ("/root", "\\root"),
        ("//Server/Share/x", "\\\\server\\share\\x"),
    ],
)
def test_references_compare_by_windows_rules(reference, key):
    assert _binding_url_key(reference) == key


def test_reads_every_default_binding_in_profile_order(tmp_path):
    driver = lay_packaged_driver(tmp_path / "driver")
    entries = [bind(driver, " Game ", " sub/a.json "), bind(driver, "game", "b.json", category="legacy")]
    entries[0]["app_key"] = " game2 "
    write(driver / "resources" / "input" / "sub" / "a.json", game_binding("game2"))
    write_entries(driver, *entries)
    assert _read_driver_bindings(driver, "驱动") == [
        PreservedControllerBinding("game2", "steamvr_input", "sub/a.json", game_binding("game2")),
        PreservedControllerBinding("game", "legacy", "b.json", game_binding("game", category="legacy")),
    ]
    write_entries(driver)
    assert _read_driver_bindings(driver, "驱动") == []
    profile(driver).unlink()
    with pytest.raises(FileNotFoundError):
        _read_driver_bindings(driver, "驱动")


@pytest.mark.parametrize(
    ("members", "rule"),
    [
        ({"controller_type": "simplecontroller"}, " controller_type 不是 kivrels"),
        ({"default_bindings": {}}, " default_bindings 不是数组"),
        ({"default_bindings": [{"app_key": "a", "binding_url": "a.json"}, 1]}, " default_bindings 条目无效"),
        ({"default_bindings": [{"app_key": "a", "binding_url": " "}]}, "绑定条目缺少 app_key 或 binding_url"),
        (
            {
                "default_bindings": [
                    {"app_key": "a", "binding_url": "a.json"},
                    {"app_key": "a", "binding_url": "A.json"},
                ]
            },
            "存在重复 app_key，无法唯一保留: a",
        ),
        (
            {"default_bindings": [{"app_key": "a", "binding_url": "../input/../../x.json"}]},
            "绑定路径超出 resources/input: ../input/../../x.json",
        ),
        ({"default_bindings": [{"app_key": "a", "binding_url": "."}]}, "绑定路径超出 resources/input: ."),
        ({"default_bindings": [{"app_key": "c", "binding_url": "c.json"}]}, "绑定类型无效: {input}/c.json"),
        ({"default_bindings": [{"app_key": "b", "binding_url": "a.json"}]}, "手柄映射 app_key 不匹配: {input}/a.json"),
    ],
)
def test_the_first_fault_refuses_the_whole_reading(tmp_path, members, rule):
    driver = lay_packaged_driver(tmp_path / "driver")
    bind(driver, "a", "a.json")
    bind(driver, "c", "c.json", category="other")
    write(profile(driver), {"controller_type": "kivrels", "default_bindings": []} | members)
    with pytest.raises(ControllerDeploymentError) as raised:
        _read_driver_bindings(driver, "现有驱动")
    # The binding file's own check words its refusal itself.
    prefix = "" if rule.startswith("手柄映射") else "现有驱动"
    assert str(raised.value) == prefix + rule.format(input=driver / "resources" / "input")


def test_merges_the_sources_first_and_keeps_each_file_apart(tmp_path):
    destination = lay_packaged_driver(tmp_path / "staged")
    write_entries(
        destination,
        bind(destination, "same", "same.json"),
        bind(destination, "moved", "moved.json"),
        bind(destination, "owner", "Shared.json"),
        bind(destination, "own", "own.json"),
        jsonid="x",
    )
    first = lay_packaged_driver(tmp_path / "first")
    write_entries(
        first,
        bind(first, "same", "SAME.json", name="新"),
        bind(first, "moved", "sub/new.json"),
        bind(first, "clash", "sub/../shared.JSON"),
    )
    second = lay_packaged_driver(tmp_path / "second")
    write_entries(second, bind(second, "moved", "other.json"), bind(second, "late", "late.json"))
    sources = [tmp_path / "missing", first, second]
    assert merge_preserved_driver_bindings(destination, sources) == 4
    migrated = _migrated_binding_filename("clash")
    assert migrated == f"kivrel_migrated_{hashlib.sha256(b'clash').hexdigest()[:12]}_binding.json"
    text = profile(destination).read_text(encoding="utf-8")
    assert text == json.dumps(json.loads(text), ensure_ascii=False, indent=3) + "\n"
    assert list(json.loads(text)) == ["controller_type", "default_bindings", "jsonid"]
    assert json.loads(text)["default_bindings"] == [
        {"app_key": "same", "binding_url": "SAME.json"},
        {"app_key": "moved", "binding_url": "sub/new.json"},
        {"app_key": "clash", "binding_url": migrated},
        {"app_key": "late", "binding_url": "late.json"},
        {"app_key": "owner", "binding_url": "Shared.json"},
        {"app_key": "own", "binding_url": "own.json"},
    ]
    input_folder = destination / "resources" / "input"
    written = (input_folder / "SAME.json").read_text(encoding="utf-8")
    assert written == json.dumps(game_binding("same", name="新"), ensure_ascii=False, indent=3) + "\n"
    assert json.loads((input_folder / migrated).read_text())["app_key"] == "clash"
    assert json.loads((input_folder / "Shared.json").read_text())["app_key"] == "owner"
    assert (input_folder / "moved.json").exists()


def test_without_sources_the_destination_is_rewritten_and_a_faulty_source_refuses_first(tmp_path):
    destination = lay_packaged_driver(tmp_path / "staged")
    entry = bind(destination, "own", " own.json ") | {"extra": 1}
    write_entries(destination, entry)
    assert merge_preserved_driver_bindings(destination, []) == 0
    assert json.loads(profile(destination).read_text())["default_bindings"] == [
        {"app_key": "own", "binding_url": "own.json"}
    ]
    source = lay_packaged_driver(tmp_path / "source")
    write_entries(source, bind(source, "a", "a.json"), bind(source, "a", "b.json"))
    before = profile(destination).read_bytes()
    with pytest.raises(ControllerDeploymentError, match=f"^现有驱动 {source}存在重复 app_key，无法唯一保留: a$"):
        merge_preserved_driver_bindings(destination, [source])
    assert profile(destination).read_bytes() == before
