"""A child forked after the module's first use refuses its calls at once: the runtimes' threads
stayed in the parent, so an awaitable there would never end. Each script runs in a process of its
own; the child reports on a pipe and is killed if it does not end within its bound."""

import os
import subprocess
import sys
import textwrap

import pytest

# The child's whole life; a call that hangs instead of raising overruns it.
CHILD_BOUND = 10.0

# Forks, runs `child` (a coroutine function) in the child under asyncio, and prints what the child
# wrote, or "hung" when it did not end within the bound.
FORK_AND_REPORT = """
import asyncio, os, select, signal, sys, time

def in_child(child):
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            text = asyncio.run(child())
        except BaseException as e:
            text = f"{type(e).__name__}: {e}"
        os.write(write_end, text.encode())
        os._exit(0)
    os.close(write_end)
    deadline = time.monotonic() + BOUND
    out = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(read_end, 4096)
        if not chunk:
            _, status = os.waitpid(pid, 0)
            return out.decode() + ("" if status == 0 else f" (status {status})")
        out += chunk
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return "hung"
"""


def run_script(source):
    script = f"BOUND = {CHILD_BOUND}\n" + FORK_AND_REPORT + textwrap.dedent(source)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ))


REFUSAL = ("RuntimeError: py_tavrix_client cannot run in a process forked after its first use: its runtime "
           "threads do not survive fork(); fork before using it, or start processes with \"spawn\" or \"forkserver\"")

# One row per first call in the child, after the parent has run an awaitable (and so built both
# runtimes): an awaitable of the bridge, and building a client, whose actors need the module runtime.
CHILD_CALLS = [
    ("awaitable", "return await asyncio.wait_for(_testing.sleep_then(0, 'ran'), BOUND)"),
    ("client", "return type(TavrixClient(NodeKey.from_seed('n'), [], ConnectionMode.dialer(), UserKey.from_seed('u')))"),
]


@pytest.mark.parametrize("call", [c[1] for c in CHILD_CALLS], ids=[c[0] for c in CHILD_CALLS])
def test_a_call_in_a_child_forked_after_first_use_raises_at_once(call):
    result = run_script(f"""
        from py_tavrix_client import ConnectionMode, NodeKey, TavrixClient, UserKey, _testing

        async def parent():
            return await asyncio.wait_for(_testing.sleep_then(0, "parent"), BOUND)

        async def child():
            {call}

        print(asyncio.run(parent()))
        print(in_child(child))
        print(in_child(child))
        print(asyncio.run(parent()))
    """)
    assert result.returncode == 0, result.stderr
    # Every call in every child is refused; the parent goes on working.
    assert result.stdout.splitlines() == ["parent", REFUSAL, REFUSAL, "parent"], result.stderr


def test_a_child_of_a_child_is_refused_too():
    result = run_script("""
        from py_tavrix_client import _testing

        async def noop():
            return await asyncio.wait_for(_testing.sleep_then(0, "ran"), BOUND)

        async def grandchild():
            return in_child(noop)

        asyncio.run(noop())
        print(in_child(grandchild))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [REFUSAL], result.stderr


def test_a_child_forked_before_first_use_builds_runtimes_of_its_own():
    result = run_script("""
        from py_tavrix_client import UserKey, _testing

        async def child():
            return await asyncio.wait_for(_testing.sleep_then(0, "child"), BOUND)

        # Importing and using the classes builds no runtime.
        UserKey.from_seed("u")
        print(in_child(child))
        print(asyncio.run(child()))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["child", "child"], result.stderr


def test_a_child_with_a_client_and_pending_calls_of_its_parent_exits_cleanly():
    # The child drops the parent's client and exits with the parent's bodies pending: neither
    # waits on the parent's threads or locks.
    result = run_script("""
        from py_tavrix_client import ConnectionMode, NodeKey, TavrixClient, UserKey, _testing

        held = []

        async def parent():
            held.append(TavrixClient(NodeKey.from_seed("n"), [], ConnectionMode.dialer(), UserKey.from_seed("u")))
            held.extend(_testing.sleep_then(5, "late") for _ in range(50))
            return await asyncio.wait_for(_testing.sleep_then(0, "parent"), BOUND)

        async def child():
            held.clear()
            return "dropped"

        print(asyncio.run(parent()))
        print(in_child(child))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["parent", "dropped"], result.stderr
