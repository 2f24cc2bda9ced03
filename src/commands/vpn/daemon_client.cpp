#include "commands/vpn/daemon_client.h"

#include <cstdlib>

#include "common/utf8.h"

namespace velmora {

struct VpnDaemonClient::Impl {};

VpnDaemonClient::VpnDaemonClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VpnDaemonClient::VpnDaemonClient(VpnDaemonClient&&) noexcept = default;
VpnDaemonClient& VpnDaemonClient::operator=(VpnDaemonClient&&) noexcept = default;
VpnDaemonClient::~VpnDaemonClient() = default;

std::string daemon_socket_path() {
  const char* v = std::getenv("VPN_DAEMON_SOCKET");
  if (v && is_valid_utf8(v)) return v;
  return kDefaultDaemonSocket;
}

namespace {
GrpcStatus not_ready() {
  return grpc_status(GrpcCode::Unknown, "Service was not ready: transport error");
}
}  // namespace

GrpcResult<vpn_proto::StatusResponse> VpnDaemonClient::get_status(vpn_proto::StatusRequest,
                                                                 std::chrono::milliseconds) {
  return not_ready();
}
GrpcResult<vpn_proto::ConnectResponse> VpnDaemonClient::connect_tunnel(vpn_proto::ConnectRequest,
                                                                      std::chrono::milliseconds) {
  return not_ready();
}
GrpcResult<vpn_proto::DisconnectResponse> VpnDaemonClient::disconnect_tunnel(
    vpn_proto::DisconnectRequest, std::chrono::milliseconds) {
  return not_ready();
}

Result<VpnDaemonClient> connect_daemon(std::chrono::milliseconds) { return err("transport error"); }

Status daemon_force_disconnect(std::chrono::milliseconds deadline) {
  auto ch = connect_daemon(deadline);
  if (!ch) return err(ch.error());
  vpn_proto::DisconnectRequest req;
  req.force = true;
  auto r = ch->disconnect_tunnel(req, deadline);
  if (!r) return err(r.status().text());
  return ok_status();
}

}  // namespace velmora
