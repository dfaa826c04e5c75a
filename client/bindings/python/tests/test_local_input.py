"""Odd local input: objects that only claim a module class, containers changed while they are
walked, paths with a NUL byte, sequences that lie about their length, and tracking files that are
not what they should be. Each ends at once in a clear, ordinary exception."""

import os
import subprocess
import sys
from unittest import mock

import pytest

from py_tavrix_client import (Array, Boolean, ConnectionMode, Integer, LudraValues, NodeKey, Operation,
                              PaymentReceipt, Permissions, PriceQuote, ProgramBindings, SecretBlob, SecretBoolean,
                              SecretInteger, SecretUnsignedInteger, TavrixClient, UnsignedInteger, UserKey)
from py_tavrix_client import _testing
from test_client_methods import PROGRAM_NOT_FOUND, STORE, bindings, unsigned_quote, values
from test_tavrix_client import ABC_PARTY_ID, CLUSTER, build
from test_user_key import SEED_KEY_TEXT

VALUE_CLASSES = [SecretBoolean, Boolean, SecretInteger, Integer, SecretUnsignedInteger, UnsignedInteger, SecretBlob,
                 Array]


def claiming(cls):
    """An object that `isinstance` takes for an instance of `cls`, without its layout."""
    class Claimant:
        @property
        def __class__(self):
            return cls
    return Claimant()


def mock_of(cls):
    return mock.Mock(spec=cls)


FORGERS = [pytest.param(claiming, id="class-property"), pytest.param(mock_of, id="mock-spec")]


@pytest.fixture(scope="module")
def client():
    return build("local-input")


@pytest.fixture(scope="module")
def receipt():
    return PaymentReceipt(unsigned_quote(), "0xpaid")


def module_class_arguments(client, receipt):
    """(argument name, class it takes, call with a stand-in for it) for every such argument."""
    vals, binds, perms = values(), bindings(), Permissions.default_for_user(client.user_id)
    node, mode, user = NodeKey.from_seed("s"), ConnectionMode.dialer(), UserKey.from_seed("u")
    return [
        ("node_key", NodeKey, lambda x: TavrixClient(x, [], mode, user)),
        ("connection_mode", ConnectionMode, lambda x: TavrixClient(node, [], x, user)),
        ("user_key", UserKey, lambda x: TavrixClient(node, [], mode, x)),
        ("quote", PriceQuote, lambda x: PaymentReceipt(x, "0xpaid")),
        ("values", LudraValues, lambda x: Operation.store_values(x, 1)),
        ("values", LudraValues, lambda x: Operation.update_values(x, 1)),
        ("values", LudraValues, lambda x: Operation.compute("p", x)),
        ("values", LudraValues, lambda x: client.store_values(CLUSTER, x, None, receipt)),
        ("permissions", Permissions, lambda x: client.store_values(CLUSTER, vals, x, receipt)),
        ("receipt", PaymentReceipt, lambda x: client.store_values(CLUSTER, vals, None, x)),
        ("receipt", PaymentReceipt, lambda x: client.store_encrypted_blob(CLUSTER, {}, x)),
        ("receipt", PaymentReceipt, lambda x: client.store_program(CLUSTER, "p", "/nonexistent", x)),
        ("bindings", ProgramBindings, lambda x: client.compute(CLUSTER, x, [], vals, receipt)),
        ("values", LudraValues, lambda x: client.compute(CLUSTER, binds, [], x, receipt)),
        ("receipt", PaymentReceipt, lambda x: client.compute(CLUSTER, binds, [], vals, x)),
        ("receipt", PaymentReceipt, lambda x: client.retrieve_value(CLUSTER, STORE, "v", x)),
        ("values", LudraValues, lambda x: client.update_values(CLUSTER, STORE, x, receipt)),
        ("receipt", PaymentReceipt, lambda x: client.update_values(CLUSTER, STORE, vals, x)),
        ("receipt", PaymentReceipt, lambda x: client.retrieve_permissions(CLUSTER, STORE, x)),
        ("permissions", Permissions, lambda x: client.update_permissions(CLUSTER, STORE, x, receipt)),
        ("receipt", PaymentReceipt, lambda x: client.update_permissions(CLUSTER, STORE, perms, x)),
        ("operation", Operation, lambda x: client.request_price_quote(CLUSTER, x)),
    ]


@pytest.mark.parametrize("forge", FORGERS)
def test_an_object_that_only_claims_a_module_class_is_refused(client, receipt, forge):
    for name, cls, call in module_class_arguments(client, receipt):
        stand_in = forge(cls)
        assert isinstance(stand_in, cls)
        with pytest.raises(TypeError) as raised:
            call(stand_in)
        assert type(raised.value) is TypeError
        assert str(raised.value) == f"argument '{name}': expected {cls.__name__}, got {type(stand_in).__name__}"


@pytest.mark.parametrize("forge", FORGERS)
@pytest.mark.parametrize("cls", VALUE_CLASSES, ids=lambda c: c.__name__)
def test_a_value_that_only_claims_a_value_class_is_refused(forge, cls):
    stand_in = forge(cls)
    for build_with in (lambda x: LudraValues({"a": x}), lambda x: Array([x]),
                       lambda x: Array([SecretInteger(1), x])):
        with pytest.raises(ValueError) as raised:
            build_with(stand_in)
        assert type(raised.value) is ValueError
        assert str(raised.value).startswith("invalid secret type ")


@pytest.mark.parametrize("forge", FORGERS)
def test_a_stand_in_for_self_is_refused(client, receipt, forge):
    # Methods, properties and comparisons read their own object by its real type too.
    with pytest.raises(TypeError):
        TavrixClient.store_values(forge(TavrixClient), CLUSTER, values(), None, receipt)
    with pytest.raises(TypeError):
        TavrixClient.party_id.__get__(forge(TavrixClient))
    with pytest.raises(TypeError):
        SecretInteger.value.__get__(forge(SecretInteger))
    with pytest.raises(TypeError):
        Permissions.add_compute_permissions(forge(Permissions), {})
    assert (SecretInteger(1) == forge(SecretInteger)) is False


class Emptying:
    """Empties `target` from Python code that the walk of `target` runs: its `repr`, its
    iteration, its length."""

    def __init__(self, target=None, items=(1,)):
        self.target = target
        self.items = list(items)

    def empty(self):
        if self.target is not None:
            self.target.clear()
            self.target = None

    def __repr__(self):
        self.empty()
        return "Emptying()"

    def __iter__(self):
        self.empty()
        return iter(self.items)

    def __len__(self):
        self.empty()
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class EmptyingSet(set):
    def __iter__(self):
        self.target.clear()
        return super().__iter__()


def test_containers_emptied_during_their_walk(client, receipt):
    # LudraValues: the repr in the refusal of the first item empties the dict.
    d = {}
    d["a"] = Emptying(d)
    d.update({f"k{i}": SecretInteger(i) for i in range(50)})
    with pytest.raises(ValueError, match="^invalid secret type Emptying\\(\\)$"):
        LudraValues(d)
    assert d == {}

    # Array: the same from inside a list.
    items = []
    items.extend([Emptying(items)] + [SecretInteger(i) for i in range(50)])
    with pytest.raises(ValueError, match="^invalid secret type Emptying\\(\\)$"):
        Array(items)

    # A share's iteration empties the shares dict; the walk goes on over what it took.
    shares = {}
    shares[ABC_PARTY_ID] = Emptying(shares, items=[1, 2, 3])
    shares.update({"0OIl": b"x", "other": [4, 5]})
    with pytest.raises(RuntimeError) as raised:
        client.store_encrypted_blob(CLUSTER, shares, receipt)
    assert type(raised.value) is RuntimeError
    assert str(raised.value).startswith("Not able to decode base58: ")

    # A user's set of programs empties the compute permissions dict as it is iterated.
    user = "u" * 40
    compute = {}
    programs = EmptyingSet({"p1", "p2"})
    programs.target = compute
    compute[user] = programs
    compute.update({f"user{i}": {"q"} for i in range(50)})
    p = Permissions.default_for_user(client.user_id)
    p.add_compute_permissions(compute)
    assert p.is_compute_allowed(user, "p1") and p.is_compute_allowed("user49", "q")


class Liar:
    """A sequence that claims far more items than it yields."""

    def __init__(self, items, claimed):
        self.items = list(items)
        self.claimed = claimed

    def __len__(self):
        return self.claimed

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("claimed", [2**40, 2**62], ids=["two-to-40", "two-to-62"])
def test_a_claimed_length_reserves_nothing(client, receipt, claimed):
    # Only what is read counts: two bad store ids, refused as such.
    with pytest.raises(ValueError, match="^parsing store IDs: "):
        client.compute(CLUSTER, bindings(), Liar(["bad", STORE], claimed), values(), receipt)
    # A share of three bytes behind a lying length, read as three bytes.
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        client.store_encrypted_blob(CLUSTER, {ABC_PARTY_ID: Liar([1, 2, 3], claimed)}, receipt)
    # No bootnode at all behind a lying length builds a client.
    assert TavrixClient(NodeKey.from_seed("liar"), Liar([], claimed), ConnectionMode.dialer(),
                        UserKey.from_seed("u")).party_id
    lying_list = type("LyingList", (list,), {"__len__": lambda self: claimed})
    with pytest.raises(ValueError, match="^empty arrays are not supported$"):
        Array(lying_list())
    assert len(Array(lying_list([SecretInteger(1), SecretInteger(2)]))) == 2


def test_a_path_with_a_nul_byte_is_refused_like_open(client, receipt, tmp_path):
    # The part before the NUL names a good file: reading it would be the fault.
    key = tmp_path / "user.key"
    key.write_text(SEED_KEY_TEXT)
    assert UserKey.from_file(str(key))
    program = tmp_path / "sum.mir.bin"
    program.write_bytes(_testing.sum_program_file())
    with pytest.raises(ValueError, match="embedded null byte"):
        open(str(key) + "\0x")
    cases = [
        (lambda: UserKey.from_file(str(key) + "\0x"), FileNotFoundError,
         "loading user key from file: error reading file: embedded null byte"),
        (lambda: Operation.store_program(str(program) + "\0"), ValueError, "program not found: embedded null byte"),
        (lambda: client.store_program(CLUSTER, "p", str(program) + "\0.bak", receipt), ValueError,
         PROGRAM_NOT_FOUND + "embedded null byte"),
    ]
    for call, error, message in cases:
        with pytest.raises(error) as raised:
            call()
        assert type(raised.value) is error
        assert str(raised.value) == message
    with pytest.raises(RuntimeError, match="^creating Tavrix client: "):
        TavrixClient(NodeKey.from_file(str(key) + "\0"), [], ConnectionMode.dialer(), UserKey.from_seed("u"))


@pytest.mark.parametrize("path", ["fifo", "/dev/zero"])
def test_a_program_path_that_is_no_regular_file_is_refused_at_once(client, receipt, tmp_path, path):
    if path == "fifo":
        path = str(tmp_path / "fifo")
        os.mkfifo(path)
    with pytest.raises(ValueError) as raised:
        Operation.store_program(path)
    assert str(raised.value) == "program not found: not a regular file"
    with pytest.raises(ValueError) as raised:
        client.store_program(CLUSTER, "p", path, receipt)
    assert str(raised.value) == PROGRAM_NOT_FOUND + "not a regular file"


def test_a_program_file_with_one_byte_changed_is_refused_at_once(tmp_path):
    # The second input's reference, key 2, now says it is operation 5: the planner used to wait for
    # operation 2 for ever, holding the interpreter lock.
    program = bytearray(_testing.sum_program_file())
    entry = bytes([2, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0])
    at = program.find(entry)
    assert at >= 0
    program[at + 12] = 5
    path = tmp_path / "changed.mir.bin"
    path.write_bytes(bytes(program))
    with pytest.raises(RuntimeError) as raised:
        Operation.store_program(str(path))
    assert type(raised.value) is RuntimeError
    assert str(raised.value).startswith("error while creating store program quote request: unexpected: error during "
                                        "MIR validation")


@pytest.mark.parametrize("path", ["fifo", "/dev/zero", "directory"])
def test_a_key_path_that_is_no_regular_file_is_refused_at_once(tmp_path, path):
    if path == "fifo":
        path = str(tmp_path / "fifo")
        os.mkfifo(path)
    elif path == "directory":
        path = str(tmp_path)
    with pytest.raises(FileNotFoundError, match="^loading user key from file: error reading file: "):
        UserKey.from_file(path)
    with pytest.raises(RuntimeError, match="^creating Tavrix client: "):
        TavrixClient(NodeKey.from_file(path), [], ConnectionMode.dialer(), UserKey.from_seed("u"))


BUILD_A_CLIENT = """
from py_tavrix_client import ConnectionMode, NodeKey, TavrixClient, UserKey
client = TavrixClient(NodeKey.from_seed("tracking"), [], ConnectionMode.dialer(), UserKey.from_seed("u"))
print(client.party_id)
"""


def deep_dotted_key():
    return "enabled = true\ntracking_id = 'x'\n" + "a." * 30_000 + "b = 1\n"


def deep_table_header():
    return "enabled = true\ntracking_id = 'x'\n[" + "t." * 30_000 + "u]\n"


@pytest.mark.parametrize("shape", ["dotted-key", "table-header", "huge", "fifo", "directory", "dev-zero"])
def test_client_construction_does_not_depend_on_the_tracking_file(tmp_path, shape):
    folder = tmp_path / ".tavrix" / "tracking"
    folder.mkdir(parents=True)
    config = folder / "configuration.toml"
    if shape == "dotted-key":
        config.write_text(deep_dotted_key())
    elif shape == "table-header":
        config.write_text(deep_table_header())
    elif shape == "huge":
        config.write_text("enabled = true\ntracking_id = 'x'\n#" + "c" * 70_000 + "\n")
    elif shape == "fifo":
        os.mkfifo(config)
    elif shape == "directory":
        config.mkdir()
    else:
        config.symlink_to("/dev/zero")
    # A process of its own: a construction that blocked would hold the interpreter lock.
    env = dict(os.environ, HOME=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", BUILD_A_CLIENT], env=env, capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip()


# The most a program file, a blob share or a computation's store ids can take on their way to the
# nodes (the README's limits).
PROGRAM_FILE_BOUND = 128 * 1024 * 1024
SHARE_BOUND = 16 * 1024 * 1024
STORE_ID_BOUND = SHARE_BOUND // 16


def sparse_file(path, size):
    """A file of `size` zero bytes that takes no room on the disk."""
    with open(path, "wb") as f:
        f.truncate(size)
    return str(path)


def test_a_program_file_past_its_bound_is_refused_unread(client, receipt, tmp_path):
    path = sparse_file(tmp_path / "huge.mir.bin", PROGRAM_FILE_BOUND + 1)
    too_large = f"file too large: more than {PROGRAM_FILE_BOUND} bytes, the most a program sent to the nodes can take"
    with pytest.raises(ValueError) as raised:
        Operation.store_program(path)
    assert type(raised.value) is ValueError
    assert str(raised.value) == "program not found: " + too_large
    for cluster in (CLUSTER, "bad"):
        with pytest.raises(ValueError) as raised:
            client.store_program(cluster, "p", path, receipt)
        assert str(raised.value) == PROGRAM_NOT_FOUND + too_large


def test_a_program_file_at_its_bound_is_read(client, receipt, tmp_path):
    # Read whole, and only then found to be no program.
    path = sparse_file(tmp_path / "large.mir.bin", PROGRAM_FILE_BOUND)
    with pytest.raises(RuntimeError) as raised:
        Operation.store_program(path)
    assert type(raised.value) is RuntimeError
    assert str(raised.value).startswith("error while creating store program quote request: ")
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        client.store_program(CLUSTER, "p", path, receipt)


@pytest.mark.parametrize("share", [
    pytest.param(lambda: bytes(SHARE_BOUND + 1), id="bytes"),
    pytest.param(lambda: bytearray(SHARE_BOUND + 1), id="bytearray"),
    # Read item by item up to one past the bound, so that a sequence without end stops there too.
    pytest.param(lambda: [7] * (SHARE_BOUND + 1), id="list"),
])
def test_a_share_longer_than_its_message_is_refused(client, receipt, share):
    with pytest.raises(ValueError) as raised:
        client.store_encrypted_blob(CLUSTER, {ABC_PARTY_ID: share()}, receipt)
    assert type(raised.value) is ValueError
    assert str(raised.value) == f"argument 'shares': a share longer than {SHARE_BOUND} bytes cannot be sent to its node"


@pytest.mark.parametrize("share", [lambda: bytes(SHARE_BOUND), lambda: bytearray(SHARE_BOUND), lambda: [255] * 1000],
                         ids=["bytes", "bytearray", "list"])
def test_a_share_within_its_message_goes_on(client, receipt, share):
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        client.store_encrypted_blob(CLUSTER, {ABC_PARTY_ID: share()}, receipt)


class Endless:
    """A sequence that never ends, every item the same."""
    def __init__(self, item):
        self.item = item

    def __len__(self):
        return 1

    def __getitem__(self, i):
        return self.item


@pytest.mark.parametrize("store_ids", [lambda: [STORE] * (STORE_ID_BOUND + 1), lambda: Endless(STORE)],
                         ids=["one-past", "endless"])
def test_more_store_ids_than_a_message_carries_are_refused(client, receipt, store_ids):
    with pytest.raises(ValueError) as raised:
        client.compute(CLUSTER, bindings(), store_ids(), values(), receipt)
    assert type(raised.value) is ValueError
    assert str(raised.value) == f"argument 'store_ids': more than {STORE_ID_BOUND} store ids cannot be sent to the nodes"
