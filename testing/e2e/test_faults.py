"""Faulty nodes: each fault ends the client's operation in a clear exception within its time-out and
retry budget, never in a wrong value or a hang, and the client still answers afterwards."""

import asyncio
import os
import signal

import pytest

from client_helpers import client_of, paid
import py_tavrix_client as tavrix
from py_tavrix_client import LudraValues, Operation, SecretInteger

TTL_DAYS = 1
# The first node never leads, so the leader still prices and signs quotes whatever it does.
FAULTY = 0
# Far beyond any scaled time-out and retry budget of one operation; reaching it means a hang.
OPERATION_BOUND = 60.0
STORED = SecretInteger(2**200)


async def store(client, cluster):
    values = LudraValues({"s": STORED})
    receipt = await paid(client, cluster, Operation.store_values(values, TTL_DAYS))
    return await client.store_values(cluster.id, values, None, receipt)


async def retrieve(client, cluster, store_id):
    receipt = await paid(client, cluster, Operation.retrieve_value())
    return (await client.retrieve_value(cluster.id, store_id, "s", receipt))[1]


async def kill_during_retrieve(client, cluster):
    """Stores, then reads back while the faulty node is stopped, and kills it before it can answer."""
    store_id = await store(client, cluster)
    node = cluster.nodes[FAULTY]
    os.kill(node.pid, signal.SIGSTOP)
    reading = asyncio.ensure_future(retrieve(client, cluster, store_id))
    try:
        # The read cannot end with a value while a holder of its shares is stopped: give its
        # requests time to reach the node, then kill it.
        await asyncio.wait({reading}, timeout=0.5)
    finally:
        node.kill()
    return await reading


async def store_then_retrieve(client, cluster):
    return await retrieve(client, cluster, await store(client, cluster))


# One row per fault: the fault of the first node (or what is done to it), the operation, the
# exception and the start of its message.
FAULT_CASES = [
    ("silent node on store", "silent", store, tavrix.TimeoutError, "^storing values: timed out$"),
    ("unreadable values on store", "corrupt-shares", store, tavrix.AuthenticationError,
     "^storing values: dealer authentication error: unable to deserialize message$"),
    # The first node's third message is the retrieve's schedule: the store before it goes through.
    ("unreadable shares on retrieve", ["corrupt-shares", "faults-from=3"], store_then_retrieve, tavrix.DealerError,
     "^retrieving value: dealer unexpected error: error converting ludra value: "),
    ("wrong shares on retrieve", "wrong-shares", store_then_retrieve, tavrix.DealerError,
     "^retrieving value: dealer unexpected error: .*could not be recovered from shares$"),
    ("crash after the blinding factors", "crash-at=2", store, tavrix.DealerError, "^storing values: "),
    ("crash on retrieve", "crash-at=3", store_then_retrieve, RuntimeError, "^retrieving value: "),
    ("killed during retrieve", None, kill_during_retrieve, RuntimeError, "^retrieving value: "),
]


@pytest.mark.parametrize("fault,operation,error,message", [c[1:] for c in FAULT_CASES],
                         ids=[c[0] for c in FAULT_CASES])
async def test_a_faulty_node_ends_the_operation_in_its_exception(start_cluster, fault, operation, error, message):
    cluster = start_cluster(faults={FAULTY: fault} if fault else None, name="faulty")
    client = client_of(cluster, "faults")
    with pytest.raises(error, match=message) as raised:
        await asyncio.wait_for(operation(client, cluster), OPERATION_BOUND)
    assert isinstance(raised.value, RuntimeError)
    # The client is still whole: it answers the next request.
    descriptor = await asyncio.wait_for(client.cluster_information(cluster.id), OPERATION_BOUND)
    assert descriptor.id == cluster.id
