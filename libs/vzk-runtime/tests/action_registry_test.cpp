/*
 * Exercises the action registry with small actors: spawning, lookup, duplicate ids, removal after
 * an actor ends, and release with the registry. Most tests build a StoreValueDealer through
 * builder_for, reach it by a sender from lookup, and end with stop_all. That last step matters
 * because this actor holds a handler on itself and a clone of its registry, so it does not go away
 * merely because the test's own registry does. Removal happens in the background, which is why the
 * tests poll for it with eventually.
 */
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "actask/task_handler.h"
#include "platform/runtime.h"
#include "runtime_support.h"
#include "testing/capturing_recorder.h"
#include "vzk_runtime/registry/action_registry.h"

namespace action_registry_test {

using platform::Awaitable;
using platform::Runtime;
using platform::tracing::Level;
using vzk_runtime::registry::ActionRegistry;
using vzk_runtime::registry::AlreadySpawnedError;
using vzk_runtime_test::eventually;
using vzk_runtime_test::run_within;

// Fills the id with consecutive bytes, so seed 7 gives 7, 8, up to 22. Different seeds differ in
// the first byte already, so their ids never collide.
boost::uuids::uuid uuid_of(std::uint8_t seed) {
  boost::uuids::uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(seed + i);
  return id;
}

// Makes the actor stop through its own handler, the orderly way to end.
struct StopSelf {};
// Makes the handler return an error, so that the actor dies instead of stopping.
struct Fail {};
// The promise can be set only once, so each Ping needs one of its own.
struct Ping {
  std::shared_ptr<std::promise<void>> seen;
};

// An operation actor stand-in: looks itself up from its start hook, stops or dies on request.
struct StoreValueDealer {
  using Error = platform::Error;

  // A handle on the actor itself, which StopSelf uses to stop it.
  actask::TaskHandler<StoreValueDealer> handler;
  ActionRegistry<StoreValueDealer> registry;
  boost::uuids::uuid id;
  // Null in the tests that do not ask about the start hook.
  std::shared_ptr<std::promise<bool>> found_itself;

  Awaitable<platform::Result<void, Error>> start() {
    auto self = co_await registry.get_sender(id);
    // The answer leaves only through the promise. The hook succeeds even when the lookup fails, so
    // a missing entry shows up as a failed expectation and not as a failed spawn.
    if (found_itself) found_itself->set_value(self.has_value());
    co_return platform::Result<void, Error>{};
  }
  Awaitable<actask::HandleResult<StoreValueDealer>> handle(StopSelf) {
    (void)handler.stop();
    co_return actask::HandleResult<StoreValueDealer>{};
  }
  Awaitable<actask::HandleResult<StoreValueDealer>> handle(Fail) { co_return platform::fail(Error("dies")); }
  Awaitable<actask::HandleResult<StoreValueDealer>> handle(Ping p) {
    p.seen->set_value();
    co_return actask::HandleResult<StoreValueDealer>{};
  }
};

// Has no handlers and is never spawned; it only lends its name to a lookup error.
struct ComputeResult {
  using Error = platform::Error;
};

// An actor type with no messages: a second kind of registry entry.
struct Quiet {
  using Error = platform::Error;
};

// An actor that holds a token: its destruction shows when it ends.
struct Held {
  using Error = platform::Error;
  std::shared_ptr<int> token;
};

// The registry is taken by value, so callers pass a handle and keep their own. Each actor built
// gets a further clone of it, along with a clone of the handler.
auto builder_for(ActionRegistry<StoreValueDealer> registry, boost::uuids::uuid id,
                 std::shared_ptr<std::promise<bool>> found = nullptr) {
  return [registry = std::move(registry), id, found](const actask::TaskHandler<StoreValueDealer>& h) {
    return StoreValueDealer{h.clone(), registry.clone(), id, found};
  };
}

// Asks the actors under `ids` to stop and waits until their entries are gone, so that nothing the
// test started outlives its runtime.
void stop_all(Runtime& rt, const ActionRegistry<StoreValueDealer>& registry, const std::vector<boost::uuids::uuid>& ids) {
  // All stops are sent before the first wait, so the actors wind down together. A failed ASSERT
  // here leaves only this helper, and the calling test goes on.
  for (const auto& id : ids) {
    auto sender = registry.lookup(id);
    ASSERT_TRUE(sender.has_value());
    auto sent = run_within(rt, sender->send(StopSelf{}), "stop");
    ASSERT_TRUE(sent && sent->has_value());
  }
  for (const auto& id : ids) {
    EXPECT_TRUE(eventually([&] { return !registry.lookup(id).has_value(); })) << "still registered";
  }
}

TEST(ActionRegistry, TheStartHookOfASpawnedActorFindsItsOwnEntry) {
  Runtime rt(2);
  auto enter = rt.enter();
  ActionRegistry<StoreValueDealer> registry;
  // Repeated 20 times because a start hook that ran ahead of the insertion might still find its
  // entry by luck in a single try.
  for (std::uint8_t i = 0; i < 20; ++i) {
    auto found = std::make_shared<std::promise<bool>>();
    // The future is taken before the spawn, as the hook may set the promise before the spawn
    // returns.
    auto answer = found->get_future();
    auto spawned = run_within(rt, registry.spawn_registered_action(uuid_of(i), builder_for(registry, uuid_of(i), found)),
                              "spawn");
    ASSERT_TRUE(spawned && spawned->has_value());
    ASSERT_EQ(answer.wait_for(vzk_runtime_test::kWaitBound), std::future_status::ready);
    EXPECT_TRUE(answer.get()) << "spawn " << int(i);
  }
  std::vector<boost::uuids::uuid> ids;
  for (std::uint8_t i = 0; i < 20; ++i) ids.push_back(uuid_of(i));
  stop_all(rt, registry, ids);
}

TEST(ActionRegistry, ADuplicateSpawnFailsWithoutCallingItsBuilderAndKeepsTheFirst) {
  Runtime rt(2);
  auto enter = rt.enter();
  // Installed before the spawns, so that the error record of the refused one is captured.
  testing::support::ScopedCapture capture(Level::Info);
  ActionRegistry<StoreValueDealer> registry;
  const auto id = uuid_of(7);
  ASSERT_TRUE(run_within(rt, registry.spawn_registered_action(id, builder_for(registry, id)), "first")->has_value());

  // The builder would set this flag, so it shows whether the id was checked before an actor was
  // built.
  bool called = false;
  auto second = run_within(rt,
                           registry.spawn_registered_action(id, [&](const actask::TaskHandler<StoreValueDealer>& h) {
                             called = true;
                             return StoreValueDealer{h.clone(), registry.clone(), id, nullptr};
                           }),
                           "second");
  // Two layers: the outer result is that of run_within, the inner one the spawn's own, and only
  // the inner is expected to fail.
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->has_value());
  EXPECT_EQ(second->error(), AlreadySpawnedError{});
  EXPECT_EQ(second->error().to_string(), "already spawned");
  EXPECT_FALSE(called);

  const auto errors = capture->events(Level::Error, "vzk_runtime::registry");
  // Exactly one error is expected: the first spawn must not log any, and the second must log no
  // more than one.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Attempted to spawn action with id " + boost::uuids::to_string(id) + " but it already exists");

  // The first actor still answers through a lookup made through a clone.
  auto sender = registry.clone().lookup(id);
  ASSERT_TRUE(sender.has_value());
  auto seen = std::make_shared<std::promise<void>>();
  auto done = seen->get_future();
  ASSERT_TRUE(run_within(rt, sender->send(Ping{seen}), "ping")->has_value());
  EXPECT_EQ(done.wait_for(vzk_runtime_test::kWaitBound), std::future_status::ready);
  stop_all(rt, registry, {id});
}

TEST(ActionRegistry, ALookupOfAnAbsentIdNamesTheActorType) {
  Runtime rt(1);
  auto enter = rt.enter();
  const auto id = uuid_of(1);
  // The temporary registry lives until the end of the full expression, so it is still there while
  // run_within drives the lookup.
  auto store = run_within(rt, ActionRegistry<StoreValueDealer>().get_sender(id), "lookup");
  ASSERT_TRUE(store && !store->has_value());
  EXPECT_EQ(store->error().to_string(), "task StoreValueDealer<" + boost::uuids::to_string(id) + "> not found");
  // lookup needs no awaiting; it must word the failure just as get_sender does, with the type name
  // of its own registry.
  auto result = ActionRegistry<ComputeResult>().lookup(id);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "task ComputeResult<" + boost::uuids::to_string(id) + "> not found");
}

// Entries go once the actor has stopped, or once its task ended after it died; the id is free again.
TEST(ActionRegistry, EntriesAreRemovedAfterStopAndAfterDeath) {
  Runtime rt(2);
  auto enter = rt.enter();
  testing::support::ScopedCapture capture(Level::Info);
  ActionRegistry<StoreValueDealer> registry;
  // A clone shares the entries, so lookups through either handle must see the same insertions and
  // removals.
  auto other_handle = registry.clone();
  const auto stopped = uuid_of(10);
  const auto died = uuid_of(40);
  ASSERT_TRUE(run_within(rt, registry.spawn_registered_action(stopped, builder_for(registry, stopped)), "a")->has_value());
  ASSERT_TRUE(run_within(rt, registry.spawn_registered_action(died, builder_for(registry, died)), "b")->has_value());

  // Both senders are obtained before either actor is told to end, so neither lookup races with a
  // removal.
  auto a = other_handle.lookup(stopped);
  auto b = other_handle.lookup(died);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(run_within(rt, a->send(StopSelf{}), "stop")->has_value());
  ASSERT_TRUE(run_within(rt, b->send(Fail{}), "fail")->has_value());

  EXPECT_TRUE(eventually([&] { return !registry.lookup(stopped).has_value(); })) << "stopped actor still registered";
  EXPECT_TRUE(eventually([&] { return !other_handle.lookup(died).has_value(); })) << "dead actor still registered";

  const std::string name = "StoreValueDealer<" + boost::uuids::to_string(stopped) + ">";
  // The capture also holds the lines about the other actor, so the loop searches for the two
  // messages by name and does not check their order or number.
  bool inserted = false;
  bool finished = false;
  for (const auto& e : capture->events(Level::Info, "vzk_runtime::registry")) {
    inserted = inserted || e.message == "Inserted task " + name + " in the registry";
    finished = finished || e.message == "Task " + name + " finished, removing it from registry";
  }
  EXPECT_TRUE(inserted);
  EXPECT_TRUE(finished);

  // The id can be used again.
  EXPECT_TRUE(run_within(rt, registry.spawn_registered_action(stopped, builder_for(registry, stopped)), "again")->has_value());
  // The actor that died needs no clean-up; only the new one under the reused id is still
  // registered.
  EXPECT_TRUE(registry.lookup(stopped).has_value());
  stop_all(rt, registry, {stopped});
}

// The same id lives independently in registries of two action types.
TEST(ActionRegistry, OneIdInTwoRegistriesOfDifferentTypes) {
  // stop_all serves StoreValueDealer registries only. Quiet keeps neither a handler nor a registry
  // clone, so it is released along with `quiet`.
  Runtime rt(2);
  auto enter = rt.enter();
  ActionRegistry<StoreValueDealer> dealers;
  ActionRegistry<Quiet> quiet;
  const auto id = uuid_of(3);
  ASSERT_TRUE(run_within(rt, dealers.spawn_registered_action(id, builder_for(dealers, id)), "dealer")->has_value());
  ASSERT_TRUE(run_within(rt, quiet.spawn_registered_action(id, [](const actask::TaskHandler<Quiet>&) { return Quiet{}; }),
                         "quiet")
                  ->has_value());
  EXPECT_TRUE(dealers.lookup(id).has_value());
  EXPECT_TRUE(quiet.lookup(id).has_value());
  stop_all(rt, dealers, {id});
}

// An actor that keeps no handle on itself lives as long as its entry: once the last handle on the
// registry is gone, its watcher does not keep it running.
TEST(ActionRegistry, DroppingTheRegistryReleasesTheActorsItAloneKept) {
  Runtime rt(2);
  auto enter = rt.enter();
  // The builder moves the token into the actor, which leaves the test with only the weak pointer;
  // that expires once the actor is destroyed.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  {
    ActionRegistry<Held> registry;
    auto spawned = run_within(
        rt,
        registry.spawn_registered_action(uuid_of(5), [&](const actask::TaskHandler<Held>&) { return Held{std::move(token)}; }),
        "spawn");
    ASSERT_TRUE(spawned && spawned->has_value());
    // The sender found here is a temporary that is gone by the end of the statement, so it does
    // not keep the actor alive.
    ASSERT_TRUE(registry.lookup(uuid_of(5)).has_value());
  }
  // The actor ends in the background after the registry's destructor, so expiry is polled for and
  // not checked at once.
  EXPECT_TRUE(eventually([&] { return alive.expired(); })) << "the actor outlived its registry";
}

}  // namespace action_registry_test
