// The ovpn_* command bodies: the tunnel commands (front-ends of the daemon,
// with a profile from the store) and the store commands.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/vpn/vpn_proto.h"
#include "common/json.h"
#include "common/result.h"
#include "dispatch/commands.h"

namespace velmora {

enum class OvpnState { Disconnected, Connecting, Connected, Disconnecting, Error };

// "Disconnected", "Connecting", "Connected", "Disconnecting", "Error".
const char* ovpn_state_word(OvpnState s);

struct OvpnTrafficStats {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
};

struct OvpnStatus {
  OvpnState state = OvpnState::Disconnected;
  std::string assigned_ip;
  std::string remote_ip;
  OvpnTrafficStats traffic;
  std::optional<std::uint64_t> connected_since;
  std::optional<std::string> error_message;
};

ojson to_json(const OvpnStatus& s);
OvpnStatus ovpn_status_from(const vpn_proto::StatusResponse& r);

// Fresh channel, GetStatus, the OpenVPN status record.
Result<OvpnStatus> ovpn_status_query(CallClock* call = nullptr);

// Runs one store job; a job that fails abnormally is reported the way the
// runtime reports a failed job ("task 3 panicked with message \"...\"").
CmdResult run_store_job(const std::function<CmdResult()>& job);

void register_ovpn_commands(CommandRegistry& reg);

}  // namespace velmora
