#include "app/call_bounds.h"

#include <cstdint>

#include "commands/system/http_bridge.h"

namespace velmora {

std::optional<std::chrono::milliseconds> command_bound(const std::string& cmd, const json& args,
                                                       const DaemonBounds& daemon,
                                                       std::chrono::milliseconds lane_wait) {
  using std::chrono::milliseconds;
  // Each daemon command waits for a lane thread, makes its call and then
  // asks for the fresh status.
  if (cmd == "vpn_status" || cmd == "singbox_status" || cmd == "singbox_traffic_stats" ||
      cmd == "ovpn_status")
    return lane_wait + daemon.status;
  if (cmd == "vpn_connect" || cmd == "singbox_connect" || cmd == "ovpn_connect")
    return lane_wait + daemon.connect + daemon.status;
  if (cmd == "vpn_disconnect" || cmd == "singbox_disconnect" || cmd == "ovpn_disconnect")
    return lane_wait + daemon.disconnect + daemon.status;
  if (cmd == "check_public_ip") return milliseconds(5000);
  if (cmd == "native_http_request") {
    auto it = args.find("input");
    if (it == args.end()) return std::nullopt;
    auto in = decode_http_request_input(*it);
    if (!in) return std::nullopt;  // refused at once
    const std::uint64_t ms = in->timeout_ms.value_or(15000);
    // No limit, or one beyond any wait worth keeping: nothing to time.
    constexpr std::uint64_t kDay = 24ull * 3600 * 1000;
    if (ms == 0 || ms > kDay) return std::nullopt;
    return milliseconds(static_cast<std::int64_t>(ms));
  }
  // Outside programs, the desktop and the secret store have no bound of ours.
  return std::nullopt;
}

}  // namespace velmora
