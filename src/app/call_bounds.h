// The longest each command may take before it answers, where its bounds make
// that known: the daemon lane's wait and the daemon calls a command makes,
// or the HTTP client's overall limit. The page stops waiting for an answer
// by id once this (and a margin) has passed.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "commands/vpn/daemon_client.h"
#include "common/json.h"

namespace velmora {

std::optional<std::chrono::milliseconds> command_bound(const std::string& cmd, const json& args,
                                                       const DaemonBounds& daemon,
                                                       std::chrono::milliseconds lane_wait);

}  // namespace velmora
