// The sing-box records the page and the tray receive.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "commands/vpn/vpn_proto.h"
#include "common/json.h"

namespace velmora {

enum class SingBoxState { Disconnected, Connecting, Connected, Disconnecting, Error };

// "disconnected", "connecting", "connected", "disconnecting", "error".
const char* singbox_state_word(SingBoxState s);

struct SingBoxStatus {
  SingBoxState state = SingBoxState::Disconnected;
  std::string server_ip;
  std::string protocol = "vless_reality";
  std::optional<std::uint64_t> connected_since;  // whole seconds
  std::optional<std::string> error_message;
  std::string vpn_mode = "proxy";
};

// The sing-box traffic record (not the daemon message of the same name).
// Empty: every number 0 and both texts empty.
struct TrafficStats {
  std::uint64_t upload_speed = 0;
  std::uint64_t download_speed = 0;
  std::uint64_t total_upload = 0;
  std::uint64_t total_download = 0;
  std::string upload_display;
  std::string download_display;
};

ojson to_json(const SingBoxStatus& s);
ojson to_json(const TrafficStats& t);

// The daemon's status reply as the sing-box status: state and protocol
// through the daemon's code tables, mode "tun", no error message.
SingBoxStatus singbox_status_from(const vpn_proto::StatusResponse& r);

// The reply's traffic counters with their rate texts made by `rate_text`;
// without counters, the empty record.
TrafficStats singbox_traffic_from(const vpn_proto::StatusResponse& r,
                                  std::string (*rate_text)(std::uint64_t));

// The page's three-tier rate text (B/s, KB/s, MB/s; nothing above MB/s).
std::string page_rate_text(std::uint64_t bytes_per_second);

}  // namespace velmora
