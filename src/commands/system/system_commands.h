// System-service commands: system information, launch at login, opening links
// and the log folder, DNS flush and network reset, plus the HTTP bridge
// (http_bridge.h). Plain functions over injected paths so tests need no GTK.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "dispatch/commands.h"

namespace velmora {

// "PRETTY_NAME=" value of an os-release text, else "Linux".
std::string os_version_from(std::string_view os_release);

// {"os","os_version","arch","hostname","app_version"}, given to `then` once
// the shared run of `hostname` has ended (on the thread that saw it end).
void get_system_info_then(std::function<void(ojson)> then);

// Starts xdg-open for an openable URL; never waits, never fails.
void open_url(const std::string& url);

// Registers the system commands' bodies in `reg` (the HTTP bridge's two:
// register_http_commands).
void register_system_commands(CommandRegistry& reg);

// The daemon step of the network reset: by default the daemon client's forced
// disconnect (outcome ignored). Tests replace it; an empty step is skipped.
void set_reset_network_disconnect(std::function<void()> step);

}  // namespace velmora
