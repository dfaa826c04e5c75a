import inspect

import pytest

import py_tavrix_client as m
from py_tavrix_client import (Array, Boolean, Integer, LudraValues, SecretBlob, SecretBoolean, SecretInteger,
                              SecretUnsignedInteger, UnsignedInteger)
from py_tavrix_client import _testing

INT_CLASSES = [SecretInteger, Integer, SecretUnsignedInteger, UnsignedInteger]
SCALARS = INT_CLASSES + [SecretBoolean, Boolean, SecretBlob]


def test_values_classes_are_registered_in_order():
    names = [n for n in vars(m) if not n.startswith("_")]
    start = names.index("version") + 1
    assert names[start:start + 9] == ["LudraValues", "SecretUnsignedInteger", "SecretInteger", "SecretBoolean",
                                      "Array", "SecretBlob", "UnsignedInteger", "Integer", "Boolean"]


@pytest.mark.parametrize("cls,value", [
    (SecretInteger, 2**200), (SecretInteger, 0), (Integer, -5), (Integer, -(2**130)),
    (SecretUnsignedInteger, 0), (UnsignedInteger, 2**255 + 1),
    (SecretBoolean, True), (Boolean, False),
])
def test_scalars_read_back_exactly(cls, value):
    v = cls(value)
    assert v.value == value and type(v.value) is type(value)
    assert cls(value=value) == v
    assert type(v).__module__ == "builtins"


def test_int_classes_accept_index_objects():
    class Index:
        def __index__(self):
            return 42
    assert SecretInteger(Index()).value == 42


@pytest.mark.parametrize("cls,value,error,message", [
    (UnsignedInteger, -1, OverflowError, "^can't convert negative int to unsigned$"),
    (SecretUnsignedInteger, -(2**100), OverflowError, "^can't convert negative int to unsigned$"),
    (SecretBoolean, 1, TypeError, "argument 'value'"),
    (Boolean, None, TypeError, "argument 'value'"),
    (SecretInteger, 1.0, TypeError, "argument 'value'"),
    (Integer, "1", TypeError, "argument 'value'"),
    (SecretBlob, b"abc", TypeError, "argument 'value'"),
    (SecretBlob, [1, 2], TypeError, "argument 'value'"),
])
def test_wrong_values_are_refused(cls, value, error, message):
    with pytest.raises(error, match=message):
        cls(value)


def test_setter_converts_like_the_constructor_and_keeps_the_value_on_error():
    v = SecretUnsignedInteger(3)
    v.value = 2**70
    assert v.value == 2**70
    with pytest.raises(OverflowError):
        v.value = -1
    with pytest.raises(TypeError, match="argument 'value'"):
        v.value = "x"
    assert v.value == 2**70
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del v.value


def test_blob_copies_in_and_out():
    source = bytearray(b"\x00\x01\x02")
    blob = SecretBlob(source)
    source[0] = 9
    first, second = blob.value, blob.value
    assert first == bytearray(b"\x00\x01\x02") and first is not second
    first[1] = 7
    assert second == bytearray(b"\x00\x01\x02") and blob.value == bytearray(b"\x00\x01\x02")
    assert SecretBlob(bytearray()).value == bytearray()


def test_a_blob_longer_than_a_message_to_a_node_is_refused():
    bound = 16 * 1024 * 1024
    assert SecretBlob(bytearray(bound)).value == bytearray(bound)
    blob = SecretBlob(bytearray(b"kept"))
    message = f"^a blob longer than {bound} bytes cannot be sent to the nodes$"
    with pytest.raises(ValueError, match=message):
        SecretBlob(bytearray(bound + 1))
    with pytest.raises(ValueError, match=message):
        blob.value = bytearray(bound + 1)
    assert blob.value == bytearray(b"kept")


def test_equality_within_one_class_only():
    assert SecretInteger(1) == SecretInteger(1)
    assert SecretInteger(1) != SecretInteger(2)
    assert not (SecretInteger(1) == Integer(1))
    assert SecretInteger(1) != Integer(1)
    assert SecretBlob(bytearray(b"a")) == SecretBlob(bytearray(b"a"))
    with pytest.raises(TypeError):
        SecretInteger(1) < SecretInteger(2)
    for cls in SCALARS:
        with pytest.raises(TypeError):
            hash(cls(bytearray() if cls is SecretBlob else True if cls in (SecretBoolean, Boolean) else 1))


def test_array_basics():
    a = Array([SecretInteger(1), Integer(2)])
    assert len(a) == 2
    assert a.value == [SecretInteger(1), Integer(2)]
    assert Array((SecretBoolean(True),)).value == [SecretBoolean(True)]
    assert a == a and a != Array([SecretInteger(1), Integer(2)])
    with pytest.raises(AttributeError):
        a.value = []
    assert str(inspect.signature(Array)) == "(value)"


@pytest.mark.parametrize("value,error,message", [
    ([], ValueError, "^empty arrays are not supported$"),
    ([SecretInteger(1), 5], ValueError, "^invalid secret type 5$"),
    (["x"], ValueError, "^invalid secret type 'x'$"),
    ("ab", TypeError, "argument 'value'"),
    ([Array([SecretInteger(1), Integer(2)])], ValueError, "^invalid array$"),
])
def test_array_refusals(value, error, message):
    with pytest.raises(error, match=message):
        Array(value)


def nested(levels):
    v = SecretInteger(1)
    for _ in range(levels):
        v = Array([v])
    return v


@pytest.mark.parametrize("values", [
    {"a": Array([SecretInteger(1), Integer(2)])},
    {"a": Array([SecretInteger(1), SecretUnsignedInteger(2)])},
    {"a": Array([Array([SecretInteger(1)]), Array([SecretInteger(1), SecretInteger(2)])])},
    {"a": nested(100)},
])
def test_arrays_that_cannot_become_values(values):
    with pytest.raises(ValueError, match="^invalid array$"):
        LudraValues(values)


def test_deepest_accepted_array():
    got = LudraValues({"a": nested(99)}).dict()["a"]
    for _ in range(98):
        (got,) = got.value
    assert got.value == [SecretInteger(1)]


def test_ludra_values_round_trip_as_new_objects():
    source = {"s": SecretInteger(-3), "p": Integer(2**100), "b": SecretBlob(bytearray(b"xyz")),
              "u": UnsignedInteger(4), "t": Boolean(True),
              "a": Array([Array([SecretUnsignedInteger(1)]), Array([SecretUnsignedInteger(2)])])}
    values = LudraValues(values=source)
    got = values.dict()
    assert set(got) == set(source)
    for name in ["s", "p", "b", "u", "t"]:
        assert type(got[name]) is type(source[name]) and got[name] == source[name]
        assert got[name] is not source[name]
    assert [inner.value for inner in got["a"].value] == [[SecretUnsignedInteger(1)], [SecretUnsignedInteger(2)]]
    # Later changes to the sources or to what dict() returned are not seen.
    source["s"].value = 99
    got["p"].value = 0
    again = values.dict()
    assert again["s"] == SecretInteger(-3) and again["p"] == Integer(2**100)
    assert again is not got and again["s"] is not got["s"]
    assert LudraValues({}).dict() == {}


@pytest.mark.parametrize("argument,error,message", [
    ({"a": 5}, ValueError, "^invalid secret type 5$"),
    ({1: SecretInteger(1)}, TypeError, "argument 'values'"),
    ([("a", SecretInteger(1))], TypeError, "argument 'values'"),
])
def test_ludra_values_refusals(argument, error, message):
    with pytest.raises(error, match=message):
        LudraValues(argument)


def test_kinds_without_class():
    with pytest.raises(ValueError, match="^type SecretNonZeroInteger is not implemented$"):
        _testing.secret_non_zero_integer_object()
