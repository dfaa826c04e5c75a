import asyncio
import os
import subprocess
import tempfile

import pytest

from client_helpers import client_of, paid
from conftest import node_program, within
import py_tavrix_client as tavrix
from py_tavrix_client import (ComputeFinishedEvent, ComputeScheduledEvent, LudraValues, Operation, Permissions,
                              ProgramBindings, SecretInteger)

TTL_DAYS = 1
# How long a client is watched for an event that must not come.
QUIET_BOUND = 3.0


@pytest.fixture(scope="module")
def programs():
    """The node program's test programs: linear (sum, difference, triple of a and b) and nonlinear (a * b)."""
    with tempfile.TemporaryDirectory(prefix="tavrix-programs-") as directory:
        subprocess.run([node_program(), "write-programs", directory], check=True, stdout=subprocess.DEVNULL)
        yield {name: os.path.join(directory, f"{name}.ludra.bin") for name in ("linear", "nonlinear")}


async def store_program(client, cluster, name, path):
    receipt = await paid(client, cluster, Operation.store_program(path))
    return await client.store_program(cluster.id, name, path, receipt)


async def store_inputs(client, cluster, a, b, permissions=None):
    values = LudraValues({"a": SecretInteger(a), "b": SecretInteger(b)})
    receipt = await paid(client, cluster, Operation.store_values(values, TTL_DAYS))
    return await client.store_values(cluster.id, values, permissions, receipt)


async def compute(client, cluster, program_id, store_ids):
    """Runs the program on stored values, this client being both the dealer and the result party."""
    bindings = ProgramBindings(program_id)
    bindings.add_input_party("Dealer", client.party_id)
    bindings.add_output_party("Result", client.party_id)
    no_values = LudraValues({})
    receipt = await paid(client, cluster, Operation.compute(program_id, no_values))
    return await client.compute(cluster.id, bindings, store_ids, no_values, receipt)


async def no_event_within(client, bound):
    """True when the client gets no computation event within `bound` seconds."""
    try:
        await asyncio.wait_for(client.next_compute_event(), bound)
    except asyncio.TimeoutError:
        return True
    return False


async def test_a_stored_program_is_named_after_its_user(cluster, programs):
    client = client_of(cluster, "programs")
    program_id = await within(store_program(client, cluster, "adder", programs["linear"]))
    assert program_id == f"{client.user_id}/adder"


@pytest.mark.parametrize("a,b", [(1234, -34), (-(2**100), 2**100 + 5), (0, 0)])
async def test_a_computation_on_stored_values_gives_one_scheduled_then_one_finished_event(cluster, programs, a, b):
    client = client_of(cluster, f"compute-{a}-{b}")

    async def body():
        program_id = await store_program(client, cluster, "linear", programs["linear"])
        permissions = Permissions.default_for_user(client.user_id)
        permissions.add_compute_permissions({client.user_id: {program_id}})
        store_id = await store_inputs(client, cluster, a, b, permissions)
        compute_id = await compute(client, cluster, program_id, [store_id])

        scheduled = await client.next_compute_event()
        assert type(scheduled) is ComputeScheduledEvent
        assert scheduled.uuid == compute_id
        finished = await client.next_compute_event()
        assert type(finished) is ComputeFinishedEvent
        assert finished.uuid == compute_id
        assert finished.result.value == {"sum": a + b, "difference": a - b, "triple": 3 * a}
        assert await no_event_within(client, QUIET_BOUND)

    await within(body())


async def test_compute_on_stored_values_is_refused_until_the_owner_grants_it(cluster, programs):
    client = client_of(cluster, "rights")

    async def body():
        program_id = await store_program(client, cluster, "linear", programs["linear"])
        store_id = await store_inputs(client, cluster, 40, 2)
        with pytest.raises(tavrix.PermissionError, match="^computing: "):
            await compute(client, cluster, program_id, [store_id])

        permissions = Permissions.default_for_user(client.user_id)
        permissions.add_compute_permissions({client.user_id: {program_id}})
        receipt = await paid(client, cluster, Operation.update_permissions())
        await client.update_permissions(cluster.id, store_id, permissions, receipt)

        compute_id = await compute(client, cluster, program_id, [store_id])
        events = [await client.next_compute_event(), await client.next_compute_event()]
        assert [type(e) for e in events] == [ComputeScheduledEvent, ComputeFinishedEvent]
        assert all(e.uuid == compute_id for e in events)
        assert events[1].result.value == {"sum": 42, "difference": 38, "triple": 120}

    await within(body())


async def test_a_nonlinear_program_ends_in_a_compute_error(cluster, programs):
    client = client_of(cluster, "nonlinear")

    async def body():
        program_id = await store_program(client, cluster, "product", programs["nonlinear"])
        permissions = Permissions.default_for_user(client.user_id)
        permissions.add_compute_permissions({client.user_id: {program_id}})
        store_id = await store_inputs(client, cluster, 6, 7, permissions)
        with pytest.raises(tavrix.ComputeError, match="^computing: "):
            await compute(client, cluster, program_id, [store_id])
        assert await no_event_within(client, QUIET_BOUND)

    await within(body())
