// Linux bodies of the system commands.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace velmora::sys_impl {

// Display name from /etc/os-release (or `path`), "Linux" when unreadable.
std::string os_version(const std::string& path = "/etc/os-release");

// <data dir>/<identifier>/logs, or "unknown path".
Result<std::string> logs_dir(const std::string& identifier);
Status open_logs_dir(const std::string& identifier);

std::string flush_dns();
// `disconnect` is the daemon step; may be empty.
std::string reset_network(const std::function<void()>& disconnect);

}  // namespace velmora::sys_impl
