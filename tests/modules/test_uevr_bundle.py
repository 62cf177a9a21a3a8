import hashlib
import json
from dataclasses import replace

import pytest
from app.preset_rules import ControllerPresetSchemaError, prepare_submission, validate_binding_mapping
from app.uevr_bundle import BundledUevrFile, create_uevr_preset_bundle, validate_uevr_preset_bundle
from app.uevr_profiles import UEVR_OPTIONAL_FILES, load_uevr_profile

from uevr_samples import RUNTIME_LINE, controller_binding, game_binding, manifest, write, write_profile

MIB = 1 << 20
BOM = b"\xef\xbb\xbf"


@pytest.fixture(autouse=True)
def nothing_is_left_behind(tmp_path, monkeypatch):
    outer = tmp_path / "outer"
    (outer / "临时").mkdir(parents=True)
    monkeypatch.setenv("TMPDIR", str(outer / "临时"))
    yield
    assert list(outer.rglob("*")) == [outer / "临时"]


def entry(name, content, **members):
    digest = hashlib.sha256(content.encode()).hexdigest()
    return {"name": name, "content": content, "size": len(content.encode()), "sha256": digest} | members


FILES = [
    entry("actions.json", json.dumps(manifest())),
    entry("config.txt", RUNTIME_LINE),
    entry("kivrels.json", json.dumps(controller_binding("kivrels"))),
]


def document(files=FILES, profile_name="Game", **members):
    return {
        "schema_version": 2,
        "preset_type": "uevr",
        "preset_id": "game",
        "display_name": "游戏",
        "app_key": "steam.app.1",
        "category": "steamvr_input",
        "controller_type": "kivrels",
        "binding_config": game_binding(),
        "uevr": {"profile_name": profile_name, "files": files},
    } | members


def canonical(value):
    return (json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False) + "\n").encode()


def refusal(function, *arguments, **options):
    with pytest.raises(ControllerPresetSchemaError) as raised:
        function(*arguments, **options)
    return str(raised.value)


class TestCreation:
    @pytest.fixture
    def create(self, tmp_path):
        def create(changes=(), **arguments):
            defaults = {
                "preset_id": " game ",
                "display_name": " 游戏 ",
                "binding": validate_binding_mapping(game_binding()),
                "payload": load_uevr_profile(write_profile(tmp_path / "Game")),
            }
            for name, content in dict(changes).items():
                write(tmp_path / "Game" / name, content)
            return create_uevr_preset_bundle(**defaults | arguments)

        return create

    def test_round_trip_drops_only_the_byte_order_mark(self, create):
        bundle = create({"config.txt": BOM + RUNTIME_LINE.encode()})
        assert bundle.canonical_bytes == canonical(document())
        assert bundle.sha256 == hashlib.sha256(bundle.canonical_bytes).hexdigest()
        assert bundle.files == tuple(BundledUevrFile(f["name"], f["content"].encode(), f["sha256"]) for f in FILES)
        assert bundle.submission_metadata is None
        assert validate_uevr_preset_bundle(bundle.canonical_bytes, maximum_bytes=len(bundle.canonical_bytes)) == bundle

    def test_a_submission_carries_no_private_member(self, create):
        binding = validate_binding_mapping(game_binding(options={"UserName": "secret", "kept": 1}))
        prepared = prepare_submission(binding, user_id="u1", user_name="玩家", preset_id="game")
        bundle = create(binding=binding, prepared_submission=prepared)
        assert b"secret" not in bundle.canonical_bytes
        assert bundle.submission_metadata == prepared.data["kivrel_submission"]
        assert bundle.binding.sha256 == prepared.binding_sha256
        message = refusal(create, prepared_submission=replace(prepared, data=binding.data))
        assert message == "UEVR 投稿元数据无效"

    def test_refused(self, create, tmp_path):
        assert refusal(create, preset_id="Game") == "预设 ID 无效: 'Game'"
        game = load_uevr_profile(write_profile(tmp_path / "Game"))
        for bad in [replace(game, files=list(game.files)), replace(game, profile_name="..")]:
            assert refusal(create, preset_id="A", payload=bad) == "预设 ID 无效: 'A'"
            assert refusal(create, display_name="\t", payload=bad) == "UEVR 组合预设显示名称无效"
        assert refusal(create, display_name=" ") == "UEVR 组合预设显示名称无效"
        assert refusal(create, {"config.txt": "x"}).startswith("UEVR 预设无效: config.txt 未指定")
        for content, message in [(BOM, "UEVR 组合预设文件大小或哈希无效"), ("\1" * MIB, "UEVR 组合预设超过允许大小")]:
            payload = load_uevr_profile(write_profile(tmp_path / "Other", {"cameras.txt": content}))
            assert refusal(create, payload=payload) == message
        with pytest.raises(TypeError):
            create(preset_id="Game", display_name=1)


class TestValidation:
    def test_record_is_tidied_and_the_bytes_are_not(self):
        files = [FILES[2], FILES[1] | {"name": " config.txt "}, FILES[0]]
        untidy = document(files, preset_id=" game ", display_name=f" {'名' * 128} ", schema_version=2.0)
        untidy["kivrel_submission"] = None
        raw = json.dumps(untidy, indent=2).encode()
        bundle = validate_uevr_preset_bundle(raw, expected_preset_id="game ", allow_submission_metadata=True)
        assert (bundle.preset_id, bundle.display_name, bundle.submission_metadata) == ("game", "名" * 128, None)
        assert [file.name for file in bundle.files] == ["actions.json", "config.txt", "kivrels.json"]
        assert bundle.canonical_bytes == canonical(untidy)

    @pytest.mark.parametrize(
        ("value", "message"),
        [
            (b"", "UEVR 组合预设内容为空"),
            pytest.param(b" " * (4 * MIB + 1), "UEVR 组合预设超过允许大小", id="long"),
            pytest.param(b"[" * MIB, "UEVR 组合预设 JSON 无效: ", id="deep"),
            (BOM + b"{}", "UEVR 组合预设 JSON 无效: "),
            (b'"\xff"', "UEVR 组合预设 JSON 无效: "),
            ([], "UEVR 组合预设必须是对象"),
            ({"z": 1, "kivrel_submission": {}}, "UEVR 组合预设包含未知字段: kivrel_submission, z"),
            ({"preset_id": "game"}, "UEVR 组合预设缺少必要字段"),
            (document(schema_version="2"), "UEVR 组合预设版本或类型无效"),
            (document(controller_type="kivrels "), "UEVR 组合预设版本或类型无效"),
            (document(preset_id="../x"), "预设 ID 无效: '../x'"),
            (document(display_name="名" * 129), "UEVR 组合预设显示名称无效"),
            (document(display_name="a\tb"), "UEVR 组合预设显示名称无效"),
            (document(app_key="other"), "手柄映射 app_key 不匹配"),
            (document(category="legacy"), "手柄映射 category 不匹配"),
            (document(uevr={"files": FILES}), "UEVR 组合预设的 uevr 字段无效"),
            (document(profile_name=7), "UEVR 组合预设的 uevr 字段无效"),
            (document(profile_name=".."), "UEVR 进程目录名无效: '..'"),
            (document([]), "UEVR 组合预设文件列表无效"),
            (document(FILES[:1] * 17), "UEVR 组合预设文件列表无效"),
            (document([entry("a", "x", mode=1)]), "UEVR 组合预设文件条目无效"),
            (document([entry("a", "x"), entry(" a", "x")]), "UEVR 组合预设文件名无效"),
            (document([*FILES, entry("é" * 128, "x")]), "UEVR 组合预设文件名无效"),
            (document([entry("a", "x") | {"content": 1}]), "UEVR 组合预设文件内容必须是文本"),
            (document([entry("a", "")]), "UEVR 组合预设文件大小或哈希无效"),
            (document([entry("a", "x", size=1.0)]), "UEVR 组合预设文件大小或哈希无效"),
            (document([entry("a", "名", size=1)]), "UEVR 组合预设文件大小或哈希无效"),
            (document([FILES[0] | {"sha256": FILES[0]["sha256"].upper()}]), "UEVR 组合预设文件大小或哈希无效"),
            (document([*FILES, entry("plugin.dll", "x")]), "UEVR 组合预设无效: UEVR 预设包含未允许的文件: plugin.dll"),
        ],
    )
    def test_refused(self, value, message):
        raw = value if isinstance(value, bytes) else canonical(value)
        assert refusal(validate_uevr_preset_bundle, raw).startswith(message)

    def test_no_name_reaches_outside_the_folder(self, tmp_path):
        for name in ["../x", "../../x", "..\\x", " .. ", "..\0", "C:x", "x:stream", "NUL", f"{tmp_path}/outer/x"]:
            raw = canonical(document([*FILES, entry(name, "x")]))
            assert refusal(validate_uevr_preset_bundle, raw) == "UEVR 组合预设文件名无效"

    def test_options(self):
        def refused(raw, **options):
            return refusal(validate_uevr_preset_bundle, raw, **options)

        raw = canonical(document())
        assert refused(raw, expected_preset_id="other") == "UEVR 组合预设 ID 不匹配"
        assert refused(raw, expected_preset_id="") == "预设 ID 无效: ''"
        assert refused(raw, maximum_bytes=-(2**64)) == "UEVR 组合预设超过允许大小"
        assert refused(raw[:-1], maximum_bytes=len(raw) - 1) == "UEVR 组合预设规范化后超过允许大小"
        metadata = canonical(document(kivrel_submission=[]))
        assert refused(metadata, allow_submission_metadata=True) == "投稿元数据必须是对象"
        with pytest.raises(TypeError):
            validate_uevr_preset_bundle(raw.decode())

    def test_total_size(self):
        def filled(excess):
            sizes = [MIB, MIB, MIB, MIB - sum(file["size"] for file in FILES) + excess]
            return canonical(
                document(FILES + [entry(n, "x" * s) for n, s in zip(UEVR_OPTIONAL_FILES, sizes, strict=True)])
            )

        assert len(validate_uevr_preset_bundle(filled(0), maximum_bytes=5 * MIB).files) == 7
        assert refusal(validate_uevr_preset_bundle, filled(1), maximum_bytes=5 * MIB) == "UEVR 组合预设文件总大小超限"


def test_the_private_rules_of_the_document():
    from app.uevr_bundle import _BUNDLE_FIELDS, _validate_display_name

    assert set(document()) - {"kivrel_submission"} == _BUNDLE_FIELDS
    assert (_validate_display_name(f" {'名' * 128}\u3000"), _validate_display_name(7)) == ("名" * 128, "7")
    for value in ["", " ", "名" * 129, "a\nb"]:
        assert refusal(_validate_display_name, value) == "UEVR 组合预设显示名称无效"
