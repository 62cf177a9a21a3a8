"""Preset documents, with Python's own json, hashlib, str and repr as the oracles."""

import copy
import dataclasses
import hashlib
import json
import math
import sys
from datetime import UTC, datetime, timedelta, timezone

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from app import preset_rules as rules
from helpers import run_python

ABSENT = object()
MAIN = "/actions/main"
SUBMITTER = {"user_id": "u-1", "user_name": "玩家", "preset_id": "game"}

generated = settings(max_examples=300, deadline=None, derandomize=True, database=None)
texts = st.text(st.characters(codec="utf-8") | st.sampled_from("'\"\\\n\x00\x7f \u3000"), max_size=12)
finite = st.floats(allow_nan=False, allow_infinity=False)
documents = st.recursive(
    st.none() | st.booleans() | st.integers() | st.integers(-(10**60), 10**60) | finite | texts,
    lambda inner: st.lists(inner, max_size=5) | st.dictionaries(texts, inner, max_size=5),
    max_leaves=20,
)


def changed(document, changes):
    return {key: value for key, value in (document | changes).items() if value is not ABSENT}


def binding(**changes):
    source = {"path": "/user/treadmill/input/a", "mode": "button", "inputs": {"click": {"output": f"{MAIN}/in/jump"}}}
    base = {"app_key": "steam.app.1", "controller_type": "kivrels", "category": "legacy"}
    return changed(base | {"bindings": {MAIN: {"sources": [source]}}}, changes)


def with_source(**source):
    return binding(bindings={MAIN: {"sources": [source]}})


def with_options(literal):
    return json.dumps(binding()).encode()[:-1] + b', "options": ' + literal + b"}"


def info(**changes):
    ids = {"schema_version": 1, "preset_id": "game", "app_key": "steam.app.1"}
    names = {"display_name": "游戏", "binding_display_name": "", "name_source": "manual", "name_confirmed": True}
    return changed(ids | names, changes)


def submit(document=None, **arguments):
    validated = rules.validate_binding_mapping(document or binding(), allow_submission_metadata=True)
    return rules.prepare_submission(validated, **SUBMITTER | arguments)


def canonical(value):
    return json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":")).encode() + b"\n"


def refusal(check, *arguments, **options):
    with pytest.raises(rules.ControllerPresetSchemaError) as raised:
        check(*arguments, **options)
    return raised.value


# JSON and text


@generated
@given(documents, st.booleans(), st.sampled_from([None, 3]))
@example([1e15, 1e16, 0.0001, 0.00001, -0.0, 5, 5.0, 5e-324, sys.float_info.max, 2**63, -(2**63)], False, None)
@example({"ab": 1, "a": 2, "B": 3, "\uffff": 4, "\U00010000": 5, "a\0": "\x1f\x7f\u2028"}, True, None)
def test_a_document_reads_writes_and_hashes_as_in_python(options, ensure_ascii, indent):
    document = binding(options=options)
    read = rules.validate_binding_bytes(json.dumps(document, ensure_ascii=ensure_ascii, indent=indent).encode())
    assert repr(read.data) == repr(document)  # Unlike ==, this sees order and kinds.
    assert read.canonical_bytes == rules.canonical_json_bytes(document) == canonical(document)
    assert read.sha256 == rules.sha256_bytes(read.canonical_bytes) == hashlib.sha256(canonical(document)).hexdigest()
    assert rules.validate_binding_mapping(document) == read


@settings(generated, max_examples=2000)
@given(st.lists(st.sampled_from([*'[]{},:"\\ \n\f-+.e019', '"k"', '"k":', "null", "true", "\\u00e9"]), max_size=8))
def test_the_reader_agrees_with_python_on_what_is_json(tokens):
    raw = with_options("".join(tokens).encode())
    try:
        expected = json.loads(raw)
    except ValueError:
        assert str(refusal(rules.validate_binding_bytes, raw)).startswith("手柄映射 JSON 无效: ")
    else:
        if "k" not in expected and "inf" not in repr(expected["options"]):
            assert repr(rules.validate_binding_bytes(raw).data) == repr(expected)


@pytest.mark.parametrize(
    "literal",
    [
        b"[-0, 1E2, 1e-999, -1e-99999999999999999999, 2.4703282292062328e-324, 0.1e309, 9007199254740993.0]",
        b"0." + b"0" * 400 + b"1",
        b"9" * 300,
        b'{"a": 1, "b": 2, "a": {"c": 3}}',
        b"{" + b",".join(b'"%d": %d' % (n % 40, n) for n in range(100)) + b"}",
        b"[" * 255 + b"]" * 255,
    ],
    ids=range(6),
)
def test_unusual_json_reads_as_in_python(literal):
    assert repr(rules.validate_binding_bytes(with_options(literal)).data["options"]) == repr(json.loads(literal))


LONG_ZEROS = b"0" * 400
LARGEST = b"17976931348623157" + b"0" * 292  # sys.float_info.max, as an integer of 309 digits


@pytest.mark.parametrize(
    "literal",
    [
        b"0e400",
        b"-0e309",
        b"0.0E+99999999999999999999",
        b"1" + LONG_ZEROS + b"e-390",
        b"-0." + LONG_ZEROS + b"1e401",
        LARGEST + b"e0",
        LARGEST,
        b"-" + LARGEST + b".0",
        b"[1" + b"0" * 308 + b", 0e400]",
    ],
    ids=range(9),
)
def test_finite_numbers_written_long_read_and_write_as_in_python(literal):
    read = rules.validate_binding_bytes(with_options(literal))
    assert repr(read.data) == repr(json.loads(with_options(literal)))
    assert read.canonical_bytes == canonical(json.loads(with_options(literal)))


@generated
@given(st.from_regex(r"-?(0|[1-9][0-9]{0,400})(\.[0-9]{1,400})?([eE][+-]?[0-9]{1,3})?", fullmatch=True))
def test_a_number_reads_as_in_python_unless_it_lies_beyond_a_double(literal):
    raw = with_options(literal.encode())
    expected = json.loads(raw)
    try:
        beyond = math.isinf(float(expected["options"]))
    except OverflowError:
        beyond = True
    if beyond:
        assert "Number too big to be stored in double" in str(refusal(rules.validate_binding_bytes, raw))
    else:
        read = rules.validate_binding_bytes(raw)
        assert repr(read.data) == repr(expected)
        assert read.canonical_bytes == canonical(expected)


def test_a_version_written_long_is_its_value():
    raw = json.dumps(info()).encode().replace(b'"schema_version": 1', b'"schema_version": 1' + b"0" * 309 + b"e-309")
    assert rules.validate_preset_info_bytes(raw).data == json.loads(raw)


@pytest.mark.parametrize(
    ("literal", "column"),
    [
        (b"1e400", 13),
        (b"-1" + LONG_ZEROS, 13),
        (b"1" + b"0" * 309 + b".0", 13),
        (b"17976931348623159" + b"0" * 292 + b"e0", 13),
        (b"[0e400, 1e99999999999999999999]", 21),
    ],
    ids=range(5),
)
def test_numbers_beyond_a_double_are_refused_where_they_stand(literal, column):
    error = refusal(rules.validate_binding_bytes, b'{\n "options": %s}' % literal)
    assert str(error) == f"手柄映射 JSON 无效: Number too big to be stored in double: line 2 column {column}"


def test_json_that_cannot_be_kept_is_refused_by_both_readers():
    literals = [b"NaN", b"Infinity", b"-Infinity", b"1e999", b"9e308", b"9" * 5000, b'"\x01"', b"[" * 256 + b"]" * 256]
    surrogates = [rb'"\ud800"', rb'"\udc00"', rb'"\ud800\u0041"', rb'{"\udfff": 1}']
    whole = [b"\xef\xbb\xbf{}", b"{} x", b"{}\0x", b" ", b"[" * 16384]
    for raw in [*map(with_options, literals + surrogates), *whole]:
        for check, prefix in [
            (rules.validate_binding_bytes, "手柄映射 JSON 无效: "),
            (rules.validate_preset_info_bytes, "预设名称元数据 JSON 无效: "),
        ]:
            error = refusal(check, raw)
            assert str(error) == prefix + str(error.__cause__), raw
    assert str(refusal(rules.validate_binding_bytes, '{\n"名": ?}'.encode())).endswith("line 2 column 6")


def test_values_that_are_not_json_fail_outside_the_schema():
    cycle = []
    cycle.append(cycle)
    for value, kind in [(math.nan, ValueError), (-math.inf, ValueError), (cycle, ValueError), ({1}, TypeError)]:
        for check in (rules.canonical_json_bytes, rules.validate_binding_mapping):
            with pytest.raises(kind) as raised:
                check(binding(options=value))
            assert raised.type is kind
    with pytest.raises(UnicodeEncodeError):
        rules.canonical_json_bytes("\ud800")


@pytest.mark.parametrize(
    "value",
    [
        {None: 1},
        {True: 1, False: [2]},
        {10: "a", 9: {2.5: "b", -1: "c"}},
        {2**70: 1, -0.0: 2, 1e16: 3, True: 4, 0.5: 5},
        {"b": {None: 0}, "a": [{1.5: "x", 1: "y"}]},
        {True: 1, "x": 2},
        {None: 1, "x": 2},
        {None: 1, 2: 3},
        {1: 2, "1": 3},
        {(1,): 1},
        {math.inf: 1},
        {"a": -math.nan, "b": {(1,): 2}},
        {"a": {(1,): 2}, "b": math.nan},
    ],
    ids=range(13),
)
def test_keys_that_are_not_text_are_written_and_sorted_as_python_does(value):
    try:
        json.dumps(value, allow_nan=False, sort_keys=True)
    except (TypeError, ValueError) as error:
        with pytest.raises(type(error)) as raised:
            rules.canonical_json_bytes(value)
        assert (raised.type, str(raised.value)) == (type(error), str(error))
    else:
        assert rules.canonical_json_bytes(value) == canonical(value)


@generated
@given(documents.filter(lambda value: value is not None))
@example([math.inf, math.nan, {"'": "'\""}])
def test_messages_show_values_as_python_does(value):
    error = refusal(rules.validate_binding_mapping, with_source(mode=value))
    assert str(error) == f"手柄映射包含不允许的 mode: {value!r}"
    error = refusal(rules.validate_binding_mapping, binding(category=value))
    assert str(error) == f"手柄映射 category 无效: {str(value).strip()!r}"


def test_every_character_is_quoted_and_stripped_as_in_python():
    characters = [chr(code) for code in range(sys.maxunicode + 1) if not 0xD800 <= code <= 0xDFFF]
    everything = "".join(characters)
    agrees = str(refusal(rules.validate_preset_id, everything)) == f"预设 ID 无效: {everything!r}"
    assert agrees  # Kept apart, since pytest would take minutes to show a difference.
    blanks = "".join(filter(str.isspace, characters))
    assert rules.validate_preset_id(f"{blanks}abc{blanks}") == "abc"


def test_arguments_of_the_wrong_type():
    for call in [
        lambda: rules.validate_preset_id(42),
        lambda: rules.sha256_bytes("text"),
        lambda: rules.validate_binding_bytes(bytearray(b"{}")),
        lambda: rules.validate_binding_bytes(b"{}", "steam.app.1"),
        lambda: rules.validate_binding_bytes(b"{}", maximum_bytes=True),
        lambda: rules.validate_preset_info_bytes(b"", expected_app_key=1),
        lambda: submit(submitted_at_utc=0),
    ]:
        with pytest.raises(TypeError):
            call()


def test_preset_ids():
    for good in ("0", "a" * 64, "a_b-1"):
        assert rules.validate_preset_id(f" {good}\n") == good
    for bad in ("", "a" * 65, "aB", "-a", "_a", "a.b", "a b", "a\0", "\u200ba", "é"):
        assert str(refusal(rules.validate_preset_id, bad)) == f"预设 ID 无效: {bad!r}"


# Files and bytes


@pytest.mark.parametrize(
    ("check", "document", "limit", "unreadable", "subject", "not_utf8"),
    [
        (rules.validate_binding_file, binding(), 2**20, "手柄映射", "手柄映射文件", "手柄映射必须使用 UTF-8"),
        (
            rules.validate_preset_info_file,
            info(),
            2**14,
            "预设名称元数据",
            "预设名称元数据",
            "预设名称元数据 JSON 无效: ",
        ),
    ],
    ids=["binding", "info"],
)
def test_files(tmp_path, check, document, limit, unreadable, subject, not_utf8):
    path = tmp_path / "文件.json"
    for missing, cause in [(path, FileNotFoundError), (tmp_path, OSError)]:
        error = refusal(check, missing)
        assert str(error).startswith(f"无法读取{unreadable}: {missing}: ")
        assert isinstance(error.__cause__, cause)

    path.write_bytes(canonical(document).ljust(limit))
    assert check(str(path)).data == check(path, maximum_bytes=2**64).data == document
    assert str(refusal(check, path, expected_app_key="other")).endswith("app_key 不匹配")
    assert str(refusal(check, path, maximum_bytes=-(2**64))) == f"{subject}超过允许大小"
    path.write_bytes(canonical(document).ljust(limit + 1))
    assert str(refusal(check, path)) == f"{subject}超过允许大小"
    path.write_bytes(b"")
    assert str(refusal(check, path, maximum_bytes=0)) == f"{subject}为空"

    for text in ("游戏".encode("gbk"), b"\x80", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe6\xb8"):
        path.write_bytes(b'"' + text)
        error = refusal(check, path)
        assert str(error).startswith(not_utf8)
        assert isinstance(error.__cause__, UnicodeDecodeError)


# Name metadata


def test_preset_info_cleans_its_fields_and_keeps_its_data():
    document = info(preset_id=" game ", display_name=f"\t{'游' * 128}\u3000", binding_display_name="\u3000")
    built = rules.build_preset_info(**changed(document, {"schema_version": ABSENT}))
    assert list(built.data.items()) == list(document.items())
    assert built.canonical_bytes == canonical(document)
    assert dataclasses.astuple(built)[3:] == ("game", "steam.app.1", "游" * 128, "", "manual", True)

    for version in (1.0, True):
        loose = info(schema_version=version, preset_id=42, app_key=None)
        assert rules.validate_preset_info_mapping(loose, expected_preset_id="42").app_key == "None"


@pytest.mark.parametrize(
    ("document", "message"),
    [
        (object(), "预设名称元数据必须是对象"),
        (info(extra=1), "预设名称元数据字段或版本无效"),
        (info(app_key=ABSENT, other=1), "预设名称元数据字段或版本无效"),
        (info(schema_version="1"), "预设名称元数据字段或版本无效"),
        (info(schema_version=1.5), "预设名称元数据字段或版本无效"),
        (info(preset_id=True), "预设 ID 无效: 'True'"),
        (info(preset_id="other", app_key=" a/b"), "预设名称元数据 app_key 无效: 'a/b'"),
        (info(preset_id="other", app_key="other"), "预设名称元数据 preset_id 不匹配"),
        (info(app_key="Steam.app.1"), "预设名称元数据 app_key 不匹配"),
        (info(display_name="\u3000"), "游戏名称无效"),
        (info(display_name="游" * 129), "游戏名称无效"),
        (info(display_name="a\tb"), "游戏名称无效"),
        (info(binding_display_name=5), "SteamVR 绑定名称无效"),
        (info(name_source=None), "预设名称来源无效: 'None'"),
        (info(name_confirmed=1), "预设名称确认状态必须是布尔值"),
    ],
)
def test_preset_info_refusals(document, message):
    expected = {"expected_preset_id": "game", "expected_app_key": "steam.app.1"}
    assert str(refusal(rules.validate_preset_info_mapping, document, **expected)) == message


# Bindings


def test_a_binding_cleans_its_fields_and_owns_its_data():
    document = binding(app_key=42, category="legacy ", name=" ", description=" 说明 ")
    validated = rules.validate_binding_mapping(document, expected_app_key="42", expected_category="legacy")
    original = copy.deepcopy(document)
    document["bindings"][MAIN].clear()
    assert validated.data == original
    assert dataclasses.astuple(validated)[3:] == ("42", "legacy", "说明")
    assert rules.validate_binding_mapping(binding(app_key="A" * 256, name=5)).display_name == "A" * 256


def test_everything_that_the_driver_supports_passes():
    assert len(rules.ALLOWED_SOURCE_PATHS) == 31
    sources = [{"path": path} for path in rules.ALLOWED_SOURCE_PATHS] + [{"mode": mode} for mode in rules.ALLOWED_MODES]
    sources += [{"inputs": inputs} for inputs in ([], {}, dict.fromkeys(rules.ALLOWED_INPUT_KEYS))]
    sources += [dict.fromkeys(["path", "mode", "inputs", "output"]), {"output": f"{MAIN}/out/haptic"}]
    rules.validate_binding_mapping(binding(bindings={MAIN: {"sources": sources}, "/actions/A.b-_1": {}}))


@pytest.mark.parametrize(
    ("document", "message"),
    [
        ([], "手柄映射内容必须是对象"),
        (binding(**{"zeta": 1, "al\0pha": 1}), "手柄映射包含不允许的顶层字段: al\0pha, zeta"),
        (binding(kivrel_submission={}), "手柄映射包含不允许的顶层字段: kivrel_submission"),
        (binding(app_key=ABSENT), "手柄映射 app_key 无效: ''"),
        (binding(app_key=".a"), "手柄映射 app_key 无效: '.a'"),
        (binding(app_key="a" * 257), f"手柄映射 app_key 无效: '{'a' * 257}'"),
        (binding(app_key="other", controller_type=1), "手柄映射 app_key 不匹配"),
        (binding(controller_type="kivrels "), "手柄映射控制器类型必须是 kivrels"),
        (binding(category=ABSENT), "手柄映射 category 无效: ''"),
        (binding(category="steamvr_input"), "手柄映射 category 不匹配"),
        (binding(bindings={}), "手柄映射 bindings 必须是非空对象"),
        (binding(bindings={"/actions/": {}}), "手柄映射 action set 无效: '/actions/'"),
        (binding(bindings={"/actions/a/b": {}}), "手柄映射 action set 无效: '/actions/a/b'"),
        (binding(bindings={MAIN: [], "bad": {}}), f"action set 内容必须是对象: {MAIN}"),
        (with_source(path="/user/hand/left/input/a"), "手柄映射包含不允许的输入路径: '/user/hand/left/input/a'"),
        (with_source(inputs={"click": {"output": 1}}, path=False), "手柄映射包含不允许的输入路径: False"),
        (with_source(inputs=[[]]), "手柄映射 inputs 必须是对象"),
        (with_source(inputs={"z": 1, "click": 1, "b": 1}), "手柄映射包含不允许的输入键: b, z"),
        (with_source(inputs={"click": {"output": f"{MAIN}2/in/a"}}), f"手柄映射 action 引用不一致: '{MAIN}2/in/a'"),
    ],
)
def test_binding_refusals(document, message):
    expected = {"expected_app_key": "steam.app.1", "expected_category": "legacy"}
    assert str(refusal(rules.validate_binding_mapping, document, **expected)) == message


# Submissions


def test_a_submission_loses_private_members_and_earlier_metadata():
    private = {"USERNAME": "me", "list": [{"Source_Path": "C:/me", "kept": 1}, 2], "\u017fteam_u\u017fer": "me"}
    source = binding(name=" 绑定 ", options=private, kivrel_submission=submit().data["kivrel_submission"])
    base = binding(name=" 绑定 ", options={"list": [{"kept": 1}, 2]})
    time = datetime(2026, 3, 1, 7, 30, 15, 900_000, timezone(timedelta(hours=8)))

    submission = submit(source, user_name=" 新 玩家 ", name_source="", submitted_at_utc=time)

    metadata = {
        "schema_version": 2,
        "user_id": "u-1",
        "user_name": "新 玩家",
        "preset_id": "game",
        "app_key": "steam.app.1",
        "submitted_at_utc": "2026-02-28T23:30:15Z",
        "binding_sha256": hashlib.sha256(canonical(base)).hexdigest(),
        "display_name": "绑定",
        "binding_display_name": "绑定",
        "name_source": "binding_fallback",
        "name_confirmed": False,
    }
    assert repr(submission.data) == repr(base | {"kivrel_submission": metadata})
    assert submission.binding_sha256 == metadata["binding_sha256"]
    assert submission.canonical_bytes == canonical(submission.data)
    assert submission.sha256 == hashlib.sha256(submission.canonical_bytes).hexdigest()


def test_a_submission_takes_the_names_given_and_the_present_time():
    names = {"display_name": "游戏", "binding_display_name": "", "name_source": "manual", "name_confirmed": True}
    before = datetime.now(UTC).replace(microsecond=0)
    metadata = submit(binding(name="绑定"), **names).data["kivrel_submission"]
    assert names.items() <= metadata.items()
    assert before <= datetime.fromisoformat(metadata["submitted_at_utc"]) <= datetime.now(UTC)


def test_a_time_without_a_zone_is_not_local(monkeypatch):
    monkeypatch.setenv("TZ", "CST-8")
    script = f"""
        from datetime import datetime
        from app.preset_rules import prepare_submission, validate_binding_mapping
        time = datetime(2026, 3, 1, 8, 30, 15)
        print(prepare_submission(validate_binding_mapping({binding()}), **{SUBMITTER!a}, submitted_at_utc=time).data)
    """
    assert "2026-03-01T08:30:15Z" in run_python(script)


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        ({"user_id": "a" * 65, "user_name": ""}, "用户 ID无效"),
        ({"user_id": "a.b"}, "用户 ID只能包含 ASCII 字母、数字、下划线和短横线"),
        ({"user_name": "a\tb", "preset_id": ""}, "用户名称无效"),
        ({"preset_id": ""}, "预设 ID 无效: ''"),
        ({"display_name": ""}, "游戏名称无效"),
        ({"binding_display_name": "a\nb"}, "SteamVR 绑定名称无效"),
        ({"name_source": "  ", "name_confirmed": 0}, "预设名称来源无效: ''"),
        ({"name_confirmed": object()}, "预设名称确认状态必须是布尔值"),
    ],
)
def test_submission_refusals(arguments, message):
    assert str(refusal(submit, **arguments)) == message


def check_metadata(changes):
    metadata = changed(submit().data["kivrel_submission"], changes)
    return rules.validate_binding_mapping(binding(kivrel_submission=metadata), allow_submission_metadata=True)


def test_both_versions_of_the_metadata_pass():
    check_metadata({"schema_version": 2.0, "user_id": 7, "user_name": "名" * 64})
    later = ["app_key", "display_name", "binding_display_name", "name_source", "name_confirmed"]
    check_metadata({"schema_version": 1} | dict.fromkeys(later, ABSENT))
    error = refusal(rules.validate_binding_mapping, binding(kivrel_submission=None), allow_submission_metadata=True)
    assert str(error) == "投稿元数据必须是对象"


@pytest.mark.parametrize(
    ("changes", "message"),
    [
        ({"schema_version": 1}, "投稿元数据字段或版本无效"),
        ({"schema_version": "2"}, "投稿元数据字段或版本无效"),
        ({"name_source": ABSENT}, "投稿元数据字段或版本无效"),
        ({"user_id": ""}, "用户 ID无效"),
        ({"user_name": "名" * 65}, "用户名称无效"),
        ({"preset_id": None}, "预设 ID 无效: 'None'"),
        ({"submitted_at_utc": "2026-03-01T08:30:15.9Z"}, "投稿 UTC 时间无效"),
        ({"submitted_at_utc": "2026-03-01T08:30:15Z\n"}, "投稿 UTC 时间无效"),
        ({"binding_sha256": "A" * 64}, "投稿 binding_sha256 无效"),
        ({"app_key": "-"}, "投稿 app_key 无效"),
        ({"display_name": ""}, "投稿游戏名称无效"),
        ({"binding_display_name": None}, "投稿 SteamVR 绑定名称无效"),
        ({"name_source": "guess"}, "投稿名称来源无效"),
        ({"name_confirmed": 1}, "投稿名称确认状态无效"),
        ({"app_key": " steam.app.1"}, "投稿元数据 app_key 不匹配"),
    ],
)
def test_metadata_refusals(changes, message):
    assert str(refusal(check_metadata, changes)) == message


def test_the_rules_own_steps():
    assert rules._validate_display_name("\t Game \n", "游戏名称") == "Game"
    assert rules._validate_display_name("\u3000", "SteamVR 绑定名称", allow_empty=True) == ""
    for name in ("a\tb", "中" * 129, "\u3000", 5, None, object()):
        assert str(refusal(rules._validate_display_name, name, "投稿游戏名称")) == "投稿游戏名称无效"

    assert rules._validate_submission_identity_field(" 玩家 ", "用户名称", ascii_only=False) == "玩家"
    assert rules._validate_submission_identity_field(42, "用户 ID", ascii_only=True) == "42"
    assert rules._validate_submission_identity_field([1, "a"], "用户名称", ascii_only=False) == "[1, 'a']"
    assert str(refusal(rules._validate_submission_identity_field, "u.1", "用户 ID", ascii_only=True)) == (
        "用户 ID只能包含 ASCII 字母、数字、下划线和短横线"
    )
    error = refusal(rules._validate_submission_identity_field, "x" * 65, "用户 ID", ascii_only=True)
    assert str(error) == "用户 ID无效"

    assert {"username", "source_path"} <= rules._PRIVACY_KEYS
    private = {"USERNAME": 1, "items": [{"Source_Path": 2, "kept": 3}, 4], "directory": {"x": 1}}
    assert rules._strip_private_fields(private) == {"items": [{"kept": 3}, 4]}
    assert rules._binding_display_name({"app_name": 5, "application_name": " ", "name": " N ", "description": "D"}) == (
        "N"
    )

    inner = {"inputs": {"click": {"output": "/actions/other/in/x"}}, "path": "/bad"}
    assert str(refusal(rules._validate_binding_tree, [inner], MAIN)) == "手柄映射包含不允许的输入路径: '/bad'"
    assert rules._validate_binding_tree({"output": None, "inputs": []}, MAIN) is None
    assert str(refusal(rules._validate_submission_metadata, {"schema_version": 3})) == "投稿元数据字段或版本无效"
