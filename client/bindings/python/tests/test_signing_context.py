import pytest

from py_tavrix_client import ConnectionMode, NodeKey, TavrixClient, UserKey


def build():
    return TavrixClient(NodeKey.from_seed("ctx"), [], ConnectionMode.dialer(), UserKey.from_seed("u"))


def test_a_valid_context_from_the_environment_is_taken(monkeypatch):
    monkeypatch.setenv("TAVRIX_SIGNING_CONTEXT", "other.deployment.signing.context." + "0" * 31)
    assert build().party_id


@pytest.mark.parametrize("text,fault", [
    ("short", "it has 5 characters"),
    ("x" * 65, "it has 65 characters"),
    ("x" * 63 + "\t", "character 64 is not printable ASCII"),
    ("x" * 31 + "\u00e9" + "x" * 31, "character 32 is not printable ASCII"),
])
def test_a_bad_context_fails_the_construction(monkeypatch, text, fault):
    monkeypatch.setenv("TAVRIX_SIGNING_CONTEXT", text)
    with pytest.raises(ValueError) as raised:
        build()
    assert str(raised.value) == (
        "creating Tavrix client: TAVRIX_SIGNING_CONTEXT must be 64 printable ASCII characters: " + fault)
