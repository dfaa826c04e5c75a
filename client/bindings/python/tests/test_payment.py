import inspect

import pytest

from py_tavrix_client import (ClusterDescriptor, Integer, LudraValues, Operation, PaymentReceipt, PriceQuote,
                              SecretBlob, SecretInteger)
from py_tavrix_client import _testing

SIGNATURE = bytes(range(64))
FEES = ("base_fee", "congestion_fee", "storage_fee", "preprocessing_fee", "compute_fee", "total")


def make_quote(nonce=b"\x00\x01\x7f\x80\xff", expires_at=1_767_225_600, cost=(1, 2, 3, 4, 5, 15), trailer=b""):
    quote, payload = _testing.price_quote(nonce, expires_at, cost, SIGNATURE, trailer)
    return quote, payload


def values():
    return LudraValues({"a": SecretInteger(-7), "b": Integer(2**70)})


# ---- Operation


@pytest.mark.parametrize("build,expected", [
    (lambda: Operation.store_values(values(), 30),
     ("StoreValues", {"a": SecretInteger(-7), "b": Integer(2**70)}, 30)),
    (lambda: Operation.update_values(values=LudraValues({}), ttl_days=2**32 - 1), ("UpdateValues", {}, 2**32 - 1)),
    (lambda: Operation.store_values(values(), 0), ("StoreValues", {"a": SecretInteger(-7), "b": Integer(2**70)}, 0)),
    (lambda: Operation.compute("user/prog", LudraValues({"x": SecretBlob(bytearray(b"\x01\x02"))})),
     ("Compute", "user/prog", {"x": SecretBlob(bytearray(b"\x01\x02"))})),
    (lambda: Operation.compute(program_id="", values=LudraValues({})), ("Compute", "", {})),
    (Operation.retrieve_value, ("RetrieveValue",)),
    (Operation.retrieve_permissions, ("RetrievePermissions",)),
    (Operation.update_permissions, ("UpdatePermissions",)),
    (lambda: Operation.store_encrypted_blob(7), ("StoreEncryptedBlob", 7)),
    (lambda: Operation.store_encrypted_blob(ttl_days=True), ("StoreEncryptedBlob", 1)),
], ids=["store", "update-max-ttl", "store-zero-ttl", "compute", "compute-keywords", "retrieve-value",
        "retrieve-permissions", "update-permissions", "blob", "blob-bool-ttl"])
def test_class_methods_build_their_case(build, expected):
    op = build()
    assert type(op) is Operation
    assert _testing.operation_parts(op) == expected


@pytest.mark.parametrize("call,error,message", [
    (lambda: Operation.store_values(values(), -1), OverflowError, "argument 'ttl_days'"),
    (lambda: Operation.store_values(values(), 2**32), OverflowError, "argument 'ttl_days'"),
    (lambda: Operation.update_values(values(), -(2**70)), OverflowError, "argument 'ttl_days'"),
    (lambda: Operation.update_values(values(), 2**70), OverflowError, "argument 'ttl_days'"),
    (lambda: Operation.store_encrypted_blob(2**32), OverflowError, "argument 'ttl_days'"),
    (lambda: Operation.store_encrypted_blob(-1), OverflowError, "argument 'ttl_days'"),
    (lambda: Operation.store_values(values(), 1.0), TypeError, "argument 'ttl_days'"),
    (lambda: Operation.store_values(values(), "1"), TypeError, "argument 'ttl_days'"),
    (lambda: Operation.store_values({"a": SecretInteger(1)}, 1), TypeError, "argument 'values'"),
    (lambda: Operation.compute("p", {"a": SecretInteger(1)}), TypeError, "argument 'values'"),
    (lambda: Operation.compute(1, LudraValues({})), TypeError, "argument 'program_id'"),
    (lambda: Operation.store_program(b"/tmp/x"), TypeError, "argument 'program_mir_path'"),
    (lambda: Operation.store_values(values()), TypeError, "ttl_days"),
    (lambda: Operation.retrieve_value(1), TypeError, "positional"),
], ids=["ttl-minus-one", "ttl-two-to-32", "update-ttl-very-negative", "update-ttl-huge", "blob-ttl-two-to-32",
        "blob-ttl-negative", "ttl-float", "ttl-str", "values-dict", "compute-values-dict", "program-id-int",
        "path-bytes", "missing-ttl", "extra-argument"])
def test_argument_conversion_failures(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_store_program_reads_and_audits_the_file(tmp_path):
    program = _testing.sum_program_file()
    path = tmp_path / "sum.mir.bin"
    path.write_bytes(program)
    op = Operation.store_program(str(path))
    # The sum of two inputs needs three memory cells; the size is the file's.
    assert _testing.operation_parts(op) == ("StoreProgram", len(program), 3)
    assert _testing.operation_parts(Operation.store_program(program_mir_path=str(path))) == _testing.operation_parts(op)


def test_store_program_on_a_missing_file(tmp_path):
    with pytest.raises(ValueError) as caught:
        Operation.store_program(str(tmp_path / "absent"))
    assert caught.value.args == ("program not found: No such file or directory (os error 2)",)
    assert type(caught.value) is ValueError


def test_store_program_on_a_directory(tmp_path):
    with pytest.raises(ValueError) as caught:
        Operation.store_program(str(tmp_path))
    assert caught.value.args == ("program not found: Is a directory (os error 21)",)


@pytest.mark.parametrize("content", [b"", b"\xff\x00\x13\x37", None], ids=["empty", "garbage", "truncated"])
def test_store_program_on_a_file_that_is_no_program(tmp_path, content):
    if content is None:
        content = _testing.sum_program_file()[:-3]
    path = tmp_path / "bad"
    path.write_bytes(content)
    with pytest.raises(RuntimeError) as caught:
        Operation.store_program(str(path))
    assert type(caught.value) is RuntimeError
    (message,) = caught.value.args
    prefix = "error while creating store program quote request: "
    assert message.startswith(prefix)
    assert len(message) > len(prefix)


def test_operation_docstrings_and_signatures():
    signatures = {
        "store_values": "($cls, values, ttl_days)",
        "update_values": "($cls, values, ttl_days)",
        "compute": "($cls, program_id, values)",
        "retrieve_value": "($cls)",
        "store_program": "($cls, program_mir_path)",
        "retrieve_permissions": "($cls)",
        "update_permissions": "($cls)",
        "store_encrypted_blob": "($cls, ttl_days)",
    }
    for name, signature in signatures.items():
        assert getattr(Operation, name).__text_signature__ == signature, name
    assert Operation.__doc__ == "An operation that we want to run on the network."
    summaries = {
        "store_values": "Construct a new store values operation.",
        "update_values": "Construct a new update values operation.",
        "compute": "Construct a new compute operation.",
        "retrieve_value": "Construct a new retrieve value operation.",
        "store_program": "Construct a new store program operation.",
        "retrieve_permissions": "Construct a new retrieve permissions operation.",
        "update_permissions": "Construct a new update permissions operation.",
    }
    for name, summary in summaries.items():
        doc = getattr(Operation, name).__doc__
        assert doc.startswith(summary + "\n"), name
        assert "Returns\n-------\nOperation" in doc, name
    assert not Operation.store_encrypted_blob.__doc__


# ---- PriceQuote and OperationCost


def test_quote_getters():
    quote, _ = make_quote(nonce=b"\x00\x01\x7f\x80\xff", expires_at=1_767_225_600,
                          cost=(1, 2**64 - 1, 0, 40, 5, 2**63))
    assert type(quote) is PriceQuote
    assert quote.expires_at == 1_767_225_600
    assert quote.nonce == [0, 1, 127, 128, 255]
    cost = quote.cost
    assert [getattr(cost, f) for f in FEES] == [1, 2**64 - 1, 0, 40, 5, 2**63]
    assert type(cost).__name__ == "OperationCost"


@pytest.mark.parametrize("expires_at", [0, 1, 4_102_444_800])
def test_expiry_in_whole_seconds(expires_at):
    quote, _ = make_quote(expires_at=expires_at)
    assert quote.expires_at == expires_at
    assert type(quote.expires_at) is int


def test_an_empty_nonce_is_an_empty_list():
    quote, _ = make_quote(nonce=b"")
    assert quote.nonce == []


def test_nonce_is_a_new_list_each_time():
    quote, _ = make_quote(nonce=b"\x05\x06")
    first = quote.nonce
    assert quote.nonce is not first
    first.append(7)
    first[0] = 99
    assert quote.nonce == [5, 6]


def test_cost_is_a_new_object_each_time():
    quote, _ = make_quote(cost=(1, 2, 3, 4, 5, 15))
    first, second = quote.cost, quote.cost
    assert first is not second
    assert [getattr(first, f) for f in FEES] == [getattr(second, f) for f in FEES] == [1, 2, 3, 4, 5, 15]
    # Outliving its quote.
    del quote
    assert first.total == 15


@pytest.mark.parametrize("name", FEES + ("expires_at", "cost", "nonce"))
def test_getters_are_read_only(name):
    quote, _ = make_quote()
    target = quote.cost if name in FEES else quote
    with pytest.raises(AttributeError):
        setattr(target, name, 1)


def test_quote_and_cost_docstrings():
    quote, _ = make_quote()
    assert PriceQuote.__doc__.startswith("A price quote for an operation to be run in the network.")
    assert "TavrixClient.request_price_quote" in PriceQuote.__doc__
    cost_class = type(quote.cost)
    assert cost_class.__doc__.startswith("Cost of an operation requested in a quote")
    assert "TavrixClient.request_price_quote" in cost_class.__doc__
    for name in FEES:
        assert "utav" in getattr(cost_class, name).__doc__, name
    for name in ("expires_at", "cost"):
        assert "Returns" in getattr(PriceQuote, name).__doc__, name
    assert PriceQuote.nonce.__doc__.startswith("The nonce of the quote")


# ---- PaymentReceipt


@pytest.mark.parametrize("transaction_hash", ["", "0xabc", "not even hex ✓"])
def test_receipt_keeps_the_signed_quote_and_the_hash(transaction_hash):
    quote, payload = make_quote(trailer=b"\x01\x02 kept")
    receipt = PaymentReceipt(quote, transaction_hash)
    assert type(receipt) is PaymentReceipt
    assert _testing.receipt_parts(receipt) == (SIGNATURE, payload, transaction_hash)
    assert payload.endswith(b"\x01\x02 kept")


def test_receipt_by_keywords():
    quote, payload = make_quote()
    receipt = PaymentReceipt(transaction_hash="h", quote=quote)
    assert _testing.receipt_parts(receipt) == (SIGNATURE, payload, "h")


def test_receipt_has_no_getters():
    quote, _ = make_quote()
    receipt = PaymentReceipt(quote, "h")
    assert [n for n in dir(receipt) if not n.startswith("_")] == []


@pytest.mark.parametrize("args,message", [
    (("not a quote", "h"), "argument 'quote'"),
    ((None, "h"), "argument 'quote'"),
    ((Operation.retrieve_value(), "h"), "argument 'quote'"),
    ((None, None), "argument 'quote'"),
    (("quote", b"h"), "argument 'transaction_hash'"),
    (("quote", 1), "argument 'transaction_hash'"),
    (("quote",), "transaction_hash"),
    ((), "quote"),
], ids=["quote-str", "quote-none", "quote-operation", "both-none", "hash-bytes", "hash-int", "missing-hash",
        "no-arguments"])
def test_receipt_argument_errors(args, message):
    quote, _ = make_quote()
    args = tuple(quote if a == "quote" else a for a in args)
    with pytest.raises(TypeError, match=message):
        PaymentReceipt(*args)


def test_receipt_signature_and_docstring():
    assert str(inspect.signature(PaymentReceipt)) == "(quote, transaction_hash)"
    assert PaymentReceipt.__text_signature__ == "(quote, transaction_hash)"
    doc = PaymentReceipt.__doc__
    assert doc.startswith("A payment receipt.\n")
    assert "Payment receipt are used to indicate that you made the payment for a price quote." in doc


def test_receipt_is_refused_where_a_receipt_reader_wants_another_class():
    with pytest.raises(TypeError, match="argument 'receipt': expected PaymentReceipt, got PriceQuote"):
        _testing.receipt_parts(make_quote()[0])
    with pytest.raises(TypeError, match="argument 'operation': expected Operation, got PaymentReceipt"):
        _testing.operation_parts(PaymentReceipt(make_quote()[0], "h"))


# ---- the classes together


@pytest.mark.parametrize("cls", [Operation, PriceQuote, ClusterDescriptor, "OperationCost"])
def test_no_constructor(cls):
    if cls == "OperationCost":
        cls = type(make_quote()[0].cost)
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls()
    assert cls.__module__ == "builtins"


def test_no_text_signature_for_classes_without_constructor():
    for cls in (Operation, PriceQuote, ClusterDescriptor, type(make_quote()[0].cost)):
        assert cls.__text_signature__ is None, cls.__name__

