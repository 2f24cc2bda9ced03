// The client against a real gRPC server (python3-grpcio) on a Unix socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "commands/vpn/daemon_client.h"
#include "commands/vpn/vpn_commands.h"
#include "fakes/daemon/fake_daemon.h"

using namespace velmora;
using velmora::testing::FakeDaemon;
using velmora::testing::FakeKind;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

namespace {

// Counters are written as strings, the way protobuf's JSON form gives 64-bit integers.
// connected_since carries 750 ms so that the expected result shows the fraction being dropped;
// interface_name and dns_server are sent but have no place in the expected JSON.
const char* kStatusScript = R"({"GetStatus": [{"reply": {
  "state": 3, "active_protocol": 1, "server_id": "edge-hk-1", "server_name": "Hong Kong - Primary",
  "server_ip": "198.51.100.7", "assigned_ip": "10.7.0.2", "interface_name": "wg0",
  "connected_since": "2024-01-01T00:00:00.750Z",
  "traffic": {"bytes_sent": "100", "bytes_received": "200", "packets_sent": "1",
              "upload_speed": "30", "download_speed": "40"},
  "latency_ms": "42", "public_ip": "203.0.113.5", "dns_server": "9.9.9.9",
  "kill_switch_active": true}}]})";

// Compared as text, so key order, spacing and value types count as well as content. State 3 has
// become "connected", protocol 1 "wireguard", and the start time the string "1704067200", in whole
// Unix seconds.
const char* kStatusJson =
    R"({"state":"connected","server_id":"edge-hk-1","server_name":"Hong Kong - Primary",)"
    R"("server_ip":"198.51.100.7","protocol":"wireguard","assigned_ip":"10.7.0.2",)"
    R"("public_ip":"203.0.113.5","latency_ms":42,"upload_speed":30,"download_speed":40,)"
    R"("total_sent":100,"total_received":200,"connected_since":"1704067200",)"
    R"("kill_switch_active":true})";

std::string json_of(const Result<VpnStatusInfo>& r) {
  return r ? dump_compact(to_json(r.value())) : "ERR " + r.error();
}

TEST(DaemonGrpc, StatusQuery) {
  FakeDaemon d(FakeKind::Grpc, kStatusScript);
  EXPECT_EQ(json_of(vpn_status_query()), kStatusJson);
  auto log = d.wait_log(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GetStatus");
  EXPECT_EQ(log[0]["raw_hex"], "");
}

TEST(DaemonGrpc, ConnectAcceptedThenStatus) {
  FakeDaemon d(FakeKind::Grpc, R"({"ConnectTunnel": [{"reply": {"success": true, "message": "ok"}}],
                                   "GetStatus": [{"reply": {"state": 2}}]})");
  auto r = vpn_connect_with("edge-sg-1", std::string("trojan"), "/opt/velmora/bin/core");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, "connecting");
  auto log = d.wait_log(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "ConnectTunnel");
  EXPECT_EQ(log[0]["request"],
            nlohmann::json({{"server_id", "edge-sg-1"}, {"protocol", 3},
                            {"binary_path", "/opt/velmora/bin/core"}}));
  EXPECT_EQ(log[1]["method"], "GetStatus");
}

TEST(DaemonGrpc, ConnectProtocolNumbers) {
  FakeDaemon d(FakeKind::Grpc, R"({"ConnectTunnel": [{"reply": {"success": true}}]})");
  // Names are matched by exact case: "Trojan" gives 0, while "trojan" gave 3 in the test above. A
  // missing, empty or unknown name is sent as 0 and not refused.
  const std::pair<std::optional<std::string>, int> cases[] = {
      {std::string("wireguard"), 1}, {std::string("hysteria2"), 5}, {std::string("Trojan"), 0},
      {std::string(""), 0},          {std::nullopt, 0},             {std::string("vless"), 0}};
  for (const auto& [name, num] : cases) ASSERT_TRUE(vpn_connect_with("", name, "/b"));
  // Six connects make two calls apiece, ConnectTunnel and then GetStatus, so case i has its
  // connect request at index 2 * i; case 3, for example, is at log[6].
  auto log = d.wait_log(12);
  ASSERT_EQ(log.size(), 12u);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& req = log[2 * i]["request"];
    // value() falls back to 0 because a zero number, like an empty id, is left out of the encoded
    // request.
    EXPECT_EQ(req.value("protocol", 0), cases[i].second) << i;
    EXPECT_FALSE(req.contains("server_id")) << "an empty id stays off the wire";
    EXPECT_EQ(req["binary_path"], "/b");
  }
}

TEST(DaemonGrpc, RefusalsReachTheCallerUnchanged) {
  // The mix of upper case, an empty text, a line break, quotes and UTF-8 would expose case
  // folding, escaping or a default put in for an empty message.
  for (const char* msg : {"admin_privileges_required", "password_required", "wrong_password",
                          "Already Connected", "", "multi\nline \"quoted\" \xc3\xa9"}) {
    nlohmann::json script = {{"ConnectTunnel", {{{"reply", {{"success", false}, {"message", msg}}}}}}};
    FakeDaemon d(FakeKind::Grpc, script.dump());
    auto r = vpn_connect_with("edge-hk-1", std::string("openvpn"), "/b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), msg);
    EXPECT_EQ(d.wait_log(1).size(), 1u) << "no status query after a refusal";
  }
}

TEST(DaemonGrpc, StatusFailuresCarryTheStatusText) {
  FakeDaemon d(FakeKind::Grpc, R"({
    "ConnectTunnel": [{"abort": {"code": "PERMISSION_DENIED",
                                 "message": "admin_privileges_required\nretry \"now\"",
                                 "details_b64": "CAE=", "trailing": [["x-reason", "sudo"]]}}],
    "GetStatus": [{"abort": {"code": "UNAVAILABLE", "message": "tunnel stack down"}}],
    "DisconnectTunnel": [{"abort": {"code": "INTERNAL"}}]})");
  auto c = vpn_connect_with("x", std::nullopt, "/b");
  ASSERT_FALSE(c);
  // rfind(text, 0) == 0 is a starts-with test. The message appears escaped, its line break as
  // backslash n, and the detail bytes as a decimal list. The rest of the map is left open because
  // a real server may add headers.
  EXPECT_EQ(c.error().rfind("gRPC Connect failed: status: PermissionDenied, message: "
                            "\"admin_privileges_required\\nretry \\\"now\\\"\", details: [8, 1], "
                            "metadata: MetadataMap { headers: {",
                            0),
            0u)
      << c.error();
  EXPECT_NE(c.error().find("\"x-reason\": \"sudo\""), std::string::npos) << c.error();
  EXPECT_NE(c.error().find("\"content-type\": \"application/grpc\""), std::string::npos);

  auto s = vpn_status_query();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("gRPC GetStatus failed: status: Unavailable, message: \"tunnel stack "
                            "down\", details: [], metadata: MetadataMap { headers: {",
                            0),
            0u)
      << s.error();
  auto x = vpn_disconnect_run();
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().rfind("gRPC Disconnect failed: status: Internal, message: \"\"", 0), 0u)
      << x.error();
}

TEST(DaemonGrpc, DisconnectWithAndWithoutForce) {
  FakeDaemon d(FakeKind::Grpc, R"({"DisconnectTunnel": [{"reply": {"success": false, "message": "no"}}],
                                   "GetStatus": [{"reply": {"state": 1}}]})");
  auto r = vpn_disconnect_run();
  ASSERT_TRUE(r) << r.error();  // a refusal still answers the status
  EXPECT_EQ(r->state, "disconnected");
  EXPECT_TRUE(daemon_force_disconnect().ok());
  auto log = d.wait_log(3);
  // Three entries, not four: the forced disconnect sends its one request and asks for no status,
  // and it reports success even though the scripted reply is a refusal.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "DisconnectTunnel");
  EXPECT_EQ(log[0]["raw_hex"], "");
  EXPECT_EQ(log[1]["method"], "GetStatus");
  EXPECT_EQ(log[2]["method"], "DisconnectTunnel");
  // 0x08 is field 1 as a varint and 0x01 is true. Without force the message is empty, as at index
  // 0, because protobuf leaves out false.
  EXPECT_EQ(log[2]["raw_hex"], "0801");
  EXPECT_EQ(log[2]["request"], nlohmann::json({{"force", true}}));
}

TEST(DaemonGrpc, ExitDisconnectDeadline) {
  // The reply is due after 4000 ms, the limit is 300 ms, and the bound at the end is 3000 ms: a
  // client that waited for the reply would overrun it.
  FakeDaemon d(FakeKind::Grpc, R"({"DisconnectTunnel": [{"delay_ms": 4000, "reply": {}}]})");
  auto ch = connect_daemon();
  ASSERT_TRUE(ch);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = ch->disconnect_tunnel({}, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  // The header map is empty because the client makes this status itself; nothing in it came from
  // the server.
  EXPECT_EQ(r.status().text(),
            "status: DeadlineExceeded, message: \"daemon did not answer within 300 ms\", details: "
            "[], metadata: MetadataMap { headers: {} }");
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST(DaemonChannel, NoDaemon) {
  TempDir t;
  const std::string regular = t.file("plain-file");
  std::ofstream(regular) << "x";
  // A socket file whose listener is gone.
  const std::string stale = t.file("stale.sock");
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, stale.c_str());
    // bind() creates the socket file, and close() does not remove it. As listen() is never called
    // and the descriptor is gone, a connect finds the file but nobody behind it.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
  }
  // 5 + 103 = 108 characters, which fills Linux's sun_path completely and leaves no room for the
  // terminating zero.
  const std::string too_long = "/tmp/" + std::string(103, 'x');  // 108 bytes
  for (const std::string& p : {t.file("missing.sock"), regular, stale, std::string(), too_long,
                               t.path()}) {
    // Whatever the cause, the same plain text is expected, without the "gRPC ... failed" prefix
    // that a call gets when it fails on an open channel.
    ScopedEnv env("VPN_DAEMON_SOCKET", p);
    auto ch = connect_daemon();
    ASSERT_FALSE(ch) << p;
    EXPECT_EQ(ch.error(), "transport error");
    EXPECT_EQ(vpn_status_query().error(), "transport error");
    EXPECT_EQ(vpn_disconnect_run().error(), "transport error");
    EXPECT_EQ(vpn_connect_with("a", std::nullopt, "/b").error(), "transport error");
    EXPECT_EQ(daemon_force_disconnect().error(), "transport error");
  }
}

TEST(DaemonChannel, SocketPathFromTheEnvironment) {
  {
    ScopedEnv unset("VPN_DAEMON_SOCKET", std::nullopt);
    EXPECT_EQ(daemon_socket_path(), "/var/run/vpn-daemon/vpn.sock");
  }
  {
    // A value that is not valid UTF-8 counts as unset and gives the default path.
    ScopedEnv bad("VPN_DAEMON_SOCKET", std::string("/tmp/\xff\xfe.sock"));
    EXPECT_EQ(daemon_socket_path(), "/var/run/vpn-daemon/vpn.sock");
  }
  {
    // Set but empty is not the same as unset: the empty string is returned as it stands, and the
    // test above shows that connecting to it fails.
    ScopedEnv empty("VPN_DAEMON_SOCKET", std::string(""));
    EXPECT_EQ(daemon_socket_path(), "");
  }
  {
    ScopedEnv rel("VPN_DAEMON_SOCKET", std::string("rel/d.sock"));
    EXPECT_EQ(daemon_socket_path(), "rel/d.sock");
  }
}

TEST(DaemonChannel, DaemonStartingAfterTheClientAndPathChanges) {
  TempDir t;
  const std::string path = t.file("late.sock");
  {
    ScopedEnv env("VPN_DAEMON_SOCKET", path);
    EXPECT_EQ(vpn_status_query().error(), "transport error");
  }
  FakeDaemon a(FakeKind::Grpc, R"({"GetStatus": [{"reply": {"state": 3}}]})");
  FakeDaemon b(FakeKind::Grpc, R"({"GetStatus": [{"reply": {"state": 4}}]})");
  {
    // The two fakes answer with different states, 3 and 4, so the result tells which socket was
    // used. A cached path or channel would give "connected" twice.
    ScopedEnv env("VPN_DAEMON_SOCKET", a.socket_path());
    EXPECT_EQ(vpn_status_query()->state, "connected");
  }
  {
    ScopedEnv env("VPN_DAEMON_SOCKET", b.socket_path());
    EXPECT_EQ(vpn_status_query()->state, "disconnecting");
  }
}

TEST(DaemonChannel, ConcurrentCallsUseTheirOwnConnections) {
  // One after another the replies would take 4 x 600 = 2400 ms, over the 2000 ms bound; side by
  // side they take about 600 ms.
  FakeDaemon d(FakeKind::Grpc, R"({"GetStatus": [{"delay_ms": 600, "reply": {"state": 3}}]})");
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (vpn_status_query()) ++ok;
    });
  const auto t0 = std::chrono::steady_clock::now();
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 4);
  // The four delayed replies overlapped rather than queueing on one connection.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
}

}  // namespace
