// The singbox_* command bodies: front-ends of the tunnel daemon, plus the
// executable path answers of the controller.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "commands/singbox/records.h"
#include "commands/vpn/vpn_proto.h"
#include "common/result.h"
#include "dispatch/commands.h"

namespace velmora {

// Protocol name to code for the sing-box connect: exact names, else 2.
std::int32_t singbox_protocol_code(const std::optional<std::string>& protocol);

// The ConnectRequest the sing-box connect sends (vpnMode has no part in it).
vpn_proto::ConnectRequest singbox_connect_request(const std::string& config_json,
                                                  const std::optional<std::string>& protocol,
                                                  const std::string& binary_path);

// The status procedure's daemon part: a fresh channel and GetStatus. Errors:
// the channel's text, or "gRPC GetStatus failed: " and the status text.
// `call` is the clock of the command making it (see DaemonBounds).
Result<vpn_proto::StatusResponse> query_daemon_status(CallClock* call = nullptr);

// Fresh channel, GetStatus, the sing-box status record.
Result<SingBoxStatus> singbox_status_query(CallClock* call = nullptr);

// Overwrites a secret in place before it is dropped.
void wipe_secret(std::string& s);

// Sends DisconnectTunnel on a fresh channel and, with that channel still
// held, answers `then()` (the status procedure). The failure texts are the
// channel's, or "gRPC Disconnect failed: " and the status text.
CmdResult disconnect_then(CallClock* call, const std::function<CmdResult()>& then);

// The password commands' argument record and body: the page's root-password
// prompt sends one, nothing needs it, so it is kept nowhere and never logged
// (the body's own copy is overwritten); answers null.
struct PasswordArgs {
  std::string password;
};
CmdResult discard_password(PasswordArgs& args, const CallContext& ctx);

void register_singbox_commands(CommandRegistry& reg);

}  // namespace velmora
