/*
 * Runs the VPN commands the way a caller does: a registry is filled, dispatch is given a command
 * name and a JSON payload, and the answer comes back through a callback. The simpler tests pass a
 * spawner that runs the work at once, so the answer is there when dispatch returns. Tests that
 * involve the daemon start a FakeDaemon with a scripted reply. The timing tests also shorten the
 * daemon bounds through a guard and use real threads, so their answers are shared under a mutex.
 * The status record and the built-in server list are checked directly as well.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/run.h"
#include "commands/openvpn/ovpn_commands.h"
#include "commands/singbox/singbox_commands.h"
#include "commands/vpn/vpn_commands.h"
#include "fakes/daemon/fake_daemon.h"
#include "dispatch/lane.h"
#include "os/pool.h"

using namespace velmora;

namespace {

std::string dump(const VpnStatusInfo& s) { return dump_compact(to_json(s)); }

// The comparison is on the dumped string, so it fixes the key order too. An absent start time is
// null, while absent texts are empty strings and absent traffic gives zeros.
TEST(VpnStatusRecord, EmptyReplyAndKeyOrder) {
  EXPECT_EQ(dump(to_vpn_status_info({})),
            R"({"state":"disconnected","server_id":"","server_name":"","server_ip":"","protocol":"",)"
            R"("assigned_ip":"","public_ip":"","latency_ms":0,"upload_speed":0,"download_speed":0,)"
            R"("total_sent":0,"total_received":0,"connected_since":null,"kill_switch_active":false})");
}

TEST(VpnStatusRecord, FieldsAndForms) {
  vpn_proto::StatusResponse r;
  r.state = 5;
  r.active_protocol = 5;
  r.latency_ms = -9;
  r.traffic.emplace();
  // The largest unsigned value shows that the counter reaches JSON without passing through a
  // signed or floating-point type.
  r.traffic->bytes_sent = UINT64_MAX;
  r.traffic->bytes_received = 2;
  r.traffic->packets_sent = 77;  // not read
  r.traffic->upload_speed = 3;
  r.traffic->download_speed = 4;
  r.interface_name = "tun9";  // not read
  r.dns_server = "8.8.8.8";   // not read
  auto j = to_json(to_vpn_status_info(r));
  EXPECT_EQ(j["state"], "connecting");
  EXPECT_EQ(j["protocol"], "hysteria2");
  EXPECT_EQ(j["latency_ms"], -9);
  EXPECT_EQ(j["total_sent"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(j["total_received"], 2);
  EXPECT_EQ(j["upload_speed"], 3);
  EXPECT_EQ(j["download_speed"], 4);
  EXPECT_EQ(dump_compact(j).find("tun9"), std::string::npos);
  EXPECT_EQ(dump_compact(j).find("8.8.8.8"), std::string::npos);

  // connected_since is the seconds as decimal text. The nanoseconds are dropped without rounding,
  // so -1 s with 999999999 ns stays "-1".
  const std::pair<std::int64_t, const char*> secs[] = {
      {1, "1"}, {0, "0"}, {-1, "-1"}, {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"}};
  for (auto [s, text] : secs) {
    vpn_proto::StatusResponse t;
    t.connected_since = vpn_proto::Timestamp{s, 999999999};
    EXPECT_EQ(to_vpn_status_info(t).connected_since, std::optional<std::string>(text));
  }
  // State and protocol numbers without a known name fall back to "disconnected" and an empty
  // string instead of failing the conversion.
  for (int st : {7, -1, 100}) {
    vpn_proto::StatusResponse t;
    t.state = st;
    t.active_protocol = st;
    EXPECT_EQ(to_vpn_status_info(t).state, "disconnected");
    EXPECT_EQ(to_vpn_status_info(t).protocol, "");
  }
  vpn_proto::StatusResponse empty_traffic;
  empty_traffic.traffic.emplace();
  EXPECT_EQ(dump(to_vpn_status_info(empty_traffic)), dump(to_vpn_status_info({})));
}

TEST(BuiltinServers, ListAsJson) {
  CommandRegistry reg;
  register_vpn_commands(reg);
  const Command* list = reg.find("vpn_list_servers");
  ASSERT_NE(list, nullptr);
  Args none;
  CallContext ctx;
  auto r = list->body(none, ctx);
  ASSERT_TRUE(r);
  // The addresses are read from the list itself, so the comparison below fixes their place in the
  // JSON but not their value; the dot count at the end checks their form.
  const std::string ip_hk = builtin_servers()[0].ip_address;
  const std::string ip_sg = builtin_servers()[1].ip_address;
  const std::string ip_jp = builtin_servers()[2].ip_address;
  EXPECT_EQ(dump_compact(r.value()),
            R"([{"id":"edge-hk-1","name":"Hong Kong - Primary","country":"HK","city":"Hong Kong","ip_address":")" +
                ip_hk +
                R"(","latency_ms":42,"load_percent":35.0,"premium":false,"protocols":["vless_reality","wireguard","openvpn"]},)"
                R"({"id":"edge-sg-1","name":"Singapore - Primary","country":"SG","city":"Singapore","ip_address":")" +
                ip_sg +
                R"(","latency_ms":68,"load_percent":55.0,"premium":false,"protocols":["vless_reality","wireguard","trojan","openvpn"]},)"
                R"({"id":"edge-jp-1","name":"Japan - Tokyo","country":"JP","city":"Tokyo","ip_address":")" +
                ip_jp +
                R"(","latency_ms":85,"load_percent":40.0,"premium":false,"protocols":["vless_reality","wireguard","openvpn"]}])");
  for (const auto& s : builtin_servers()) {
    int dots = 0;
    for (char c : s.ip_address) dots += c == '.';
    EXPECT_EQ(dots, 3) << s.ip_address;
  }
}

// The result depends on the argument alone, which makes exact values testable: 1, 2 and 3 give
// 184, 153 and 122, each 31 less. The allowed range, 15 to 214, spans 200 values.
TEST(BuiltinServers, SimulatedLatency) {
  EXPECT_EQ(simulated_latency(0), 15);
  EXPECT_EQ(simulated_latency(1), 184);
  EXPECT_EQ(simulated_latency(2), 153);
  EXPECT_EQ(simulated_latency(3), 122);
  for (std::uint32_t x : {999999999u, 123456789u, 500000000u}) {
    auto v = simulated_latency(x);
    EXPECT_GE(v, 15);
    EXPECT_LE(v, 214);
  }
}

TEST(BuiltinServers, PingThroughTheDispatcher) {
  CommandRegistry reg;
  register_vpn_commands(reg);
  auto call = [&](const json& payload) {
    // Starts as an error, so a callback that is not run shows up as a failed result. The spawner
    // runs f in place, so out is set before it is returned.
    CmdResult out = err("not answered");
    EXPECT_TRUE(dispatch(reg, CallContext{}, "vpn_ping_servers", payload, false,
                         [&](CmdResult r) { out = std::move(r); },
                         [](std::function<void()> f) { f(); }));
    return out;
  };
  // A missing serverIds and an explicit null both mean every built-in server, in list order. An
  // empty array is different: it asks for none and gets an empty list.
  for (const json& p : {json::object(), json{{"serverIds", nullptr}}}) {
    auto r = call(p);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0]["server_id"], "edge-hk-1");
    EXPECT_EQ((*r)[1]["server_id"], "edge-sg-1");
    EXPECT_EQ((*r)[2]["server_id"], "edge-jp-1");
  }
  EXPECT_EQ(dump_compact(call(json{{"serverIds", json::array()}}).value()), "[]");
  // Ids are neither looked up nor deduplicated: an unknown id given twice yields two reachable
  // entries.
  auto twice = call(json{{"serverIds", {"x", "x"}}});
  ASSERT_EQ(twice->size(), 2u);
  for (const auto& p : *twice) {
    EXPECT_EQ(p["server_id"], "x");
    EXPECT_TRUE(p["reachable"].get<bool>());
    EXPECT_GE(p["latency_ms"].get<int>(), 15);
    EXPECT_LE(p["latency_ms"].get<int>(), 214);
    // rfind with position 0 is a starts-with test. It fixes the order of the first two keys while
    // leaving the varying latency open.
    EXPECT_EQ(dump_compact(p).rfind(R"({"server_id":"x","latency_ms":)", 0), 0u);
  }
  EXPECT_EQ(call(json{{"serverIds", {"a", 1}}}).error(),
            "invalid args `serverIds` for command `vpn_ping_servers`: invalid type: integer `1`, "
            "expected a string");
}

TEST(VpnCommands, ConnectWithoutTheControllerOrArguments) {
  CommandRegistry reg;
  register_vpn_commands(reg);
  // Holds no controller. The second payload below would fail on that as well, yet its error names
  // the argument, so bad arguments are reported before missing state. The third has no protocol
  // and gets past the arguments, so that one is optional.
  ManagedState empty;
  CallContext ctx;
  ctx.state = &empty;
  auto call = [&](const json& payload) {
    CmdResult out = err("not answered");
    dispatch(reg, ctx, "vpn_connect", payload, false, [&](CmdResult r) { out = std::move(r); },
             [](std::function<void()> f) { f(); });
    return out;
  };
  EXPECT_EQ(call(json{{"protocol", "wireguard"}}).error(),
            "invalid args `serverId` for command `vpn_connect`: command vpn_connect missing required "
            "key serverId");
  EXPECT_EQ(call(json{{"serverId", "a"}, {"protocol", 3}}).error(),
            "invalid args `protocol` for command `vpn_connect`: invalid type: integer `3`, expected a "
            "string");
  EXPECT_EQ(call(json{{"serverId", "a"}}).error(),
            "state not managed for field `singboxManager` on command `vpn_connect`. You must call "
            "`.manage()` before using this command");
}

TEST(VpnCommands, StatusAndDisconnectThroughTheDispatcher) {
  velmora::testing::FakeDaemon d(velmora::testing::FakeKind::Grpc,
                                 R"({"GetStatus": [{"reply": {"state": 6, "server_id": "s"}}]})");
  CommandRegistry reg;
  register_vpn_commands(reg);
  // Both commands give the scripted GetStatus reply: vpn_disconnect also answers with a status
  // that it asks the daemon for after disconnecting.
  for (const char* name : {"vpn_status", "vpn_disconnect"}) {
    CmdResult out = err("not answered");
    dispatch(reg, CallContext{}, name, json::object(), false, [&](CmdResult r) { out = std::move(r); },
             [](std::function<void()> f) { f(); });
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["state"], "error");
    EXPECT_EQ((*out)["server_id"], "s");
  }
}

// A command's later daemon call counts its bound from its own start: the
// status query after a slow disconnect still gets its whole bound.
TEST(VpnCommands, SecondDaemonCallGetsItsOwnBound) {
  velmora::testing::FakeDaemon d(velmora::testing::FakeKind::Grpc,
                                 R"({"DisconnectTunnel": [{"delay_ms": 2000, "reply": {"success": true}}],
                                     "GetStatus": [{"reply": {"state": 1, "server_id": "s"}}]})");
  auto b = velmora::testing::short_bounds(std::chrono::seconds(20));
  // Shorter than the 2000 ms the disconnect reply is delayed. A status deadline counted from the
  // start of the command would have passed before the query was even sent.
  b.status = std::chrono::milliseconds(1500);
  b.settings = std::chrono::seconds(3);
  velmora::testing::DaemonBoundsGuard bounds(b);
  CommandRegistry reg;
  register_vpn_commands(reg);
  register_singbox_commands(reg);
  register_ovpn_commands(reg);
  const char* names[] = {"vpn_disconnect", "singbox_disconnect", "ovpn_disconnect"};
  std::mutex mu;
  std::map<std::string, std::string> answers;
  std::vector<std::thread> threads;
  for (const char* name : names) {
    // The spawner puts each command on a thread of its own, so the three delays overlap instead of
    // adding up. name is captured by value because the loop variable changes before the callback
    // runs.
    ASSERT_TRUE(dispatch(reg, CallContext{}, name, json::object(), false,
                         [&, name](CmdResult r) {
                           std::lock_guard lk(mu);
                           answers[name] = r ? "answered" : r.error();
                         },
                         [&](std::function<void()> f) { threads.emplace_back(std::move(f)); }));
  }
  // After the joins no callback can still be writing, so answers is read without the lock.
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers, (std::map<std::string, std::string>{{"vpn_disconnect", "answered"},
                                                         {"singbox_disconnect", "answered"},
                                                         {"ovpn_disconnect", "answered"}}));
  // Three commands with two calls each, the disconnect and the status query.
  EXPECT_EQ(d.methods().size(), 6u);
}

// The wait for a lane thread is counted apart from the daemon's bound: a call
// that got its thread after longer than a status query's bound still gives
// the daemon the whole bound.
TEST(DaemonLane, ALateThreadStillGetsTheWholeDaemonBound) {
  using Clock = std::chrono::steady_clock;
  velmora::testing::FakeDaemon d(velmora::testing::FakeKind::Grpc,
                                 R"({"GetStatus": [{"reply": {"state": 3}}]})");
  auto b = velmora::testing::short_bounds(std::chrono::milliseconds(1500));
  b.settings = std::chrono::seconds(3);
  velmora::testing::DaemonBoundsGuard bounds(b);
  std::mutex mu;
  // Declared before the lane, so that it and the mutex outlive the pool whose thread writes to
  // them.
  std::optional<CmdResult> answer;
  CommandRegistry reg;
  register_vpn_commands(reg);
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  ThreadPool lane("t-daemon", 0, 1);
  lane.spawn([held] { held.wait(); });  // the lane's only thread is busy
  // The lane's own wait is set to 30 seconds, so the 2000 ms in the queue cannot expire the call.
  const LaneSpawnFn to_lane = [&](std::function<void()> f, LaneExpiredFn expired) {
    lane.spawn(std::move(f), Clock::now() + std::chrono::seconds(30),
               [expired] { expired(std::chrono::seconds(30)); });
  };
  ASSERT_TRUE(dispatch(reg, CallContext{}, "vpn_status", json::object(), false,
                       [&](CmdResult r) {
                         std::lock_guard lk(mu);
                         answer.emplace(std::move(r));
                       },
                       [](std::function<void()>) { FAIL() << "not on the lane"; }, to_lane));
  // Longer than the 1500 ms bound: had the daemon's time been counted from dispatch, it would be
  // used up by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  release.set_value();
  // Polls for up to ten seconds. The lock is released before each sleep, because the callback
  // needs it to store the answer.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lk(mu);
      if (answer) break;
    }
    usleep(10000);
  }
  std::lock_guard lk(mu);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ((**answer)["state"], "connected");
}

TEST(DaemonLane, HungDaemonCallsLeaveOtherCommandsAlone) {
  using Clock = std::chrono::steady_clock;
  using velmora::testing::FakeDaemon;
  using velmora::testing::FakeKind;
  const auto seconds = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  // What the pools' threads write to: declared first, so that it outlives the
  // pools even when an assertion ends the test early.
  struct Answer {
    // -1 marks an answer that did not come in time. It would satisfy an upper limit on its own, so
    // the text is checked along with the time.
    double took = -1;  // seconds from the call to its answer
    std::string text;
  };
  std::mutex mu;
  std::map<std::string, Answer> answers;
  // Alive and never answering: only the bounds end these calls.
  FakeDaemon d(FakeKind::RawH2,
               R"({"connections": [{"actions": [{"headers": [[":status", "200"]]}, {"hang": true}]}]})");
  auto b = velmora::testing::short_bounds();
  b.status = std::chrono::seconds(2);
  // Three times the status bound, so the hung disconnects still hold every lane thread when the
  // queued status queries give up at two seconds.
  b.disconnect = std::chrono::seconds(6);
  b.settings = std::chrono::seconds(3);  // 64 connections at once on a loaded machine
  velmora::testing::DaemonBoundsGuard bounds(b);
  // The commands and the lane's wait as start-up configures them, the pools
  // as the app builds them.
  AppBuilder builder;
  // Called after the bounds guard is in place: the error text expected below names a lane wait of
  // 2000 ms, the same as the shortened status bound.
  configure_commands(builder, RunOptions{});
  const CommandRegistry& reg = builder.commands;
  ThreadPool tasks("t-worker", kTaskPoolBase, kTaskPoolMax);
  ThreadPool lane("t-daemon", 0, kDaemonLaneMax);
  const SpawnFn to_tasks = [&](std::function<void()> f) { tasks.spawn(std::move(f)); };
  const LaneSpawnFn to_lane = lane_spawner(lane, builder.daemon_lane_wait);
  const auto send = [&](const std::string& key, const char* cmd) {
    const auto sent = Clock::now();
    ASSERT_TRUE(dispatch(reg, CallContext{}, cmd, json::object(), false,
                         [&, key, sent](CmdResult r) {
                           std::lock_guard lk(mu);
                           answers[key] = {seconds(sent), r ? "answered" : r.error()};
                         },
                         to_tasks, to_lane));
  };
  // Polls until the key has an answer or the time is up, and then returns a default Answer. The
  // lock covers just the lookup, so callbacks can store results during the sleep.
  const auto answer = [&](const std::string& key, double within) {
    const auto until = Clock::now() + std::chrono::duration<double>(within);
    for (;;) {
      {
        std::lock_guard lk(mu);
        if (answers.count(key)) return answers[key];
      }
      if (Clock::now() > until) return Answer{};
      usleep(5000);
    }
  };

  // Hung disconnects fill the lane.
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < kDaemonLaneMax; ++i) send("hung" + std::to_string(i), "vpn_disconnect");
  // Waits up to three seconds until the daemon has accepted one connection per lane thread.
  // Without this, status queries could reach a thread before the lane is full. The whole log is
  // read each round, so the count restarts at zero.
  int accepted = 0;
  for (int i = 0; i < 300 && accepted < static_cast<int>(kDaemonLaneMax); ++i) {
    usleep(10000);
    accepted = 0;
    for (const auto& e : d.log()) accepted += e["event"] == "accept";
  }
  ASSERT_EQ(accepted, static_cast<int>(kDaemonLaneMax));

  // Status queries queued behind them fail by their bound, saying why.
  for (int i = 0; i < 100; ++i) send("queued" + std::to_string(i), "vpn_status");
  // An unrelated task command answers at once.
  send("list", "vpn_list_servers");
  const Answer list = answer("list", 2);
  EXPECT_EQ(list.text, "answered");
  EXPECT_LT(list.took, 0.5);
  for (int i = 0; i < 100; ++i) {
    // The lower limit shows that the calls were queued and not turned away at once; the upper one
    // that they did not wait for the six-second disconnects.
    const Answer a = answer("queued" + std::to_string(i), 5);
    EXPECT_EQ(a.text, "daemon lane full: the call got no thread within 2000 ms") << i;
    EXPECT_GE(a.took, 1.9) << i;
    EXPECT_LT(a.took, 3.0) << i;
  }
  // The lane drains as the hung calls' bounds expire: a healthy daemon is
  // answered within a status query's bound again.
  d.set_script(R"({"connections": [{"actions": [{"headers": [[":status", "200"]]},
      {"message_hex": "0803"}, {"trailers": [["grpc-status", "0"]]}]}]})"_json);
  // The hung calls end about 6000 ms after t0. A query sent at 4800 ms waits roughly 1200 ms for a
  // thread, which is within the lane's 2000 ms and leaves time for the reply before the two-second
  // check.
  std::this_thread::sleep_until(t0 + std::chrono::milliseconds(4800));
  send("healthy", "vpn_status");
  const Answer healthy = answer("healthy", 10);
  EXPECT_EQ(healthy.text, "answered");
  EXPECT_LT(healthy.took, 2.0);
  for (std::size_t i = 0; i < kDaemonLaneMax; ++i) {
    const Answer a = answer("hung" + std::to_string(i), 5);
    // Only the start of the text is compared, which leaves the details and metadata open. The 7.5
    // seconds allow for the six-second bound but not for a further full status bound of two.
    EXPECT_EQ(a.text.rfind("gRPC Disconnect failed: status: DeadlineExceeded, message: \"daemon did "
                           "not answer within 6000 ms\"",
                           0),
              0u)
        << a.text;
    EXPECT_LT(a.took, 7.5);
  }
}

}  // namespace
