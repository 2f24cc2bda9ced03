/*
 * Turns a command's declared bound into a time limit for one call. The constructor copies the
 * bounds out of the registry by name; a lookup then finds the bound and adds up the parts its kind
 * needs, using the daemon bounds and lane wait passed with that call.
 */
#include "app/call_bounds.h"

namespace velmora {

std::optional<std::chrono::milliseconds> call_bound(const CallBound& bound, const json& args,
                                                    const DaemonBounds& daemon,
                                                    std::chrono::milliseconds lane_wait) {
  switch (bound.kind) {
    case BoundKind::None:
      return std::nullopt;
    case BoundKind::DaemonStatus:
      return lane_wait + daemon.status;
    case BoundKind::DaemonConnect:
      // With a lane wait of 5 s, connect 30 s and status 5 s, the limit is 40 s.
      return lane_wait + daemon.connect + daemon.status;
    case BoundKind::DaemonDisconnect:
      return lane_wait + daemon.disconnect + daemon.status;
    case BoundKind::DaemonReset:
      return lane_wait + daemon.disconnect + bound.fixed;
    case BoundKind::Fixed:
      return bound.fixed;
    case BoundKind::FromArgs:
      return bound.from_args ? bound.from_args(args) : std::nullopt;
  }
  return std::nullopt;
}

CallBounds::CallBounds(const CommandRegistry& reg) {
  // A copy: commands registered later are not found here.
  for (const auto& c : reg.commands()) bounds_.emplace(c.spec.name, c.spec.bound);
}

std::optional<std::chrono::milliseconds> CallBounds::of(const std::string& cmd, const json& args,
                                                        const DaemonBounds& daemon,
                                                        std::chrono::milliseconds lane_wait) const {
  auto it = bounds_.find(cmd);
  if (it == bounds_.end()) return std::nullopt;
  return call_bound(it->second, args, daemon, lane_wait);
}

}  // namespace velmora
