import pytest

from py_tavrix_client import ConnectionMode, NodeKey
from py_tavrix_client import _testing


@pytest.mark.parametrize("method,kind,text", [
    ("from_seed", "seed", "my seed"),
    ("from_file", "file", "/nonexistent/node.key"),   # not read now
    ("from_base58", "base58", "not base58 0OIl"),     # not decoded now
])
def test_node_keys_only_record_their_input(method, kind, text):
    assert _testing.node_key_parts(getattr(NodeKey, method)(text)) == (kind, text)


def test_connection_modes():
    assert _testing.connection_mode_parts(ConnectionMode.direct("0.0.0.0:11337")) == ("direct", "0.0.0.0:11337")
    assert _testing.connection_mode_parts(ConnectionMode.direct(listen_address="no address")) == ("direct",
                                                                                                  "no address")
    assert _testing.connection_mode_parts(ConnectionMode.dialer()) == ("dialer", None)
    assert _testing.connection_mode_parts(ConnectionMode.relay()) == ("dialer", None)


def test_wrong_kinds():
    with pytest.raises(TypeError, match="argument 'seed'"):
        NodeKey.from_seed(1)
    with pytest.raises(TypeError, match="argument 'listen_address'"):
        ConnectionMode.direct(11337)
    with pytest.raises(TypeError):
        ConnectionMode.dialer("x")
    for cls in (NodeKey, ConnectionMode):
        with pytest.raises(TypeError, match="^No constructor defined$"):
            cls()
    assert ConnectionMode.direct.__text_signature__ == "($cls, listen_address)"
