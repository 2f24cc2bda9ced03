// The launch-at-login entry: an XDG autostart desktop file. Shared by the
// set_auto_start command and the host's autostart plugin.
#pragma once
#include <optional>
#include <string>

#include "common/result.h"

namespace velmora {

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

}  // namespace velmora
