// System-service commands: system information, launch at login, opening links
// and the log folder, DNS flush and network reset, plus the HTTP bridge
// (http_bridge.h). Plain functions over injected paths so tests need no GTK.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "common/json.h"
#include "common/result.h"

namespace velmora {

// "PRETTY_NAME=" value of an os-release text, else "Linux".
std::string os_version_from(std::string_view os_release);

// {"os","os_version","arch","hostname","app_version"}
ojson get_system_info();

// The autostart entry's exact content for a program path.
std::string autostart_entry(const std::string& product_name, const std::string& program_path);
// The Exec program field: the path as is, or quoted and escaped when it holds a
// character the Desktop Entry rules reserve.
std::string desktop_exec_program(const std::string& path);
// The AppImage file when running from one, else the running executable.
std::string current_program_path();

struct AutostartTarget {
  std::optional<std::string> home;  // none: the entry has no place
  std::string product_name = "Velmora-Pro";
  std::string program_path;
};
AutostartTarget default_autostart_target(const std::string& product_name);
Status set_auto_start(bool enabled, const AutostartTarget& target);
// Whether the entry set_auto_start writes is in place.
Result<bool> auto_start_enabled(const AutostartTarget& target);

// Only absolute http, https and mailto URLs are worth handing to xdg-open.
bool is_openable_url(std::string_view url);
// Starts xdg-open for an openable URL; never waits, never fails.
void open_url(const std::string& url);

// Registers the system commands' bodies in `reg` (the HTTP bridge's two:
// register_http_commands).
void register_system_commands(CommandRegistry& reg);

// The daemon step of the network reset: by default the daemon client's forced
// disconnect (outcome ignored). Tests replace it; an empty step is skipped.
void set_reset_network_disconnect(std::function<void()> step);

}  // namespace velmora
