"""A peer outside the cluster publishes a description of its own under the cluster's key: no client
uses it, and none sends it a share. A client whose lookup meets it fails with a clear error; a client
that had already looked the cluster up keeps working with the real description."""

import json
import os
import re
import subprocess
import time

import pytest

from client_helpers import client_of, paid
from cluster import READY_BOUND, TIME_SCALE, Node, _read_line
from conftest import node_program, within
from py_tavrix_client import LudraValues, Operation, SecretInteger

TTL_DAYS = 1
STORED = SecretInteger(2**200 + 11)
# Fresh clients per row; the suite keeps it small, a longer run raises it.
FRESH_CLIENTS = int(os.environ.get("TAVRIX_IMPOSTOR_CLIENTS", "3"))
# Why a lookup that met the impostor is refused.
REFUSED = re.compile(r"cluster lookup failed: (providers disagree on the cluster's description"
                     r"|provider \S+ is not a party of the cluster it describes"
                     r"|the description cannot keep a secret \(polynomial degree \d+, \d+ parties\)"
                     r"|bootnode \S+ gave no readable description)$")


class Impostor:
    """The node program in impostor mode: it bootstraps from the cluster's nodes, publishes its own
    description under the cluster's key and counts the messages it receives."""

    def __init__(self, cluster, kind, directory):
        cluster_file = os.path.join(directory, f"cluster-{kind}.json")
        with open(cluster_file, "w") as out:
            json.dump({"id": cluster.id, "prime": cluster.prime, "degree": cluster.degree, "kappa": cluster.kappa,
                       "alpha_seed": 7, "parties": [node.id for node in cluster.nodes],
                       "leader": cluster.leader.id}, out)
        args = [node_program(), "--key-seed", f"impostor-{cluster.id}-{kind}", "--cluster", cluster_file,
                "--time-scale", str(TIME_SCALE), "--impostor", kind]
        for node in cluster.nodes:
            args += ["--bootnode", node.tcp]
        process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = _read_line(process.stdout, time.monotonic() + READY_BOUND)
        self.node = Node(kind, process, json.loads(line) if line else {"id": "", "addresses": []})
        if line is None:
            self.node.kill()
            raise RuntimeError(f"the impostor gave no ready line within {READY_BOUND} s")

    def received(self):
        """Ends the impostor and gives the count of messages it received."""
        self.node.process.stdin.close()
        line = _read_line(self.node.process.stdout, time.monotonic() + READY_BOUND)
        self.node.kill()
        assert line is not None, "the impostor did not report what it received"
        return json.loads(line)["received"]


@pytest.fixture
def start_impostor(tmp_path):
    started = []

    def start(cluster, kind):
        impostor = Impostor(cluster, kind, str(tmp_path))
        started.append(impostor)
        return impostor

    yield start
    for impostor in started:
        impostor.node.kill()


def same_cluster(descriptor, real):
    return (descriptor.id == real.id and descriptor.parties == real.parties and descriptor.kappa == real.kappa
            and descriptor.polynomial_degree == real.polynomial_degree and descriptor.prime == real.prime)


async def store_and_retrieve(client, cluster):
    values = LudraValues({"s": STORED})
    receipt = await paid(client, cluster, Operation.store_values(values, TTL_DAYS))
    store_id = await client.store_values(cluster.id, values, None, receipt)
    receipt = await paid(client, cluster, Operation.retrieve_value())
    _, read = await client.retrieve_value(cluster.id, store_id, "s", receipt)
    return read


# One row per description the impostor publishes.
IMPOSTOR_CASES = [
    ("a one-party cluster of degree 0", "alone"),
    ("the real parties and the impostor", "joined"),
    ("the real parties under another leader", "altered"),
]


@pytest.mark.parametrize("kind", [c[1] for c in IMPOSTOR_CASES], ids=[c[0] for c in IMPOSTOR_CASES])
async def test_no_client_uses_an_impostors_description_or_sends_it_a_share(start_cluster, start_impostor, kind):
    cluster = start_cluster(name=f"impostor-{kind}")
    # Looked up before the impostor appears: its description is the real one, and stays cached.
    warm = client_of(cluster, f"warm-{kind}")
    real = await within(warm.cluster_information(cluster.id))
    assert real.parties == {node.id for node in cluster.nodes}
    impostor = start_impostor(cluster, kind)

    async def body():
        refused = 0
        for i in range(FRESH_CLIENTS):
            fresh = client_of(cluster, f"fresh-{kind}-{i}")
            try:
                descriptor = await fresh.cluster_information(cluster.id)
            except RuntimeError as error:
                text = str(error)
                assert text.startswith("fetching cluster information: ") and REFUSED.search(text), text
                refused += 1
            else:
                assert same_cluster(descriptor, real)
            try:
                read = await store_and_retrieve(fresh, cluster)
            except RuntimeError as error:
                assert REFUSED.search(str(error)), str(error)
            else:
                assert read.value == STORED.value
        # The impostor was in play: its description reached the lookups.
        assert refused > 0
        read = await store_and_retrieve(warm, cluster)
        assert read.value == STORED.value

    await within(body())
    assert impostor.received() == 0
