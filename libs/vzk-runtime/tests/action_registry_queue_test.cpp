#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "actask/task_handler.h"
#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "runtime_support.h"
#include "vzk_runtime/registry/action_registry.h"

namespace action_registry_queue_test {

using platform::Awaitable;
using platform::Runtime;
using vzk_runtime::registry::ActionRegistry;
using vzk_runtime::registry::kActionQueueCapacity;
using vzk_runtime_test::eventually;
using vzk_runtime_test::run_within;

// Keeps the actor inside its handler until `release` is answered.
struct Hold {
  std::shared_ptr<std::promise<void>> entered;
  std::shared_ptr<platform::oneshot::Receiver<int>> release;
};
struct Count {
  std::shared_ptr<std::atomic<std::size_t>> handled;
};
struct Ping {
  std::shared_ptr<std::promise<void>> seen;
};

struct Blockable {
  using Error = platform::Error;

  Awaitable<actask::HandleResult<Blockable>> handle(Hold h) {
    h.entered->set_value();
    (void)co_await h.release->recv();
    co_return actask::HandleResult<Blockable>{};
  }
  Awaitable<actask::HandleResult<Blockable>> handle(Count c) {
    c.handled->fetch_add(1);
    co_return actask::HandleResult<Blockable>{};
  }
  Awaitable<actask::HandleResult<Blockable>> handle(Ping p) {
    p.seen->set_value();
    co_return actask::HandleResult<Blockable>{};
  }
};

// Messages routed through the registry share one producer end of the actor's queue: once the
// blocked actor's queue is full the next message is refused, and after it drains one is forwarded.
TEST(ActionRegistryQueue, AFullQueueRefusesRoutedMessagesUntilTheActorDrainsIt) {
  Runtime rt(2);
  auto enter = rt.enter();
  ActionRegistry<Blockable> registry;
  boost::uuids::uuid id{};
  id.data[0] = 9;
  auto handler = std::make_shared<std::optional<actask::TaskHandler<Blockable>>>();
  ASSERT_TRUE(run_within(rt,
                         registry.spawn_registered_action(id,
                                                          [handler](const actask::TaskHandler<Blockable>& h) {
                                                            *handler = h.clone();
                                                            return Blockable{};
                                                          }),
                         "spawn")
                  ->has_value());

  auto entered = std::make_shared<std::promise<void>>();
  auto [release_tx, release_rx] = platform::oneshot::channel<int>();
  ASSERT_TRUE(registry.send(id, Hold{entered, std::make_shared<platform::oneshot::Receiver<int>>(std::move(release_rx))}));
  ASSERT_EQ(entered->get_future().wait_for(vzk_runtime_test::kWaitBound), std::future_status::ready);

  // The queue is empty and the actor busy: the queue's capacity plus the one slot of the single
  // producer end are taken, then every further message is refused.
  auto handled = std::make_shared<std::atomic<std::size_t>>(0);
  for (std::size_t i = 0; i <= kActionQueueCapacity; ++i) {
    auto sent = registry.send(id, Count{handled});
    ASSERT_TRUE(sent.has_value()) << "message " << i << ": " << sent.error().to_string();
  }
  for (int i = 0; i < 3; ++i) {
    auto refused = registry.send(id, Count{handled});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "send failed because channel is full");
  }
  // Lookups made meanwhile do not open a way around the bound for routed messages.
  EXPECT_TRUE(registry.lookup(id).has_value());
  EXPECT_FALSE(registry.send(id, Count{handled}).has_value());

  ASSERT_TRUE(std::move(release_tx).send(1));
  ASSERT_TRUE(eventually([&] { return handled->load() == kActionQueueCapacity + 1; })) << "queue not drained";
  auto seen = std::make_shared<std::promise<void>>();
  auto forwarded = registry.send(id, Ping{seen});
  ASSERT_TRUE(forwarded.has_value()) << forwarded.error().to_string();
  EXPECT_EQ(seen->get_future().wait_for(vzk_runtime_test::kWaitBound), std::future_status::ready);
  EXPECT_EQ(handled->load(), kActionQueueCapacity + 1) << "a refused message reached the actor";

  ASSERT_TRUE((*handler)->stop().has_value());
  EXPECT_TRUE(eventually([&] { return !registry.lookup(id).has_value(); }));
}

TEST(ActionRegistryQueue, SendingToAnAbsentIdNamesTheActor) {
  ActionRegistry<Blockable> registry;
  boost::uuids::uuid id{};
  auto refused = registry.send(id, Count{std::make_shared<std::atomic<std::size_t>>(0)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "task Blockable<" + boost::uuids::to_string(id) + "> not found");
}

}  // namespace action_registry_queue_test
