// Host services reachable from the page as framework operations
// ("plugin:<group>|<operation>"). Areas register theirs at start-up, before
// the window exists. The registration is the operation's one naming and its
// grant: a local page in window "main" may call it (permissions.h).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "dispatch/commands.h"

namespace velmora {

using PluginOp = std::function<CmdResult(const json& args)>;

// `name` is "plugin:<group>|<operation>" (the "plugin:" prefix may be left
// out). `off_ui_thread`: the op runs on the blocking pool (it may block, e.g.
// on D-Bus); otherwise on the UI thread inside the bridge handler.
void register_plugin_op(std::string name, PluginOp op, bool off_ui_thread);

struct PluginOpEntry {
  PluginOp op;
  bool off_ui_thread = false;
};

// The entry registered under the full name, or none.
const PluginOpEntry* find_plugin_op(const std::string& full_name);

// The full names registered so far, in name order.
std::vector<std::string> plugin_op_names();

}  // namespace velmora
