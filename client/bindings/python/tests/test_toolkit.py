import threading

import pytest

from py_tavrix_client import _testing


def test_a_foreign_thread_takes_the_lock_to_call_python():
    seen = []

    def body():
        seen.append(threading.get_ident())
        return "done"

    assert _testing.call_from_thread(body) == "done"
    assert seen and seen[0] != threading.get_ident()


def test_an_exception_on_the_foreign_thread_reaches_the_caller():
    def body():
        raise KeyError("from the worker")

    with pytest.raises(KeyError, match="from the worker"):
        _testing.call_from_thread(body)


@pytest.mark.parametrize("call,message", [
    (lambda: _testing.user_id_of(), "missing required argument 'key'"),
    (lambda: _testing.user_id_of(1, 2), "takes 1 positional arguments but 2 were given"),
    (lambda: _testing.user_id_of(key=1, other=2), "unexpected keyword argument 'other'"),
    (lambda: _testing.bindings_of(1, bindings=2), "multiple values for argument 'bindings'"),
    (lambda: _testing.user_id_of(1), "argument 'key': expected UserKey, got int"),
])
def test_argument_matching(call, message):
    with pytest.raises(TypeError, match=message):
        call()
