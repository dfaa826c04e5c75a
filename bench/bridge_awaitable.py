"""The cost of one awaitable call of the Python module, beside its reference measured in the same run.

The call: `await _testing.noop()`, a body that ends at once on the bridge runtime. The reference: a
bare future of the running loop, resolved by a Python thread through `call_soon_threadsafe` (the
least any cross-thread completion costs). Both one at a time and 10,000 gathered. Needs the test
build of the module on PYTHONPATH (scripts/bench sets it).
"""

import asyncio
import queue
import threading
import time

from py_tavrix_client import _testing

SEQUENTIAL = 2_000
GATHERED = 10_000
REPEATS = 5


class Resolver:
    """A Python thread that resolves the futures it is handed, from outside the loop."""

    def __init__(self):
        self.inbox = queue.SimpleQueue()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            item = self.inbox.get()
            if item is None:
                return
            loop, future = item
            loop.call_soon_threadsafe(future.set_result, None)

    def bare(self, loop):
        future = loop.create_future()
        self.inbox.put((loop, future))
        return future

    def stop(self):
        self.inbox.put(None)
        self.thread.join()


async def best_of(run, count):
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        await run()
        best = min(best, time.perf_counter() - start)
    return best / count * 1e6


async def main():
    loop = asyncio.get_running_loop()
    resolver = Resolver()

    async def bridge_sequential():
        for _ in range(SEQUENTIAL):
            await _testing.noop()

    async def bare_sequential():
        for _ in range(SEQUENTIAL):
            await resolver.bare(loop)

    async def bridge_gathered():
        await asyncio.gather(*(_testing.noop() for _ in range(GATHERED)))

    async def bare_gathered():
        await asyncio.gather(*(resolver.bare(loop) for _ in range(GATHERED)))

    await bridge_sequential()  # builds the runtimes
    rows = [
        ("one at a time", await best_of(bridge_sequential, SEQUENTIAL), await best_of(bare_sequential, SEQUENTIAL)),
        (f"{GATHERED} gathered", await best_of(bridge_gathered, GATHERED), await best_of(bare_gathered, GATHERED)),
    ]
    resolver.stop()
    print(f"{'awaitable call':<20}{'bridge us/call':>16}{'bare future us/call':>22}{'ratio':>8}")
    for name, bridge, bare in rows:
        print(f"{name:<20}{bridge:>16.2f}{bare:>22.2f}{bridge / bare:>8.2f}")


if __name__ == "__main__":
    asyncio.run(main())
