import pytest

from conftest import within
from client_helpers import client_of


async def test_cluster_information_over_tcp_and_websocket(cluster):
    client = client_of(cluster, "information")
    descriptor = await within(client.cluster_information(cluster.id))
    assert descriptor.id == cluster.id
    assert descriptor.parties == {node.id for node in cluster.nodes}
    assert len(descriptor.parties) == 5
    assert descriptor.prime == "U256SafePrime"
    assert descriptor.polynomial_degree == 1
    assert descriptor.kappa == 40


async def test_an_undecodable_descriptor_is_refused(start_cluster):
    bad = start_cluster(faults={4: "bad-descriptor"}, name="bad-descriptor")
    client = client_of(bad, "bad-descriptor")
    with pytest.raises(RuntimeError, match="^fetching cluster information: cluster deserialization failed$"):
        await within(client.cluster_information(bad.id))
