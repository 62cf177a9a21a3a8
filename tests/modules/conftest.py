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
