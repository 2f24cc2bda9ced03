#include "commands/singbox/singbox_commands.h"

#include "commands/singbox/manager.h"
#include "commands/vpn/daemon_client.h"

namespace velmora {

std::int32_t singbox_protocol_code(const std::optional<std::string>& protocol) {
  return vpn_proto::protocol_number(protocol).value_or(2);
}

vpn_proto::ConnectRequest singbox_connect_request(const std::string& config_json,
                                                  const std::optional<std::string>& protocol,
                                                  const std::string& binary_path) {
  vpn_proto::ConnectRequest req;
  req.server_id = "singbox";
  req.protocol = singbox_protocol_code(protocol);
  req.config_text = config_json;
  req.binary_path = binary_path;
  return req;
}

Result<vpn_proto::StatusResponse> query_daemon_status() {
  auto ch = connect_daemon();
  if (!ch) return err(ch.error());
  auto reply = ch->get_status();
  if (!reply) return err("gRPC GetStatus failed: " + reply.status().text());
  return std::move(reply).value();
}

Result<SingBoxStatus> singbox_status_query() {
  auto reply = query_daemon_status();
  if (!reply) return err(reply.error());
  return singbox_status_from(*reply);
}

void wipe_secret(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

CmdResult disconnect_then(const std::function<CmdResult()>& then) {
  auto ch = connect_daemon();
  if (!ch) return err(ch.error());
  auto reply = ch->disconnect_tunnel(vpn_proto::DisconnectRequest{});
  if (!reply) return err("gRPC Disconnect failed: " + reply.status().text());
  // The operation's channel stays open until the status is in.
  return then();
}

CmdResult discard_password(const Args& args, const CallContext&) {
  // Dispatch hands bodies its own decoded copy; overwrite the secret there.
  auto& values = const_cast<Args&>(args).values_;
  auto it = values.find("password");
  if (it != values.end() && it->second.is_string()) wipe_secret(it->second.get_ref<std::string&>());
  return ojson(nullptr);
}

namespace {

CmdResult status_json(const Result<SingBoxStatus>& s) {
  if (!s) return err(s.error());
  return to_json(*s);
}

CmdResult connect_body(const Args& args, const CallContext& ctx) {
  auto mgr = ctx.require<SingBoxManager>("manager");
  if (!mgr) return err(mgr.error());
  auto ch = connect_daemon();
  if (!ch) return err(ch.error());
  auto req = singbox_connect_request(args.text("configJson"), args.opt_text("protocol"),
                                     (*mgr)->binary_path());
  auto reply = ch->connect_tunnel(std::move(req));
  if (!reply) return err("gRPC Connect failed: " + reply.status().text());
  if (!reply.value().success) return err(reply.value().message);
  // The operation's channel stays open until the status is in.
  return status_json(singbox_status_query());
}

CmdResult traffic_body(const Args&, const CallContext&) {
  auto reply = query_daemon_status();
  if (!reply) return err(reply.error());
  return to_json(singbox_traffic_from(*reply, &page_rate_text));
}

}  // namespace

void register_singbox_commands(CommandRegistry& reg) {
  reg.add("singbox_connect", connect_body);
  reg.add("singbox_disconnect", [](const Args&, const CallContext&) {
    return disconnect_then([] { return status_json(singbox_status_query()); });
  });
  reg.add("singbox_status",
          [](const Args&, const CallContext&) { return status_json(singbox_status_query()); });
  reg.add("singbox_traffic_stats", traffic_body);
  reg.add("singbox_binary_path", [](const Args&, const CallContext& ctx) -> CmdResult {
    auto mgr = ctx.require<SingBoxManager>("manager");
    if (!mgr) return err(mgr.error());
    return ojson((*mgr)->binary_path());
  });
  reg.add("singbox_is_installed", [](const Args&, const CallContext& ctx) -> CmdResult {
    auto mgr = ctx.require<SingBoxManager>("manager");
    if (!mgr) return err(mgr.error());
    return ojson((*mgr)->is_installed());
  });
  reg.add("singbox_set_sudo_password", discard_password);
  reg.add("singbox_clear_sudo_password",
          [](const Args&, const CallContext&) -> CmdResult { return ojson(nullptr); });
}

}  // namespace velmora
