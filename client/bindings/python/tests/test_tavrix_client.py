import asyncio
import hashlib
import re

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

from py_tavrix_client import (ClusterDescriptor, ComputeError, ComputeScheduledEvent, ConnectionMode, NodeKey,
                              TavrixClient, UserKey)
from py_tavrix_client import _testing

ABC_PARTY_ID = "12D3KooWAci9ysKWVhMwrFmRSxvbQaxx7b17YGBVoT8TMM6bRtu7"
BUILD_VERSION = re.compile(r"^client/0\.1\.0 \(commit: [0-9a-f]{40}; ts: \d+; date: [^)]*\)$")
CLUSTER = "1b4a4e0c-5f6d-4c1e-9a57-0d2b8c3f7e21"
ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def b58encode(data):
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = ALPHABET[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def peer_id_of_seed(seed):
    # The node key's secret is SHA-256 of the seed; the peer id is the identity multihash of the
    # protobuf form of its Ed25519 public key.
    public = Ed25519PrivateKey.from_private_bytes(hashlib.sha256(seed.encode()).digest()).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return b58encode(bytes([0x00, 0x24, 0x08, 0x01, 0x12, 0x20]) + public)


def build(seed="abc", bootnodes=(), mode=None, user_key=None, **kwargs):
    return TavrixClient(NodeKey.from_seed(seed), list(bootnodes), mode or ConnectionMode.dialer(),
                        user_key or UserKey.from_seed("user"), **kwargs)


def test_the_party_id_is_the_node_keys_peer_id():
    assert peer_id_of_seed("abc") == ABC_PARTY_ID
    client = build("abc")
    assert client.party_id == ABC_PARTY_ID
    assert client.party_id == client.party_id
    assert build("abc", whitelist=set()).party_id == ABC_PARTY_ID
    with pytest.raises(AttributeError):
        client.party_id = "other"


def test_the_user_id_is_the_user_keys():
    user_key = UserKey.from_seed("same user")
    first = build("client-one", user_key=user_key)
    second = build("client-two", user_key=UserKey.from_seed("same user"))
    assert first.user_id == second.user_id == _testing.user_id_of(user_key)
    with pytest.raises(AttributeError):
        first.user_id = "other"


def test_arguments_by_keyword_and_a_whitelist():
    client = TavrixClient(node_key=NodeKey.from_seed("kw"), bootnodes=(), connection_mode=ConnectionMode.dialer(),
                          user_key=UserKey.from_seed("u"), whitelist=frozenset({ABC_PARTY_ID}))
    assert client.party_id == peer_id_of_seed("kw")


@pytest.mark.parametrize("call,text", [
    (lambda: build(whitelist=[ABC_PARTY_ID]), "argument 'whitelist': "),
    (lambda: build(whitelist={1}), "argument 'whitelist': "),
    (lambda: TavrixClient(NodeKey.from_seed("a"), "/ip4/127.0.0.1/tcp/1", ConnectionMode.dialer(),
                          UserKey.from_seed("u")), "argument 'bootnodes': "),
    (lambda: TavrixClient(NodeKey.from_seed("a"), [1], ConnectionMode.dialer(), UserKey.from_seed("u")),
     "argument 'bootnodes': "),
    (lambda: TavrixClient("abc", [], ConnectionMode.dialer(), UserKey.from_seed("u")), "argument 'node_key': "),
    (lambda: TavrixClient(NodeKey.from_seed("a"), [], "dialer", UserKey.from_seed("u")),
     "argument 'connection_mode': "),
    (lambda: TavrixClient(NodeKey.from_seed("a"), [], ConnectionMode.dialer(), NodeKey.from_seed("u")),
     "argument 'user_key': "),
    (lambda: TavrixClient(NodeKey.from_seed("a"), [], ConnectionMode.dialer()), "user_key"),
    (lambda: build(other=1), "other"),
])
def test_arguments_of_the_wrong_kind(call, text):
    with pytest.raises(TypeError) as raised:
        call()
    assert text in str(raised.value)


@pytest.mark.parametrize("node_key,bootnodes,mode", [
    (NodeKey.from_file("/nonexistent/node.key"), [], ConnectionMode.dialer()),
    (NodeKey.from_base58("0OIl"), [], ConnectionMode.dialer()),
    (NodeKey.from_seed("a"), [], ConnectionMode.direct("nonsense")),
    (NodeKey.from_seed("a"), ["nonsense"], ConnectionMode.dialer()),
])
def test_a_client_that_cannot_be_built(node_key, bootnodes, mode):
    with pytest.raises(RuntimeError, match="^creating Tavrix client: .+"):
        TavrixClient(node_key, bootnodes, mode, UserKey.from_seed("u"))


def test_build_version_is_a_plain_class_attribute():
    assert BUILD_VERSION.match(TavrixClient.build_version)
    assert build("version").build_version == TavrixClient.build_version
    with pytest.raises(TypeError):
        TavrixClient.build_version()


def test_text_signatures():
    assert TavrixClient.__text_signature__ == "(node_key, bootnodes, connection_mode, user_key, whitelist=None)"
    assert TavrixClient.cluster_information.__text_signature__ == "($self, cluster_id)"
    assert TavrixClient.next_compute_event.__text_signature__ == "($self)"


@pytest.mark.parametrize("text", [
    CLUSTER, CLUSTER.upper(), CLUSTER.replace("-", ""), "{" + CLUSTER + "}", "urn:uuid:" + CLUSTER,
    "URN:UUID:" + CLUSTER.upper(),
])
def test_every_form_of_a_cluster_id_is_accepted(text):
    client = build("forms")
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        client.cluster_information(text)


@pytest.mark.parametrize("text", ["", "not a uuid", CLUSTER[:-1], CLUSTER + "0", CLUSTER.replace("-", "+"),
                                  "{" + CLUSTER, "urn:uuid:", CLUSTER.replace("a", "g")])
def test_a_bad_cluster_id_is_refused_before_the_loop_is_looked_for(text):
    client = build("bad ids")
    with pytest.raises(ValueError, match="^parsing cluster ID: .+"):
        client.cluster_information(text)
    with pytest.raises(TypeError, match="argument 'cluster_id': "):
        client.cluster_information(1)


def test_two_awaiters_get_two_events():
    client, feeder = _testing.client_with_events("events-two")
    ids = ["00000000-0000-4000-8000-00000000000" + str(i) for i in (1, 2)]

    async def main():
        first = client.next_compute_event()
        second = client.next_compute_event()
        await asyncio.sleep(0)
        for i in ids:
            _testing.push_event(feeder, i)
        return await asyncio.gather(first, second)

    events = asyncio.run(main())
    assert all(isinstance(e, ComputeScheduledEvent) for e in events)
    assert sorted(e.uuid for e in events) == ids


def test_a_cancelled_awaiter_hands_the_next_event_to_the_one_behind_it():
    client, feeder = _testing.client_with_events("events-cancel")

    async def main():
        first = client.next_compute_event()
        second = client.next_compute_event()
        await asyncio.sleep(0.05)
        first.cancel()
        await asyncio.sleep(0.05)
        _testing.push_event(feeder, CLUSTER)
        got = await asyncio.wait_for(second, 5)
        assert first.cancelled()
        return got

    assert asyncio.run(main()).uuid == CLUSTER


def test_a_closed_event_channel_ends_in_compute_error():
    client, feeder = _testing.client_with_events("events-closed")
    _testing.push_event(feeder, CLUSTER)
    _testing.close_events(feeder)

    async def main():
        event = await client.next_compute_event()
        with pytest.raises(ComputeError, match="^fetching compute result: compute unexpected finish$"):
            await client.next_compute_event()
        return event

    assert asyncio.run(main()).uuid == CLUSTER


PRIMES = ["U64SafePrime", "U64SophiePrime", "U64SemiPrime", "U128SafePrime", "U128SophiePrime", "U128SemiPrime",
          "U256SafePrime", "U256SophiePrime", "U256SemiPrime"]


@pytest.mark.parametrize("code,name", list(enumerate(PRIMES)))
def test_cluster_descriptor_getters(code, name):
    parties = {ABC_PARTY_ID, peer_id_of_seed("other")}
    descriptor = _testing.cluster_descriptor(CLUSTER.upper(), parties, code, 2, 40)
    assert descriptor.id == CLUSTER
    assert descriptor.parties == parties
    assert descriptor.prime == name
    assert descriptor.polynomial_degree == 2
    assert descriptor.kappa == 40


def test_cluster_descriptor_edges():
    one = _testing.cluster_descriptor(CLUSTER, {ABC_PARTY_ID}, 0, 1, 0)
    assert one.parties == {ABC_PARTY_ID}
    one.parties.add("x")  # a new set on every read
    assert one.parties == {ABC_PARTY_ID}
    assert not hasattr(one, "leader")
    with pytest.raises(TypeError, match="^No constructor defined$"):
        ClusterDescriptor()
