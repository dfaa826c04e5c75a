import re

import pytest

from py_tavrix_client import (Array, Boolean, ComputeFinishedEvent, ComputeScheduledEvent, FinalResult, SecretBlob,
                              SecretBoolean, SecretInteger, SecretUnsignedInteger)
from py_tavrix_client import _testing

ID = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"
UUID_FORM = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def test_scheduled_event_uuid_is_lower_case_hyphenated():
    event = _testing.scheduled_event(ID)
    assert type(event) is ComputeScheduledEvent
    assert event.uuid == ID.lower()
    assert UUID_FORM.match(event.uuid)
    with pytest.raises(AttributeError):
        event.uuid = "x"


def test_finished_event_outputs():
    outputs = {
        "a": SecretInteger(7),
        "n": SecretInteger(-3),
        "b": Boolean(True),
        "c": Array([SecretUnsignedInteger(1), SecretUnsignedInteger(2**90)]),
        "d": Array([SecretBoolean(True), SecretBoolean(False)]),
        "t": (SecretInteger(1), (Boolean(False), SecretUnsignedInteger(5))),
    }
    event = _testing.finished_event(ID, outputs)
    assert type(event) is ComputeFinishedEvent
    assert event.uuid == ID.lower()
    first, second = event.result, event.result
    assert type(first) is FinalResult and first is not second
    value = first.value
    assert value == {"a": 7, "n": -3, "b": True, "c": [1, 2**90], "d": [True, False], "t": (1, (False, 5))}
    assert type(value["b"]) is bool and type(value["t"]) is tuple
    assert first.value is not value and second.value == value


def test_blob_output_fails_every_read_but_the_event_stays_usable():
    event = _testing.finished_event(ID, {"blob_out": SecretBlob(bytearray(b"x"))})
    result = event.result
    for _ in range(2):
        with pytest.raises(RuntimeError) as caught:
            result.value
        assert type(caught.value) is RuntimeError
        assert caught.value.args == ("unsupported result type: blob_out",)
    assert event.uuid == ID.lower()
    with pytest.raises(RuntimeError, match="^unsupported result type: blob_out$"):
        event.result.value


def test_empty_outputs():
    assert _testing.finished_event(ID, {}).result.value == {}


@pytest.mark.parametrize("cls", [FinalResult, ComputeScheduledEvent, ComputeFinishedEvent])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls()
