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
