"""A program that returns with hundreds of operations in flight exits cleanly: the runtimes' threads
go on decoding the nodes' answers while the process ends, so nothing they use may be destroyed at
exit. Each run is a process of its own; one crash among them fails the test.

TAVRIX_EXIT_RUNS sets the number of runs (for example 200 by hand on a loaded machine)."""

import os
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

RUNS = int(os.environ.get("TAVRIX_EXIT_RUNS", "100"))
# Operations left in flight by each run.
OPERATIONS = 300
# Runs at once: each is one Python process with the client's threads.
PARALLEL = 4
# How long a run lingers before returning, in turn. Returning at once, as the answers start to
# arrive, crashed about one run in ten while exit destroyed what the decoders use; later, one in
# fifty.
DELAYS = [0.0, 0.0, 0.0, 0.05]
RUN_BOUND = 60.0

PROGRAM = textwrap.dedent("""
    import asyncio, secrets, sys
    from py_tavrix_client import (ConnectionMode, LudraValues, NodeKey, Operation, PaymentReceipt, SecretInteger,
                                  TavrixClient, UserKey)

    cluster_id, addresses, count, delay = sys.argv[1], sys.argv[2].split(","), int(sys.argv[3]), float(sys.argv[4])

    async def main():
        seed = secrets.token_hex(8)
        client = TavrixClient(NodeKey.from_seed(seed), addresses, ConnectionMode.dialer(), UserKey.from_seed(seed))
        values = LudraValues({"s": SecretInteger(5)})
        operation = Operation.store_values(values, 1)
        # One answered call first: the connections are up when the others leave.
        receipt = PaymentReceipt(await client.request_price_quote(cluster_id, operation), secrets.token_hex(32))
        pending = [client.store_values(cluster_id, values, None, receipt) if i % 2 else
                   client.request_price_quote(cluster_id, operation) for i in range(count)]
        await asyncio.sleep(delay)
        print(sum(1 for p in pending if not p.done()))

    asyncio.run(main())
""")


def run_once(cluster, index):
    delay = DELAYS[index % len(DELAYS)]
    args = [sys.executable, "-c", PROGRAM, cluster.id, ",".join(cluster.mixed_addresses()), str(OPERATIONS), str(delay)]
    done = subprocess.run(args, capture_output=True, text=True, timeout=RUN_BOUND)
    return index, delay, done


def test_returning_with_operations_in_flight_never_crashes(cluster):
    with ThreadPoolExecutor(PARALLEL) as pool:
        results = list(pool.map(lambda i: run_once(cluster, i), range(RUNS)))
    failed = [(index, delay, done.returncode, done.stderr[-2000:]) for index, delay, done in results
              if done.returncode != 0]
    assert not failed, f"{len(failed)} of {RUNS} runs failed; the first: {failed[0]}"
    # The runs did leave operations in flight: the test shows nothing otherwise.
    in_flight = [int(done.stdout.split()[-1]) for _, _, done in results]
    assert max(in_flight) > 0, in_flight
