"""One lying node among five at degree 1: whatever it changes, relabels or invents, the client's
operation ends in an exception (for a computation, in a failure on the result side), never in a
value, whether the liar has the lowest party id or not. The same operation on a sound cluster
still gives the value."""

import asyncio
import os
import subprocess
import tempfile

import pytest

from client_helpers import client_of, paid
from cluster import _ALPHABET, Cluster, peer_id_of_seed
from conftest import node_program, within
import py_tavrix_client as tavrix
from py_tavrix_client import (Array, ComputeFinishedEvent, ComputeScheduledEvent, LudraValues, Operation, Permissions,
                              ProgramBindings, SecretBoolean, SecretInteger)

TTL_DAYS = 1
# Far beyond any scaled time-out and retry budget of one operation; reaching it means a hang.
OPERATION_BOUND = 60.0
# How long a client is watched for the end of a computation whose result failed on its side.
QUIET_BOUND = 3.0


def _party_bytes(party):
    """The bytes of a base58 party id: the client orders parties by them."""
    n = 0
    for c in party:
        n = n * 58 + _ALPHABET.index(c)
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes(len(party) - len(party.lstrip("1"))) + body


def liar_index(cluster, which):
    """The index of the node with the lowest party id, or of another node than that and the leader."""
    ids = [_party_bytes(peer_id_of_seed(seed)) for seed in cluster.seeds]
    lowest = min(range(len(ids)), key=lambda i: ids[i])
    if which == "lowest":
        return lowest
    return next(i for i in range(len(ids) - 1) if i != lowest)


@pytest.fixture
def lying_cluster():
    """Starts five nodes of which one (the lowest party id, or another) runs `fault`."""
    started = []

    def start(fault, which):
        running = Cluster(node_program(), name="lies")
        running.faults = {liar_index(running, which): fault}
        started.append(running)
        running.start()
        return running

    yield start
    for running in started:
        running.stop()


@pytest.fixture(scope="module")
def programs():
    with tempfile.TemporaryDirectory(prefix="tavrix-programs-") as directory:
        subprocess.run([node_program(), "write-programs", directory], check=True, stdout=subprocess.DEVNULL)
        yield os.path.join(directory, "mixed.ludra.bin")


async def store_then_retrieve(client, cluster, value):
    values = LudraValues({"v": value})
    receipt = await paid(client, cluster, Operation.store_values(values, TTL_DAYS))
    store_id = await client.store_values(cluster.id, values, None, receipt)
    receipt = await paid(client, cluster, Operation.retrieve_value())
    return (await client.retrieve_value(cluster.id, store_id, "v", receipt))[1]


# One row per lie on a retrieve: the fault, the stored value, the end of the exception's message.
RETRIEVE_CASES = [
    ("relabelled integer", "relabel-shares", SecretInteger(-42), "could not be recovered from shares$"),
    ("relabelled boolean", "relabel-shares", SecretBoolean(False), "could not be recovered from shares$"),
    ("relabelled array", "relabel-shares", Array([SecretInteger(1), SecretInteger(-2)]), "do not match$"),
]


@pytest.mark.parametrize("which", ["lowest", "other"])
@pytest.mark.parametrize("fault,value,message", [c[1:] for c in RETRIEVE_CASES], ids=[c[0] for c in RETRIEVE_CASES])
async def test_a_lie_on_retrieve_ends_in_an_exception(lying_cluster, cluster, which, fault, value, message):
    liars = lying_cluster(fault, which)
    client = client_of(liars, f"lies-{fault}-{which}")
    with pytest.raises(tavrix.DealerError, match="^retrieving value: .*" + message) as raised:
        read = await asyncio.wait_for(store_then_retrieve(client, liars, value), OPERATION_BOUND)
        pytest.fail(f"a value came back: {read.value}")
    assert isinstance(raised.value, RuntimeError)
    descriptor = await asyncio.wait_for(client.cluster_information(liars.id), OPERATION_BOUND)
    assert descriptor.id == liars.id
    # The same operation on a sound cluster gives the value.
    read = await within(store_then_retrieve(client_of(cluster, f"sound-{fault}-{which}"), cluster, value))
    assert type(read) is type(value) and read.value == value.value


async def compute_mixed(client, cluster, program_path, a, b):
    """Runs the mixed program (sum = a + b secret, three = 3 public) on stored a and b."""
    receipt = await paid(client, cluster, Operation.store_program(program_path))
    program_id = await client.store_program(cluster.id, "mixed", program_path, receipt)
    permissions = Permissions.default_for_user(client.user_id)
    permissions.add_compute_permissions({client.user_id: {program_id}})
    values = LudraValues({"a": SecretInteger(a), "b": SecretInteger(b)})
    receipt = await paid(client, cluster, Operation.store_values(values, TTL_DAYS))
    store_id = await client.store_values(cluster.id, values, permissions, receipt)
    bindings = ProgramBindings(program_id)
    bindings.add_input_party("Dealer", client.party_id)
    bindings.add_output_party("Result", client.party_id)
    no_values = LudraValues({})
    receipt = await paid(client, cluster, Operation.compute(program_id, no_values))
    compute_id = await client.compute(cluster.id, bindings, [store_id], no_values, receipt)
    scheduled = await client.next_compute_event()
    assert type(scheduled) is ComputeScheduledEvent and scheduled.uuid == compute_id
    return compute_id


COMPUTE_CASES = [
    ("an injected output", "inject-output"),
    ("an altered secret output share", "alter-output-share"),
    ("a relabelled secret output", "relabel-shares"),
]


@pytest.mark.parametrize("which", ["lowest", "other"])
@pytest.mark.parametrize("fault", [c[1] for c in COMPUTE_CASES], ids=[c[0] for c in COMPUTE_CASES])
async def test_a_lie_on_compute_outputs_is_a_result_side_failure(lying_cluster, cluster, programs, which, fault):
    liars = lying_cluster(fault, which)
    client = client_of(liars, f"lies-compute-{fault}-{which}")
    compute_id = await within(compute_mixed(client, liars, programs, 120, 3))
    # The outputs are refused on the result side: no outputs reach the caller, only (once every
    # call's answer reports it) a finished event whose result raises.
    try:
        event = await asyncio.wait_for(client.next_compute_event(), QUIET_BOUND)
    except asyncio.TimeoutError:
        event = None
    if event is not None:
        assert type(event) is ComputeFinishedEvent and event.uuid == compute_id
        with pytest.raises(RuntimeError):
            outputs = event.result.value
            pytest.fail(f"outputs came back: {outputs}")
    # The same computation on a sound cluster gives both outputs.
    sound = client_of(cluster, f"sound-compute-{fault}-{which}")

    async def honest():
        compute_id = await compute_mixed(sound, cluster, programs, 120, 3)
        finished = await sound.next_compute_event()
        assert type(finished) is ComputeFinishedEvent and finished.uuid == compute_id
        assert finished.result.value == {"sum": 123, "three": 3}

    await within(honest())
