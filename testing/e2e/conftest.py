import asyncio
import os

import pytest

from cluster import TIME_SCALE, Cluster

# Read by every client when it is built: its store time-outs and retry delays are divided like the
# nodes'.
os.environ["TAVRIX_TIME_SCALE"] = str(TIME_SCALE)

# The outer bound of every test: a hang fails the test with a reason instead of stalling the suite.
TEST_BOUND = 120.0


def node_program():
    program = os.environ.get("TAVRIX_NODE_SIM")
    if not program:
        pytest.fail("TAVRIX_NODE_SIM names the simulated node program; run through CTest")
    return program


async def within(awaitable, bound=TEST_BOUND):
    return await asyncio.wait_for(awaitable, bound)


@pytest.fixture(scope="module")
def cluster():
    """Five healthy nodes shared by the tests of a module."""
    with Cluster(node_program(), name="shared") as running:
        yield running


@pytest.fixture
def start_cluster():
    """Starts a fresh cluster, with faults, for one test; every cluster it started ends with the test."""
    started = []

    def start(faults=None, name="fresh"):
        running = Cluster(node_program(), faults=faults, name=name)
        started.append(running)
        running.start()
        return running

    yield start
    for running in started:
        running.stop()
