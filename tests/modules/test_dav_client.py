import base64
import threading
import urllib.error
import xml.etree.ElementTree as ElementTree

import pytest
import trustme
from app.dav_client import (
    WebDavConfigurationError,
    WebDavConflictError,
    WebDavEntry,
    WebDavError,
    WebDavNotFoundError,
    WebDavPermissionError,
    WebDavPresetClient,
    WebDavPutResult,
    WebDavUncertainResultError,
    _node_text,
)
from app.exchange_settings import ControllerPresetNetworkConfig as Config
from app.preset_exchange import ControllerPresetWebDavService
from probe import webdav_round_trip

from dav_server import HOST, OTHER_HOST, PASSWORD, SHARE, USERNAME

PRESET = (SHARE, "preset")
TOKEN = base64.b64encode(f"{USERNAME}:{PASSWORD}".encode()).decode()


def answer(status_line, body=b"", **headers):
    head = "".join(f"{name.replace('_', '-')}: {value}\r\n" for name, value in headers.items())
    return f"HTTP/1.1 {status_line}\r\n{head}Connection: close\r\n\r\n".encode() + body


def listing(*hrefs, head=""):
    responses = "".join(
        f"<d:response><d:href>{href}</d:href><d:propstat><d:prop><d:resourcetype/></d:prop></d:propstat></d:response>"
        for href in hrefs
    )
    body = f'{head}<d:multistatus xmlns:d="DAV:">{responses}</d:multistatus>'.encode()
    return answer("207 Multi-Status", body, Content_Length=len(body))


def texts_of(error):
    """What the error and every cause behind it would show."""
    while error is not None:
        yield str(error)
        yield repr(error)
        yield repr(error.args)
        error = error.__cause__ or error.__context__


def refusal(kind, action):
    with pytest.raises(kind) as raised:
        action()
    for text in texts_of(raised.value):
        assert PASSWORD not in text and TOKEN not in text
    return str(raised.value)


def test_reads_lists_and_creates_on_the_server(dav_server):
    dav_server.put((*PRESET, "游戏 a", "binding_config.json"), b'{"a": 1}')
    dav_server.put((*PRESET, "游戏 a", "uevr", "Game", "x.txt"), b"x")
    dav_server.put((*PRESET, "top.json"), b"12345")
    client = dav_server.client()
    entries = {entry.name: entry for entry in client.list_directory(client.preset_root)}
    assert sorted(entries) == ["top.json", "游戏 a"]
    assert entries["游戏 a"].is_collection and entries["游戏 a"].path_parts == (*PRESET, "游戏 a")
    top = entries["top.json"]
    assert (top.is_collection, top.size, top.path_parts) == (False, 5, (*PRESET, "top.json"))
    assert top.etag and top.last_modified
    assert client.stat((*PRESET, "top.json")) == top
    assert client.get_bytes((*PRESET, "游戏 a", "binding_config.json")) == b'{"a": 1}'
    assert client.get_bytes((*PRESET, "top.json"), maximum_bytes=5) == b"12345"
    assert refusal(WebDavError, lambda: client.get_bytes((*PRESET, "top.json"), maximum_bytes=4)) == (
        "WebDAV 下载内容超过允许大小"
    )
    assert (client.exists((*PRESET, "top.json")), client.exists((*PRESET, "missing"))) == (True, False)
    assert refusal(WebDavNotFoundError, lambda: client.get_bytes((*PRESET, "missing"))) == "WebDAV 对象不存在"

    target = (*client.submission_root, "投稿 1.json")
    assert client.put_if_absent(target, b"{}") == WebDavPutResult(status=201)
    assert dav_server.path(*target).read_bytes() == b"{}"
    assert refusal(WebDavConflictError, lambda: client.put_if_absent(target, b"[]")) == "WebDAV 目标文件已存在"
    assert dav_server.path(*target).read_bytes() == b"{}"
    assert set(dav_server.proxy.targets) == {f"{HOST}:443"}


@pytest.mark.parametrize(
    ("changes", "kind", "message"),
    [
        ({"password": "wrong"}, WebDavError, "WebDAV 请求失败，HTTP 401"),
        ({"username": "stranger"}, WebDavError, "WebDAV 请求失败，HTTP 401"),
        ({"password": ""}, WebDavConfigurationError, "WebDAV 客户端凭据未配置"),
        ({"username": ""}, WebDavConfigurationError, "WebDAV 客户端凭据未配置"),
    ],
)
def test_the_account_must_be_right(dav_server, changes, kind, message):
    client = dav_server.client(**changes)
    assert refusal(kind, lambda: client.list_directory(PRESET)) == message
    assert len(dav_server.proxy.targets) == (1 if kind is WebDavError else 0)


def test_a_refused_answer_keeps_the_http_error_as_its_cause(dav_server):
    hostile = dav_server.use_hostile()
    hostile.script = lambda *request: answer("403 Forbidden", b"no", Content_Length=2)
    with pytest.raises(WebDavPermissionError, match="^WebDAV 目录没有所需权限$") as raised:
        dav_server.client().get_bytes((*PRESET, "x"))
    assert isinstance(raised.value.__cause__, urllib.error.HTTPError) and raised.value.__cause__.code == 403


@pytest.mark.parametrize("after_storing", [True, False])
def test_a_lost_upload_answer_is_uncertain(dav_server, after_storing):
    losses = dav_server.losses
    losses.method, losses.count, losses.after_storing = "PUT", 1, after_storing
    client = dav_server.client()
    target = (*client.submission_root, "lost.json")
    assert refusal(WebDavUncertainResultError, lambda: client.put_if_absent(target, b"{}")) == "WebDAV 上传结果不确定"
    assert losses.lost == [f"/{SHARE}/custompreset/lost.json"]
    assert client.exists(target) is after_storing


def test_redirects_stay_within_the_origin(dav_server):
    hostile = dav_server.use_hostile()
    dav_server.proxy.routes[f"{OTHER_HOST}:443"] = hostile.port
    moves = {
        "/same": f"https://{HOST.upper()}/target",
        "/other": f"https://{OTHER_HOST}/target",
        "/plain": f"http://{HOST}/target",
        "/port": f"https://{HOST}:443/target",
    }

    def script(method, path, headers, body):
        if path in moves:
            return answer("302 Found", Location=moves[path], Content_Length=0)
        return answer("200 OK", b"arrived", Content_Length=7)

    hostile.script = script
    client = dav_server.client()
    assert client.get_bytes(("same",)) == b"arrived"
    assert [(path, headers["Authorization"]) for _, path, headers, _ in hostile.requests] == [
        ("/same", f"Basic {TOKEN}"),
        ("/target", f"Basic {TOKEN}"),
    ]
    for path in ("other", "plain", "port"):
        assert refusal(WebDavError, lambda path=path: client.get_bytes((path,))) == "WebDAV 拒绝跨主机重定向"
    assert refusal(WebDavError, lambda: client.list_directory(("same",))) == "WebDAV 请求失败，HTTP 302"
    assert [path for _, path, _, _ in hostile.requests][2:] == ["/other", "/plain", "/port", "/same"]
    assert {target.lower() for target in dav_server.proxy.targets} == {f"{HOST}:443"}
    assert not [head for head in dav_server.proxy.heads if not head.startswith("CONNECT ")]


class RedirectBody:
    """A 302 within the origin whose body the server writes, 64 KiB at a time, until it has offered `offered` bytes
    or the client hangs up. Its length is declared, or it comes in chunks, or it never ends: after what it offered,
    that server sends nothing more and waits for the client to hang up. `sent` is what got out."""

    def __init__(self, form, offered):
        self.form, self.offered, self.sent = form, offered, 0
        self.written = threading.Event()

    def __call__(self, secure):
        try:
            framing = {"declared": f"Content-Length: {self.offered}\r\n", "chunked": "Transfer-Encoding: chunked\r\n"}
            head = f"HTTP/1.1 302 Found\r\nLocation: /target\r\n{framing.get(self.form, '')}Connection: close\r\n\r\n"
            secure.sendall(head.encode())
            piece = b"z" * 65536
            framed = b"10000\r\n" + piece + b"\r\n" if self.form == "chunked" else piece
            while self.sent < self.offered:
                secure.sendall(framed)
                self.sent += len(piece)
            secure.sendall(b"0\r\n\r\n" if self.form == "chunked" else b"")
            if self.form == "endless":
                secure.recv(1)
        finally:
            self.written.set()


@pytest.mark.parametrize("form", ["declared", "chunked", "endless"])
def test_a_redirect_is_followed_without_reading_its_body(dav_server, form):
    body = RedirectBody(form, offered=64 * 2**20)
    hostile = dav_server.use_hostile()
    hostile.script = lambda method, path, *rest: body if path == "/moved" else answer("200 OK", b"ok", Content_Length=2)
    assert dav_server.client(timeout_seconds=5).get_bytes(("moved",)) == b"ok"
    assert [path for _, path, _, _ in hostile.requests] == ["/moved", "/target"]
    assert body.written.wait(30)
    # The client hung up on the body, so the server could not send it: what a client holds it must first receive.
    assert body.sent < body.offered


@pytest.mark.parametrize("stranger", ["authority", "host"])
def test_an_untrusted_certificate_is_refused(dav_server, stranger):
    if stranger == "authority":
        hostile = dav_server.use_hostile(authority=trustme.CA())
    else:
        hostile = dav_server.use_hostile(certified_host=OTHER_HOST)
    hostile.script = lambda *request: answer("200 OK", b"x", Content_Length=1)
    assert refusal(WebDavError, lambda: dav_server.client().get_bytes(("x",))) == "WebDAV 网络连接失败"
    assert hostile.requests == []


def endless(secure):
    chunk = b"x" * 65536
    secure.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
    for _ in range(1024):  # 64 MiB, far past any limit; the client stops reading long before.
        secure.sendall(chunk)


HOSTILE_ANSWERS = {
    "endless": (endless, "WebDAV 响应超过允许大小"),
    "cut": (answer("200 OK", b"only part", Content_Length=1000), "WebDAV 网络连接失败"),
    "cut chunked": (answer("200 OK", b"100\r\nshort", Transfer_Encoding="chunked"), "WebDAV 网络连接失败"),
    "no answer": (b"", "WebDAV 网络连接失败"),
    "server error": (answer("503 Busy", Content_Length=0), "WebDAV 请求失败，HTTP 503"),
}


@pytest.mark.parametrize("kind", HOSTILE_ANSWERS)
def test_a_broken_download_is_refused(dav_server, kind):
    reply, message = HOSTILE_ANSWERS[kind]
    dav_server.use_hostile().script = lambda *request: reply
    assert refusal(WebDavError, lambda: dav_server.client().get_bytes(("x",))) == message


def test_a_body_at_the_read_limit_is_whole(dav_server):
    body = b"y" * 2_097_152
    dav_server.use_hostile().script = lambda *request: answer("200 OK", body, Content_Length=len(body))
    client = dav_server.client(maximum_binding_bytes=1000, maximum_bundle_bytes=2000)
    assert client._request("GET", ("x",)).data == body
    dav_server.hostile.script = lambda *request: answer("200 OK", body + b"y", Content_Length=len(body) + 1)
    assert refusal(WebDavError, lambda: client._request("GET", ("x",))) == "WebDAV 响应超过允许大小"
    # A body without a declared length, read under a limit far beyond any memory.
    dav_server.hostile.script = lambda *request: answer("200 OK", b"small")
    assert dav_server.client(maximum_bundle_bytes=2**50)._request("GET", ("x",)).data == b"small"
    assert client.get_bytes(("x",), maximum_bytes=2**70) == b"small"


BOMB = """<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>"""

HOSTILE_LISTINGS = {
    "entity bomb": (listing("/kivrel-share/preset/&d;", head=BOMB), "WebDAV 目录 XML 无效"),
    "external entity": (listing(head='<!DOCTYPE d SYSTEM "file:///etc/passwd">'), "WebDAV 目录 XML 无效"),
    "deep": (answer("207 Multi-Status", b"<a>" * 100_000 + b"</a>" * 100_000), "WebDAV 目录 XML 无效"),
    "dot dot": (listing("/kivrel-share/preset/.."), "WebDAV 目录包含非法名称"),
    "escaped dot dot": (listing("/kivrel-share/preset/%2e%2E"), "WebDAV 目录包含非法名称"),
    "backslash": (listing("/kivrel-share/preset/a%5C..%5Cb"), "WebDAV 目录包含非法名称"),
}


@pytest.mark.parametrize("kind", HOSTILE_LISTINGS)
def test_a_hostile_listing_fails_whole(dav_server, kind):
    reply, message = HOSTILE_LISTINGS[kind]
    dav_server.use_hostile().script = lambda *request: reply
    assert refusal(WebDavError, lambda: dav_server.client().list_directory(PRESET)) == message


def test_a_listing_decodes_names_and_leaves_out_deeper_ones(dav_server):
    dav_server.use_hostile().script = lambda *request: listing(
        "/kivrel-share/preset/",
        "/kivrel-share/preset/a%2Fb",
        "/kivrel-share/preset/sub/deeper",
        "/kivrel-share/preset/%FF%E4%B8",
        "/kivrel-share/preset/%E6%B8%B8%20x",
    )
    client = dav_server.client()
    assert [entry.name for entry in client.list_directory(PRESET)] == ["\ufffd\ufffd", "游 x"]
    assert refusal(WebDavError, lambda: client.stat((*PRESET, "a"))) == "WebDAV 目录响应超出请求路径"
    dav_server.hostile.script = lambda *request: listing("/kivrel-share/preset/a%2Fb")
    assert refusal(WebDavError, lambda: client.stat(PRESET)) == "WebDAV 目录包含非法名称"


def test_sizes_are_integers_of_any_size(dav_server):
    sizes = ["-1", "123456789012345678901234567890", " 42 ", "x"]
    responses = "".join(
        f"<d:response><d:href>/kivrel-share/preset/f{index}</d:href><d:propstat><d:prop>"
        f"<d:getcontentlength>{size}</d:getcontentlength></d:prop></d:propstat></d:response>"
        for index, size in enumerate(sizes)
    )
    body = f'<d:multistatus xmlns:d="DAV:">{responses}</d:multistatus>'.encode()
    dav_server.use_hostile().script = lambda *request: answer("207 Multi-Status", body, Content_Length=len(body))
    entries = dav_server.client().list_directory(PRESET)
    assert [entry.size for entry in entries] == [-1, 123456789012345678901234567890, 42, None]
    assert len({*entries, *entries}) == 4


class RecordingOpener:
    """A transport of the caller's own: it is used as it is, with no redirect rule added."""

    def __init__(self, status=200, body=b"{}"):
        self.requests = []
        self.status, self.body = status, body

    def open(self, request, timeout):
        self.requests.append((request, timeout, threading.current_thread()))
        opener = self

        class Answer:
            status = opener.status
            headers = {"X-One": "1"}
            closed = False

            def read(self, size):
                data, opener.body = opener.body[:size], opener.body[size:]
                return data

            def close(self):
                Answer.closed = True

        self.answer = Answer
        return Answer()


@pytest.fixture
def example_host(monkeypatch):
    monkeypatch.setattr("app.exchange_settings.WEBDAV_HOST", "dav.example.test")


def test_an_injected_opener_carries_every_request(example_host):
    opener = RecordingOpener()
    config = Config(base_url="https://dav.example.test", username="u", password="p", timeout_seconds=2)
    client = WebDavPresetClient(config, opener=opener)
    assert client._opener is opener
    assert client.get_bytes(("a b", "c")) == b"{}"
    request, timeout, _ = opener.requests[0]
    assert (request.full_url, request.get_method(), timeout) == ("https://dav.example.test/a%20b/c", "GET", 2.0)
    assert request.get_header("Authorization") == "Basic dTpw" and opener.answer.closed
    opener.status = 404
    assert refusal(WebDavNotFoundError, lambda: client.stat(("x",))) == "WebDAV 对象不存在"


MIB = 2**20


@pytest.mark.parametrize(
    ("limits", "body", "outcome"),
    [
        ({"maximum_binding_bytes": 2**70}, 3 * MIB, None),
        ({"maximum_binding_bytes": 2**64, "maximum_bundle_bytes": -(2**64)}, 3 * MIB, None),
        ({"maximum_bundle_bytes": 2**70}, 3 * MIB, "WebDAV 下载内容超过允许大小"),
        ({"maximum_binding_bytes": -(2**70)}, 2, "WebDAV 下载内容超过允许大小"),
        ({"maximum_binding_bytes": -(2**70), "maximum_bundle_bytes": -(2**70)}, 3 * MIB, "WebDAV 响应超过允许大小"),
    ],
)
def test_a_limit_beyond_64_bits_is_none_and_one_below_refuses_all(example_host, limits, body, outcome):
    config = Config(base_url="https://dav.example.test", username="u", password="p", **limits)
    assert ControllerPresetWebDavService(config=config).config is config
    client = WebDavPresetClient(config, opener=RecordingOpener(body=b"x" * body))
    if outcome is None:
        assert len(client.get_bytes(("x",))) == body
    else:
        assert refusal(WebDavError, lambda: client.get_bytes(("x",))) == outcome


def test_arguments_of_the_wrong_type_are_refused(example_host):
    client = WebDavPresetClient(Config(base_url="https://dav.example.test"))
    with pytest.raises(TypeError):
        client._request(b"GET", ("x",))
    with pytest.raises(TypeError):
        client._request("PUT", ("x",), data="text")
    with pytest.raises(TypeError):
        client._parse_multistatus(b"<a/>", ["x"], children_only=True)
    with pytest.raises(TypeError):
        client._parse_multistatus("<a/>", ("x",), children_only=True)
    with pytest.raises(TypeError):
        client.put_if_absent(("x",), "text")


def test_the_client_is_bound_to_the_deployments_host(example_host):
    client = WebDavPresetClient(Config(base_url="https://DAV.example.test:443/Root/"))
    assert (client._origin, client._base_url) == (
        ("https", "dav.example.test:443"),
        "https://DAV.example.test:443/Root",
    )
    assert client._url(("a b", "中")) == "https://DAV.example.test:443/Root/a%20b/%E4%B8%AD"
    for refused in ("https://other.test", "https://dav.example.test:8443", "https://u:p@dav.example.test"):
        with pytest.raises(WebDavConfigurationError, match="^WebDAV 地址必须使用固定 HTTPS 主机$"):
            WebDavPresetClient(Config(base_url=refused))
    with pytest.raises(WebDavConfigurationError) as raised:
        WebDavPresetClient(Config(base_url="https://dav.example.test:x"))
    assert isinstance(raised.value.__cause__, ValueError)


def test_entries_are_values():
    entry = WebDavEntry("a", ("p", "a"), False, None, "", "")
    assert entry == WebDavEntry("a", ("p", "a"), False, None, "", "") and len({entry, entry}) == 1
    with pytest.raises(AttributeError):
        entry.name = "b"
    assert issubclass(WebDavUncertainResultError, WebDavError) and not issubclass(WebDavConflictError, KeyError)
    assert issubclass(WebDavError, RuntimeError)


def test_a_property_is_the_stripped_text_of_its_first_dav_element():
    prop = ElementTree.fromstring(
        '<d:prop xmlns:d="DAV:" xmlns:x="X:"><x:getetag>other</x:getetag><d:getetag> "e" <d:i/>tail</d:getetag>'
        "<d:getetag>second</d:getetag><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
    )
    texts = {name: _node_text(prop, name) for name in ["getetag", "resourcetype", "getlastmodified"]}
    assert texts == {"getetag": '"e"', "resourcetype": "", "getlastmodified": ""}
    with pytest.raises(TypeError):
        _node_text(prop, b"getetag")


class HostsClient:
    """A client that the host brings: any object with the operations."""

    def __init__(self, refusal=None):
        self.refusal = refusal
        self.calls = []

    def list_directory(self, path_parts):
        self.calls.append(("list_directory", path_parts))
        return [WebDavEntry("f", (*path_parts, "f"), False, 2**70, "e", "m")]

    def put_if_absent(self, path_parts, content, *, content_type):
        self.calls.append(("put_if_absent", path_parts, content, content_type))
        if self.refusal:
            raise self.refusal
        return WebDavPutResult(204)

    def get_bytes(self, path_parts, *, maximum_bytes):
        return b"body"


def test_the_hosts_own_client_serves_the_exchange():
    client = HostsClient()
    entries, put, body = webdav_round_trip(client, ["a"], "b")
    assert entries == (WebDavEntry("f", ("a", "f"), False, 2**70, "e", "m"),)
    assert (put, body) == (WebDavPutResult(204), b"body")
    assert client.calls[1] == ("put_if_absent", ("a", "b"), b"{}", "application/json")
    refused = WebDavConflictError("WebDAV 目标冲突")
    with pytest.raises(WebDavConflictError) as raised:
        webdav_round_trip(HostsClient(refused), ["a"], "b")
    assert raised.value is refused


def test_the_native_client_serves_the_exchange(dav_server):
    dav_server.put((*PRESET, "x"), b"[]")
    entries, put, body = webdav_round_trip(dav_server.client(), PRESET, "new")
    assert [entry.name for entry in entries] == ["x"] and put.status == 201 and body == b"{}"
