"""Run by the Python of a venv the wheel was installed into, from a folder that holds no module:
the module must come from the venv, answer with its version and the identities of known keys, and
answer one awaitable call over the network.

    installed_check.py VERSION CLUSTER_ID PARTY,PARTY,... BOOTNODE...
"""

import asyncio
import pathlib
import sys
import sysconfig

import py_tavrix_client as m

# Reference keys, whose ids the module's own tests derive with an independent implementation.
NODE_SEED_PARTY_ID = ("abc", "12D3KooWAci9ysKWVhMwrFmRSxvbQaxx7b17YGBVoT8TMM6bRtu7")
USER_SEED = "abc"
USER_SEED_KEY_TEXT = "FVzRCSM8WNpjzzx16QqRjnKLxsSuyfwxwBEYNkCTaWfA"
USER_SEED_ID = "2uxrE2XK5kLXH5hCDRa6Ksrsj4Uw2H74uL9fqZeqq9h9SRt8X3Ute2M5pciusHEKgyKyXSjSNQWUuR5kNBc4D56C"


def client(node_key, user_key, bootnodes=()):
    return m.TavrixClient(node_key, list(bootnodes), m.ConnectionMode.dialer(), user_key)


async def cluster_information(cluster_id, parties, bootnodes):
    c = client(m.NodeKey.from_seed(f"installed-check-{cluster_id}"), m.UserKey.generate(), bootnodes)
    descriptor = await asyncio.wait_for(c.cluster_information(cluster_id), 60)
    assert isinstance(descriptor, m.ClusterDescriptor), descriptor
    assert descriptor.id == cluster_id, descriptor.id
    assert descriptor.parties == set(parties), descriptor.parties
    assert (descriptor.prime, descriptor.polynomial_degree, descriptor.kappa) == ("U256SafePrime", 1, 40)


def main():
    version, cluster_id, parties, *bootnodes = sys.argv[1:]
    module_file = pathlib.Path(m.__file__)
    assert module_file.parent == pathlib.Path(sysconfig.get_path("platlib")), m.__file__
    assert module_file.name == "py_tavrix_client.abi3.so", m.__file__
    assert m.version() == version, m.version()

    seed, party_id = NODE_SEED_PARTY_ID
    assert client(m.NodeKey.from_seed(seed), m.UserKey.generate()).party_id == party_id
    for key in (m.UserKey.from_seed(USER_SEED), m.UserKey.from_base58(USER_SEED_KEY_TEXT)):
        assert client(m.NodeKey.from_seed(seed), key).user_id == USER_SEED_ID
    assert client(m.NodeKey.from_seed(seed), m.UserKey.generate()).user_id != USER_SEED_ID

    asyncio.run(cluster_information(cluster_id, parties.split(","), bootnodes))
    print(f"installed_check: {m.__file__} {m.version()}")


if __name__ == "__main__":
    main()
