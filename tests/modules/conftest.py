import pytest
from PySide6.QtCore import QCoreApplication


@pytest.fixture(scope="session")
def qt_application():
    return QCoreApplication.instance() or QCoreApplication([])
