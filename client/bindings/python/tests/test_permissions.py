import inspect

import pytest

from py_tavrix_client import Permissions

U, V, W = "owner-id", "user-v", "user-w"


def test_default_for_user():
    p = Permissions.default_for_user(U)
    for check in (p.is_retrieve_allowed, p.is_update_allowed, p.is_delete_allowed,
                  p.is_retrieve_permissions_allowed, p.is_update_permissions_allowed):
        assert check(U) is True
        assert check(V) is False
    assert p.is_compute_allowed(U, "any/program") is False


@pytest.mark.parametrize("add,query", [
    ("add_retrieve_permissions", "is_retrieve_allowed"),
    ("add_update_permissions", "is_update_allowed"),
    ("add_delete_permissions", "is_delete_allowed"),
])
def test_adding_users(add, query):
    p = Permissions.default_for_user(U)
    getattr(p, add)({V})
    getattr(p, add)(frozenset({V, W}))
    assert getattr(p, query)(V) and getattr(p, query)(W) and getattr(p, query)(U)
    assert not getattr(p, query)("user-v ")  # texts compare exactly
    assert not p.is_update_permissions_allowed(V)


def test_compute_permissions_replace_per_user():
    p = Permissions.default_for_user(U)
    p.add_compute_permissions({V: {"p1"}, W: {"q"}})
    p.add_compute_permissions({V: {"p2"}})
    assert p.is_compute_allowed(V, "p2")
    assert not p.is_compute_allowed(V, "p1")
    assert p.is_compute_allowed(W, "q")
    p.add_compute_permissions(compute={W: frozenset()})
    assert not p.is_compute_allowed(W, "q")


def test_wrong_kinds_change_nothing():
    p = Permissions.default_for_user(U)
    with pytest.raises(TypeError, match="argument 'retrieve'"):
        p.add_retrieve_permissions({"a", 1})
    assert not p.is_retrieve_allowed("a")
    with pytest.raises(TypeError, match="argument 'retrieve'"):
        p.add_retrieve_permissions(["a"])
    with pytest.raises(TypeError, match="argument 'compute'"):
        p.add_compute_permissions({V: {"p1"}, W: ["p2"]})
    assert not p.is_compute_allowed(V, "p1")
    with pytest.raises(TypeError, match="argument 'compute'"):
        p.add_compute_permissions({1: {"p"}})
    with pytest.raises(TypeError, match="argument 'user_id'"):
        p.is_retrieve_allowed(1)
    with pytest.raises(TypeError, match="argument 'program'"):
        p.is_compute_allowed(U, None)
    with pytest.raises(TypeError, match="argument 'user_id'"):
        Permissions.default_for_user(b"u")


def test_signatures():
    assert str(inspect.signature(Permissions.default_for_user)) == "(user_id)"
    assert Permissions.is_compute_allowed.__text_signature__ == "($self, user_id, program)"
