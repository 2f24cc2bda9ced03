// The framework plugins the host provides to the page: launch at login,
// desktop notifications, opening with the system handler and the key-value
// store. Each registers its operations ("plugin:<group>|<op>") with the
// bridge's registry; the permission table decides which the page may call.
#pragma once
#include <string>

#include "host_core/app_handle.h"

namespace velmora::plugins {

// "plugin:autostart|enable", "|disable", "|is_enabled": the autostart entry
// of the set_auto_start command, named after `product_name`.
void register_autostart(const std::string& product_name);
// "plugin:notification|*" (notify.h).
void register_notifications();
// "plugin:opener|open" (opener.h).
void register_opener();
// "plugin:store|get", "|set", "|delete", "|clear", "|keys" (kv_store.h), the
// files in the folder `identifier` of the user's data folder.
void register_store(const std::string& identifier);

// All four, in the order start-up registers them.
void register_all(const AppIdentity& identity);

}  // namespace velmora::plugins
