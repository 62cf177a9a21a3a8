import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest
from probe import https_get

ANSWERS = {
    "/name": b"HTTP/1.0 200 OK\r\n\r\n" + "传送门".encode(),
    "/moved": b"HTTP/1.0 302 Found\r\nLocation: /name\r\n\r\n",
    "/refused": b"HTTP/1.0 429 Too Many Requests\r\n\r\n{}",
    "/cut": b"HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\n{}",
    "/garbled": b"nonsense\r\n\r\n",
}


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/silent":
            self.rfile.read()
        else:
            self.wfile.write(ANSWERS[self.path])


@pytest.fixture
def server(monkeypatch):
    monkeypatch.setenv("no_proxy", "*")
    with ThreadingHTTPServer(("127.0.0.1", 0), Handler) as running:
        threading.Thread(target=running.serve_forever, args=(0.01,)).start()
        yield f"http://127.0.0.1:{running.server_port}"
        running.shutdown()


def test_redirects_are_followed(server):
    assert https_get(server + "/moved", 60) == "传送门"


@pytest.mark.parametrize("path", ["/refused", "/cut", "/garbled", "/silent"])
def test_a_failure_gives_nothing(server, path):
    assert https_get(server + path, 1) is None
