import pytest
from PySide6.QtCore import QCoreApplication

from driver import exclusive_driver


@pytest.fixture(scope="session")
def qt_application():
    return QCoreApplication.instance() or QCoreApplication([])


@pytest.fixture
def driver():
    """For every test that writes motion packets."""
    with exclusive_driver() as reader:
        yield reader


@pytest.fixture
def key_log(tmp_path, monkeypatch):
    """The file that gains a line for each key event."""
    path = tmp_path / "keys.log"
    path.touch()
    monkeypatch.setenv("KIVREL_KEY_LOG", str(path))
    return path


@pytest.fixture
def dav_server(tmp_path, monkeypatch):
    """The preset server on loopback, which a client made with `dav_server.client()` reaches through a proxy."""
    from dav_server import running_dav_server  # Only these tests need the server and its packages.

    with running_dav_server(tmp_path, monkeypatch) as server:
        yield server
