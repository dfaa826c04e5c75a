#pragma once

// The running operation actors of one action type, keyed by action id. An entry is inserted when
// the actor is spawned and removed by a watcher task once the actor has stopped or its task ended.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "actask/ac_task.h"
#include "actask/errors.h"
#include "actask/runtime.h"
#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/type_name.h"
#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"
#include "platform/tracing.h"

namespace vzk_runtime::registry {

inline constexpr const char* kRegistryTarget = "vzk_runtime::registry";
inline constexpr std::size_t kActionQueueCapacity = 4096;

struct AlreadySpawnedError {
  [[nodiscard]] std::string to_string() const { return "already spawned"; }
  friend bool operator==(const AlreadySpawnedError&, const AlreadySpawnedError&) = default;
};
inline std::string to_string(const AlreadySpawnedError& e) { return e.to_string(); }

struct RoutingError {
  std::string text;
  [[nodiscard]] std::string to_string() const { return "routing message failed: " + text; }
};
inline std::string to_string(const RoutingError& e) { return e.to_string(); }

class SendError {
 public:
  struct NotSpawned {};
  static SendError send(actask::SendError e) { return SendError(std::move(e)); }
  static SendError not_spawned() { return SendError(NotSpawned{}); }

  [[nodiscard]] const actask::SendError* send_error() const { return std::get_if<actask::SendError>(&value_); }
  [[nodiscard]] std::string to_string() const {
    if (const auto* e = send_error()) return "send: " + e->to_string();
    return "actor not spawned yet";
  }

 private:
  explicit SendError(std::variant<actask::SendError, NotSpawned> v) : value_(std::move(v)) {}
  std::variant<actask::SendError, NotSpawned> value_;
};
inline std::string to_string(const SendError& e) { return e.to_string(); }

namespace detail {
// "Name<id>" with the id in lower-case hyphenated form.
std::string registered_name(std::string_view short_type_name, const boost::uuids::uuid& id);
void log_already_spawned(const boost::uuids::uuid& id);
void log_inserted(const std::string& name);
void log_finished(const std::string& name);
}  // namespace detail

// T is an actor type; it may still be incomplete where an actor keeps a registry of its own kind.
template <class T>
class ActionRegistry {
 public:
  using ActionId = boost::uuids::uuid;

  // An empty table of its own.
  ActionRegistry() : table_(std::make_shared<Table>()) {}

  // Another handle on the same table.
  [[nodiscard]] ActionRegistry clone() const { return ActionRegistry(table_); }

  // Spawns the actor built by `builder` under `id`, unless the id is present: then the builder is
  // never called. The test and the insertion are one exclusive step around the synchronous
  // creation, so the actor's own start hook already finds its entry. The builder runs under the
  // table's lock and must not use the registry itself.
  template <class F>
    requires std::is_invocable_r_v<T, F&, const actask::TaskHandler<T>&>
  platform::Awaitable<platform::Result<void, AlreadySpawnedError>> spawn_registered_action(ActionId id, F builder) {
    std::string name = detail::registered_name(actask::util::type_name_short<T>(), id);
    std::optional<actask::TaskStatusHandler> watched;
    {
      std::unique_lock lock(table_->mutex);
      if (!table_->map.contains(id)) {
        auto handler = actask::rt::create_spawn<T>(kActionQueueCapacity, builder);
        watched = handler.status_handler.clone();
        table_->map.emplace(id, std::move(handler));
      }
    }
    if (!watched) {
      detail::log_already_spawned(id);
      co_return platform::fail(AlreadySpawnedError{});
    }
    actask::spawn_raw(watch(std::weak_ptr<Table>(table_), std::move(*watched), name, id)).detach();
    detail::log_inserted(name);
    co_return platform::Result<void, AlreadySpawnedError>{};
  }

  // A clone of the sender of the actor registered under `id`.
  platform::Awaitable<platform::Result<actask::TaskSender<T>>> get_sender(const ActionId& id) const {
    co_return lookup(id);
  }

  // The same lookup without suspending, for callers outside a task.
  [[nodiscard]] platform::Result<actask::TaskSender<T>> lookup(const ActionId& id) const {
    {
      std::shared_lock lock(table_->mutex);
      auto found = table_->map.find(id);
      if (found != table_->map.end()) return found->second.sender.clone();
    }
    return platform::fail(platform::Error("task " + detail::registered_name(actask::util::type_name_short<T>(), id) +
                                          " not found"));
  }

 private:
  // No critical section suspends, so a plain reader-writer lock serves.
  struct Table {
    std::shared_mutex mutex;
    std::unordered_map<ActionId, actask::TaskHandler<T>, boost::hash<ActionId>> map;
  };

  explicit ActionRegistry(std::shared_ptr<Table> table) : table_(std::move(table)) {}

  // Holds the table weakly: an entry holds its actor's queues open, so a watcher that kept the
  // table would keep every registered actor alive once the registry itself is gone.
  static platform::Awaitable<void> watch(std::weak_ptr<Table> weak_table, actask::TaskStatusHandler status,
                                         std::string name, ActionId id) {
    // A closed status channel (the task ended without Stopped) ends the action all the same.
    (void)co_await status.wait_stopped();
    detail::log_finished(name);
    auto table = weak_table.lock();
    if (!table) co_return;
    std::optional<actask::TaskHandler<T>> removed;
    {
      std::unique_lock lock(table->mutex);
      auto found = table->map.find(id);
      if (found != table->map.end()) {
        removed.emplace(std::move(found->second));
        table->map.erase(found);
      }
    }
  }

  std::shared_ptr<Table> table_;
};

}  // namespace vzk_runtime::registry
