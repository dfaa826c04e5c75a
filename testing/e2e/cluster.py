"""Five simulated nodes, each a process of its own on loopback, for running a client end to end.

Shared by the end-to-end suite and by the example's runner. The node program prints one JSON ready
line once it listens ({"id": <party>, "addresses": [TCP, WebSocket]}); it ends when its stdin
closes, and the cluster also kills it by its pid so that no node outlives a test.
"""

import hashlib
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

# Time-outs and retry delays of nodes and clients are divided by this on loopback.
TIME_SCALE = 20
READY_BOUND = 30.0

_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def _b58encode(data):
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = _ALPHABET[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def peer_id_of_seed(seed):
    """The party id of the node key drawn from `seed`.

    The key's secret is SHA-256 of the seed; the peer id is the identity multihash of the protobuf
    form of its Ed25519 public key.
    """
    public = Ed25519PrivateKey.from_private_bytes(hashlib.sha256(seed.encode()).digest()).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return _b58encode(bytes([0x00, 0x24, 0x08, 0x01, 0x12, 0x20]) + public)


def _read_line(stream, deadline):
    """One line from a pipe, or None at the deadline or at the end of the stream."""
    fd = stream.fileno()
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        readable, _, _ = select.select([fd], [], [], left)
        if not readable:
            return None
        chunk = os.read(fd, 1)
        if not chunk:
            return None
        data += chunk
    return data.decode()


class Node:
    def __init__(self, seed, process, ready):
        self.seed = seed
        self.process = process
        self.id = ready["id"]
        self.addresses = ready["addresses"]  # TCP, then WebSocket

    @property
    def pid(self):
        return self.process.pid

    @property
    def tcp(self):
        return self.addresses[0]

    @property
    def ws(self):
        return self.addresses[-1]

    def kill(self):
        """Ends the node by its pid at once; waits for it so that no zombie stays behind."""
        if self.process.returncode is None:
            try:
                os.kill(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            if stream:
                stream.close()


class Cluster:
    """A cluster of `count` simulated nodes; the last one leads and publishes the descriptor.

    `faults` maps a node's index to its --fault argument, or to a list of them. Use as a context
    manager, or call `stop` in a `finally`.
    """

    def __init__(self, program, count=5, faults=None, prime="U256SafePrime", degree=1, kappa=40, name="e2e"):
        self.program = program
        self.id = str(uuid.uuid4())
        self.prime = prime
        self.degree = degree
        self.kappa = kappa
        self.seeds = [f"{name}-{self.id}-node-{i}" for i in range(count)]
        self.faults = dict(faults or {})
        self.nodes = []
        self._dir = None

    @property
    def leader(self):
        return self.nodes[-1]

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="tavrix-e2e-")
        parties = [peer_id_of_seed(seed) for seed in self.seeds]
        cluster_file = os.path.join(self._dir, "cluster.json")
        with open(cluster_file, "w") as out:
            json.dump({"id": self.id, "prime": self.prime, "degree": self.degree, "kappa": self.kappa,
                       "alpha_seed": 7, "parties": parties, "leader": parties[-1]}, out)
        # The others first: the leader bootstraps from them so that its descriptor can be published.
        for index, seed in enumerate(self.seeds):
            args = [self.program, "--key-seed", seed, "--cluster", cluster_file, "--time-scale", str(TIME_SCALE)]
            if index == len(self.seeds) - 1:
                for node in self.nodes:
                    args += ["--bootnode", node.tcp]
            faults = self.faults.get(index, [])
            for fault in [faults] if isinstance(faults, str) else faults:
                args += ["--fault", fault]
            process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            line = _read_line(process.stdout, time.monotonic() + READY_BOUND)
            if line is None:
                Node(seed, process, {"id": "", "addresses": []}).kill()
                raise RuntimeError(f"node {index} gave no ready line within {READY_BOUND} s")
            node = Node(seed, process, json.loads(line))
            self.nodes.append(node)
            if node.id != parties[index] or len(node.addresses) != 2:
                raise RuntimeError(f"node {index} is not the party it was started as: {line.strip()}")

    def mixed_addresses(self):
        """One address of every node, TCP and WebSocket in turn."""
        return [node.tcp if i % 2 == 0 else node.ws for i, node in enumerate(self.nodes)]

    def stop(self):
        for node in self.nodes:
            node.kill()
        self.nodes = []
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None


if __name__ == "__main__":
    # `cluster.py peer-id SEED`: the party id of a node started with --key-seed SEED.
    import sys
    if len(sys.argv) != 3 or sys.argv[1] != "peer-id":
        sys.exit("usage: cluster.py peer-id SEED")
    print(peer_id_of_seed(sys.argv[2]))
