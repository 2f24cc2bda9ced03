// The generic tunnel commands vpn_status / vpn_connect / vpn_disconnect and the
// built-in server list with its simulated ping.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/vpn/vpn_proto.h"
#include "common/json.h"
#include "common/result.h"
#include "dispatch/commands.h"

namespace velmora {

struct VpnStatusInfo {
  std::string state;
  std::string server_id;
  std::string server_name;
  std::string server_ip;
  std::string protocol;
  std::string assigned_ip;
  std::string public_ip;
  std::int64_t latency_ms = 0;
  std::uint64_t upload_speed = 0;
  std::uint64_t download_speed = 0;
  std::uint64_t total_sent = 0;
  std::uint64_t total_received = 0;
  std::optional<std::string> connected_since;  // decimal seconds
  bool kill_switch_active = false;
};

VpnStatusInfo to_vpn_status_info(const vpn_proto::StatusResponse& r);
ojson to_json(const VpnStatusInfo& s);

// The status query: fresh channel, GetStatus, the record. `call` is the clock
// of the command making it (null outside a command); see DaemonBounds.
Result<VpnStatusInfo> vpn_status_query(CallClock* call = nullptr);
// The connect and disconnect bodies; `binary_path` is the sing-box executable.
Result<VpnStatusInfo> vpn_connect_with(const std::string& server_id,
                                       const std::optional<std::string>& protocol,
                                       const std::string& binary_path, CallClock* call = nullptr);
Result<VpnStatusInfo> vpn_disconnect_run(CallClock* call = nullptr);

struct ServerInfo {
  std::string id;
  std::string name;
  std::string country;
  std::string city;
  std::string ip_address;
  std::int32_t latency_ms = 0;
  double load_percent = 0;
  bool premium = false;
  std::vector<std::string> protocols;
};

struct PingResult {
  std::string server_id;
  std::int32_t latency_ms = 0;
  bool reachable = true;
};

const std::vector<ServerInfo>& builtin_servers();
// The simulated latency for one sub-second reading in nanoseconds.
std::int32_t simulated_latency(std::uint32_t subsec_nanos);
std::vector<PingResult> ping_servers(const std::optional<std::vector<std::string>>& ids);
ojson to_json(const ServerInfo& s);
ojson to_json(const PingResult& p);

// Registers the five vpn_* commands.
void register_vpn_commands(CommandRegistry& reg);

}  // namespace velmora
