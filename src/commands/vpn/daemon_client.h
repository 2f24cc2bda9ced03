// The client of the privileged tunnel daemon: one fresh Unix-socket
// connection per operation, HTTP/2 with prior knowledge, unary gRPC calls of
// service "vpndaemon.VPNDaemon". Calls block the calling (task) thread.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "commands/vpn/grpc_status.h"
#include "commands/vpn/vpn_proto.h"
#include "common/result.h"

namespace velmora {

inline constexpr const char* kDefaultDaemonSocket = "/var/run/vpn-daemon/vpn.sock";

// How long the daemon is waited for. A call waits for as long as the daemon is
// alive: after `ping_after` without a frame from it a PING goes out, and a PING
// left unanswered for `ping_answer` ends the call as Unavailable. `call` is only
// a safety net against a daemon that stays alive and never answers; inside a
// command it counts from the page's call, so a command's daemon calls share it.
// `exit_disconnect` bounds the disconnect that the exit waits for.
struct DaemonBounds {
  std::chrono::milliseconds call{120000};
  std::chrono::milliseconds exit_disconnect{5000};
  std::chrono::milliseconds ping_after{2000};
  std::chrono::milliseconds ping_answer{5000};
};
DaemonBounds daemon_bounds();
// Tests shorten the bounds; nothing else changes them.
void set_daemon_bounds_for_tests(const DaemonBounds& b);

// `VPN_DAEMON_SOCKET` when set and valid UTF-8 (the empty text included),
// else the default path. Read anew on every call.
std::string daemon_socket_path();

class VpnDaemonClient {
 public:
  struct Impl;
  explicit VpnDaemonClient(std::unique_ptr<Impl> impl);
  VpnDaemonClient(VpnDaemonClient&&) noexcept;
  VpnDaemonClient& operator=(VpnDaemonClient&&) noexcept;
  ~VpnDaemonClient();  // closes the connection

  // `limit`, when given, ends the call that long from now if the safety net
  // (see DaemonBounds) has not ended it before; expiry is DeadlineExceeded.
  using Limit = std::optional<std::chrono::milliseconds>;
  GrpcResult<vpn_proto::StatusResponse> get_status(vpn_proto::StatusRequest request = {},
                                                   Limit limit = std::nullopt);
  GrpcResult<vpn_proto::ConnectResponse> connect_tunnel(vpn_proto::ConnectRequest request,
                                                        Limit limit = std::nullopt);
  GrpcResult<vpn_proto::DisconnectResponse> disconnect_tunnel(vpn_proto::DisconnectRequest request,
                                                              Limit limit = std::nullopt);

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens a new connection to the daemon and sends the HTTP/2 preface; the error
// is "transport error" whatever the cause (also a peer that is neither root
// nor our own user). The socket connect is bounded as a call is.
Result<VpnDaemonClient> connect_daemon(VpnDaemonClient::Limit limit = std::nullopt);

// The network reset's disconnect: DisconnectTunnel with the force flag on a
// channel of its own. The error (channel text or status text) is for logging
// only; callers ignore it.
Status daemon_force_disconnect();

}  // namespace velmora
