// The client of the privileged tunnel daemon: one fresh Unix-socket
// connection per operation, HTTP/2 with prior knowledge, unary gRPC calls of
// service "vpndaemon.VPNDaemon". Calls block the calling (task) thread.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "commands/vpn/grpc_status.h"
#include "commands/vpn/vpn_proto.h"
#include "common/result.h"

namespace velmora {

inline constexpr const char* kDefaultDaemonSocket = "/var/run/vpn-daemon/vpn.sock";
// Every call has a deadline; expiry ends it with DeadlineExceeded.
inline constexpr std::chrono::milliseconds kDaemonCallDeadline{30000};
inline constexpr std::chrono::milliseconds kExitDisconnectDeadline{5000};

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

  GrpcResult<vpn_proto::StatusResponse> get_status(
      vpn_proto::StatusRequest request = {},
      std::chrono::milliseconds deadline = kDaemonCallDeadline);
  GrpcResult<vpn_proto::ConnectResponse> connect_tunnel(
      vpn_proto::ConnectRequest request,
      std::chrono::milliseconds deadline = kDaemonCallDeadline);
  GrpcResult<vpn_proto::DisconnectResponse> disconnect_tunnel(
      vpn_proto::DisconnectRequest request,
      std::chrono::milliseconds deadline = kDaemonCallDeadline);

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens a new connection to the daemon and sends the HTTP/2 preface; the error
// is "transport error" whatever the cause (also a peer that is neither root
// nor our own user). `wait` bounds the socket connect.
Result<VpnDaemonClient> connect_daemon(std::chrono::milliseconds wait = kDaemonCallDeadline);

// The network reset's disconnect: DisconnectTunnel with the force flag on a
// channel of its own. The error (channel text or status text) is for logging
// only; callers ignore it.
Status daemon_force_disconnect(std::chrono::milliseconds deadline = kDaemonCallDeadline);

}  // namespace velmora
