/*
 * Drives the registered singbox commands through the dispatcher against a scripted fake daemon,
 * and checks both ends: the JSON or error text the page gets, and the requests the daemon logged.
 * A typical test sets a script of replies per daemon method, makes a call, then compares the
 * answer and the log; clearing the log between cases keeps its first entry tied to the latest
 * call. Some tests also ask the controller directly, because its error and rate texts differ from
 * the page's. The mapping and rate-text tables need no daemon at all.
 */
#include "commands/singbox/singbox_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/singbox/manager.h"
#include "fakes/daemon/fake_daemon.h"
#include "singbox/dispatch_call.h"
#include "singbox/env_helpers.h"

namespace velmora {
namespace {

using testing::abort_with;
using testing::call_command;
using testing::reply;
using testing::starts_with;
using testing::FakeDaemon;
using testing::ScopedEnv;
using testing::ShimEnv;
using testing::TempDir;
using testing::text_of;
using Clock = std::chrono::steady_clock;

// A controller over a private HOME (with an executable in its bin folder),
// registered as managed state, and the registered bodies.
struct Commands {
  // Members are initialised before this body runs, so HOME and the shims are already in place when
  // the controller is built.
  Commands() {
    std::filesystem::create_directories(tmp / "home/.talvex/bin");
    std::filesystem::create_directories(tmp / "exe");
    // The file is empty but has its execute bits set for the owner. The tests only need its path
    // and presence; removing it turns singbox_is_installed to false.
    testing::write_file(tmp / "home/.talvex/bin/singbox-core", "", 0700);
    SingBoxOptions o;
    o.exe_dir = tmp / "exe";
    o.wg_conf = tmp / "wg.conf";
    o.wg_search_path = shims.bin();
    mgr = std::make_shared<SingBoxManager>(o);
    state.manage(mgr);
    register_singbox_commands(reg);
  }
  // Goes through the dispatcher rather than to the body, so argument decoding and the lookup of
  // managed state are tested too.
  CmdResult call(const std::string& name, const json& payload = json::object()) {
    return call_command(reg, state, name, payload);
  }
  std::string bin() const { return tmp / "home/.talvex/bin/singbox-core"; }

  // Declaration order matters: home is built from tmp, and destruction runs in reverse, so the
  // registry, state and controller are gone before the shims, HOME and the temp folder are.
  TempDir tmp;
  ScopedEnv home{"HOME", tmp / "home"};
  // Stand in for desktop and network tools and record their use, which lets a test assert that a
  // command ran none of them.
  ShimEnv shims{{"gsettings", "kwriteconfig5", "pkill", "wg-quick", "resolvectl"}};
  std::shared_ptr<SingBoxManager> mgr;
  ManagedState state;
  CommandRegistry reg;
};


// One minute and forty seconds after the epoch is 100, and the 5 ns are dropped, hence
// "connected_since":100 in the answers. The assigned_ip field does not appear in the page's
// record.
const json kConnected = {{"state", 3},
                         {"active_protocol", 2},
                         {"server_ip", "198.51.100.4"},
                         {"assigned_ip", "10.8.0.2"},
                         {"connected_since", "1970-01-01T00:01:40.000000005Z"}};

TEST(SingboxConnect, AcceptedThenStatus) {
  FakeDaemon d;
  Commands c;
  d.set_script({{"ConnectTunnel", reply({{"success", true}, {"message", "ok"}})},
                {"GetStatus", reply(kConnected)}});
  // Asks for wireguard while the scripted status reports protocol 2. The answer says
  // vless_reality, which proves it is built from the daemon's status and not from the request.
  auto r = c.call("singbox_connect",
                  {{"configJson", "{\"outbounds\":[]}"}, {"protocol", "wireguard"}, {"vpnMode", "tun"}});
  EXPECT_EQ(text_of(r),
            R"({"state":"connected","server_ip":"198.51.100.4","protocol":"vless_reality",)"
            R"("connected_since":100,"error_message":null,"vpn_mode":"tun"})");
  auto calls = d.log();
  ASSERT_EQ(d.methods(), (std::vector<std::string>{"ConnectTunnel", "GetStatus"}));
  // The whole request is compared, so vpnMode must not show up in it, and the binary path is the
  // controller's own, not something the page passed.
  EXPECT_EQ(calls[0]["request"], (json{{"server_id", "singbox"},
                                       {"protocol", 1},
                                       {"config_text", "{\"outbounds\":[]}"},
                                       {"binary_path", c.bin()}}));
}



TEST(SingboxConnect, ProtocolTableAndVpnModeHasNoPart) {
  FakeDaemon d;
  Commands c;
  d.set_script({{"ConnectTunnel", reply({{"success", true}})}, {"GetStatus", reply(json::object())}});
  // The omit flag separates a missing protocol key from an explicit null, which are different
  // payloads but must both give code 2.
  struct Case {
    json protocol;  // null: key left out
    bool omit;
    int code;
  };
  // Names match exactly or fall back to 2: "wireguard" gives 1, while "WireGuard" and " wireguard"
  // give 2, and "hysteria2" gives 5 but with a trailing space gives 2.
  const Case cases[] = {
      {nullptr, true, 2},        {nullptr, false, 2},       {"", false, 2},
      {"WireGuard", false, 2},   {" wireguard", false, 2},  {"wireguard", false, 1},
      {"vless_reality", false, 2}, {"trojan", false, 3},    {"openvpn", false, 4},
      {"hysteria2", false, 5},   {"hysteria2 ", false, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.protocol.dump());
    // Each connect is followed by a status query, so without this calls[0] would stay the first
    // case's request.
    d.clear_log();
    json args = {{"configJson", "cfg"}};
    if (!k.omit) args["protocol"] = k.protocol;
    auto r = c.call("singbox_connect", args);
    ASSERT_TRUE(r.ok()) << r.error();
    auto calls = d.log();
    ASSERT_FALSE(calls.empty());
    // The default 0 is not an expected code in the table, so a request without a protocol field
    // fails here instead of passing by accident.
    EXPECT_EQ(calls[0]["request"].value("protocol", 0), k.code);
    EXPECT_EQ(calls[0]["request"]["config_text"], "cfg");
  }
  // vpnMode: absent, null and any text give the same bytes on the wire.
  std::vector<std::string> wires;
  // Raw bytes are compared rather than the decoded request, so even a field the decoder ignored
  // would make a difference visible.
  for (json mode : {json("tun"), json("proxy"), json(nullptr)}) {
    d.clear_log();
    ASSERT_TRUE(c.call("singbox_connect", {{"configJson", "cfg"}, {"vpnMode", mode}}).ok());
    wires.push_back(d.log()[0]["raw_hex"]);
  }
  // The absent key is the fourth variant; it cannot be a value in the loop above, where the key is
  // present each time.
  d.clear_log();
  ASSERT_TRUE(c.call("singbox_connect", {{"configJson", "cfg"}}).ok());
  wires.push_back(d.log()[0]["raw_hex"]);
  for (const auto& w : wires) EXPECT_EQ(w, wires[0]);
}

TEST(SingboxConnect, EmptyConfigIsSentNotRefused) {
  FakeDaemon d;
  Commands c;
  d.set_script({{"ConnectTunnel", reply({{"success", true}})}, {"GetStatus", reply(json::object())}});
  ASSERT_TRUE(c.call("singbox_connect", {{"configJson", ""}}).ok());
  // Protobuf leaves an empty string off the wire, so config_text is missing from the decoded
  // request even though the call went out. The protocol is the default 2, as none was given.
  EXPECT_EQ(d.log()[0]["request"],
            (json{{"server_id", "singbox"}, {"protocol", 2}, {"binary_path", c.bin()}}));
}

// The page recognises refusals by substrings of the daemon's own message.
TEST(SingboxConnect, RefusalTextPassesUnchangedAndNoStatusFollows) {
  FakeDaemon d;
  Commands c;
  // The empty message matters: the refusal must follow from success being false, not from there
  // being a text to show.
  for (const char* msg : {"admin_privileges_required", "Already Connected: tun0", ""}) {
    SCOPED_TRACE(msg);
    d.clear_log();
    d.set_script({{"ConnectTunnel", reply({{"success", false}, {"message", msg}})}});
    auto r = c.call("singbox_connect", {{"configJson", "x"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), msg);
    // Only the connect may be logged; a status query after a refusal could replace the daemon's
    // message with another error.
    EXPECT_EQ(d.methods(), std::vector<std::string>{"ConnectTunnel"});
  }
}

TEST(SingboxConnect, CallFailures) {
  FakeDaemon d;
  Commands c;
  // Here the RPC itself fails, unlike a refusal, which is a normal reply with success false. The
  // error therefore gains a prefix and the formatted status.
  d.set_script({{"ConnectTunnel", abort_with("PERMISSION_DENIED", "password_required")}});
  auto r = c.call("singbox_connect", {{"configJson", "x"}});
  ASSERT_FALSE(r.ok());
  // Only the start is compared, which leaves the contents of the metadata open.
  EXPECT_TRUE(starts_with(r.error(),
                          "gRPC Connect failed: status: PermissionDenied, message: "
                          "\"password_required\", details: [], metadata: MetadataMap"))
      << r.error();

  // Accepted, but the status query then fails: the command's error; the
  // connect is not undone.
  d.clear_log();
  d.set_script({{"ConnectTunnel", reply({{"success", true}})},
                {"GetStatus", abort_with("INTERNAL", "status broke")}});
  r = c.call("singbox_connect", {{"configJson", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "gRPC GetStatus failed: status: Internal, message: \"status broke\""))
      << r.error();
  EXPECT_EQ(d.methods(), (std::vector<std::string>{"ConnectTunnel", "GetStatus"}));
}

TEST(SingboxCommands, DaemonUnreachable) {
  Commands c;
  TempDir none;
  // The folder exists but the socket in it does not, so connecting fails and no RPC is ever
  // answered.
  ScopedEnv sock("VPN_DAEMON_SOCKET", none / "absent.sock");
  for (const char* name : {"singbox_status", "singbox_traffic_stats", "singbox_disconnect"})
    EXPECT_EQ(text_of(c.call(name)), "error: transport error") << name;
  // Kept out of the loop because this command needs configJson. An unreachable daemon gives the
  // bare "transport error", without the "gRPC Connect failed" prefix of a failed call; the leading
  // "error: " comes from the test helper.
  EXPECT_EQ(text_of(c.call("singbox_connect", {{"configJson", "x"}})), "error: transport error");
  // The controller has no prefix of its own.
  EXPECT_EQ(c.mgr->status().error(), "transport error");
  EXPECT_EQ(c.mgr->traffic_stats().error(), "transport error");
}

TEST(SingboxCommands, DisconnectThenStatus) {
  FakeDaemon d;
  Commands c;
  // The reply says success false, yet the command goes on to query the status and returns that.
  // Connect differs: there the same flag ends the call with an error.
  d.set_script({{"DisconnectTunnel", reply({{"success", false}, {"message", "nothing to do"}})},
                {"GetStatus", reply({{"state", 1}})}});
  auto r = c.call("singbox_disconnect");
  EXPECT_EQ(text_of(r),
            R"({"state":"disconnected","server_ip":"","protocol":"","connected_since":null,)"
            R"("error_message":null,"vpn_mode":"tun"})");
  auto calls = d.log();
  ASSERT_EQ(d.methods(), (std::vector<std::string>{"DisconnectTunnel", "GetStatus"}));
  EXPECT_EQ(calls[0]["raw_hex"], "");  // force false: nothing on the wire
  // Nothing local is touched by the page's disconnect.
  EXPECT_TRUE(c.shims.calls().empty());

  // A failed RPC, in contrast to a reply with success false, does become the command's error.
  d.set_script({{"DisconnectTunnel", abort_with("UNAVAILABLE", "busy")}});
  r = c.call("singbox_disconnect");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "gRPC Disconnect failed: status: Unavailable, message: \"busy\""))
      << r.error();
}

TEST(SingboxCommands, StatusMappingThroughTheDaemon) {
  FakeDaemon d;
  Commands c;
  struct Case {
    json fields;
    std::string want;
  };
  // Beyond the normal case these rows cover odd input. One second before the epoch is -1, which
  // becomes 18446744073709551615 as an unsigned 64-bit number; unknown codes such as protocol 6 or
  // state -1 give an empty name and "disconnected"; one day gives 86400.
  const Case cases[] = {
      {kConnected,
       R"({"state":"connected","server_ip":"198.51.100.4","protocol":"vless_reality","connected_since":100,"error_message":null,"vpn_mode":"tun"})"},
      {{{"state", 6}, {"active_protocol", 5}},
       R"({"state":"error","server_ip":"","protocol":"hysteria2","connected_since":null,"error_message":null,"vpn_mode":"tun"})"},
      {{{"state", -1}, {"active_protocol", -1}, {"connected_since", "1969-12-31T23:59:59Z"}},
       R"({"state":"disconnected","server_ip":"","protocol":"","connected_since":18446744073709551615,"error_message":null,"vpn_mode":"tun"})"},
      {{{"state", 5}, {"active_protocol", 6}, {"connected_since", "1970-01-02T00:00:00Z"}},
       R"({"state":"connecting","server_ip":"","protocol":"","connected_since":86400,"error_message":null,"vpn_mode":"tun"})"},
  };
  for (const auto& k : cases) {
    d.set_script({{"GetStatus", reply(k.fields)}});
    // The page's record leaves error_message null even for state 6, and vpn_mode reads "tun"
    // whatever the state.
    EXPECT_EQ(text_of(c.call("singbox_status")), k.want) << k.fields.dump();
  }
  d.set_script({{"GetStatus", abort_with("UNAVAILABLE", "down")}});
  auto r = c.call("singbox_status");
  EXPECT_TRUE(starts_with(r.error(), "gRPC GetStatus failed: status: Unavailable")) << r.error();
  // The controller's own status gives the bare status text.
  auto m = c.mgr->status();
  EXPECT_TRUE(starts_with(m.error(), "status: Unavailable, message: \"down\"")) << m.error();
}

TEST(SingboxStatusMapping, Table) {
  struct Case {
    int state;
    const char* word;
  };
  // States 2 and 5 share one word, and values outside 0 to 6 read as "disconnected" rather than as
  // an error.
  const Case states[] = {{0, "disconnected"}, {1, "disconnected"}, {2, "connecting"},
                         {3, "connected"},    {4, "disconnecting"}, {5, "connecting"},
                         {6, "error"},        {7, "disconnected"},  {100, "disconnected"},
                         {-1, "disconnected"}};
  for (const auto& k : states) {
    vpn_proto::StatusResponse r;
    r.state = k.state;
    auto s = singbox_status_from(r);
    EXPECT_STREQ(singbox_state_word(s.state), k.word) << k.state;
    EXPECT_FALSE(s.error_message.has_value());
    EXPECT_EQ(s.vpn_mode, "tun");
  }
  struct P {
    int code;
    const char* name;
  };
  // Code 0 and codes out of range give an empty name. This is not the reverse of the connect
  // table, where unknown names become 2.
  const P protocols[] = {{0, ""},       {1, "wireguard"}, {2, "vless_reality"}, {3, "trojan"},
                         {4, "openvpn"}, {5, "hysteria2"}, {6, ""},              {-1, ""}};
  for (const auto& p : protocols) {
    vpn_proto::StatusResponse r;
    r.active_protocol = p.code;
    EXPECT_EQ(singbox_status_from(r).protocol, p.name) << p.code;
  }
  vpn_proto::StatusResponse r;
  // With no timestamp the field stays unset, so the page sees null instead of 0, which would be a
  // valid time.
  EXPECT_FALSE(singbox_status_from(r).connected_since.has_value());
  r.connected_since = vpn_proto::Timestamp{100, 5};
  EXPECT_EQ(singbox_status_from(r).connected_since, 100u);
  r.connected_since = vpn_proto::Timestamp{-1, 0};
  EXPECT_EQ(singbox_status_from(r).connected_since, 18446744073709551615u);
  // A default record differs from one mapped from an empty daemon reply: it names vless_reality
  // and "proxy", where the mapping gives an empty protocol and "tun".
  EXPECT_EQ(dump_compact(to_json(SingBoxStatus{})),
            R"({"state":"disconnected","server_ip":"","protocol":"vless_reality",)"
            R"("connected_since":null,"error_message":null,"vpn_mode":"proxy"})");
}

TEST(SingboxTraffic, RecordsFromTheDaemon) {
  FakeDaemon d;
  Commands c;
  // Connected but without a traffic part: the display texts stay empty, whereas a reported speed
  // of zero gives "0 B/s" below.
  d.set_script({{"GetStatus", reply({{"state", 3}})}});
  const std::string empty =
      R"({"upload_speed":0,"download_speed":0,"total_upload":0,"total_download":0,"upload_display":"","download_display":""})";
  EXPECT_EQ(text_of(c.call("singbox_traffic_stats")), empty);
  ASSERT_TRUE(c.mgr->traffic_stats().ok());
  EXPECT_EQ(dump_compact(to_json(*c.mgr->traffic_stats())), empty);

  // The 64-bit counters are written as strings, as in protobuf's JSON form. State 0 shows that
  // traffic is reported without a connected state; packets_sent has no place in the page's record.
  d.set_script({{"GetStatus",
                 reply({{"state", 0},
                        {"traffic",
                         {{"bytes_sent", "5000"}, {"bytes_received", "7000"}, {"packets_sent", "9"},
                          {"upload_speed", "1536"}, {"download_speed", "0"}}}})}});
  EXPECT_EQ(text_of(c.call("singbox_traffic_stats")),
            R"({"upload_speed":1536,"download_speed":0,"total_upload":5000,"total_download":7000,"upload_display":"1.5 KB/s","download_display":"0 B/s"})");

  // The page's text stops at MB/s; the tray's (the controller's) goes on to GB/s.
  d.set_script({{"GetStatus",
                 reply({{"traffic", {{"upload_speed", "1073741824"}, {"download_speed", "1048575"}}}})}});
  // 1073741824 is 1024 times 1024 times 1024, so the page prints 1024.0 MB/s. 1048575 is one byte
  // short of a megabyte: the unit is chosen before rounding, so it stays at KB/s and prints as
  // 1024.0.
  EXPECT_EQ(text_of(c.call("singbox_traffic_stats")),
            R"({"upload_speed":1073741824,"download_speed":1048575,"total_upload":0,"total_download":0,"upload_display":"1024.0 MB/s","download_display":"1024.0 KB/s"})");
  auto t = c.mgr->traffic_stats();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->upload_display, "1.0 GB/s");
  EXPECT_EQ(t->download_display, "1024.0 KB/s");
}

TEST(SingboxTraffic, PageRateText) {
  // Covers both sides of each unit step. 1280 / 1024 is exactly 1.25, a tie that rounds to the
  // even digit and prints 1.2. The largest 64-bit value must neither overflow nor move to a larger
  // unit.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B/s"},           {1023, "1023 B/s"},        {1024, "1.0 KB/s"},
      {1280, "1.2 KB/s"},     {1536, "1.5 KB/s"},        {1048575, "1024.0 KB/s"},
      {1048576, "1.0 MB/s"},  {1073741824, "1024.0 MB/s"},
      {18446744073709551615u, "17592186044416.0 MB/s"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(page_rate_text(n), want) << n;
}

// A slow daemon disconnect (exit clean-up or the page's) holds no lock while
// it waits: status polls and the path answer meanwhile.
TEST(SingboxConcurrency, SlowDaemonDisconnectBlocksNothing) {
  FakeDaemon d;
  Commands c;
  // The delay keeps both disconnects waiting while the status calls below are timed.
  d.set_script({{"DisconnectTunnel", json::array({{{"delay_ms", 1500}, {"reply", json::object()}}})},
                {"GetStatus", reply(kConnected)}});
  ::testing::internal::CaptureStderr();
  std::thread exit_path([&] { (void)c.mgr->disconnect(); });
  std::thread page_path([&] { (void)c.call("singbox_disconnect"); });
  // Waits up to about five seconds for both disconnect requests to be logged; timing the polls
  // sooner could measure them before any disconnect was under way.
  for (int i = 0; i < 500 && d.log().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(d.log().size(), 2u);
  const auto t0 = Clock::now();
  // Polls through the command, the path lookup and the controller in turn, as any of them could
  // get stuck on a lock held by a disconnect.
  auto st = c.call("singbox_status");
  const std::string path = c.mgr->binary_path();
  auto own = c.mgr->status();
  const auto took = Clock::now() - t0;
  // The limit lies well under the 1500 ms delay, so a poll that had to wait for a disconnect to
  // finish would be expected to exceed it.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(path, c.bin());
  exit_path.join();
  page_path.join();
  ::testing::internal::GetCapturedStderr();
  // The exit's disconnect asks the daemon with force false.
  for (const auto& call : d.log())
    if (call["method"] == "DisconnectTunnel") {
      EXPECT_EQ(call["raw_hex"], "");
    }
}

TEST(SingboxCommands, PathAndPasswordCommands) {
  Commands c;
  EXPECT_EQ(text_of(c.call("singbox_binary_path")), json(c.bin()).dump());
  EXPECT_EQ(text_of(c.call("singbox_is_installed")), "true");
  // The check has to look at the disk on each call; a result remembered from the line above would
  // still say true.
  std::filesystem::remove(c.bin());
  EXPECT_EQ(text_of(c.call("singbox_is_installed")), "false");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(text_of(c.call("singbox_set_sudo_password", {{"password", "hunter2"}})), "null");
  EXPECT_EQ(text_of(c.call("singbox_set_sudo_password", {{"password", ""}})), "null");
  EXPECT_EQ(text_of(c.call("singbox_clear_sudo_password")), "null");
  // Nothing may be printed while a password is handled, whether it is set, empty or cleared.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A missing key is refused while the arguments are decoded, so the body does not run; an empty
  // password is accepted.
  EXPECT_EQ(text_of(c.call("singbox_set_sudo_password")),
            "error: invalid args `password` for command `singbox_set_sudo_password`: command "
            "singbox_set_sudo_password missing required key password");
  // The decoded copy the body receives is overwritten.
  PasswordArgs args{"hunter2"};
  CallContext ctx;
  // Called directly because the dispatcher keeps the decoded arguments to itself. The body takes
  // them by reference, which lets the test see that the password is empty afterwards.
  EXPECT_TRUE(discard_password(args, ctx).ok());
  EXPECT_EQ(args.password, "");
}

TEST(SingboxCommands, ManagerNotRegistered) {
  ManagedState empty;
  CommandRegistry reg;
  // Registration works without a controller. The state is looked up when a command is called, and
  // its absence comes back as an ordinary error text.
  register_singbox_commands(reg);
  EXPECT_EQ(text_of(call_command(reg, empty, "singbox_binary_path")),
            "error: state not managed for field `manager` on command `singbox_binary_path`. You "
            "must call `.manage()` before using this command");
}

}  // namespace
}  // namespace velmora
