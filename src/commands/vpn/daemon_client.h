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
#include "dispatch/call_context.h"

namespace velmora {

inline constexpr const char* kDefaultDaemonSocket = "/var/run/vpn-daemon/vpn.sock";

// How long the daemon is waited for. Each kind of call has its own bound: a
// status query is answered at once by any daemon, a connect waits for a real
// tunnel set-up, a disconnect for its tear-down. A command's first daemon
// call counts its bound from the page's call (the time it waited for a lane
// thread included); later calls of the command count from their own start.
// `exit_disconnect` bounds the disconnect that the exit waits for.
//
// Liveness without PINGs (gRPC servers answer frequent PINGs with GOAWAY
// "too_many_pings"): a daemon that dies closes its socket, which ends the
// call at once. A connection must show the daemon's SETTINGS within
// `settings`; after `probe_after` without a frame during a call a fresh
// connection must show them within `settings` too, or the daemon counts as
// frozen (a stopped process still accepts connections and answers nothing).
struct DaemonBounds {
  std::chrono::milliseconds status{10000};
  std::chrono::milliseconds connect{120000};
  std::chrono::milliseconds disconnect{30000};
  std::chrono::milliseconds exit_disconnect{5000};
  std::chrono::milliseconds settings{5000};
  std::chrono::milliseconds probe_after{15000};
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

  // `limit`, when given, ends the call that long from now if its bound (see
  // DaemonBounds) has not ended it before; expiry is DeadlineExceeded.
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
// nor our own user). The socket connect (a busy daemon's full backlog) waits
// at most the SETTINGS bound, or `limit` when shorter.
Result<VpnDaemonClient> connect_daemon(VpnDaemonClient::Limit limit = std::nullopt);
// The same for a command's call: the channel's calls take their start from
// `call` (see DaemonBounds). Null: each call counts from its own start.
Result<VpnDaemonClient> connect_daemon(CallClock* call, VpnDaemonClient::Limit limit = std::nullopt);

// The network reset's disconnect: DisconnectTunnel with the force flag on a
// channel of its own. The error (channel text or status text) is for logging
// only; callers ignore it.
Status daemon_force_disconnect();

}  // namespace velmora
