import hashlib
import json
import os
import re
import sys
from dataclasses import replace

import pytest
from app.uevr_profiles import UevrPresetError, UevrPresetFile, UevrPresetPayload
from hypothesis import given
from hypothesis import strategies as st

from app import uevr_profiles as uevr
from helpers import run_python
from uevr_samples import (
    JUMP,
    Machine,
    controller_binding,
    default_binding,
    game_binding,
    manifest,
    write,
    write_profile,
)

MIB = 1 << 20
OURS = default_binding("kivrels", "kivrels.json")


def refusal(function, *arguments):
    with pytest.raises(UevrPresetError) as raised:
        function(*arguments)
    return str(raised.value)


def payload_of(folder, *names):
    names = names or sorted(path.name for path in folder.iterdir())
    return UevrPresetPayload(folder.name, tuple(UevrPresetFile(name, folder / name) for name in names))


class TestNames:
    @pytest.mark.parametrize("name", ["a" * 128, "COM10", "COM0", "My Game-1.2_b", "console"])
    def test_profile_name_is_trimmed(self, name):
        assert uevr.validate_uevr_profile_name(f"\u3000{name} ") == name

    @pytest.mark.parametrize("name", ["", "a" * 129, "-a", ".a", "a.", "a!", "游戏", "a/b", "it's", "Con", "lpt9 .x"])
    def test_bad_profile_name(self, name):
        assert refusal(uevr.validate_uevr_profile_name, name) == f"UEVR 进程目录名无效: {name!r}"

    # The longest names that Linux (255 bytes) and Windows (255 UTF-16 units) both hold.
    @pytest.mark.parametrize("name", ["A b.JSON", "绑定.json", ".con", "x" * 255, "é" * 127 + "x", "😀" * 63 + "abc"])
    def test_file_name_is_trimmed(self, name):
        assert uevr.validate_uevr_file_name(f" {name}\n") == name

    @pytest.mark.parametrize(
        "name",
        ["", ".", "..", "a.", "nul .tar.gz", "x" * 256, "é" * 128, "😀" * 64, *(f"a{c}b" for c in '/\\:*?<>|"\t\0')],
    )
    def test_bad_file_name(self, name):
        assert refusal(uevr.validate_uevr_file_name, name) == f"UEVR 文件名无效: {name!r}"

    def test_only_text_is_a_name(self):
        with pytest.raises(TypeError):
            uevr.validate_uevr_file_name(b"a.json")

    def test_default_root(self, monkeypatch, tmp_path):
        monkeypatch.setenv("APPDATA", f" {tmp_path}/用户 ")
        assert uevr.default_uevr_root() == tmp_path / "用户" / "UnrealVRMod"
        monkeypatch.setenv("APPDATA", "  ")
        assert refusal(uevr.default_uevr_root) == "无法定位当前用户的 APPDATA"


def with_manifest(**members):
    return {"actions.json": manifest(**members)}


def with_defaults(*entries):
    return with_manifest(default_bindings=list(entries))


class TestProfile:
    def test_loads_only_what_belongs_to_it_sorted_without_regard_to_case(self, tmp_path):
        other = default_binding(" knuckles ", " A.JSON ")
        files = with_defaults(OURS, other, other) | {
            "A.JSON": b"\xef\xbb\xbf" + json.dumps(controller_binding("knuckles ")).encode(),
            "cameras.txt": "x" * MIB,
            "readme.txt": "",
        }
        folder = write_profile(tmp_path / "Game", files)
        payload = uevr.load_uevr_profile(folder)
        assert payload == payload_of(folder, "A.JSON", "actions.json", "cameras.txt", "config.txt", "kivrels.json")
        assert payload.by_name() == {file.name: file.path for file in payload.files}

        untidy = tuple(UevrPresetFile(f" {file.name} ", str(file.path)) for file in reversed(payload.files))
        assert uevr.validate_uevr_payload(UevrPresetPayload(" Game ", untidy)) == payload

    @pytest.mark.parametrize(
        ("changes", "message"),
        [
            ({"actions.json": None}, "无法读取 UEVR 预设文件: {}/actions.json: "),
            ({"kivrels.json": None}, "无法读取 UEVR 预设文件: {}/kivrels.json: "),
            ({"cameras.txt": ""}, "UEVR 预设文件为空: {}/cameras.txt"),
            ({"cameras.txt": "x" * (MIB + 1)}, "UEVR 预设文件超过 1 MiB: {}/cameras.txt"),
            ({"cameras.txt": "镜头".encode("gbk")}, "UEVR 预设文件必须使用 UTF-8: {}/cameras.txt"),
            ({"cameras.txt": "a\0b"}, "UEVR 预设文本不得包含 NUL 字节: {}/cameras.txt"),
            (dict.fromkeys(uevr.UEVR_OPTIONAL_FILES, "x" * MIB), "UEVR 预设总大小超过 4 MiB"),
            ({"config.txt": "\n" * MIB}, "config.txt 未指定 Frontend_RequestedRuntime=openvr_api.dll"),
            ({"actions.json": "{}".encode("utf-16")}, "UEVR actions.json 无效: UEVR 预设文件必须使用 UTF-8: "),
            ({"actions.json": "[" * MIB}, "UEVR actions.json 无效: "),
            ({"actions.json": []}, "UEVR actions.json 必须是对象"),
            (with_manifest(actions=[]), "UEVR actions.json 缺少有效 actions/action_sets/default_bindings"),
            (with_manifest(actions=[1], default_bindings=OURS), "UEVR actions.json 缺少有效 "),
            (with_manifest(actions=[1]), "UEVR actions 条目必须是对象"),
            (with_manifest(actions=[{"name": JUMP, "type": "Boolean"}]), "UEVR actions 条目无效"),
            (with_manifest(actions=[{"name": JUMP + "/x", "type": "pose"}]), "UEVR actions 条目无效"),
            (with_manifest(actions=[{"name": JUMP, "type": "pose"}] * 2), "UEVR actions 条目无效"),
            (with_manifest(action_sets=[1]), "UEVR action_sets 条目必须是对象"),
            (with_manifest(action_sets=[{"name": "/actions/main"}]), "UEVR action_sets 条目无效"),
            (with_manifest(action_sets=[{"name": "/actions/main/x", "usage": "x"}]), "UEVR action_sets 条目无效"),
            (
                with_manifest(action_sets=[{"name": "/actions/Main", "usage": None}]),
                f"UEVR action 未引用已声明的 action set: {JUMP}",
            ),
            (with_defaults(1), "UEVR default_bindings 条目必须是对象"),
            (
                with_defaults(default_binding(" simplecontroller ", "../x")),
                "UEVR 预设仍使用旧控制器类型，请先运行“旧驱动转换”",
            ),
            (with_defaults(default_binding("kivrels", "../x.json")), "UEVR 文件名无效: '../x.json'"),
            (with_defaults(default_binding("kivrels", "Actions.JSON")), "UEVR default_bindings 条目无效"),
            (with_defaults(default_binding("kivrels", "x.txt")), "UEVR default_bindings 条目无效"),
            (with_defaults(default_binding("", "x.json")), "UEVR default_bindings 条目无效"),
            (
                with_defaults(OURS, default_binding("knuckles", "kivrels.json")),
                "UEVR binding_url 对应多个控制器类型: kivrels.json",
            ),
            (with_defaults(default_binding("MyController", "x.json")), "UEVR actions.json 缺少 kivrels 默认绑定"),
            ({"kivrels.json": "{"}, "UEVR binding JSON 无效: {}/kivrels.json: "),
            ({"kivrels.json": controller_binding("x")}, "UEVR binding JSON 控制器类型或 bindings 无效: kivrels.json"),
            ({"kivrels.json": OURS | {"bindings": []}}, "UEVR binding JSON 控制器类型或 bindings 无效: kivrels.json"),
        ],
    )
    def test_refused_folder(self, tmp_path, changes, message):
        folder = write_profile(tmp_path / "Game", changes)
        assert refusal(uevr.load_uevr_profile, folder).startswith(message.format(folder))

    def test_refused_file_lists(self, tmp_path):
        extras = [f"{letter}.txt" for letter in "abcdefghijklmn"]
        folder = write_profile(tmp_path / "Game", dict.fromkeys(extras, "x"))
        core = ["config.txt", "actions.json", "kivrels.json"]
        for names, message in [
            (core + ["config.txt"], "UEVR 预设包含重复文件: config.txt"),
            (core + extras, "UEVR 预设文件数量超过 16"),
            (core + extras[12::-1], "UEVR 预设包含未允许的文件: " + ", ".join(extras[:13])),
            (core[2:], "UEVR 预设缺少 actions.json"),
            (core[:2], "UEVR actions.json 引用的绑定文件缺失: kivrels.json"),
        ]:
            assert refusal(uevr.validate_uevr_payload, payload_of(folder, *names)) == message

    def test_files_must_be_a_tuple_but_the_profile_name_is_checked_first(self):
        assert refusal(uevr.validate_uevr_payload, UevrPresetPayload("Game", [])) == "UEVR 文件列表无效"
        assert refusal(uevr.validate_uevr_payload, UevrPresetPayload("-", [])) == "UEVR 进程目录名无效: '-'"

    def test_read_failure_is_the_cause(self, tmp_path):
        with pytest.raises(UevrPresetError) as raised:
            uevr.load_uevr_profile(tmp_path / "Game")
        assert isinstance(raised.value, ValueError)
        assert isinstance(raised.value.__cause__, FileNotFoundError)

    def test_runtime_line_is_found_as_the_pattern_finds_it(self, tmp_path):
        folder = write_profile(tmp_path / "Game")
        pattern = re.compile(r"(?mi)^\s*Frontend_RequestedRuntime\s*=\s*openvr_api\.dll\s*$")
        words = ["frontend_requestedRUNTIME", "=", "OpenVR_api.dll"]
        gap = st.lists(st.sampled_from([" ", "\n", "\r\n", "\r", "\u3000", "\t", "#", words[0]]), max_size=2)

        @given(st.tuples(gap, gap, gap, gap))
        def check(gaps):
            text = "".join("".join(before) + word for before, word in zip(gaps, [*words, ""], strict=True))
            write(folder / "config.txt", text)
            if pattern.search(text):
                uevr.load_uevr_profile(folder)
            else:
                assert refusal(uevr.load_uevr_profile, folder).startswith("config.txt 未指定")

        check()


class TestGameProcess:
    @pytest.fixture
    def tasklist(self, tmp_path, monkeypatch):
        monkeypatch.setenv("PATH", str(tmp_path))
        return lambda script: write(tmp_path / "tasklist", f"#!/bin/sh\n{script}\n").chmod(0o755)

    @pytest.mark.parametrize(
        ("script", "running", "detail"),
        [
            ('[ "$#:$*" = "5:/FI IMAGENAME eq My Game.exe /FO CSV /NH" ] && echo \'"MY GAME.EXE","4"\'', True, ""),
            (r"printf '\377 no tasks'", False, ""),
            ("echo out; echo ' denied ' >&2; exit 1", False, "denied"),
            ("echo My Game.exe; exit 1", False, "My Game.exe"),
            ("exit 1", False, "tasklist 返回失败"),
            ("/usr/bin/head -c 5000 /dev/zero | /usr/bin/tr '\\0' w >&2; exit 1", False, "w" * 300 + "…"),
            (
                "/usr/bin/head -c 1048576 /dev/zero | /usr/bin/tr '\\0' ' '; echo '\"MY GAME.EXE\",\"4\"'",
                False,
                "tasklist 的输出超过 1 MiB 上限，无法完整读取",
            ),
        ],
    )
    def test_state(self, tasklist, script, running, detail):
        tasklist(script)
        error = detail and f"无法检测 My Game.exe 是否运行: {detail}"
        assert uevr.uevr_game_process_state(" My Game ") == (running, error)

    def test_missing_tool_is_reported_and_a_bad_name_raised(self, tasklist):
        running, error = uevr.uevr_game_process_state("Game")
        assert not running and error.startswith("无法检测 Game.exe 是否运行: ")
        assert refusal(uevr.uevr_game_process_state, "*") == "UEVR 进程目录名无效: '*'"


@pytest.fixture
def machine(tmp_path):
    return Machine(tmp_path)


class TestDiscovery:
    def test_finds_the_pair_without_staging_anything(self, machine):
        folder = machine.game()
        path = machine.account(1, game_binding())
        machine.account(2, game_binding(name="the same game"), age=1)
        machine.account(3, game_binding("named.by.no.log"))
        (preset,), warnings = machine.discover(staging_root_factory=pytest.fail)
        assert (preset.binding.data, preset.binding_path, warnings) == (game_binding(), path, ())
        assert preset.payload == uevr.load_uevr_profile(folder)
        assert uevr.discover_current_uevr_preset(str(machine.steamvr), uevr_root=machine.uevr) == (preset, ())

    def test_account_order(self, machine):
        def user(account_id, body):
            return f'\t"{uevr.STEAM_ID64_ACCOUNT_BASE + account_id}"\n\t{{\n{body}\n\t}}\n'

        users = [
            user(1, '"PersonaName" "}"'),
            user(2, '"PersonaName" "}"\n"Timestamp" "9"\n"AutoLogin" "0"'),
            user(3, '"Timestamp"\t"10"\n"nested"\n{\n}\n"AutoLogin" "1"'),
            user(0, '"AutoLogin" "1"'),
            user(4, '"AutoLogin"\t\t"1"'),
        ]
        write(machine.steam / "config" / "loginusers.vdf", '"users"\n{\n' + "".join(users) + "}\n")
        for account_id, age in {1: 0, 2: 0, 3: 0, 4: 9, 0: 3, 10: 2, 9: 2, 5: 1, "anonymous": 0}.items():
            machine.account(account_id, "", age)
        assert machine.discover()[1] == tuple(
            f"Steam 历史账号 {account_id} 的当前手柄绑定无效，已跳过：手柄映射文件为空"
            for account_id in [4, 3, 2, 1, 5, 9, 10, 0]
        )

    def test_takes_the_last_existing_manifest_of_the_newest_log_that_has_one(self, machine):
        machine.account(1, game_binding())
        for name in ["Earlier", "Later", "Older", "Other", "../Outside/Game", "Deep/Game"]:
            write_profile(machine.uevr / name)
        machine.log(
            ("steam.app.1", "Deleted/actions.json"),
            ("steam.app.10", "Other/actions.json"),
            ("STEAM.APP.1", "Other/actions.json"),
            ("steam.app.1", "Other/config.txt"),
            ("steam.app.1", "Other/actions.json\0"),
            ("steam.app.1", "../Outside/Game/actions.json"),
            ("steam.app.1", "Deep/Game/actions.json"),
        )
        machine.log(("steam.app.1", "Earlier/actions.json"), ("steam.app.1", "Later/actions.json"), age=1)
        machine.log(("steam.app.1", "Older/actions.json"), age=2)
        (preset,), warnings = machine.discover()
        assert (preset.payload.profile_name, warnings) == ("Later", ())

    def test_missing_and_invalid_profiles_become_issues(self, machine):
        folder = machine.game({"actions.json": None})
        issues = []
        error = f"日志引用的 actions.json 不存在：{folder / 'actions.json'}"
        assert machine.discover(issue_sink=issues.append) == ((), (f"游戏 的 UEVR 预设缺失，不可导入：{error}",))
        assert [(issue.action_manifest, issue.error) for issue in issues] == [(folder / "actions.json", error)]

        write(folder / "actions.json", [])
        assert machine.discover() == ((), ("游戏 的 UEVR 预设无效，已跳过：UEVR actions.json 必须是对象",))

    def test_nowhere_to_look(self, machine, monkeypatch):
        discover = uevr.discover_current_uevr_preset
        assert discover("/a/b") == (None, ("无法从 SteamVR 目录定位 Steam 根目录，已跳过 UEVR 扫描。",))
        assert discover(machine.steamvr) == (None, ("未找到 SteamVR 当前或历史账号缓存，已跳过 UEVR 扫描。",))
        machine.game()
        monkeypatch.delenv("APPDATA", raising=False)
        assert discover(machine.steamvr) == (None, ("无法定位 UEVR 预设目录：无法定位当前用户的 APPDATA",))

    @pytest.mark.parametrize(("checks_passed", "found"), [(0, 0), (1, 0), (2, 0), (3, 1)])
    def test_cancel_keeps_what_was_found(self, machine, checks_passed, found):
        machine.game()
        machine.account(2, "", age=1)
        answers = iter([False] * checks_passed)
        presets, warnings = machine.discover(cancel_check=lambda: next(answers, True))
        assert (len(presets), warnings) == (found, ())

    @pytest.mark.parametrize("callback", ["cancel_check", "staging_root_factory", "issue_sink"])
    def test_error_of_a_callback_passes_through(self, machine, callback):
        machine.game({"config.txt": None})
        error = UevrPresetError("the host's own")

        def fail(*_):
            raise error

        with pytest.raises(UevrPresetError) as raised:
            machine.discover(**{callback: fail})
        assert raised.value is error


class TestSynthesis:
    @pytest.mark.parametrize(
        ("taken", "chosen"),
        [("knuckles.json", "bindings_kivrels.json"), ("bindings_kivrels.json", "bindings_kivrels_generated_1.json")],
    )
    def test_completes_a_copy_and_leaves_the_original(self, machine, taken, chosen):
        theirs = default_binding("knuckles", taken)
        files = with_manifest(default_bindings=[theirs], kept=["值", 5.0, 2**70])
        folder = machine.game(
            files | {taken: controller_binding("knuckles"), "cameras.txt": "x"}, game_binding(outputs=[JUMP.lower()])
        )
        before = {path: path.read_bytes() for path in folder.iterdir()}

        (preset,), warnings = machine.discover(staging_root_factory=lambda: machine.staging)
        assert warnings == ()
        assert {path: path.read_bytes() for path in folder.iterdir()} == before
        staged = preset.payload.by_name()
        assert set(staged) == {"actions.json", "config.txt", "cameras.txt", taken, chosen}
        assert staged[chosen].read_bytes() == preset.binding.canonical_bytes
        completed = files["actions.json"] | {"default_bindings": [theirs, default_binding("kivrels", chosen)]}
        text = json.dumps(completed, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        assert staged["actions.json"].read_text(encoding="utf-8") == text + "\n"

        identity = "\\0".join(["steam.app.1", preset.binding.sha256, str(folder / "actions.json")])
        key = hashlib.sha256(identity.encode()).hexdigest()[:16]
        assert staged[chosen].parent == machine.staging / key / "Game"
        (again,), _ = machine.discover(staging_root=machine.staging, staging_root_factory=pytest.fail)
        assert replace(again, payload=preset.payload) == preset
        assert again.payload.files[0].path.parent == machine.staging / f"{key}_1" / "Game"

    def test_a_later_account_may_succeed_where_an_earlier_one_failed(self, machine):
        machine.game({"kivrels.json": None}, game_binding(outputs=["/actions/main/in/b", "/actions/main/in/Z", JUMP]))
        later = machine.account(2, game_binding(), age=1)
        (preset,), (warning,) = machine.discover(staging_root=machine.staging)
        assert preset.binding_path == later
        assert preset.payload.by_name()["kivrels.json"].read_bytes() == preset.binding.canonical_bytes
        assert warning.startswith("游戏 的 UEVR 预设无效，已跳过：原始 UEVR profile 无效：无法读取 UEVR 预设文件: ")
        assert warning.endswith("引用了 actions.json 未声明的动作: /actions/main/in/Z, /actions/main/in/b")

    @pytest.mark.parametrize(
        ("changes", "message", "writes"),
        [
            ({"actions.json": "{"}, "无法读取待补全的 UEVR actions.json: {}/actions.json: ", False),
            ({"actions.json": []}, "待补全的 UEVR actions.json 必须是对象", False),
            (with_defaults(), "待补全的 UEVR actions.json 缺少 default_bindings", False),
            (with_manifest(actions=None), "当前 Kivrels 绑定引用了 actions.json 未声明的动作: ", False),
            (with_defaults(default_binding("x", "../x.json")), "UEVR 文件名无效: ", False),
            (with_defaults(OURS, default_binding("x", "kivrels.json")), "UEVR binding_url 对应多个控制器类型: ", False),
            (
                with_defaults(OURS, OURS | {"binding_url": "b.json"}),
                "UEVR actions.json 包含多个 Kivrels 默认绑定",
                False,
            ),
            (with_defaults(default_binding("x", "x.json")), "UEVR actions.json 引用的绑定文件缺失: {}/x.json", True),
            ({"config.txt": None}, "UEVR 预设缺少 config.txt: {}/config.txt", True),
            ({"config.txt": "x"}, "config.txt 未指定", True),
        ],
    )
    def test_refused(self, machine, changes, message, writes):
        folder = machine.game(changes)
        presets, (warning,) = machine.discover(staging_root=machine.staging)
        assert presets == ()
        assert "；自动补全失败：" + message.format(folder) in warning
        assert machine.staging.exists() == writes

    def test_an_unusable_staging_folder_is_a_warning(self, machine):
        machine.game({"kivrels.json": None})
        presets, (warning,) = machine.discover(staging_root=write(machine.staging, "a file"))
        assert presets == () and "；自动补全失败：" in warning


# Each check runs in a child whose address space holds 1 GiB, so that a file read without end fails there and not
# in this process.
_CAPPED_CHECKS = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
from app import uevr_profiles as uevr
def binding(path):
    uevr._validate_openvr_binding(path, expected_controller_type="kivrels")
for check in (uevr._validate_action_manifest, binding):
    try:
        check(sys.argv[1])
    except uevr.UevrPresetError as error:
        print(error)
"""


@pytest.mark.skipif(sys.platform == "win32", reason="named pipes and devices are not files there")
@pytest.mark.parametrize(
    ("lay", "error"),
    [
        pytest.param(os.mkfifo, "{reading}: {path}: [Errno 22] Invalid argument: '{path}'", id="fifo"),
        pytest.param(
            lambda path: path.symlink_to("/dev/zero"),
            "{reading}: {path}: [Errno 22] Invalid argument: '{path}'",
            id="device",
        ),
        pytest.param(
            lambda path: os.truncate(write(path, b""), 8 << 30), "UEVR 预设文件超过 1 MiB: {path}", id="over the limit"
        ),
    ],
)
@pytest.mark.timeout(60)
def test_a_profile_file_that_is_not_a_small_file_is_refused_unread(tmp_path, lay, error):
    path = tmp_path / "actions.json"
    lay(path)
    assert run_python(_CAPPED_CHECKS, path, timeout=30).splitlines() == [
        error.format(reading=reading, path=path)
        for reading in ("无法读取 UEVR actions.json", "无法读取 UEVR binding JSON")
    ]


class TestSteps:
    """The steps of loading and discovery, as other modules call them one by one."""

    def test_profile_file_checks(self, tmp_path):
        theirs = default_binding(" knuckles ", "B.json")
        folder = write_profile(tmp_path / "Game", with_defaults(theirs, OURS, theirs))
        assert uevr._validate_action_manifest(str(folder / "actions.json")) == {
            "B.json": "knuckles",
            "kivrels.json": "kivrels",
        }
        uevr._validate_openvr_binding(folder / "kivrels.json", expected_controller_type="kivrels")
        assert (
            refusal(lambda: uevr._validate_openvr_binding(folder / "kivrels.json", expected_controller_type=" kivrels"))
            == "UEVR binding JSON 控制器类型或 bindings 无效: kivrels.json"
        )
        uevr._validate_openvr_config(folder / "config.txt")
        assert uevr._decode_uevr_text(b"\xef\xbb\xbfabc", folder) == "abc"
        assert refusal(uevr._decode_uevr_text, b"\xff", folder) == f"UEVR 预设文件必须使用 UTF-8: {folder}"
        assert [uevr._is_windows_reserved_name(name) for name in ["lpt1.a.b", "COM0", "con .x", ".nul"]] == [
            True,
            False,
            True,
            False,
        ]
        assert uevr._PROFILE_NAME_RE.fullmatch("My Game-1.2") and not uevr._PROFILE_NAME_RE.fullmatch("-a")
        assert "COM9" in uevr._WINDOWS_RESERVED_NAMES and len(uevr._WINDOWS_RESERVED_NAMES) == 22

    def test_accounts(self, machine):
        def user(account_id, body):
            return f'"{uevr.STEAM_ID64_ACCOUNT_BASE + account_id}"\n{{\n{body}\n}}\n'

        loginusers = write(
            machine.steam / "config" / "loginusers.vdf",
            user(1, '"Timestamp" "5"') + user(2, '"AutoLogin" "1"') + user(3, '"Timestamp" "7"'),
        )
        assert uevr._steam_login_candidates(loginusers) == [("2", True, 0), ("3", False, 7), ("1", False, 5)]
        assert uevr._active_steam_account_id(str(loginusers)) == "2"
        assert uevr._active_steam_account_id(machine.steam / "missing.vdf") is None
        machine.account(9, "")
        assert uevr._ordered_steam_account_ids(machine.steam) == ("2", "3", "1", "9")

    def test_logged_manifest(self, machine):
        find = uevr._find_uevr_action_manifest
        logs, gone = machine.steam / "logs", machine.uevr / "Gone" / "actions.json"
        machine.log(("steam.app.1", "Gone/actions.json"))
        warning = f"日志引用的 actions.json 不存在：{gone}"
        assert find(logs, "steam.app.1", machine.uevr, cancel_check=None) == (gone, warning)
        write_profile(machine.uevr / "Game")
        machine.log(("steam.app.1", "Game/actions.json"), age=1)
        found = (machine.uevr / "Game" / "actions.json", "")
        assert find(str(logs), "steam.app.1", machine.uevr, cancel_check=lambda: False) == found
        assert find(logs, "steam.app.1", machine.uevr, cancel_check=lambda: True) == (None, "")
        assert find(logs, "steam.app.2", machine.uevr, cancel_check=None) == (None, "")

    def test_synthesis(self, machine):
        folder = machine.game(with_defaults(default_binding("x", "x.json")) | {"x.json": controller_binding("x")})
        binding = uevr.validate_binding_file(machine.account(1, game_binding()))
        payload = uevr._synthesize_kivrels_uevr_payload(folder / "actions.json", binding, machine.staging)
        assert payload.by_name()["bindings_kivrels.json"].read_bytes() == binding.canonical_bytes
        outputs = {"kept"}
        uevr._collect_binding_outputs(
            [{"output": "A", "x": {"output": ""}}, {"output": 1, "y": [{"output": "b"}]}], outputs
        )
        assert outputs == {"kept", "A", "b"}
