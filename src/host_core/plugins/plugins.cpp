/*
 * Registers the autostart operations with the bridge's registry and, through register_all, those
 * of the other plugin groups. The autostart handlers ignore their arguments and work out the
 * autostart target anew on each call.
 */
#include "host_core/plugins/plugins.h"

#include "desktop/autostart.h"
#include "host_core/plugin_ops.h"

namespace velmora::plugins {

void register_autostart(const std::string& product_name) {
  // Returns the handler for one direction. Outer and inner lambda capture the name by value,
  // because the registered handler outlives the caller's reference.
  auto toggle = [product_name](bool enabled) {
    return [product_name, enabled](const json&) -> CmdResult {
      Status st = set_auto_start(enabled, default_autostart_target(product_name));
      if (!st) return Err{st.error()};
      return ojson(nullptr);
    };
  };
  register_plugin_op("plugin:autostart|enable", toggle(true), true);
  register_plugin_op("plugin:autostart|disable", toggle(false), true);
  register_plugin_op(
      "plugin:autostart|is_enabled",
      [product_name](const json&) -> CmdResult {
        auto on = auto_start_enabled(default_autostart_target(product_name));
        if (!on) return Err{on.error()};
        return ojson(*on);
      },
      true);
}

void register_all(const AppIdentity& identity) {
  register_autostart(identity.product_name);
  register_notifications();
  register_opener();
  register_store(identity.identifier);
}

}  // namespace velmora::plugins
