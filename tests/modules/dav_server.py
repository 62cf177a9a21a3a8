"""A WebDAV server on loopback that the client reaches as the preset server, and hostile servers beside it.

The client accepts only port 443 of the configured host. The servers listen on ephemeral ports of 127.0.0.1, and a
small CONNECT proxy in `https_proxy` maps each host name to one of them, so that nothing needs root, no name is
resolved and no traffic leaves the machine. Certificates come from a test authority given in `SSL_CERT_FILE`.
"""

import contextlib
import errno
import select
import socket
import ssl
import threading
from dataclasses import dataclass, field
from pathlib import Path

import app.dav_client
import app.exchange_settings
import trustme
from cheroot import wsgi
from cheroot.ssl.builtin import BuiltinSSLAdapter
from wsgidav.wsgidav_app import WsgiDAVApp

HOST = "dav.kivrel.test"
OTHER_HOST = "other.kivrel.test"
SHARE = "kivrel-share"
USERNAME = "kivrel-user"
PASSWORD = "pässwörd-Δ 1"


def _read_head(connection):
    """The request line and the header lines, up to the blank line; what followed them."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(65536)
        if not piece:
            return None, b""
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def _pipe(one, other):
    sockets = [one, other]
    while True:
        readable, _, _ = select.select(sockets, [], [], 30)
        if not readable:
            return
        for source in readable:
            data = source.recv(65536)
            if not data:
                return
            (other if source is one else one).sendall(data)


class _LoopbackListener:
    """Serves each connection to an ephemeral port of 127.0.0.1 on a thread of its own, with `_serve`."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._threads = []
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def port(self):
        return self._listener.getsockname()[1]

    def close(self):
        self._listener.close()
        for thread in self._threads:
            thread.join(timeout=30)

    def _accept(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            self._threads.append(thread)
            thread.start()


class ConnectProxy(_LoopbackListener):
    """Tunnels CONNECT to a host's port 443 into the server that `routes` names for it, and keeps every head it
    was sent, so that a test can tell which origins were asked for and what went in the clear."""

    def __init__(self):
        self.routes = {}
        self.heads = []
        super().__init__()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def targets(self):
        return [head.split()[1] for head in self.heads if head.startswith("CONNECT ")]

    def _serve(self, connection):
        with connection:
            head, _ = _read_head(connection)
            if head is None:
                return
            self.heads.append(head)
            method, target, *_ = head.split()
            port = self.routes.get(target.lower()) if method == "CONNECT" else None
            if port is None:
                connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection(("127.0.0.1", port)) as upstream:
                connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                with contextlib.suppress(OSError):
                    _pipe(connection, upstream)


class _Dropped(ConnectionResetError):
    """Makes the server close the connection without an answer."""

    def __init__(self):
        super().__init__(errno.ECONNRESET, "the answer is lost on purpose")


@dataclass
class _Losses:
    """Which answers the server loses: of requests with this method, the next `count`."""

    method: str = ""
    count: int = 0
    after_storing: bool = True
    lost: list = field(default_factory=list)


class _LosingAnswers:
    """A middleware that lets the server handle a request, or not, and then drops the connection unanswered."""

    def __init__(self, application):
        self.application = application
        self.losses = _Losses()

    def __call__(self, environ, start_response):
        losses = self.losses
        if environ["REQUEST_METHOD"] != losses.method or losses.count <= 0:
            return self.application(environ, start_response)
        losses.count -= 1
        losses.lost.append(environ["PATH_INFO"])
        if losses.after_storing:
            for _ in self.application(environ, lambda *arguments: None):
                pass
        else:
            environ["wsgi.input"].read(int(environ.get("CONTENT_LENGTH") or 0))
        raise _Dropped()


class HostileServer(_LoopbackListener):
    """Answers each request with what `script(method, path, headers, body)` returns: raw bytes that it sends before
    it closes, or a function that is given the TLS socket. Its certificate is for `HOST`, from `authority`."""

    def __init__(self, authority, host=HOST):
        self.script = lambda method, path, headers, body: b"HTTP/1.1 500 Unscripted\r\nContent-Length: 0\r\n\r\n"
        self.requests = []
        self._context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        authority.issue_cert(host).configure_cert(self._context)
        super().__init__()

    def _serve(self, connection):
        with contextlib.suppress(OSError), connection:
            connection.settimeout(30)
            with self._context.wrap_socket(connection, server_side=True) as secure:
                head, body = _read_head(secure)
                if head is None:
                    return
                request_line, *header_lines = head.split("\r\n")
                headers = dict(line.split(": ", 1) for line in header_lines)
                length = int(headers.get("Content-Length", 0))
                while len(body) < length:
                    body += secure.recv(65536)
                method, path, _ = request_line.split()
                self.requests.append((method, path, headers, body))
                answer = self.script(method, path, headers, body)
                if callable(answer):
                    answer(secure)
                else:
                    secure.sendall(answer)


class DavServer:
    """The preset server: WsgiDAV over cheroot with one account, serving the folder `root`."""

    def __init__(self, folder, authority, proxy):
        self.root = folder / "served"
        (self.root / SHARE / "preset").mkdir(parents=True)
        (self.root / SHARE / "custompreset").mkdir()
        self.authority = authority
        self.proxy = proxy
        self.hostile = None
        application = WsgiDAVApp(
            {
                "provider_mapping": {"/": str(self.root)},
                "http_authenticator": {"accept_basic": True, "accept_digest": False, "default_to_digest": False},
                "simple_dc": {"user_mapping": {"*": {USERNAME: {"password": PASSWORD}}}},
                "dir_browser": {"enable": False},
                "logging": {"enable": False},
                "verbose": 0,
            }
        )
        self._losing = _LosingAnswers(application)
        self._server = wsgi.Server(("127.0.0.1", 0), self._losing)
        certificate = authority.issue_cert(HOST)
        self._files = folder / "tls"
        self._files.mkdir()
        certificate.cert_chain_pems[0].write_to_path(self._files / "server.pem")
        certificate.private_key_pem.write_to_path(self._files / "server.key")
        self._server.ssl_adapter = BuiltinSSLAdapter(str(self._files / "server.pem"), str(self._files / "server.key"))
        self._server.prepare()
        self._thread = threading.Thread(target=self._server.serve, daemon=True)
        self._thread.start()
        proxy.routes[f"{HOST}:443"] = self._server.bind_addr[1]

    @property
    def losses(self):
        """Set `method` and `count` to lose answers; `lost` names the paths whose answers were lost."""
        return self._losing.losses

    def config(self, **changes):
        fields = {"base_url": f"https://{HOST}", "shared_root": (SHARE,), "username": USERNAME, "password": PASSWORD}
        return app.exchange_settings.ControllerPresetNetworkConfig(**(fields | changes))

    def client(self, **changes):
        return app.dav_client.WebDavPresetClient(self.config(**changes))

    def path(self, *parts):
        """The file or folder on disk below the server's root."""
        return self.root.joinpath(*parts)

    def put(self, parts, content):
        path = self.path(*parts)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)

    def use_hostile(self, authority=None, certified_host=HOST):
        """From now on a scripted server stands in, with a certificate for `certified_host` from `authority`."""
        self.hostile = HostileServer(authority or self.authority, certified_host)
        self.proxy.routes[f"{HOST}:443"] = self.hostile.port
        return self.hostile

    def close(self):
        self._server.stop()
        self._thread.join(timeout=30)
        if self.hostile:
            self.hostile.close()


@contextlib.contextmanager
def running_dav_server(folder: Path, monkeypatch):
    """Points the client at a fresh server: the preset server's host, the test authority and the proxy."""
    authority = trustme.CA()
    authority.cert_pem.write_to_path(folder / "authority.pem")
    monkeypatch.setenv("SSL_CERT_FILE", str(folder / "authority.pem"))
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    for name in ("no_proxy", "NO_PROXY", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setattr(app.exchange_settings, "WEBDAV_HOST", HOST)
    proxy = ConnectProxy()
    monkeypatch.setenv("https_proxy", proxy.url)
    monkeypatch.setenv("http_proxy", proxy.url)
    server = DavServer(folder, authority, proxy)
    try:
        yield server
    finally:
        server.close()
        proxy.close()
