/*
 * Answers the page's singbox_* commands, mostly by passing them on to the tunnel daemon. Connect
 * and disconnect make their own call first and then run a separate status query, whose record
 * becomes the answer. The executable path and the installed check come from the local manager and
 * involve no daemon. Password commands keep nothing. Within a command the daemon calls share its
 * clock, so the time limit covers them together.
 */
#include "commands/singbox/singbox_commands.h"

#include "commands/singbox/manager.h"
#include "commands/vpn/daemon_client.h"

namespace velmora {

std::int32_t singbox_protocol_code(const std::optional<std::string>& protocol) {
  // A missing or unknown name is not an error: it falls back to code 2.
  return vpn_proto::protocol_number(protocol).value_or(2);
}

vpn_proto::ConnectRequest singbox_connect_request(const std::string& config_json,
                                                  const std::optional<std::string>& protocol,
                                                  const std::string& binary_path) {
  vpn_proto::ConnectRequest req;
  req.server_id = "singbox";
  req.protocol = singbox_protocol_code(protocol);
  // The configuration text goes to the daemon unread and unchanged, so a faulty one shows up only
  // in the daemon's answer.
  req.config_text = config_json;
  req.binary_path = binary_path;
  return req;
}

Result<vpn_proto::StatusResponse> query_daemon_status(CallClock* call) {
  // Opens a new channel for this one query. A failure to connect is passed on bare, while a failed
  // call gets a prefix, so the two can be told apart in the text.
  auto ch = connect_daemon(call);
  if (!ch) return err(ch.error());
  auto reply = ch->get_status();
  if (!reply) return err("gRPC GetStatus failed: " + reply.status().text());
  return std::move(reply).value();
}

Result<SingBoxStatus> singbox_status_query(CallClock* call) {
  auto reply = query_daemon_status(call);
  if (!reply) return err(reply.error());
  return singbox_status_from(*reply);
}

void wipe_secret(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
  // not read again. The string is cleared only after the loop, because the loop needs its size.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// `then` runs only after the daemon has accepted the disconnect. A failed connect or call returns
// first, and the caller then gets that error and no status.
CmdResult disconnect_then(CallClock* call, const std::function<CmdResult()>& then) {
  auto ch = connect_daemon(call);
  if (!ch) return err(ch.error());
  auto reply = ch->disconnect_tunnel(vpn_proto::DisconnectRequest{});
  if (!reply) return err("gRPC Disconnect failed: " + reply.status().text());
  // The operation's channel stays open until the status is in.
  return then();
}

CmdResult discard_password(PasswordArgs& args, const CallContext&) {
  wipe_secret(args.password);
  return ojson(nullptr);
}

namespace {

// Passes an error through unchanged and otherwise turns the record into JSON, so connect,
// disconnect and status answer in the same shape.
CmdResult status_json(const Result<SingBoxStatus>& s) {
  if (!s) return err(s.error());
  return to_json(*s);
}

struct ConnectArgs {
  std::string config_json;
  std::optional<std::string> protocol;
  std::optional<std::string> vpn_mode;  // decoded, and no part of the request
};

CmdResult connect_body(ConnectArgs& args, CallContext& ctx) {
  auto mgr = ctx.require<SingBoxManager>("manager");
  if (!mgr) return err(mgr.error());
  auto ch = connect_daemon(&ctx.clock);
  if (!ch) return err(ch.error());
  // Reading the path takes the manager's lock, so a connect issued during a local clean-up waits
  // here, with its channel already open.
  auto req = singbox_connect_request(args.config_json, args.protocol, (*mgr)->binary_path());
  auto reply = ch->connect_tunnel(std::move(req));
  if (!reply) return err("gRPC Connect failed: " + reply.status().text());
  // The call can succeed while the daemon refuses the connection. The refusal carries the daemon's
  // own message and gets no prefix, unlike the transport failure above.
  if (!reply.value().success) return err(reply.value().message);
  // The operation's channel stays open until the status is in.
  return status_json(singbox_status_query(&ctx.clock));
}

CmdResult traffic_body(NoArgs&, CallContext& ctx) {
  auto reply = query_daemon_status(&ctx.clock);
  if (!reply) return err(reply.error());
  // Uses the page's rate wording. The manager's traffic_stats() feeds the same conversion with
  // format_speed instead.
  return to_json(singbox_traffic_from(*reply, &page_rate_text));
}

}  // namespace

void register_singbox_commands(CommandRegistry& reg) {
  // Commands that talk to the daemon run on its lane with a bound for their kind of call. Those
  // answered locally run as plain tasks without a bound.
  reg.add(declare_command<ConnectArgs>("singbox_connect", Runs::DaemonLane, CallBound::daemon_connect(),
                                       {arg("configJson", &ConnectArgs::config_json),
                                        arg("protocol", &ConnectArgs::protocol),
                                        arg("vpnMode", &ConnectArgs::vpn_mode)},
                                       connect_body));
  reg.add(declare_command<NoArgs>(
      "singbox_disconnect", Runs::DaemonLane, CallBound::daemon_disconnect(), {}, [](NoArgs&, CallContext& ctx) {
        return disconnect_then(&ctx.clock,
                               [&] { return status_json(singbox_status_query(&ctx.clock)); });
      }));
  reg.add(declare_command<NoArgs>("singbox_status", Runs::DaemonLane, CallBound::daemon_status(), {},
                                  [](NoArgs&, CallContext& ctx) {
                                    return status_json(singbox_status_query(&ctx.clock));
                                  }));
  reg.add(declare_command<NoArgs>("singbox_traffic_stats", Runs::DaemonLane, CallBound::daemon_status(), {}, traffic_body));
  reg.add(declare_command<NoArgs>("singbox_binary_path", Runs::Task, CallBound::none(), {},
                                  [](NoArgs&, CallContext& ctx) -> CmdResult {
                                    auto mgr = ctx.require<SingBoxManager>("manager");
                                    if (!mgr) return err(mgr.error());
                                    return ojson((*mgr)->binary_path());
                                  }));
  reg.add(declare_command<NoArgs>("singbox_is_installed", Runs::Task, CallBound::none(), {},
                                  [](NoArgs&, CallContext& ctx) -> CmdResult {
                                    auto mgr = ctx.require<SingBoxManager>("manager");
                                    if (!mgr) return err(mgr.error());
                                    return ojson((*mgr)->is_installed());
                                  }));
  reg.add(declare_command<PasswordArgs>("singbox_set_sudo_password", Runs::Task, CallBound::none(),
                                        {arg("password", &PasswordArgs::password)},
                                        discard_password));
  // Answers null without doing anything, since the matching set command stores no password that
  // would have to be cleared.
  reg.add(declare_command<NoArgs>("singbox_clear_sudo_password", Runs::Task, CallBound::none(), {},
                                  [](NoArgs&, CallContext&) -> CmdResult { return ojson(nullptr); }));
}

}  // namespace velmora
