"""The exchange service, against a preset server held in memory, which can be made to misbehave."""

import dataclasses
import json
import os
import re
import threading
from pathlib import Path

import pytest
from app.dav_client import (
    WebDavConflictError,
    WebDavEntry,
    WebDavError,
    WebDavNotFoundError,
    WebDavPutResult,
    WebDavUncertainResultError,
)
from app.preset_exchange import (
    NETWORK_CONFIG,
    ControllerPresetCatalogResult,
    ControllerPresetSubmissionResult,
    ControllerPresetWebDavService,
    OnlineControllerPresetError,
    _filename_token,
    _submission_filename,
    public_network_error,
)
from app.preset_installer import ControllerDeploymentError, apply_new_online_controller_preset_candidates
from app.preset_rules import (
    ControllerPresetSchemaError,
    build_preset_info,
    prepare_submission,
    validate_binding_bytes,
    validate_binding_file,
)
from app.uevr_bundle import create_uevr_preset_bundle, validate_uevr_preset_bundle

from dav_server import SHARE
from helpers import wait_until
from steamvr_fake import lay_packaged_driver, lay_steamvr
from uevr_samples import RUNTIME_LINE, controller_binding, game_binding, manifest, write, write_profile

PRESETS = ("shared", "preset")
SUBMISSIONS = ("shared", "custompreset")
PROFILE = {"config.txt": RUNTIME_LINE, "actions.json": manifest(), "kivrels.json": controller_binding("kivrels")}


def encoded(content):
    if isinstance(content, bytes):
        return content
    return (content if isinstance(content, str) else json.dumps(content, ensure_ascii=False)).encode()


class Server:
    """Files by their path parts, folders implied. A listing can be replaced whole, and the answers to uploads
    can be lost: "lost" stores and then loses the answer, "dropped" loses the upload, "tampered" stores other
    bytes of the same length and answers 201, "garbled" stores other bytes and loses the answer."""

    preset_root = PRESETS
    submission_root = SUBMISSIONS

    def __init__(self, files=None):
        self.files = {}
        self.listings = {}
        self.sizes = {}
        self.calls = []
        self.put_outcomes = []
        self.during = {}
        for path, content in (files or {}).items():
            self.files[tuple(path.split("/"))] = encoded(content)

    def _called(self, method, parts):
        parts = tuple(parts)
        self.calls.append((method, parts))
        if action := self.during.get((method, parts)):
            action()
        return parts

    def list_directory(self, parts):
        parts = self._called("list_directory", parts)
        if parts in self.listings:
            return self.listings[parts]
        children = {}
        for path in self.files:
            if path[: len(parts)] == parts and len(path) > len(parts):
                name, folder = path[len(parts)], len(path) > len(parts) + 1
                size = None if folder else self.sizes.get(path, len(self.files[path]))
                children[name] = WebDavEntry(name, (*parts, name), folder, size, "", "")
        return list(children.values())

    def get_bytes(self, parts, maximum_bytes=None):
        parts = self._called("get_bytes", parts)
        if parts not in self.files:
            raise WebDavNotFoundError("WebDAV 对象不存在")
        if maximum_bytes and len(self.files[parts]) > maximum_bytes:
            raise WebDavError("WebDAV 下载内容超过允许大小")
        return self.files[parts]

    def exists(self, parts):
        return self._called("exists", parts) in self.files

    def put_if_absent(self, parts, data, content_type="application/json"):
        parts = self._called("put_if_absent", parts)
        if parts in self.files:
            raise WebDavConflictError("WebDAV 目标文件已存在")
        outcome = self.put_outcomes.pop(0) if self.put_outcomes else "stored"
        if outcome != "dropped":
            self.files[parts] = data if outcome in ("stored", "lost") else data[::-1]
        if outcome in ("lost", "dropped", "garbled"):
            raise WebDavUncertainResultError("WebDAV 上传结果不确定")
        return WebDavPutResult(201)

    def count(self, method):
        return [call for call, _ in self.calls].count(method)

    def submitted(self):
        return {path[-1]: data for path, data in self.files.items() if path[:-1] == SUBMISSIONS}


def published(preset_id, binding=None, *, info=None, profile=None, **extra):
    """The files of one published preset."""
    folder = "/".join((*PRESETS, preset_id))
    files = {f"{folder}/binding_config.json": binding or game_binding(f"key.{preset_id}")}
    if info:
        files[f"{folder}/preset_info.json"] = info
    for name, content in (PROFILE if profile is None else profile).items() if profile is not False else ():
        files[f"{folder}/uevr/Game/{name}"] = content
    return files | {f"{folder}/{name}": content for name, content in extra.items()}


def info_of(preset_id, app_key=None, **names):
    return build_preset_info(
        preset_id=preset_id,
        app_key=app_key or f"key.{preset_id}",
        display_name=names.get("display_name", "商店名"),
        binding_display_name="绑定名",
        name_source="steam_store",
        name_confirmed=True,
    ).data


def make_library(root, *presets, uevr=()):
    """Presets by id, each for the game "key.<id>"; those in `uevr` carry a profile. An id that ends in "!" is
    listed without its files, and so is unavailable."""
    entries = []
    for preset_id in (*presets, *uevr):
        name = preset_id.rstrip("!")
        entry = {
            "id": name,
            "display_name": f"{name} 游戏",
            "app_key": f"key.{name}",
            "category": "steamvr_input",
            "binding_file": f"{name}/binding_config.json",
        }
        if not preset_id.endswith("!"):
            write(root / name / "binding_config.json", game_binding(f"key.{name}"))
        if preset_id in uevr:
            write_profile(root / name / "uevr" / "Game")
            files = [f"uevr/Game/{file}" for file in PROFILE]
            entry |= {"preset_type": "uevr", "uevr": {"profile_name": "Game", "files": files}}
        entries.append(entry)
    write(root / "manifest.json", {"version": 2, "presets": entries})
    return root


@pytest.fixture
def temporary(tmp_path, monkeypatch):
    """Where the batches go; every test ends with it empty, unless it keeps a batch."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    return folder


@pytest.fixture
def library(tmp_path):
    return make_library(tmp_path / "预设", "local")


def service_for(server, library):
    return ControllerPresetWebDavService(client=server, local_root=library)


def test_the_catalog_lists_valid_folders_and_counts_those_the_library_lacks(library):
    odd = ["Alpha", "al.pha", "_alpha", "-alpha", "a" * 65, "beta", " alpha", "alpha\u3000", "con", "com1"]
    server = Server(
        {f"shared/preset/{name}/binding_config.json": "{}" for name in ["beta", "alpha", "local", "gamma", *odd]}
        | {"shared/preset/delta": "a file"}
    )
    service = service_for(server, make_library(library, "local", "gamma!"))
    assert service.last_remote_ids == ()
    assert service.current_catalog_result() == ControllerPresetCatalogResult((), ())

    result = service.detect_catalog()
    assert result == ControllerPresetCatalogResult(("alpha", "beta", "gamma", "local"), ("alpha", "beta"))
    assert (result.remote_total, result.new_count) == (4, 2)
    assert service.last_remote_ids == result.remote_ids
    assert service.current_catalog_result() == result


def test_a_cancel_event_is_polled_before_the_library_and_after_the_listing(tmp_path):
    server, event = Server(published("alpha")), threading.Event()
    event.set()
    unreadable = write(tmp_path / "manifest.json", "[]").parent
    with pytest.raises(OnlineControllerPresetError, match="^网络任务已取消$"):
        service_for(server, unreadable).detect_catalog(cancel_event=event)
    assert server.calls == []

    service = service_for(server, make_library(tmp_path / "lib"))
    first = service.detect_catalog(cancel_event=threading.Event())
    server.files.clear()
    event.clear()
    server.during[("list_directory", PRESETS)] = event.set
    with pytest.raises(OnlineControllerPresetError, match="^网络任务已取消$"):
        service.detect_catalog(cancel_event=event)
    assert service.current_catalog_result() == first


@pytest.mark.parametrize(
    ("preset_id", "name", "outcome"),
    [
        (" local ", "  新名字 ", "新名字"),
        ("local", "名" * 128, "名" * 128),
        ("local", "a\x7fb", "a\x7fb"),
        *[("local", name, OnlineControllerPresetError("游戏名称无效")) for name in [" \u3000 ", "名" * 129, "a\tb"]],
        ("LOCAL", "", ControllerPresetSchemaError("预设 ID 无效: 'LOCAL'")),
        ("other", "名", ControllerDeploymentError("未找到手柄映射预设: other")),
    ],
)
def test_rename_normalises_and_checks_before_it_writes(library, preset_id, name, outcome):
    service = service_for(Server(), library)
    manifest_before = (library / "manifest.json").read_bytes()
    if isinstance(outcome, Exception):
        with pytest.raises(type(outcome), match="^" + re.escape(str(outcome)) + "$"):
            service.rename_preset(preset_id, name)
        assert (library / "manifest.json").read_bytes() == manifest_before
    else:
        renamed = service.rename_preset(preset_id, name)
        assert (renamed.display_name, renamed.name_source) == (outcome, "manual")
        assert service.preset_by_id(" local") == renamed == service.load_local_presets()[0]


@pytest.mark.parametrize(
    ("error", "text"),
    [
        (WebDavUncertainResultError("WebDAV 上传结果不确定"), "WebDAV 上传结果不确定"),
        (ControllerPresetSchemaError("预设 ID 无效"), "预设 ID 无效"),
        (ControllerDeploymentError("驱动无效"), "驱动无效"),
        (OnlineControllerPresetError("网络任务已取消"), "网络任务已取消"),
        (FileNotFoundError(2, "No such file", "/secret/path"), "在线预设操作失败"),
        (ValueError("internal detail"), "在线预设操作失败"),
    ],
)
def test_only_the_exchanges_own_errors_show_their_text(error, text):
    assert public_network_error(error) == text


def test_a_download_stages_new_presets_with_their_names_and_payloads(library, temporary):
    bare = game_binding("key.bare", name="key.bare")
    server = Server(
        published("alpha", info=info_of("alpha"), profile=False)
        | published("beta")
        | published("clash", game_binding("key.local"), profile=False)
        | published("dup", game_binding("key.alpha"), profile=False)
        | published("bare", bare, profile=False)
        | published("local", profile=False)
    )
    service = service_for(server, library)
    batch = service.download_new_presets(cancel_event=threading.Event())

    assert (batch.remote_new_ids, batch.rejected) == (("alpha", "bare", "beta", "clash", "dup"), 2)
    assert [c.source_preset_id for c in batch.candidates] == ["alpha", "bare", "beta"]
    alpha, bare_candidate, beta = batch.candidates
    assert (alpha.display_name, alpha.binding_display_name, alpha.name_source, alpha.name_confirmed) == (
        "商店名",
        "绑定名",
        "steam_store",
        True,
    )
    assert (bare_candidate.display_name, bare_candidate.binding_display_name) == ("key.bare", "")
    assert (bare_candidate.name_source, bare_candidate.name_confirmed) == ("binding_fallback", False)
    assert (beta.preset_type, beta.uevr_payload.profile_name, alpha.preset_type) == ("uevr", "Game", "steamvr")
    assert [file.name for file in beta.uevr_payload.files] == ["actions.json", "config.txt", "kivrels.json"]
    assert all(file.path.read_bytes() == encoded(PROFILE[file.name]) for file in beta.uevr_payload.files)
    raw = server.files[(*PRESETS, "bare", "binding_config.json")]
    assert bare_candidate.binding_path.read_bytes() == validate_binding_bytes(raw).canonical_bytes != raw
    assert bare_candidate.binding_path == batch.temporary_root / "bare" / "binding_config.json"
    assert batch.temporary_root.name.startswith("kivrel-online-presets-")
    assert not (batch.temporary_root / "alpha" / "preset_info.json").exists()

    assert service.current_catalog_result().new_ids == ("alpha", "bare", "beta")
    assert service.detect_catalog().new_ids == batch.remote_new_ids
    assert service.current_catalog_result().new_ids == batch.remote_new_ids
    batch.cleanup()
    batch.cleanup()
    assert os.listdir(temporary) == []


def test_a_dropped_batch_takes_its_folder_with_it_and_cleanup_keeps_to_its_own(library, temporary, tmp_path):
    batch = service_for(Server(published("alpha")), library).download_new_presets()
    root = batch.temporary_root
    batch.temporary_root = library
    batch.cleanup()
    assert library.exists() and root.exists()
    del batch
    assert os.listdir(temporary) == []


LAYOUT = "云端预设根目录必须包含 binding_config.json，可额外包含 preset_info.json；UEVR 预设可额外包含唯一的 uevr 目录"


def renamed(old, new):
    return {name.replace(old, new): content for name, content in published("bad").items()}


@pytest.mark.parametrize(
    "files",
    [
        pytest.param(renamed("binding_config", "Binding_config"), id="binding name in other letters"),
        pytest.param(published("bad", **{"bundle.json": "{}"}), id="another file"),
        pytest.param(published("bad", **{"extra/file": "x"}), id="a second folder"),
        pytest.param(renamed("/uevr/", "/UEVR/"), id="UEVR folder"),
        pytest.param(
            published("bad", game_binding("key.bad", controller_type="other"), profile=False), id="invalid binding"
        ),
        pytest.param(published("bad", info=info_of("other", "key.bad"), profile=False), id="info of another id"),
        pytest.param(published("bad", info=info_of("bad", "key.other"), profile=False), id="info of another game"),
        pytest.param(published("bad", profile={"config.txt": RUNTIME_LINE}), id="payload the rules refuse"),
        pytest.param(published("bad", profile=PROFILE | {"x" * 256: "x"}), id="a file name no file system holds"),
    ],
)
def test_a_preset_that_breaks_a_rule_costs_only_itself(library, temporary, files):
    service = service_for(Server(files | published("good", profile=False)), library)
    batch = service.download_new_presets()
    assert ([c.source_preset_id for c in batch.candidates], batch.rejected) == (["good"], 1)
    assert service.current_catalog_result().new_ids == ("good",)


def entry(name, parts, folder=False, size=None):
    return WebDavEntry(name, parts, folder, size, "", "")


UEVR = (*PRESETS, "p", "uevr")
GAME = (*UEVR, "Game")


def profile_listing(*names, size=5):
    return [entry(name, (*GAME, name), size=size) for name in names]


@pytest.mark.parametrize(
    ("uevr_listing", "game_listing", "message"),
    [
        (
            [entry("Game", GAME, True), entry("x.txt", (*UEVR, "x.txt"))],
            None,
            "云端 uevr 目录必须且只能包含一个进程目录",
        ),
        ([], None, "云端 uevr 目录必须且只能包含一个进程目录"),
        ([entry("..", (*UEVR, ".."), True)], None, "UEVR 进程目录名无效: '..'"),
        ([entry("a/b", (*UEVR, "a", "b"), True)], None, "UEVR 进程目录名无效: 'a/b'"),
        (None, profile_listing(*[f"{n}.txt" for n in range(17)]), "云端 UEVR 进程目录文件数量或层级无效"),
        (
            None,
            [*profile_listing("config.txt"), entry("sub", (*GAME, "sub"), True)],
            "云端 UEVR 进程目录文件数量或层级无效",
        ),
        (None, [], "云端 UEVR 进程目录文件数量或层级无效"),
        (None, profile_listing("config.txt", "../escape.txt"), "UEVR 文件名无效: '../escape.txt'"),
        (None, profile_listing("config.txt", "sub\\x.txt"), "UEVR 文件名无效: 'sub\\\\x.txt'"),
        (None, profile_listing("config.txt", "config.txt"), "云端 UEVR 进程目录包含重复文件: config.txt"),
        (None, profile_listing("config.txt", size=0), "云端 UEVR 文件大小无效: config.txt"),
        (None, profile_listing("config.txt", size=-1), "云端 UEVR 文件大小无效: config.txt"),
        (None, profile_listing("config.txt", size=2**70), "云端 UEVR 文件大小无效: config.txt"),
        (None, profile_listing("config.txt", size=None), "云端 UEVR 预设无效: UEVR 预设缺少 actions.json"),
    ],
)
def test_a_uevr_folder_is_refused_before_anything_is_written_outside_it(
    library, tmp_path, uevr_listing, game_listing, message
):
    server = Server({f"{'/'.join(GAME)}/{name}": content for name, content in PROFILE.items()})
    server.listings = {UEVR: [entry("Game", GAME, True)] if uevr_listing is None else uevr_listing}
    if game_listing is not None:
        server.listings[GAME] = game_listing
    destination = tmp_path / "batch" / "p" / "uevr"
    with pytest.raises(ControllerPresetSchemaError, match="^" + re.escape(message) + "$"):
        service_for(server, library)._download_direct_uevr_payload(UEVR, destination, cancel_event=None)
    outside = [path for path in tmp_path.rglob("*") if not path.is_relative_to(library)]
    assert all(path.is_relative_to(destination) or path in destination.parents for path in outside)


def test_uevr_files_are_fetched_in_folded_order_up_to_the_total_limit(library, tmp_path):
    limit = 4 * 1024 * 1024
    server = Server({f"{'/'.join(GAME)}/{name}": content for name, content in PROFILE.items()})
    server.files[(*GAME, "cameras.txt")] = b"c" * (1024 * 1024)
    server.files[(*GAME, "user_script.txt")] = b"u" * (1024 * 1024)
    service = service_for(server, library)
    payload = service._download_direct_uevr_payload(UEVR, tmp_path / "a", cancel_event=None)
    assert [f.name for f in payload.files] == [
        "actions.json",
        "cameras.txt",
        "config.txt",
        "kivrels.json",
        "user_script.txt",
    ]
    fetched = [parts[-1] for call, parts in server.calls if call == "get_bytes"]
    assert fetched == [f.name for f in payload.files]

    small = sum(len(encoded(content)) for content in PROFILE.values())
    for name, size in [("cvars_data.txt", 1024 * 1024), ("cvars_standard.txt", limit - small - 3 * 1024 * 1024)]:
        server.files[(*GAME, name)] = b"v" * size
    assert len(service._download_direct_uevr_payload(UEVR, tmp_path / "b", cancel_event=None).files) == 7
    server.files[(*GAME, "cvars_standard.txt")] += b"v"
    with pytest.raises(ControllerPresetSchemaError, match="^云端 UEVR 预设总大小超过 4 MiB$"):
        service._download_direct_uevr_payload(UEVR, tmp_path / "c", cancel_event=None)


def oversized(server):
    server.files[(*PRESETS, "beta", "binding_config.json")] += b" " * (1024 * 1024)


def cancel_at_third(server):
    server.during[("list_directory", (*PRESETS, "gamma"))] = server.event.set


def broken_transport(server):
    server.during[("get_bytes", (*PRESETS, "beta", "binding_config.json"))] = lambda: (_ for _ in ()).throw(
        OSError("connection reset")
    )


@pytest.mark.parametrize(
    ("fault", "error"),
    [
        (oversized, WebDavError("WebDAV 下载内容超过允许大小")),
        (cancel_at_third, OnlineControllerPresetError("网络任务已取消")),
        (broken_transport, OSError("connection reset")),
    ],
)
def test_a_failure_of_the_whole_download_leaves_no_folder_and_no_rejections(library, temporary, fault, error):
    server = Server(
        published("alpha", profile=False) | published("beta", profile=False) | published("gamma") | published("zeta")
    )
    server.event = threading.Event()
    fault(server)
    service = service_for(server, library)
    with pytest.raises(type(error), match="^" + re.escape(str(error)) + "$"):
        service.download_new_presets(cancel_event=server.event)
    assert os.listdir(temporary) == []
    assert service.current_catalog_result().new_ids == ("alpha", "beta", "gamma", "zeta")


@pytest.mark.parametrize(
    ("value", "maximum", "token"),
    [
        (" \t ", 48, "value"),
        ("_-_", 48, "value"),
        ("测试001", 48, "001"),
        ("a .. .b", 48, "a_b"),
        ("-_ab_-", 48, "ab"),
        ("abc-efg", 4, "abc"),
        ("x" * 60, 48, "x" * 48),
    ],
)
def test_filename_tokens(value, maximum, token):
    assert _filename_token(value, maximum=maximum) == token


@pytest.mark.parametrize(
    ("app_key", "game"),
    [
        ("steam.app.12345", "12345"),
        ("steam.app.12345x", "steam_app_12345x"),
        ("steam.app.", "steam_app"),
        ("system.generated.game.exe", "system_generated_game_exe"),
        ("steam.app." + "9" * 80, "9" * 80),
        ("k" * 80, "k" * 64),
    ],
)
def test_submission_names_are_fresh_each_time(app_key, game):
    first, second = (_submission_filename("0", app_key, "demo_preset") for _ in range(2))
    assert re.fullmatch(rf"0__{game}__demo_preset__\d{{8}}T\d{{6}}Z__[0-9a-f]{{8}}\.json", first)
    assert first != second
    with pytest.raises(ControllerPresetSchemaError):
        _submission_filename("0", app_key, "Demo")


@pytest.fixture
def uevr_library(tmp_path):
    return make_library(tmp_path / "预设", "plain", "gone!", uevr=("vr",))


def bundle_of(data):
    return validate_uevr_preset_bundle(data, allow_submission_metadata=True)


@pytest.mark.parametrize(
    ("outcomes", "status", "confirmed", "puts", "names"),
    [
        ([], 201, False, 1, 1),
        (["lost"], 200, True, 1, 1),
        (["dropped"], 201, False, 2, 1),
        (["dropped", "dropped"], 201, False, 3, 2),
        (["garbled"], 201, False, 3, 2),
    ],
)
def test_an_upload_is_create_only_and_settles_a_lost_answer_by_reading_back(
    uevr_library, outcomes, status, confirmed, puts, names
):
    server = Server()
    server.put_outcomes = list(outcomes)
    result = service_for(server, uevr_library).submit_installed_binding(Path("/nowhere"), " vr ")

    (filename, data), *_ = [(n, d) for n, d in server.submitted().items() if n == result.filename]
    bundle = bundle_of(data)
    assert result == ControllerPresetSubmissionResult("vr", filename, status, len(data), bundle.sha256, confirmed)
    assert (bundle.preset_id, bundle.submission_metadata["user_id"]) == ("vr", "0")
    assert (server.count("put_if_absent"), len({p for c, p in server.calls if c == "exists"})) == (puts, names)


def test_every_name_taken_sends_nothing(uevr_library):
    server = Server()
    server.exists = lambda parts: server._called("exists", parts) is not None
    with pytest.raises(OnlineControllerPresetError, match="^无法生成未被占用的投稿文件名$"):
        service_for(server, uevr_library).submit_installed_binding("/nowhere", "vr")
    assert (server.count("exists"), server.count("put_if_absent")) == (5, 0)


def test_a_file_that_reads_back_otherwise_fails_and_stays(uevr_library):
    server = Server()
    server.put_outcomes = ["tampered"]
    with pytest.raises(OnlineControllerPresetError, match="^投稿读回校验失败$"):
        service_for(server, uevr_library).submit_installed_binding("/nowhere", "vr")
    assert len(server.submitted()) == 1


def test_a_plain_preset_is_submitted_from_the_binding_installed_for_its_game(uevr_library, tmp_path):
    steamvr = lay_steamvr(tmp_path / "vr")
    installed = {"other.json": game_binding("key.other"), "plain.json": game_binding("key.plain", name="已安装")}
    steamvr.install_driver(lay_packaged_driver(tmp_path / "packaged", bindings=installed))
    server = Server()
    result = service_for(server, uevr_library).submit_installed_binding(steamvr.root, "plain")
    document = json.loads(server.submitted()[result.filename])
    assert (document["name"], document["kivrel_submission"]["preset_id"], result.http_status) == (
        "已安装",
        "plain",
        201,
    )
    assert result.filename.startswith("0__key_plain__plain__")

    (steamvr.driver / "resources" / "input" / "kivrels_profile.json").write_text(
        json.dumps({"controller_type": "kivrels", "default_bindings": []})
    )
    with pytest.raises(OnlineControllerPresetError, match="^已安装 Kivrels 中没有所选游戏的可投稿绑定$"):
        service_for(server, uevr_library).submit_installed_binding(steamvr.root, "plain")


def test_a_read_back_is_limited_by_the_kind_of_upload(uevr_library):
    server = Server()
    config = dataclasses.replace(NETWORK_CONFIG, maximum_binding_bytes=100)
    service = ControllerPresetWebDavService(client=server, local_root=uevr_library, config=config)
    preset = service.preset_by_id("plain")
    plain = prepare_submission(
        validate_binding_file(preset.binding_path), user_id="0", user_name="名", preset_id="plain"
    )
    with pytest.raises(WebDavError, match="^WebDAV 下载内容超过允许大小$"):
        service._upload_prepared_submission(preset, plain, cancel_event=None)
    [(name, _)] = server.submitted().items()
    assert service._confirm_uncertain_upload((*SUBMISSIONS, "missing.json"), plain) is False

    vr = service.preset_by_id("vr")
    binding = validate_binding_file(vr.binding_path)
    bundle = create_uevr_preset_bundle(preset_id="vr", display_name="名", binding=binding, payload=vr.uevr_payload)
    result = service._upload_prepared_submission(vr, bundle, cancel_event=None)
    assert result.size == len(bundle.canonical_bytes) > 100
    assert service._confirm_uncertain_upload((*SUBMISSIONS, result.filename), bundle) is True


@pytest.mark.parametrize(
    ("preset_id", "error"),
    [
        ("gone", OnlineControllerPresetError("所选本地游戏预设不可用: ")),
        ("missing", ControllerDeploymentError("未找到手柄映射预设: missing")),
        ("plain", ControllerDeploymentError("SteamVR 目录无效")),
    ],
)
def test_a_submission_is_refused_before_anything_is_sent(uevr_library, preset_id, error):
    server = Server()
    with pytest.raises(type(error), match="^" + re.escape(str(error))):
        service_for(server, uevr_library).submit_installed_binding("/nowhere", preset_id)
    event = threading.Event()
    event.set()
    with pytest.raises(OnlineControllerPresetError, match="^网络任务已取消$"):
        service_for(server, uevr_library).submit_installed_binding("/nowhere", "vr", cancel_event=event)
    assert server.calls == []


# Against the preset server itself, on loopback.


def on_server(dav_server, files):
    for path, content in files.items():
        dav_server.put((SHARE, *path.split("/")[1:]), encoded(content))


class Wrapped:
    """The real client, with `before(method, parts)` run ahead of each call."""

    def __init__(self, client, before):
        self._client, self._before = client, before

    def __getattr__(self, name):
        value = getattr(self._client, name)
        if not callable(value):
            return value

        def call(parts, *arguments, **options):
            self._before(name, tuple(parts))
            return value(parts, *arguments, **options)

        return call


def test_presets_travel_from_the_server_into_the_library_as_the_host_takes_them(
    dav_server, library, temporary, qt_application
):
    from app.exchange_worker import ControllerPresetNetworkWorker

    on_server(dav_server, published("alpha", info=info_of("alpha"), profile=False) | published("beta"))
    service = ControllerPresetWebDavService(config=dav_server.config(), local_root=library)
    worker = ControllerPresetNetworkWorker(service)
    catalogs, imported = [], []

    def take(batch):
        """On the host's thread, as a queued receiver would: import, then let the batch go."""
        chosen = {candidate.app_key for candidate in batch.candidates}
        imported.append(apply_new_online_controller_preset_candidates(list(batch.candidates), chosen, None, library))
        assert batch.temporary_root.exists()

    worker.catalog_completed.connect(catalogs.append)
    worker.download_completed.connect(take)
    assert worker.start_catalog_check()
    assert wait_until(lambda: catalogs) == [ControllerPresetCatalogResult(("alpha", "beta"), ("alpha", "beta"))]
    wait_until(lambda: not worker.busy)
    assert worker.start_download_new()
    wait_until(lambda: imported and not worker.busy)
    wait_until(lambda: not os.listdir(temporary))  # The dropped batch took its folder with it.

    assert imported[0].added_count == 2
    presets = {preset.preset_id: preset for preset in service.load_local_presets()}
    assert all(preset.is_available for preset in presets.values())
    assert (presets["alpha"].display_name, presets["alpha"].name_source) == ("商店名", "steam_store")
    assert (presets["beta"].preset_type, presets["beta"].uevr_payload.profile_name) == ("uevr", "Game")
    assert service.current_catalog_result().new_ids == ()


@pytest.mark.parametrize(
    ("taken", "lost", "after_storing", "status", "confirmed"),
    [(0, 0, True, 201, False), (2, 0, True, 201, False), (0, 1, True, 200, True), (0, 1, False, 201, False)],
)
def test_a_submission_is_created_once_and_read_back(
    dav_server, uevr_library, taken, lost, after_storing, status, confirmed
):
    dav_server.losses.method, dav_server.losses.count, dav_server.losses.after_storing = "PUT", lost, after_storing
    rivals = [taken]

    def race(method, parts):
        """Another submitter takes the name just before each of our first uploads."""
        if method == "put_if_absent" and rivals[0]:
            rivals[0] -= 1
            dav_server.put(parts, b"another submission")

    service = ControllerPresetWebDavService(client=Wrapped(dav_server.client(), race), local_root=uevr_library)
    result = service.submit_installed_binding("/nowhere", "vr")
    stored = dav_server.path(SHARE, "custompreset", result.filename).read_bytes()
    assert (result.http_status, result.confirmed_after_uncertain_result) == (status, confirmed)
    assert (result.size, result.sha256) == (len(stored), bundle_of(stored).sha256)
    assert len(list(dav_server.path(SHARE, "custompreset").iterdir())) == 1 + taken


def test_a_worker_shut_down_mid_download_emits_nothing_and_leaves_nothing(
    dav_server, library, temporary, qt_application
):
    from app.exchange_worker import ControllerPresetNetworkWorker

    on_server(dav_server, published("alpha") | published("beta"))
    inside, gate = threading.Event(), threading.Event()

    def hold(method, parts):
        if parts[-1] == "beta":
            inside.set()
            assert gate.wait(20)

    worker = ControllerPresetNetworkWorker(
        ControllerPresetWebDavService(client=Wrapped(dav_server.client(), hold), local_root=library)
    )
    emitted = []
    for name in ("download_completed", "failed", "busy_changed"):
        getattr(worker, name).connect(lambda *values, name=name: emitted.append(name))
    assert worker.start_download_new()
    assert inside.wait(20)
    worker.shutdown()
    gate.set()
    wait_until(lambda: not worker.busy and not os.listdir(temporary))
    qt_application.processEvents()
    assert emitted == ["busy_changed"]


def multistatus(*hrefs):
    """A listing of these references; one that ends in "/" is a folder."""
    responses = "".join(
        f"<d:response><d:href>{href}</d:href><d:propstat><d:prop><d:resourcetype>"
        f"{'<d:collection/>' if href.endswith('/') else ''}</d:resourcetype></d:prop></d:propstat></d:response>"
        for href in hrefs
    )
    body = f'<d:multistatus xmlns:d="DAV:">{responses}</d:multistatus>'.encode()
    return b"HTTP/1.1 207 Multi-Status\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body


def file_answer(content):
    body = encoded(content)
    return b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body


@pytest.mark.parametrize(
    ("hostile_name", "outcome"),
    [("%2E%2E", "WebDAV 目录包含非法名称"), ("..%5Cevil.txt", "WebDAV 目录包含非法名称"), ("..%2Fevil.txt", None)],
)
def test_a_hostile_server_can_name_nothing_outside_the_batch(
    dav_server, library, temporary, tmp_path, hostile_name, outcome
):
    root = f"/{SHARE}/preset"
    game = f"{root}/alpha/uevr/Game"
    answers = {
        ("PROPFIND", root): multistatus(f"{root}/", f"{root}/alpha/"),
        ("PROPFIND", f"{root}/alpha"): multistatus(f"{root}/alpha/binding_config.json", f"{root}/alpha/uevr/"),
        ("PROPFIND", f"{root}/alpha/uevr"): multistatus(f"{root}/alpha/uevr/Game/"),
        ("PROPFIND", game): multistatus(*[f"{game}/{name}" for name in (*PROFILE, hostile_name)]),
        ("GET", f"{root}/alpha/binding_config.json"): file_answer(game_binding("key.alpha")),
        **{("GET", f"{game}/{name}"): file_answer(content) for name, content in PROFILE.items()},
    }
    hostile = dav_server.use_hostile()
    hostile.script = lambda method, path, headers, body: answers.get(
        (method, path.rstrip("/")), b"HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
    )
    service = ControllerPresetWebDavService(client=dav_server.client(), local_root=library)
    if outcome:
        with pytest.raises(WebDavError, match="^" + re.escape(outcome) + "$"):
            service.download_new_presets()
    else:  # A name with a slash is no child of the folder, and is left out.
        batch = service.download_new_presets()
        assert [file.name for file in batch.candidates[0].uevr_payload.files] == sorted(PROFILE)
        batch.cleanup()
    assert os.listdir(temporary) == []
    assert not [path for path in tmp_path.rglob("*evil*")]

    answers[("PROPFIND", root)] = multistatus(f"{root}/alpha/", f"{root}/{hostile_name}/")
    if outcome:
        with pytest.raises(WebDavError, match="^" + re.escape(outcome) + "$"):
            service.detect_catalog()
    else:
        assert service.detect_catalog().remote_ids == ("alpha",)
