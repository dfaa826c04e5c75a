"""Every call gets its answer, and the right one, from nodes that repeat, reorder or lose messages;
every computation ends in a finished event. (Exit with calls in flight and calls after fork():
test_exit_in_flight.py and the module's test_fork.py.)"""

import asyncio

import pytest

from client_helpers import client_of, paid
from test_compute import compute, programs, store_inputs, store_program  # noqa: F401 (a fixture)
import py_tavrix_client as tavrix
from py_tavrix_client import (ComputeFinishedEvent, ComputeScheduledEvent, LudraValues, Operation, Permissions,
                              SecretInteger)

# ---- Nodes that repeat or lose messages. The first node never leads, so quotes still come.
FAULTY = 0
OPERATION_BOUND = 60.0
TTL_DAYS = 1


async def store_update_read(client, cluster):
    values = LudraValues({"v": SecretInteger(41)})
    receipt = await paid(client, cluster, Operation.store_values(values, TTL_DAYS))
    store_id = await client.store_values(cluster.id, values, None, receipt)
    changed = LudraValues({"v": SecretInteger(-7)})
    receipt = await paid(client, cluster, Operation.update_values(changed, TTL_DAYS))
    await client.update_values(cluster.id, store_id, changed, receipt)
    receipt = await paid(client, cluster, Operation.retrieve_value())
    return (await client.retrieve_value(cluster.id, store_id, "v", receipt))[1].value


# A late or doubled copy of a node's message never turns a store or an update into an error: each
# succeeds, and the update took effect.
@pytest.mark.parametrize("fault", ["resend-late=0", "resend-late=400", "send-twice"])
async def test_repeated_node_messages_leave_stores_and_updates_whole(start_cluster, fault):
    cluster = start_cluster(faults={FAULTY: fault}, name="repeating")
    client = client_of(cluster, "repeating")
    assert await asyncio.wait_for(store_update_read(client, cluster), OPERATION_BOUND) == -7


async def computation_end(client, cluster, programs):
    """Runs the linear program on stored inputs; gives the finished event of its id."""
    program_id = await store_program(client, cluster, "linear", programs["linear"])
    permissions = Permissions.default_for_user(client.user_id)
    permissions.add_compute_permissions({client.user_id: {program_id}})
    store_id = await store_inputs(client, cluster, 20, 22, permissions)
    # The dealer's side may fail or time out with a node gone; the result side ends on its own.
    dealing = asyncio.ensure_future(compute(client, cluster, program_id, [store_id]))
    compute_id = None
    try:
        while True:
            event = await client.next_compute_event()
            if isinstance(event, ComputeScheduledEvent) and compute_id is None:
                compute_id = event.uuid
            if isinstance(event, ComputeFinishedEvent) and event.uuid == compute_id:
                return event
    finally:
        try:
            await asyncio.wait_for(dealing, OPERATION_BOUND)
        except RuntimeError:
            pass


# One row per fault of the first node: whether the outputs still come, else the start of the
# ResultError that the finished event's value raises.
COMPUTE_CASES = [
    ("outputs twice", "send-twice", None),
    ("dies after the announcement", "die-after-announcement", "^result unexpected error: |^timed out$"),
]


@pytest.mark.parametrize("fault,failure", [c[1:] for c in COMPUTE_CASES], ids=[c[0] for c in COMPUTE_CASES])
async def test_every_computation_ends_in_a_finished_event(start_cluster, programs, fault, failure):
    cluster = start_cluster(faults={FAULTY: fault}, name="computing")
    client = client_of(cluster, "computing")
    finished = await asyncio.wait_for(computation_end(client, cluster, programs), OPERATION_BOUND)
    if failure is None:
        assert finished.result.value == {"sum": 42, "difference": -2, "triple": 60}
    else:
        with pytest.raises(tavrix.ResultError, match=failure):
            finished.result.value


# Outputs sent before the announcement: the computation still ends, with its outputs when another
# node's announcement came first, else with the error.
async def test_outputs_before_the_announcement_still_end_the_computation(start_cluster, programs):
    cluster = start_cluster(faults={FAULTY: "outputs-first"}, name="early")
    client = client_of(cluster, "early")
    finished = await asyncio.wait_for(computation_end(client, cluster, programs), OPERATION_BOUND)
    try:
        value = finished.result.value
    except tavrix.ResultError as error:
        assert str(error), "the error tells why"
    else:
        assert value == {"sum": 42, "difference": -2, "triple": 60}
