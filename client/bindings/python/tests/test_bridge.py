import asyncio
import builtins
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import py_tavrix_client
from py_tavrix_client import _testing

# Every wait below is bounded so that a regression fails with a reason instead of hanging.
BOUND = 10.0


async def until(condition, what):
    deadline = time.monotonic() + BOUND
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"gave up waiting for {what}")
        await asyncio.sleep(0.001)


def run_script(source):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(source)], capture_output=True, text=True,
                          timeout=60, env=env)


@pytest.mark.parametrize("make, expected", [
    (lambda: _testing.noop(), None),
    (lambda: _testing.sleep_then(0, "now"), "now"),
    (lambda: _testing.sleep_then(0.01, "later"), "later"),
    (lambda: _testing.sleep_then(0, ""), ""),
    (lambda: _testing.pair("key", "value"), ("key", "value")),
], ids=["noop", "sleep_zero", "sleep_short", "empty_text", "tuple"])
async def test_a_body_value_is_the_awaited_result(make, expected):
    future = make()
    assert isinstance(future, asyncio.Future)
    assert future.get_loop() is asyncio.get_running_loop()
    assert await asyncio.wait_for(future, BOUND) == expected


@pytest.mark.parametrize("name", ["DealerError", "ProgramError", "ResultError", "ValueError", "RuntimeError"])
async def test_a_body_error_is_raised_by_await_with_its_class_and_message(name):
    expected = getattr(py_tavrix_client, name, None) or getattr(builtins, name)
    with pytest.raises(expected) as raised:
        await _testing.raise_after(0, name, "storing values: no secrets provided")
    assert type(raised.value) is expected
    assert str(raised.value) == "storing values: no secrets provided"


async def test_the_transport_class_that_is_no_module_attribute_still_reaches_python():
    with pytest.raises(RuntimeError) as raised:
        await _testing.raise_after(0, "TransportError", "x")
    assert type(raised.value).__name__ == "TransportError"


async def test_a_value_that_cannot_become_a_python_object_raises_the_conversion_error():
    with pytest.raises(OverflowError, match="^too big for Python$"):
        await _testing.failing_conversion("too big for Python")
    assert await _testing.noop() is None


@pytest.mark.parametrize("text, message", [
    ("vector too long", "awaitable body failed: vector too long"),
    (None, "awaitable body failed: unknown error"),
], ids=["with_text", "without_text"])
async def test_a_fault_in_a_body_is_a_body_fault_that_runtime_error_does_not_catch(text, message):
    caught = None
    try:
        try:
            await _testing.throw_after(0, text)
        except RuntimeError:
            pytest.fail("a body fault must not be a RuntimeError")
    except Exception as e:  # noqa: BLE001 - this is the point
        caught = e
    assert caught is not None
    assert type(caught).__name__ == "BodyFault"
    assert type(caught).__mro__[1] is Exception
    assert str(caught) == message
    assert not hasattr(py_tavrix_client, "BodyFault")
    # The bridge goes on working.
    assert await _testing.sleep_then(0, "after") == "after"


def test_without_a_running_loop_the_call_raises_and_nothing_runs():
    before = _testing.counters()
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        _testing.sleep_then(0, "x")
    # Argument checks come first.
    with pytest.raises(ValueError, match="seconds"):
        _testing.sleep_then(-1, "x")
    with pytest.raises(TypeError, match="argument 'value'"):
        _testing.sleep_then(0, 5)
    assert _testing.counters()["started"] == before["started"]


def test_without_a_running_loop_no_body_is_spawned_in_a_fresh_process():
    result = run_script("""
        from py_tavrix_client import _testing
        try:
            _testing.noop()
        except RuntimeError as e:
            print(e)
        print(_testing.runtime_threads()[1], _testing.counters()["started"])
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["no running event loop", "None 0"]


async def test_cancelling_a_pending_awaitable_drops_its_body():
    before = _testing.counters()
    future = _testing.sleep_then(3000, "never")
    await until(lambda: _testing.counters()["started"] > before["started"], "the body to start")
    future.cancel()
    with pytest.raises(asyncio.CancelledError):
        await future
    await until(lambda: _testing.counters()["alive"] == before["alive"], "the body to be dropped")
    assert _testing.counters()["finished"] == before["finished"]


async def test_a_task_cancelled_while_awaiting_drops_the_body():
    before = _testing.counters()

    async def awaiter():
        return await _testing.sleep_then(3000, "never")

    task = asyncio.ensure_future(awaiter())
    await until(lambda: _testing.counters()["started"] > before["started"], "the body to start")
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await until(lambda: _testing.counters()["alive"] == before["alive"], "the body to be dropped")


@pytest.mark.parametrize("make", [
    lambda: _testing.sleep_then(0, "value"),
    lambda: _testing.raise_after(0, "DealerError", "error"),
    lambda: _testing.throw_after(0, "fault"),
], ids=["value", "error", "fault"])
async def test_cancelling_after_the_outcome_keeps_the_awaitable_cancelled(make):
    loop = asyncio.get_running_loop()
    problems = []
    loop.set_exception_handler(lambda _, context: problems.append(context))

    def completion_scheduled():
        # The loop's queue of ready callbacks: the bridge's completion waits there.
        return any(getattr(h._callback, "__name__", "") == "complete" for h in loop._ready)

    future = make()
    # Hold the loop until the outcome's completion is queued, so it cannot have run yet.
    deadline = time.monotonic() + BOUND
    while not completion_scheduled():
        assert time.monotonic() < deadline, "no completion was scheduled"
        time.sleep(0.001)
    assert not future.done()
    future.cancel()
    await asyncio.sleep(0)
    await asyncio.sleep(0)
    assert not completion_scheduled()
    assert future.cancelled()
    assert problems == []


async def test_an_unawaited_call_runs_to_its_end():
    before = _testing.counters()
    _testing.sleep_then(0.01, "dropped at once")
    await until(lambda: _testing.counters()["finished"] > before["finished"], "the unawaited body to finish")


def test_calls_from_two_threads_resolve_on_their_own_loops():
    results = {}

    def run(name, delay):
        async def call():
            future = _testing.sleep_then(delay, name)
            own = future.get_loop() is asyncio.get_running_loop()
            value = await future
            return own, value, threading.get_ident()

        results[name] = (asyncio.run(call()), threading.get_ident())

    threads = [threading.Thread(target=run, args=(name, delay)) for name, delay in [("a", 0.02), ("b", 0.0)]]
    for t in threads:
        t.start()
    for t in threads:
        t.join(BOUND)
        assert not t.is_alive()
    for name in ("a", "b"):
        (own, value, resumed_on), thread = results[name]
        assert own
        assert value == name
        assert resumed_on == thread


def test_an_outcome_for_a_closed_loop_is_printed_and_the_awaitable_stays_pending(monkeypatch):
    printed = threading.Event()
    lines = []

    class Recorder:
        def write(self, text):
            lines.append(text)
            if "Event loop is closed" in text:
                printed.set()
            return len(text)

        def flush(self):
            pass

    monkeypatch.setattr(sys, "stderr", Recorder())
    loop = asyncio.new_event_loop()

    async def start():
        return _testing.sleep_then(0.02, "lost")

    future = loop.run_until_complete(start())
    loop.close()
    assert printed.wait(BOUND), "no traceback was printed"
    assert any("Traceback" in line for line in lines)
    assert not future.done()


def test_exit_with_bodies_pending_is_clean():
    result = run_script("""
        import asyncio, time
        from py_tavrix_client import _testing

        class SlowToGo:
            # Finalisation lingers here while the pending bodies end.
            def __del__(self):
                time.sleep(0.3)

        keep = SlowToGo()
        pending = []

        async def main():
            pending.extend(_testing.sleep_then(0.1, "late") for _ in range(200))

        asyncio.run(main())
    """)
    assert result.returncode == 0, result.stderr
    assert "FATAL" not in result.stderr


def test_import_and_first_uses_start_the_expected_threads():
    result = run_script("""
        import asyncio, os

        def threads():
            return len(os.listdir("/proc/self/task"))

        start = threads()
        import py_tavrix_client
        from py_tavrix_client import _testing
        print(threads() - start)
        _testing.enter_module_runtime()
        module, bridge = _testing.runtime_threads()
        print(threads() - start - module, bridge)

        async def main():
            await _testing.noop()
            module, bridge = _testing.runtime_threads()
            print(threads() - start - module - bridge)
            await _testing.noop()
            print(threads() - start - module - bridge)

        asyncio.run(main())
        print(module > 0, _testing.runtime_threads()[1] > 0)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["0", "0 None", "0", "0", "True True"]


def test_a_failed_module_runtime_start_raises_os_error_and_is_tried_again():
    result = run_script("""
        import errno, os
        from py_tavrix_client import _testing

        start = len(os.listdir("/proc/self/task"))
        _testing.fail_thread_starts(True)
        try:
            _testing.enter_module_runtime()
        except OSError as e:
            print(type(e).__name__, e.errno == errno.EAGAIN)
        print(_testing.runtime_threads()[0], len(os.listdir("/proc/self/task")) - start)
        _testing.fail_thread_starts(False)
        _testing.enter_module_runtime()
        print(_testing.runtime_threads()[0] > 0)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["BlockingIOError True", "None 0", "True"]


async def test_many_gathered_calls_each_get_their_own_value():
    values = [str(i) for i in range(500)]
    assert await asyncio.wait_for(asyncio.gather(*(_testing.sleep_then(0, v) for v in values)), BOUND) == values


async def test_in_a_burst_cancelled_awaitables_stay_cancelled_and_the_others_get_their_values():
    loop = asyncio.get_running_loop()
    problems = []
    loop.set_exception_handler(lambda _, context: problems.append(context))
    futures = [_testing.sleep_then(0, str(i)) for i in range(400)]
    for f in futures[::2]:
        f.cancel()
    kept = futures[1::2]
    assert await asyncio.wait_for(asyncio.gather(*kept), BOUND) == [str(i) for i in range(1, 400, 2)]
    assert all(f.cancelled() for f in futures[::2])
    assert problems == []


async def test_an_awaitable_finished_by_its_caller_does_not_hold_up_later_ones():
    loop = asyncio.get_running_loop()
    problems = []
    loop.set_exception_handler(lambda _, context: problems.append(context))
    for round in range(20):
        finished = _testing.counters()["finished"]
        settled = _testing.sleep_then(0.002, "bridge")
        settled.set_result("caller")
        # Its outcome arrives after the awaitable is done and forgotten.
        await until(lambda: _testing.counters()["finished"] > finished, "the settled body to end")
        assert await asyncio.wait_for(_testing.sleep_then(0, str(round)), BOUND) == str(round)
        assert settled.result() == "caller"
    assert problems == []


def test_a_bridge_runtime_that_cannot_start_is_a_binding_fault_and_is_tried_again():
    result = run_script("""
        import asyncio
        from py_tavrix_client import _testing

        async def main():
            _testing.fail_thread_starts(True)
            try:
                _testing.noop()
            except BaseException as e:
                print(type(e).__name__, isinstance(e, Exception), str(e).startswith("binding fault: "))
            print(_testing.runtime_threads(), _testing.counters()["started"])
            _testing.fail_thread_starts(False)
            print(await asyncio.wait_for(_testing.sleep_then(0, "works"), 10))

        asyncio.run(main())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["BindingFault False True", "(None, None) 0", "works"]
