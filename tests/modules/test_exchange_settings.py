import dataclasses
import json

import pytest
from app.exchange_settings import (
    DEFAULT_SUBMISSION_IDENTITY,
    ControllerPresetNetworkConfig,
    SubmissionIdentity,
)

from helpers import run_python

SETTINGS = """
    import json
    from app import exchange_settings as s
    c = s.NETWORK_CONFIG
    print(json.dumps([s.WEBDAV_HOST, s.WEBDAV_BASE_URL, s.WEBDAV_USERNAME, s.WEBDAV_PASSWORD, c.base_url,
                      c.shared_root, c.username, c.password, c.credentials_configured, repr(c)]))
"""


def settings_under(monkeypatch, **variables):
    for name in ("HOST", "SHARED_ROOT", "USERNAME", "PASSWORD"):
        monkeypatch.delenv(f"KIVREL_WEBDAV_{name}", raising=False)
    for name, value in variables.items():
        monkeypatch.setenv(f"KIVREL_WEBDAV_{name}", value)
    return json.loads(run_python(SETTINGS))


def test_the_deployment_supplies_server_and_account(monkeypatch):
    host, base, user, password, url, root, *account, configured, text = settings_under(
        monkeypatch, HOST=" Dav.Example.TEST ", SHARED_ROOT="共享/a b//", USERNAME="用户", PASSWORD=" p'w\\ "
    )
    assert (host, base, url, root) == ("dav.example.test", "https://dav.example.test", base, ["共享", "a b"])
    assert (user, password, account, configured) == ("用户", " p'w\\ ", ["用户", " p'w\\ "], True)
    assert "p'w" not in text and "password=<redacted>," in text


def test_without_a_deployment_nothing_is_configured(monkeypatch):
    assert settings_under(monkeypatch) == [
        "",
        "https://",
        "",
        "",
        "https://",
        [],
        "",
        "",
        False,
        "ControllerPresetNetworkConfig(base_url='https://', shared_root=(), preset_directory='preset', "
        "submission_directory='custompreset', username='', password=<redacted>, timeout_seconds=8.0, "
        "maximum_binding_bytes=1048576, maximum_bundle_bytes=4194304)",
    ]


@pytest.mark.parametrize(("username", "password", "configured"), [("u", "", False), ("", "p", False), ("u", "p", True)])
def test_credentials_need_both(username, password, configured):
    assert ControllerPresetNetworkConfig(username=username, password=password).credentials_configured is configured


def test_the_password_counts_but_never_shows():
    first = ControllerPresetNetworkConfig("https://h", ("a", "b"), "p", "s", "u", "secret-1", 3, 10, 20)
    second = dataclasses.replace(first, password="secret-2")
    assert repr(first) == repr(second) and first != second
    assert repr(first) == (
        "ControllerPresetNetworkConfig(base_url='https://h', shared_root=('a', 'b'), preset_directory='p', "
        "submission_directory='s', username='u', password=<redacted>, timeout_seconds=3.0, "
        "maximum_binding_bytes=10, maximum_bundle_bytes=20)"
    )
    with pytest.raises(dataclasses.FrozenInstanceError):
        first.password = "x"


def test_submissions_have_a_default_identity():
    assert SubmissionIdentity(user_id="0", user_name="测试001") == DEFAULT_SUBMISSION_IDENTITY
    assert SubmissionIdentity("1", "x") != SubmissionIdentity("1", "y")
