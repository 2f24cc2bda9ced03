// Linux bodies of the system commands.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "os/process.h"

namespace velmora::sys_impl {

// How long a system command waits for an outside program it runs to its end
// (`hostname`, `pkill`, `gsettings`, `resolvectl`, `nscd`), and how much
// output it takes from one: past them the program is killed and the run
// fails, as a program that could not be started does.
inline constexpr std::chrono::milliseconds kProgramBound = kToolBound.time;
inline constexpr std::size_t kProgramOutputLimit = kToolBound.output;

// The programs of each command, in their order (each within kToolBound).
std::vector<std::vector<std::string>> flush_dns_programs();
std::vector<std::vector<std::string>> reset_network_programs();

// Display name from /etc/os-release (or `path`), "Linux" when unreadable.
std::string os_version(const std::string& path = "/etc/os-release");

// <data dir>/<identifier>/logs, or "unknown path".
Result<std::string> logs_dir(const std::string& identifier);
Status open_logs_dir(const std::string& identifier);

inline constexpr const char* kFlushDnsText = "DNS cache flushed";
inline constexpr const char* kResetNetworkText = "Network reset complete";

// The blocking form (the command itself waits on no thread); `disconnect` is
// the daemon step, may be empty.
std::string reset_network(const std::function<void()>& disconnect);

}  // namespace velmora::sys_impl
