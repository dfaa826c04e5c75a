import asyncio
import json
import os
import re
import select
import subprocess
import tempfile
import time

import pytest

from py_tavrix_client import (DealerError, Integer, LudraValues, Operation, PaymentReceipt, Permissions,
                              ProgramBindings, ProgramError, SecretInteger, TavrixClient, UserKey)
from py_tavrix_client import _testing
from test_tavrix_client import ABC_PARTY_ID, CLUSTER, build, peer_id_of_seed

STORE = "6f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b"
BAD_IDS = ["", "not a uuid", CLUSTER[:-1], CLUSTER.replace("-", "+"), CLUSTER.replace("a", "g")]
FORMS = [CLUSTER.upper(), CLUSTER.replace("-", ""), "{" + CLUSTER + "}", "urn:uuid:" + CLUSTER,
         "URN:UUID:" + CLUSTER.upper()]
PROGRAM_NOT_FOUND = "program not found when storing a program to the network: "

# (method, text signature, docstring summary line or None when the docstring is the signature alone)
SIGNATURES = [
    ("store_values", "($self, cluster_id, values, permissions, receipt)", "Store values in the Tavrix Network."),
    ("store_encrypted_blob", "($self, cluster_id, shares, receipt)", None),
    ("delete_values", "($self, cluster_id, store_id)", "Delete existing values."),
    ("store_program", "($self, cluster_id, program_name, program_mir_path, receipt)",
     "Store programs in the Tavrix Network."),
    ("compute", "($self, cluster_id, bindings, store_ids, values, receipt)", ...),
    ("retrieve_value", "($self, cluster_id, store_id, value_id, receipt)",
     "Retrieve a value stored in the Tavrix Network."),
    ("update_values", "($self, cluster_id, store_id, values, receipt)",
     "Update values already stored in the Tavrix Network."),
    ("retrieve_permissions", "($self, cluster_id, store_id, receipt)",
     "Retrieve permissions for a group of secrets in the Tavrix Network"),
    ("update_permissions", "($self, cluster_id, store_id, permissions, receipt)",
     "Update permissions for a group of secrets in the Tavrix Network"),
    ("request_price_quote", "($self, cluster_id, operation)", ...),
    ("cluster_information", "($self, cluster_id)",
     "Get information about a cluster by returning an instance of the :py:class:`ClusterDescriptor` class."),
]


@pytest.fixture(scope="module")
def client():
    return build("client-methods")


@pytest.fixture(scope="module")
def receipt():
    return PaymentReceipt(_testing.price_quote(), "0xpaid")


def values():
    return LudraValues({"secret": SecretInteger(-42), "public": Integer(1234)})


def bindings():
    b = ProgramBindings("user/program")
    b.add_input_party("Dealer", ABC_PARTY_ID)
    return b


@pytest.mark.parametrize("name,signature,summary", SIGNATURES)
def test_text_signatures_and_docstrings(name, signature, summary):
    method = getattr(TavrixClient, name)
    assert method.__text_signature__ == signature
    if summary is None:
        assert not method.__doc__
    elif summary is ...:
        assert method.__doc__.strip()
    else:
        assert method.__doc__.splitlines()[0] == summary
    if summary is not None:
        for section in ("Arguments", "Returns", "Example"):
            assert section + "\n" in method.__doc__
        assert "await client." + name + "(" in method.__doc__


def test_methods_are_the_class_items_in_order():
    names = [n for n in vars(TavrixClient) if not n.startswith("_")]
    methods = [n for n, _, _ in SIGNATURES]
    assert names[:len(methods)] == methods


# Every call refused by the argument layer: what is raised and a text that names the argument.
ARGUMENT_FAULTS = [
    ("missing receipt", lambda c, r: c.store_values(CLUSTER, values(), None), TypeError, "receipt"),
    ("missing permissions", lambda c, r: c.store_values(CLUSTER, values(), receipt=r), TypeError, "permissions"),
    ("delete takes no receipt", lambda c, r: c.delete_values(CLUSTER, STORE, r), TypeError, "positional"),
    ("surplus", lambda c, r: c.cluster_information(CLUSTER, CLUSTER), TypeError, "positional"),
    ("unknown keyword", lambda c, r: c.retrieve_value(cluster_id=CLUSTER, store_id=STORE, value_id="a", receipt=r,
                                                      extra=1), TypeError, "extra"),
    ("permissions None", lambda c, r: c.update_permissions(CLUSTER, STORE, None, r), TypeError,
     "argument 'permissions': "),
    ("values a dict", lambda c, r: c.store_values(CLUSTER, {"a": SecretInteger(1)}, None, r), TypeError,
     "argument 'values': "),
    ("permissions a text", lambda c, r: c.store_values(CLUSTER, values(), "owner", r), TypeError,
     "argument 'permissions': "),
    ("receipt None", lambda c, r: c.update_values(CLUSTER, STORE, values(), None), TypeError, "argument 'receipt': "),
    ("quote as receipt", lambda c, r: c.retrieve_permissions(CLUSTER, STORE, _testing.price_quote()), TypeError,
     "argument 'receipt': "),
    ("store ids a text", lambda c, r: c.compute(CLUSTER, bindings(), STORE, values(), r), TypeError,
     "argument 'store_ids': "),
    ("store id not a text", lambda c, r: c.compute(CLUSTER, bindings(), [STORE, 1], values(), r), TypeError,
     "argument 'store_ids': "),
    ("bindings a text", lambda c, r: c.compute(CLUSTER, "user/program", [], values(), r), TypeError,
     "argument 'bindings': "),
    ("cluster id not a text", lambda c, r: c.delete_values(1, STORE), TypeError, "argument 'cluster_id': "),
    ("store id not a text", lambda c, r: c.delete_values(CLUSTER, None), TypeError, "argument 'store_id': "),
    ("value id not a text", lambda c, r: c.retrieve_value(CLUSTER, STORE, 1, r), TypeError, "argument 'value_id': "),
    ("path not a text", lambda c, r: c.store_program(CLUSTER, "p", b"/tmp", r), TypeError,
     "argument 'program_mir_path': "),
    ("operation a text", lambda c, r: c.request_price_quote(CLUSTER, "store_values"), TypeError,
     "argument 'operation': "),
    ("shares a list", lambda c, r: c.store_encrypted_blob(CLUSTER, [(ABC_PARTY_ID, b"x")], r), TypeError,
     "argument 'shares': "),
    ("share key not a text", lambda c, r: c.store_encrypted_blob(CLUSTER, {1: b"x"}, r), TypeError,
     "argument 'shares': "),
    ("share a text", lambda c, r: c.store_encrypted_blob(CLUSTER, {ABC_PARTY_ID: "abc"}, r), TypeError,
     "argument 'shares': "),
    ("share byte not an int", lambda c, r: c.store_encrypted_blob(CLUSTER, {ABC_PARTY_ID: [1, 2.0]}, r), TypeError,
     "argument 'shares': "),
    ("share byte too big", lambda c, r: c.store_encrypted_blob(CLUSTER, {ABC_PARTY_ID: [1, 256]}, r), OverflowError,
     "shares"),
    ("share byte negative", lambda c, r: c.store_encrypted_blob(CLUSTER, {ABC_PARTY_ID: (-1,)}, r), OverflowError,
     "shares"),
    # The kinds of all arguments are checked before any text is parsed.
    ("kind before cluster id", lambda c, r: c.store_values("bad", values(), None, 5), TypeError,
     "argument 'receipt': "),
    ("kind before share keys", lambda c, r: c.store_encrypted_blob("bad", {"0OIl": b""}, None), TypeError,
     "argument 'receipt': "),
    ("kind before file", lambda c, r: c.store_program(CLUSTER, "p", "/nonexistent", None), TypeError,
     "argument 'receipt': "),
]


@pytest.mark.parametrize("call,error,text", [t[1:] for t in ARGUMENT_FAULTS], ids=[t[0] for t in ARGUMENT_FAULTS])
def test_arguments_refused_at_the_call(client, receipt, call, error, text):
    with pytest.raises(error) as raised:
        call(client, receipt)
    assert text in str(raised.value)


def every_method_with(c, r, cluster=CLUSTER, store=STORE, store_ids=(STORE,)):
    return [
        lambda: c.store_values(cluster, values(), None, r),
        lambda: c.store_encrypted_blob(cluster, {ABC_PARTY_ID: b"blob"}, r),
        lambda: c.delete_values(cluster, store),
        lambda: c.store_program(cluster, "p", __file__, r),
        lambda: c.compute(cluster, bindings(), list(store_ids), values(), r),
        lambda: c.retrieve_value(cluster, store, "secret", r),
        lambda: c.update_values(cluster, store, values(), r),
        lambda: c.retrieve_permissions(cluster, store, r),
        lambda: c.update_permissions(cluster, store, Permissions.default_for_user("u"), r),
        lambda: c.request_price_quote(cluster, Operation.retrieve_value()),
        lambda: c.cluster_information(cluster),
    ]


@pytest.mark.parametrize("bad", BAD_IDS)
def test_a_bad_cluster_id_is_refused_by_every_method(client, receipt, bad):
    # Also against a bad store id: the cluster id is parsed first.
    for call in every_method_with(client, receipt, cluster=bad, store="bad", store_ids=["bad"]):
        with pytest.raises(ValueError, match="^parsing cluster ID: .+"):
            call()


STORE_ID_METHODS = ["delete_values", "retrieve_value", "update_values", "retrieve_permissions", "update_permissions"]


@pytest.mark.parametrize("bad", BAD_IDS)
def test_a_bad_store_id_is_refused(client, receipt, bad):
    calls = every_method_with(client, receipt, store=bad)
    for name, call in zip([n for n, _, _ in SIGNATURES], calls):
        if name in STORE_ID_METHODS:
            with pytest.raises(ValueError, match="^parsing store ID: .+"):
                call()


def test_the_first_bad_store_id_of_a_computation_is_refused(client, receipt):
    for store_ids in ([STORE, "bad"], ["bad", "worse"], [STORE, STORE.upper(), CLUSTER + "0"]):
        with pytest.raises(ValueError, match="^parsing store IDs: .+"):
            client.compute(CLUSTER, bindings(), store_ids, values(), receipt)


def test_a_share_key_that_is_not_base58(client, receipt):
    with pytest.raises(RuntimeError) as raised:
        client.store_encrypted_blob(CLUSTER, {ABC_PARTY_ID: b"fine", "0OIl": b"x"}, receipt)
    assert type(raised.value) is RuntimeError
    assert str(raised.value).startswith("Not able to decode base58: ")
    # The cluster id is checked before the keys.
    with pytest.raises(ValueError, match="^parsing cluster ID: "):
        client.store_encrypted_blob("bad", {"0OIl": b"x"}, receipt)


@pytest.mark.parametrize("path,reason", [("/nonexistent/program.ludra.bin", "No such file or directory"),
                                         ("/", "Is a directory")])
def test_an_unreadable_program_file_is_refused_before_the_cluster_id(client, receipt, path, reason):
    for cluster in (CLUSTER, "bad"):
        with pytest.raises(ValueError) as raised:
            client.store_program(cluster, "p", path, receipt)
        assert str(raised.value) == PROGRAM_NOT_FOUND + reason


def test_refusals_inside_a_running_loop_come_at_the_call(client, receipt):
    async def main():
        with pytest.raises(ValueError, match="^parsing store IDs: "):
            client.compute(CLUSTER, bindings(), [STORE, "bad"], values(), receipt)
        with pytest.raises(TypeError):
            client.update_permissions(CLUSTER, STORE, None, receipt)
    asyncio.run(main())


@pytest.mark.parametrize("form", FORMS)
def test_every_uuid_form_reaches_the_loop_lookup(client, receipt, form):
    calls = every_method_with(client, receipt, cluster=form, store=form, store_ids=[form, STORE, form.lower()])
    for call in calls:
        with pytest.raises(RuntimeError, match="^no running event loop$"):
            call()
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        client.compute(CLUSTER, bindings(), [], values(), receipt)
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        client.store_encrypted_blob(CLUSTER, {}, receipt)


def await_within(coroutine, bound=60):
    async def main():
        return await asyncio.wait_for(coroutine(), bound)
    return asyncio.run(main())


# Failures that come when the awaitable is awaited, from a client that knows no node.
def test_an_empty_set_of_values_is_refused_when_awaited(receipt):
    client = build("empty values")
    empty = dict(_testing.error_cases("StoreValueError"))["EmptySecrets"]
    with pytest.raises(ValueError) as raised:
        await_within(lambda: client.store_values(CLUSTER, LudraValues({}), None, receipt))
    assert type(raised.value) is ValueError
    assert str(raised.value) == "storing values: " + empty == "storing values: no secrets provided"


@pytest.mark.parametrize("content", [b"", b"\x00\x01not a program"])
def test_a_file_that_is_no_program_fails_with_program_error(receipt, content):
    client = build("not a program")
    with tempfile.NamedTemporaryFile(suffix=".ludra.bin") as f:
        f.write(content)
        f.flush()
        awaitable = None

        async def main():
            nonlocal awaitable
            awaitable = client.store_program(CLUSTER, "p", f.name, receipt)
            return await asyncio.wait_for(awaitable, 60)
        with pytest.raises(ProgramError, match=r"^storing program: program is not valid: \[.*\]$"):
            asyncio.run(main())


# ---- Against simulated nodes, each a process of its own on loopback.

NODE_CLUSTER = "5b0e6a52-3f0e-4c8e-9d1f-2a7c4b9e8d11"
NODE_SEEDS = ["py-client-methods-node-" + str(i) for i in range(3)]
UUID_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def read_ready_line(process, bound):
    line = b""
    deadline = time.monotonic() + bound
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
            pytest.fail("a simulated node did not report ready within %s s" % bound)
        chunk = os.read(process.stdout.fileno(), 1)
        if not chunk:
            pytest.fail("a simulated node ended before it was ready: %s" % process.wait())
        line += chunk
    return json.loads(line)


@pytest.fixture(scope="module")
def node_cluster(tmp_path_factory):
    program = os.environ.get("TAVRIX_NODE_SIM")
    if not program:
        pytest.fail("TAVRIX_NODE_SIM names the simulated node program; run through CTest")
    parties = [peer_id_of_seed(seed) for seed in NODE_SEEDS]
    cluster_file = tmp_path_factory.mktemp("cluster") / "cluster.json"
    cluster_file.write_text(json.dumps({"id": NODE_CLUSTER, "prime": "U64SafePrime", "degree": 1, "kappa": 40,
                                        "alpha_seed": 7, "parties": parties, "leader": parties[-1]}))
    processes, addresses = [], []
    try:
        # The leader last, bootstrapping from the others, so that it can publish the descriptor.
        for seed in NODE_SEEDS:
            args = [program, "--key-seed", seed, "--cluster", str(cluster_file), "--time-scale", "20"]
            if seed == NODE_SEEDS[-1]:
                for address in addresses:
                    args += ["--bootnode", address]
            processes.append(subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE))
            addresses.append(read_ready_line(processes[-1], 60)["addresses"][0])
        yield parties, addresses
    finally:
        for process in processes:
            process.stdin.close()
        for process in processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.fixture(scope="module")
def node_client(node_cluster):
    _, addresses = node_cluster
    # The operation time-outs are scaled like the nodes'; the variable is read when a client is built.
    previous = os.environ.get("TAVRIX_TIME_SCALE")
    os.environ["TAVRIX_TIME_SCALE"] = "20"
    try:
        return build("py-client-methods-client", bootnodes=addresses, user_key=UserKey.from_seed("py-methods-user"))
    finally:
        if previous is None:
            del os.environ["TAVRIX_TIME_SCALE"]
        else:
            os.environ["TAVRIX_TIME_SCALE"] = previous


def run(body, bound=60):
    async def main():
        return await asyncio.wait_for(body(), bound)
    return asyncio.run(main())


def test_cluster_information_from_the_nodes(node_cluster, node_client):
    parties, _ = node_cluster
    descriptor = run(lambda: node_client.cluster_information("urn:uuid:" + NODE_CLUSTER.upper()))
    assert descriptor.id == NODE_CLUSTER
    assert descriptor.parties == set(parties)
    assert (descriptor.prime, descriptor.polynomial_degree, descriptor.kappa) == ("U64SafePrime", 1, 40)


def test_the_leaders_quote_refusal(node_client):
    with pytest.raises(RuntimeError) as raised:
        run(lambda: node_client.request_price_quote(NODE_CLUSTER, Operation.retrieve_value()))
    assert type(raised.value) is RuntimeError
    assert str(raised.value).startswith("requesting price quote: ")


def test_an_unknown_cluster_fails_with_the_methods_context(node_client, receipt):
    unknown = "0d7a3c1e-2b4f-4e6a-8c9d-1e2f3a4b5c6d"
    with pytest.raises(RuntimeError) as raised:
        run(lambda: node_client.cluster_information(unknown))
    assert type(raised.value) is RuntimeError
    lookup = str(raised.value)
    assert lookup.startswith("fetching cluster information: ")
    cause = lookup[len("fetching cluster information: "):]
    with pytest.raises(DealerError) as raised:
        run(lambda: node_client.store_values(unknown, values(), None, receipt))
    assert str(raised.value).startswith("storing values: ") and str(raised.value).endswith(cause)
