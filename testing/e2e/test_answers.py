"""Every call gets its answer, and the process ends cleanly: a program may return with operations in
flight, and a forked child gets a clear error instead of a call that never ends."""

import asyncio
import os
import select
import subprocess
import sys
import textwrap

import pytest

from client_helpers import client_of
from conftest import within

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
