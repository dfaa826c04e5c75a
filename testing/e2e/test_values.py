import pytest

from client_helpers import client_of, paid
from conftest import within
import py_tavrix_client as tavrix
from py_tavrix_client import (Array, Boolean, Integer, LudraValues, Operation, Permissions, SecretBlob, SecretBoolean,
                              SecretInteger, SecretUnsignedInteger, UnsignedInteger)

TTL_DAYS = 1

# One row per value class: the value stored first, then the value it is updated to.
VALUE_CASES = [
    ("secret integer", SecretInteger(2**200), SecretInteger(-(2**199) - 3)),
    ("secret negative integer", SecretInteger(-42), SecretInteger(0)),
    ("secret unsigned integer", SecretUnsignedInteger(2**128 + 1), SecretUnsignedInteger(7)),
    ("secret boolean", SecretBoolean(True), SecretBoolean(False)),
    ("secret blob", SecretBlob(bytearray(b"tavrix \x00\xff blob " * 5)), SecretBlob(bytearray(b"\x00"))),
    ("array of secret integers", Array([SecretInteger(1), SecretInteger(-2), SecretInteger(2**100)]),
     Array([SecretInteger(3), SecretInteger(4), SecretInteger(5)])),
    ("array of secret booleans", Array([SecretBoolean(True), SecretBoolean(False)]),
     Array([SecretBoolean(False), SecretBoolean(False)])),
    ("integer", Integer(-(2**130)), Integer(99)),
    ("unsigned integer", UnsignedInteger(2**64), UnsignedInteger(0)),
    ("boolean", Boolean(False), Boolean(True)),
]


def same(read, expected):
    return type(read) is type(expected) and read.value == expected.value


@pytest.mark.parametrize("first,second", [c[1:] for c in VALUE_CASES], ids=[c[0] for c in VALUE_CASES])
async def test_a_value_stored_read_updated_and_deleted(cluster, first, second):
    client = client_of(cluster, "values")

    async def body():
        stored = LudraValues({"v": first, "other": SecretInteger(5)})
        receipt = await paid(client, cluster, Operation.store_values(stored, TTL_DAYS))
        store_id = await client.store_values(cluster.id, stored, None, receipt)

        receipt = await paid(client, cluster, Operation.retrieve_value())
        read_id, read = await client.retrieve_value(cluster.id, store_id, "v", receipt)
        assert same(read, first), read.value

        changed = LudraValues({"v": second, "other": SecretInteger(6)})
        receipt = await paid(client, cluster, Operation.update_values(changed, TTL_DAYS))
        await client.update_values(cluster.id, store_id, changed, receipt)
        receipt = await paid(client, cluster, Operation.retrieve_value())
        _, read = await client.retrieve_value(cluster.id, store_id, "v", receipt)
        assert same(read, second), read.value

        await client.delete_values(cluster.id, store_id)
        receipt = await paid(client, cluster, Operation.retrieve_value())
        with pytest.raises(RuntimeError, match="^retrieving value: "):
            await client.retrieve_value(cluster.id, store_id, "v", receipt)

    await within(body())


async def test_a_second_user_reads_once_allowed_and_a_third_never(cluster):
    owner = client_of(cluster, "owner")
    reader = client_of(cluster, "reader")
    stranger = client_of(cluster, "stranger")
    secret = SecretInteger(2**200)

    async def read(client, store_id):
        receipt = await paid(client, cluster, Operation.retrieve_value())
        return (await client.retrieve_value(cluster.id, store_id, "s", receipt))[1]

    async def body():
        stored = LudraValues({"s": secret})
        receipt = await paid(owner, cluster, Operation.store_values(stored, TTL_DAYS))
        store_id = await owner.store_values(cluster.id, stored, None, receipt)
        with pytest.raises(tavrix.PermissionError, match="^retrieving value: "):
            await read(reader, store_id)

        permissions = Permissions.default_for_user(owner.user_id)
        permissions.add_retrieve_permissions({reader.user_id})
        receipt = await paid(owner, cluster, Operation.update_permissions())
        await owner.update_permissions(cluster.id, store_id, permissions, receipt)

        assert same(await read(reader, store_id), secret)
        assert same(await read(owner, store_id), secret)
        with pytest.raises(tavrix.PermissionError, match="^retrieving value: "):
            await read(stranger, store_id)
        receipt = await paid(reader, cluster, Operation.update_permissions())
        with pytest.raises(tavrix.PermissionError, match="^updating permissions: "):
            await reader.update_permissions(cluster.id, store_id, permissions, receipt)

    await within(body())


# Receipts the nodes refuse: the quote must be the leader's for this kind of operation and joined to
# a payment.
BAD_RECEIPTS = [
    ("quote for another operation", Operation.retrieve_value, "ab" * 32,
     "the quote is for another operation$"),
    ("no transaction hash", None, "", "no transaction hash$"),
]


@pytest.mark.parametrize("quoted,transaction_hash,reason", [c[1:] for c in BAD_RECEIPTS],
                         ids=[c[0] for c in BAD_RECEIPTS])
async def test_the_nodes_refuse_a_receipt_that_does_not_pay_for_the_operation(cluster, quoted, transaction_hash,
                                                                               reason):
    client = client_of(cluster, "receipts")
    secret = SecretInteger(11)
    stored = LudraValues({"s": secret})

    async def body():
        operation = quoted() if quoted else Operation.store_values(stored, TTL_DAYS)
        quote = await client.request_price_quote(cluster.id, operation)
        with pytest.raises(tavrix.PaymentError, match="^storing values: .*" + reason):
            await client.store_values(cluster.id, stored, None, tavrix.PaymentReceipt(quote, transaction_hash))
        # The same values, paid as they should be, are taken.
        receipt = await paid(client, cluster, Operation.store_values(stored, TTL_DAYS))
        store_id = await client.store_values(cluster.id, stored, None, receipt)
        receipt = await paid(client, cluster, Operation.retrieve_value())
        assert same((await client.retrieve_value(cluster.id, store_id, "s", receipt))[1], secret)

    await within(body())
