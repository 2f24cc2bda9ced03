/*
 * Turns the OpenVPN commands into daemon calls and profile-store jobs and shapes their answers as
 * JSON. Connecting resolves a profile name through the store, sends the file's text to the daemon
 * and ends with a fresh status query, so its answer has the same shape as that of a status
 * command. Store commands take the shared manager from the call's managed state and run inside a
 * wrapper that turns exceptions into error results. Failures travel upward as Result values, and
 * the one mutable thing kept between calls is the job counter.
 */
#include "commands/openvpn/ovpn_commands.h"

#include <atomic>
#include <exception>

#include "commands/openvpn/store.h"
#include "commands/singbox/singbox_commands.h"
#include "commands/vpn/daemon_client.h"
#include "common/numfmt.h"
#include "common/utf8.h"

namespace velmora {

namespace {
// The OpenVPN state shares the rows of the daemon's connection-state table.
constexpr vpn_proto::ConnState as_conn(OvpnState s) {
  // The cast goes by position, so both enums must list these states in the same order. The asserts
  // below stop the build if one is reordered; ovpn_status_from depends on the same match for its
  // cast in the other direction.
  return static_cast<vpn_proto::ConnState>(static_cast<int>(s));
}
static_assert(as_conn(OvpnState::Disconnected) == vpn_proto::ConnState::Disconnected);
static_assert(as_conn(OvpnState::Connecting) == vpn_proto::ConnState::Connecting);
static_assert(as_conn(OvpnState::Connected) == vpn_proto::ConnState::Connected);
static_assert(as_conn(OvpnState::Disconnecting) == vpn_proto::ConnState::Disconnecting);
static_assert(as_conn(OvpnState::Error) == vpn_proto::ConnState::Error);
}  // namespace

const char* ovpn_state_word(OvpnState s) {
  // Indexed by the enum's value with no range check: the words must stay in enum order, and a new
  // state needs a word here.
  static const char* const kWords[] = {"Disconnected", "Connecting", "Connected", "Disconnecting",
                                       "Error"};
  return kWords[static_cast<int>(s)];
}

ojson to_json(const OvpnStatus& s) {
  ojson j = ojson::object();
  j["state"] = ovpn_state_word(s.state);
  j["assigned_ip"] = s.assigned_ip;
  j["remote_ip"] = s.remote_ip;
  ojson t = ojson::object();
  t["bytes_sent"] = s.traffic.bytes_sent;
  t["bytes_received"] = s.traffic.bytes_received;
  j["traffic"] = std::move(t);
  // An absent value is written as an explicit null, so both keys are present in every answer.
  j["connected_since"] = s.connected_since ? ojson(*s.connected_since) : ojson(nullptr);
  j["error_message"] = s.error_message ? ojson(*s.error_message) : ojson(nullptr);
  return j;
}

// The daemon's server_ip becomes remote_ip here. Without a traffic record the counters keep their
// zero defaults, and without a start time connected_since stays empty.
OvpnStatus ovpn_status_from(const vpn_proto::StatusResponse& r) {
  OvpnStatus s;
  s.state = static_cast<OvpnState>(static_cast<int>(vpn_proto::conn_state(r.state)));
  s.assigned_ip = r.assigned_ip;
  s.remote_ip = r.server_ip;
  if (r.traffic) s.traffic = {r.traffic->bytes_sent, r.traffic->bytes_received};
  if (r.connected_since) s.connected_since = static_cast<std::uint64_t>(r.connected_since->seconds);
  return s;
}

Result<OvpnStatus> ovpn_status_query(CallClock* call) {
  auto reply = query_daemon_status(call);
  if (!reply) return err(reply.error());
  return ovpn_status_from(*reply);
}

namespace {

// A message as a quoted literal with escapes.
std::string quoted(const std::string& raw) {
  // Cleaned first, so the loop sees valid UTF-8 and can copy bytes from 0x80 upward unchanged.
  const std::string s = lossy_utf8(raw);
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative and pass
  // the control character test below.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

CmdResult status_json(const Result<OvpnStatus>& s) {
  if (!s) return err(s.error());
  return to_json(*s);
}

struct ConnectArgs {
  std::string profile_name;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

// Goes from the cheapest check to the dearest: store, path, file, encoding, and only then the
// daemon. Each step returns its own error, so nothing is sent unless the whole profile was read.
CmdResult connect_body(ConnectArgs& args, CallContext& ctx) {
  auto mgr = ctx.require<OvpnManager>("manager");
  if (!mgr) return err(mgr.error());
  const std::string& profile = args.profile_name;
  // This checks the name and joins the path without testing that the file exists; a missing
  // profile first shows up in the read below.
  auto path = (*mgr)->get_profile_path(profile);
  if (!path) return err(path.error());
  // Read before the daemon is reached: a missing profile is reported even
  // when the daemon is down.
  auto text = read_regular_file(*path, /*follow_link=*/true);  // our own private folder
  if (!text) return err("Failed to read profile file: " + text.error());
  if (!is_valid_utf8(*text))
    return err("Failed to read profile file: stream did not contain valid UTF-8");
  auto ch = connect_daemon(&ctx.clock);
  if (!ch) return err(ch.error());
  vpn_proto::ConnectRequest req;
  req.server_id = profile;
  req.protocol = 4;
  req.config_text = std::move(*text);
  // A missing user name or password is sent as an empty string, so the request does not tell
  // "absent" from "empty".
  req.username = args.username.value_or("");
  req.password = args.password.value_or("");
  auto reply = ch->connect_tunnel(req);
  // Comes before the reply is examined, so the request's copy is also cleared on both error
  // returns below.
  wipe_secret(req.password);
  if (!reply) return err("gRPC Connect failed: " + reply.status().text());
  // The call itself went through here, but the daemon refused; its message is passed on without a
  // prefix.
  if (!reply.value().success) return err(reply.value().message);
  // Answers with what the daemon reports now, under the same call clock as the connect, so the
  // state need not be Connected yet.
  return status_json(ovpn_status_query(&ctx.clock));
}

CmdResult info_json(const Result<OvpnProfileInfo>& r) {
  if (!r) return err(r.error());
  return to_json(*r);
}

// Takes the store from the managed state, then runs `op` on it as one job.
template <class Op>
CmdResult store_command(const CallContext& ctx, Op op) {
  // A missing manager is reported before a job starts, so it uses up no task number.
  auto mgr = ctx.require<OvpnManager>("manager");
  if (!mgr) return err(mgr.error());
  std::shared_ptr<OvpnManager> store = *mgr;
  // Capturing by reference works because the job runs on this thread and is finished before the
  // call returns.
  return run_store_job([&]() -> CmdResult { return op(*store); });
}

}  // namespace

CmdResult run_store_job(const std::function<CmdResult()>& job) {
  // Each job takes a number, including those that succeed: if the first two jobs pass and the
  // third throws, the error names task 3. The atomic counter keeps numbers distinct when commands
  // run at the same time.
  static std::atomic<unsigned long long> next_id{1};
  const unsigned long long id = next_id++;
  try {
    return job();
  } catch (const std::exception& e) {
    // Only std::exception carries a text to quote; whatever else is thrown gets the shorter form
    // below.
    return err("task " + to_dec(id) + " panicked with message " + quoted(e.what()));
  } catch (...) {
    return err("task " + to_dec(id) + " panicked");
  }
}

namespace {

struct SaveArgs {
  std::string filename;
  std::string content;
};

struct ImportArgs {
  std::string source_path;
};

}  // namespace

// Commands that talk to the daemon run in its lane with a time bound for their kind; the store and
// password commands run as plain tasks without one. The argument names given here are the keys
// callers must send.
void register_ovpn_commands(CommandRegistry& reg) {
  reg.add(declare_command<ConnectArgs>("ovpn_connect", Runs::DaemonLane, CallBound::daemon_connect(),
                                       {arg("profileName", &ConnectArgs::profile_name),
                                        arg("username", &ConnectArgs::username),
                                        arg("password", &ConnectArgs::password)},
                                       connect_body));
  reg.add(declare_command<NoArgs>(
      "ovpn_disconnect", Runs::DaemonLane, CallBound::daemon_disconnect(), {}, [](NoArgs&, CallContext& ctx) {
        return disconnect_then(&ctx.clock,
                               [&] { return status_json(ovpn_status_query(&ctx.clock)); });
      }));
  reg.add(declare_command<NoArgs>("ovpn_status", Runs::DaemonLane, CallBound::daemon_status(), {},
                                  [](NoArgs&, CallContext& ctx) {
                                    return status_json(ovpn_status_query(&ctx.clock));
                                  }));
  reg.add(declare_command<PasswordArgs>("ovpn_set_sudo_password", Runs::Task, CallBound::none(),
                                        {arg("password", &PasswordArgs::password)},
                                        discard_password));
  // Has nothing to clear: it answers null without touching the context.
  reg.add(declare_command<NoArgs>("ovpn_clear_sudo_password", Runs::Task, CallBound::none(), {},
                                  [](NoArgs&, CallContext&) -> CmdResult { return ojson(nullptr); }));
  reg.add(declare_command<NoArgs>(
      "ovpn_list_profiles", Runs::Task, CallBound::none(), {}, [](NoArgs&, CallContext& ctx) {
        return store_command(ctx, [](OvpnManager& m) -> CmdResult {
          auto list = m.list_profiles();
          if (!list) return err(list.error());
          // Starting from an array makes an empty store answer [] and not null.
          ojson arr = ojson::array();
          for (const auto& p : *list) arr.push_back(to_json(p));
          return arr;
        });
      }));
  reg.add(declare_command<ImportArgs>(
      "ovpn_import_profile", Runs::Task, CallBound::none(), {arg("sourcePath", &ImportArgs::source_path)},
      [](ImportArgs& a, CallContext& ctx) {
        return store_command(
            ctx, [&](OvpnManager& m) { return info_json(m.import_profile(a.source_path)); });
      }));
  reg.add(declare_command<SaveArgs>(
      "ovpn_save_profile", Runs::Task, CallBound::none(),
      {arg("filename", &SaveArgs::filename), arg("content", &SaveArgs::content)},
      [](SaveArgs& a, CallContext& ctx) {
        return store_command(
            ctx, [&](OvpnManager& m) { return info_json(m.save_profile(a.filename, a.content)); });
      }));
}

}  // namespace velmora
