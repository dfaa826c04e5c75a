"""Every call gets its answer, and the process ends cleanly: a program may return with operations in
flight, and a forked child gets a clear error instead of a call that never ends."""

import asyncio
import os
import select
import subprocess
import sys
import textwrap

import pytest

from client_helpers import client_of, paid
from conftest import within
from test_compute import compute, programs, store_inputs, store_program  # noqa: F401 (a fixture)
import py_tavrix_client as tavrix
from py_tavrix_client import (ComputeFinishedEvent, ComputeScheduledEvent, LudraValues, Operation, Permissions,
                              SecretInteger)

# How many programs return with operations in flight; each one that dies of a signal is a crash.
EXIT_RUNS = int(os.environ.get("TAVRIX_EXIT_RUNS", "100"))
# How many of them run at once.
EXIT_PARALLEL = 4
# What one such program may take, start to end.
EXIT_BOUND = 60.0
# What the forked child may take to answer; its call must raise at once.
FORK_BOUND = 10.0

# Builds a client, launches a few hundred operations that the nodes answer (the answers are decoded
# on the runtimes' threads) and returns while most are still in flight.
IN_FLIGHT_PROGRAM = textwrap.dedent("""
    import asyncio, random, sys
    from py_tavrix_client import ConnectionMode, NodeKey, Operation, TavrixClient, UserKey

    async def main(seed, cluster_id, addresses):
        client = TavrixClient(NodeKey.from_seed(seed), addresses, ConnectionMode.dialer(),
                              UserKey.from_seed(seed + "-user"))
        await client.cluster_information(cluster_id)
        calls = []
        for i in range(300):
            if i % 2:
                calls.append(asyncio.ensure_future(client.request_price_quote(cluster_id, Operation.retrieve_value())))
            else:
                calls.append(asyncio.ensure_future(client.cluster_information(cluster_id)))
            if i % 50 == 0:
                await asyncio.sleep(0)
        # Let the first answers come in, so that workers are decoding when the program returns.
        await asyncio.sleep(random.uniform(0.0, 0.05))

    asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
""")


def in_flight_run(cluster, index):
    return subprocess.Popen([sys.executable, "-c", IN_FLIGHT_PROGRAM, f"exit-{index}", cluster.id,
                             *cluster.mixed_addresses()],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=dict(os.environ))


def test_returning_with_operations_in_flight_never_crashes(cluster):
    outcomes = []
    for first in range(0, EXIT_RUNS, EXIT_PARALLEL):
        runs = [in_flight_run(cluster, i) for i in range(first, min(first + EXIT_PARALLEL, EXIT_RUNS))]
        for run in runs:
            try:
                _, err = run.communicate(timeout=EXIT_BOUND)
            except subprocess.TimeoutExpired:
                run.kill()
                _, err = run.communicate()
                outcomes.append(("hang", err))
                continue
            outcomes.append((run.returncode, err))
    failed = [(code, err.decode(errors="replace")[-400:]) for code, err in outcomes if code != 0]
    assert not failed, f"{len(failed)} of {EXIT_RUNS} programs did not end cleanly: {failed[:3]}"


def _child_call(client, cluster):
    """In the forked child: what a call gives, as one line of text for the parent. The child shares
    the parent's event loop object, which it cannot run: a call that did not raise at once is
    reported as such (awaiting it would hang)."""
    try:
        future = client.cluster_information(cluster.id)
    except RuntimeError as error:
        return f"RuntimeError: {error}"
    except BaseException as error:  # anything else is reported, not raised in the child
        return f"{type(error).__name__}: {error}"
    future.cancel()
    return "no error"


async def test_a_call_in_a_forked_child_raises_at_once(cluster):
    client = client_of(cluster, "forked")
    await within(client.cluster_information(cluster.id))
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            os.write(write_end, _child_call(client, cluster).encode()[:4000])
        finally:
            os._exit(0)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], FORK_BOUND + 5)
        assert ready, "the forked child's call did not end"
        said = os.read(read_end, 4096).decode()
    finally:
        os.close(read_end)
        done, _ = os.waitpid(pid, os.WNOHANG)
        if not done:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
    assert said.startswith("RuntimeError: py_tavrix_client does not work in a process forked after its first use"), said
    # The parent is untouched.
    descriptor = await within(client.cluster_information(cluster.id))
    assert descriptor.id == cluster.id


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
