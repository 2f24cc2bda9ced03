/*
 * Keeps the plugin operations in one process-wide map from full name to entry, with a mutex held
 * for each registration, lookup and listing. Lookups hand out a pointer that is used after the
 * lock is released, so an entry must stay at its address once it is made.
 */
#include "host_core/plugin_ops.h"

#include <map>
#include <memory>
#include <mutex>

namespace velmora {
namespace {

struct Registry {
  std::mutex mu;
  // Entries are never removed, so pointers handed out stay valid.
  std::map<std::string, std::unique_ptr<PluginOpEntry>> ops;
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives every thread; never destroyed
  return *r;
}

}  // namespace

void register_plugin_op(std::string name, PluginOp op, bool off_ui_thread) {
  if (name.rfind("plugin:", 0) != 0) name = "plugin:" + name;
  auto& r = registry();
  std::lock_guard lk(r.mu);
  auto& slot = r.ops[name];
  // A second registration under the same name fills the existing entry, so pointers already handed
  // out then see the new operation.
  if (slot) {
    slot->op = std::move(op);
    slot->off_ui_thread = off_ui_thread;
  } else {
    slot = std::make_unique<PluginOpEntry>(PluginOpEntry{std::move(op), off_ui_thread});
  }
}

const PluginOpEntry* find_plugin_op(const std::string& full_name) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  auto it = r.ops.find(full_name);
  return it == r.ops.end() ? nullptr : it->second.get();
}

std::vector<std::string> plugin_op_names() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  std::vector<std::string> names;
  for (const auto& [name, entry] : r.ops) names.push_back(name);
  return names;
}

}  // namespace velmora
