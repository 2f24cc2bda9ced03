// Linux bodies of the system commands.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "os/process.h"

namespace velmora::sys_impl {

// How long a system command waits for an outside program it runs to its end
// (`hostname`, `resolvectl`, `nscd`), and how much output it takes from one.
inline constexpr std::chrono::milliseconds kProgramBound{2000};
inline constexpr std::size_t kProgramOutputLimit = 64 * 1024;

// Runs `argv` within those bounds: past them the program is killed and the
// run fails, as a program that could not be started does.
Result<ProcessOutput> run_bounded(const std::vector<std::string>& argv);

// Display name from /etc/os-release (or `path`), "Linux" when unreadable.
std::string os_version(const std::string& path = "/etc/os-release");

// <data dir>/<identifier>/logs, or "unknown path".
Result<std::string> logs_dir(const std::string& identifier);
Status open_logs_dir(const std::string& identifier);

std::string flush_dns();
// `disconnect` is the daemon step; may be empty.
std::string reset_network(const std::function<void()>& disconnect);

}  // namespace velmora::sys_impl
