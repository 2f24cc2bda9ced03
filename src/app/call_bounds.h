// The longest each call may take before it answers, from its command's
// declared bound and the bounds in force: the daemon lane's wait and the
// daemon calls a command makes, or the command's own limit. The page stops
// waiting for an answer by id once this (and a margin) has passed.
#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "commands/vpn/daemon_client.h"
#include "common/json.h"
#include "dispatch/commands.h"

namespace velmora {

std::optional<std::chrono::milliseconds> call_bound(const CallBound& bound, const json& args,
                                                    const DaemonBounds& daemon,
                                                    std::chrono::milliseconds lane_wait);

// The declared bounds of a registry's commands, kept apart from the registry
// (the bridge looks them up by the name a call gives).
class CallBounds {
 public:
  explicit CallBounds(const CommandRegistry& reg);
  // None for a name no command has, or a command with no bound of ours.
  std::optional<std::chrono::milliseconds> of(const std::string& cmd, const json& args,
                                              const DaemonBounds& daemon,
                                              std::chrono::milliseconds lane_wait) const;

 private:
  std::map<std::string, CallBound, std::less<>> bounds_;
};

}  // namespace velmora
