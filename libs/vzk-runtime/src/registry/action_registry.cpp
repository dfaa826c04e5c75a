/*
 * Formats the names the registry gives its actors and writes its log lines for a refused spawn, an
 * insertion and a removal.
 */
#include "vzk_runtime/registry/action_registry.h"

#include <fmt/format.h>

namespace vzk_runtime::registry::detail {

// The tests compare this text literally, in log lines and in lookup errors alike.
std::string registered_name(std::string_view short_type_name, const boost::uuids::uuid& id) {
  return fmt::format("{}<{}>", short_type_name, boost::uuids::to_string(id));
}

void log_already_spawned(const boost::uuids::uuid& id) {
  TAVRIX_ERROR(kRegistryTarget, "Attempted to spawn action with id {} but it already exists",
               boost::uuids::to_string(id));
}

void log_inserted(const std::string& name) { TAVRIX_INFO(kRegistryTarget, "Inserted task {} in the registry", name); }

void log_finished(const std::string& name) {
  TAVRIX_INFO(kRegistryTarget, "Task {} finished, removing it from registry", name);
}

}  // namespace vzk_runtime::registry::detail
