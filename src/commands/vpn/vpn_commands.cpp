/*
 * Serves the five tunnel commands by turning typed arguments into daemon calls or built-in data,
 * and the outcome into JSON. Status, connect and disconnect all end in the same status query, so a
 * successful call to any of the three gives one record shape. The server list and the ping are
 * answered from constants and the system clock without contacting the daemon. Nothing is
 * remembered between calls apart from two constant tables built on first use.
 */
#include "commands/vpn/vpn_commands.h"

#include <chrono>

#include "commands/singbox/manager.h"
#include "commands/vpn/daemon_client.h"
#include "common/numfmt.h"

#ifndef VELMORA_SERVER_IP_HK
// A compile definition can set each address; the literal applies only when none is given.
// builtin_servers() is where the value ends up.
#define VELMORA_SERVER_IP_HK "203.0.113.11"
#endif
#ifndef VELMORA_SERVER_IP_SG
#define VELMORA_SERVER_IP_SG "203.0.113.12"
#endif
#ifndef VELMORA_SERVER_IP_JP
#define VELMORA_SERVER_IP_JP "203.0.113.13"
#endif

namespace velmora {

VpnStatusInfo to_vpn_status_info(const vpn_proto::StatusResponse& r) {
  VpnStatusInfo s;
  s.state = vpn_proto::state_word(r.state);
  s.server_id = r.server_id;
  s.server_name = r.server_name;
  s.server_ip = r.server_ip;
  s.protocol = vpn_proto::protocol_name(r.active_protocol);
  s.assigned_ip = r.assigned_ip;
  s.public_ip = r.public_ip;
  s.latency_ms = r.latency_ms;
  // Without a traffic record the four counters keep their zero defaults, so a zero can mean either
  // no data or no traffic.
  if (r.traffic) {
    s.upload_speed = r.traffic->upload_speed;
    s.download_speed = r.traffic->download_speed;
    s.total_sent = r.traffic->bytes_sent;
    s.total_received = r.traffic->bytes_received;
  }
  // Only whole seconds survive: 90 seconds and 5 nanos become the text "90". Without a timestamp
  // the field stays empty.
  if (r.connected_since) s.connected_since = to_dec(static_cast<long long>(r.connected_since->seconds));
  s.kill_switch_active = r.kill_switch_active;
  return s;
}

ojson to_json(const VpnStatusInfo& s) {
  ojson j = ojson::object();
  j["state"] = s.state;
  j["server_id"] = s.server_id;
  j["server_name"] = s.server_name;
  j["server_ip"] = s.server_ip;
  j["protocol"] = s.protocol;
  j["assigned_ip"] = s.assigned_ip;
  j["public_ip"] = s.public_ip;
  j["latency_ms"] = s.latency_ms;
  j["upload_speed"] = s.upload_speed;
  j["download_speed"] = s.download_speed;
  j["total_sent"] = s.total_sent;
  j["total_received"] = s.total_received;
  // An absent start time is written as an explicit null, so the object has the same keys whether
  // or not the tunnel is up.
  j["connected_since"] = s.connected_since ? ojson(*s.connected_since) : ojson(nullptr);
  j["kill_switch_active"] = s.kill_switch_active;
  return j;
}

Result<VpnStatusInfo> vpn_status_query(CallClock* call) {
  auto ch = connect_daemon(call);
  if (!ch) return err(ch.error());
  auto r = ch->get_status(vpn_proto::StatusRequest{});
  if (!r) return err("gRPC GetStatus failed: " + r.status().text());
  return to_vpn_status_info(r.value());
}

// Asks the daemon to start the tunnel, then answers with a separately fetched status instead of
// the connect reply's own fields. A failure at any step returns at once, so the status query runs
// only after the daemon has reported success.
Result<VpnStatusInfo> vpn_connect_with(const std::string& server_id,
                                       const std::optional<std::string>& protocol,
                                       const std::string& binary_path, CallClock* call) {
  auto ch = connect_daemon(call);
  if (!ch) return err(ch.error());
  vpn_proto::ConnectRequest req;
  req.server_id = server_id;
  // An absent name and an unknown one both become 0, which the encoder leaves out of the message.
  // "trojan" becomes 3, while "Trojan" becomes 0 because the match is case-sensitive.
  req.protocol = vpn_proto::protocol_number(protocol).value_or(0);
  req.binary_path = binary_path;
  auto r = ch->connect_tunnel(std::move(req));
  if (!r) return err("gRPC Connect failed: " + r.status().text());
  // The call itself worked here but the daemon refused, so its own message is passed on without
  // the gRPC prefix.
  if (!r.value().success) return err(r.value().message);
  // The first channel stays held until the status query has ended.
  return vpn_status_query(call);
}

Result<VpnStatusInfo> vpn_disconnect_run(CallClock* call) {
  auto ch = connect_daemon(call);
  if (!ch) return err(ch.error());
  auto r = ch->disconnect_tunnel(vpn_proto::DisconnectRequest{});
  if (!r) return err("gRPC Disconnect failed: " + r.status().text());
  // Whatever the reply says, the caller gets the fresh status.
  return vpn_status_query(call);
}

// ---- built-in servers ---------------------------------------------------------

const std::vector<ServerInfo>& builtin_servers() {
  // Built once on the first call and returned by reference, so callers can keep references to the
  // rows for the life of the program. The ids are repeated in the default list of ping_servers(),
  // and the two must be changed together.
  static const std::vector<ServerInfo> servers = {
      {"edge-hk-1", "Hong Kong - Primary", "HK", "Hong Kong", VELMORA_SERVER_IP_HK, 42, 35.0, false,
       {"vless_reality", "wireguard", "openvpn"}},
      {"edge-sg-1", "Singapore - Primary", "SG", "Singapore", VELMORA_SERVER_IP_SG, 68, 55.0, false,
       {"vless_reality", "wireguard", "trojan", "openvpn"}},
      {"edge-jp-1", "Japan - Tokyo", "JP", "Tokyo", VELMORA_SERVER_IP_JP, 85, 40.0, false,
       {"vless_reality", "wireguard", "openvpn"}},
  };
  return servers;
}

// Mixes the bits with three xor-shifts, then maps the result to 15..214. The same input gives the
// same answer: 0 stays 0 and yields 15, while 1 becomes 270369, whose remainder 169 yields 184.
std::int32_t simulated_latency(std::uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return static_cast<std::int32_t>(x % 200u + 15u);
}

namespace {
std::uint32_t subsec_nanos_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A negative count would leave a negative remainder, which the unsigned cast would wrap to a
  // huge value.
  if (ns < 0) return 0;  // a clock before the epoch
  // The remainder is at most 999999999, so it fits in 32 bits.
  return static_cast<std::uint32_t>(ns % 1000000000LL);
}
}  // namespace

// Gives one row per requested id, in request order. Ids are not looked up in the server table, so
// unknown and repeated ones get rows too. An absent list means the three defaults, but a list that
// is present and empty gives an empty result.
std::vector<PingResult> ping_servers(const std::optional<std::vector<std::string>>& ids) {
  static const std::vector<std::string> defaults = {"edge-hk-1", "edge-sg-1", "edge-jp-1"};
  const auto& list = ids ? *ids : defaults;
  std::vector<PingResult> out;
  out.reserve(list.size());
  for (const auto& id : list) out.push_back({id, simulated_latency(subsec_nanos_now()), true});
  return out;
}

ojson to_json(const ServerInfo& s) {
  ojson j = ojson::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["country"] = s.country;
  j["city"] = s.city;
  j["ip_address"] = s.ip_address;
  j["latency_ms"] = s.latency_ms;
  j["load_percent"] = s.load_percent;
  j["premium"] = s.premium;
  j["protocols"] = s.protocols;
  return j;
}

ojson to_json(const PingResult& p) {
  ojson j = ojson::object();
  j["server_id"] = p.server_id;
  j["latency_ms"] = p.latency_ms;
  j["reachable"] = p.reachable;
  return j;
}

namespace {
// Shared ending of the three daemon commands: an error passes through unchanged and a record
// becomes its JSON object.
CmdResult status_json(Result<VpnStatusInfo> r) {
  if (!r) return err(r.error());
  return to_json(r.value());
}

struct VpnConnectArgs {
  std::string server_id;
  std::optional<std::string> protocol;
};

struct VpnPingArgs {
  std::optional<std::vector<std::string>> server_ids;
};

}  // namespace

// The three commands that talk to the daemon run on the daemon lane, each with its own time bound,
// and hand the call's clock down to the channel. The other two run as plain tasks with no bound
// because they only build JSON in memory.
void register_vpn_commands(CommandRegistry& reg) {
  reg.add(declare_command<NoArgs>("vpn_status", Runs::DaemonLane, CallBound::daemon_status(), {},
                                  [](NoArgs&, CallContext& ctx) -> CmdResult {
                                    return status_json(vpn_status_query(&ctx.clock));
                                  }));
  reg.add(declare_command<VpnConnectArgs>(
      "vpn_connect", Runs::DaemonLane, CallBound::daemon_connect(),
      {arg("serverId", &VpnConnectArgs::server_id), arg("protocol", &VpnConnectArgs::protocol)},
      [](VpnConnectArgs& a, CallContext& ctx) -> CmdResult {
        // The manager is needed only for the sing-box path. It is fetched first, so a missing one
        // ends the command before the daemon is contacted.
        auto manager = ctx.require<SingBoxManager>("singboxManager");
        if (!manager) return err(manager.error());
        return status_json(
            vpn_connect_with(a.server_id, a.protocol, manager.value()->binary_path(), &ctx.clock));
      }));
  reg.add(declare_command<NoArgs>("vpn_disconnect", Runs::DaemonLane, CallBound::daemon_disconnect(), {},
                                  [](NoArgs&, CallContext& ctx) -> CmdResult {
                                    return status_json(vpn_disconnect_run(&ctx.clock));
                                  }));
  reg.add(declare_command<NoArgs>("vpn_list_servers", Runs::Task, CallBound::none(), {},
                                  [](NoArgs&, CallContext&) -> CmdResult {
                                    ojson a = ojson::array();
                                    for (const auto& s : builtin_servers()) a.push_back(to_json(s));
                                    return a;
                                  }));
  reg.add(declare_command<VpnPingArgs>(
      "vpn_ping_servers", Runs::Task, CallBound::none(), {arg("serverIds", &VpnPingArgs::server_ids)},
      [](VpnPingArgs& a, CallContext&) -> CmdResult {
        ojson out = ojson::array();
        for (const auto& p : ping_servers(a.server_ids)) out.push_back(to_json(p));
        return out;
      }));
}

}  // namespace velmora
