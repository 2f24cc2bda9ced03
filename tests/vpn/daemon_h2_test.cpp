// The client against a scripted raw HTTP/2 peer: the faults no real server
// makes. Every call must end with a status, never abort or hang.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <map>
#include <thread>

#include "commands/vpn/daemon_client.h"
#include "fakes/daemon/fake_daemon.h"

using namespace velmora;
using nlohmann::json;
using velmora::testing::FakeDaemon;
using velmora::testing::DaemonBoundsGuard;
using velmora::testing::FakeKind;
using velmora::testing::short_bounds;

namespace {

const json kResp = json::array({json::array({":status", "200"}),
                                json::array({"content-type", "application/grpc"})});
// Metadata text of a status that keeps the peer's response headers; :status is not among them.
// Where the expected map is empty instead, those headers are not carried into the status.
const std::string kCt = "MetadataMap { headers: {\"content-type\": \"application/grpc\"} }";

// extra holds settings of the connection itself, such as on_accept or delay_ms, which sit beside
// the list of actions rather than in it.
json conn(json actions, json extra = json::object()) {
  extra["actions"] = std::move(actions);
  return extra;
}
std::string script(std::initializer_list<json> conns) {
  return json({{"connections", json(conns)}}).dump();
}

// One GetStatus on a fresh channel against the scripted peer.
GrpcResult<vpn_proto::StatusResponse> status_call(VpnDaemonClient::Limit limit = std::nullopt) {
  auto ch = connect_daemon();
  if (!ch) return grpc_status(GrpcCode::Aborted, "no channel: " + ch.error());
  return ch->get_status({}, limit);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string outcome(const GrpcResult<vpn_proto::StatusResponse>& r) {
  return r ? "OK state=" + std::to_string(r.value().state) : r.status().text();
}

TEST(DaemonH2, ExactRequestAndOneConnectionPerChannel) {
  // 0803 is field 1 with value 3, hence state=3. status_call() makes a channel for each call, so
  // two calls must show two accepts; the single scripted entry serves both.
  FakeDaemon d(FakeKind::RawH2, script({conn({{{"headers", kResp}}, {{"message_hex", "0803"}},
                                              {{"trailers", {{"grpc-status", "0"}}}}})}));
  EXPECT_EQ(outcome(status_call()), "OK state=3");
  EXPECT_EQ(outcome(status_call()), "OK state=3");
  auto log = d.wait_log(8);
  std::vector<json> heads, bodies;
  int accepts = 0;
  for (const auto& e : log) {
    if (e["event"] == "accept") ++accepts;
    if (e["event"] == "request_headers") heads.push_back(e["headers"]);
    if (e["event"] == "request_body") bodies.push_back(e["hex"]);
  }
  EXPECT_EQ(accepts, 2);
  ASSERT_EQ(heads.size(), 2u);
  const json& h = heads[0];
  // Count, order and spelling are fixed here. The authority is a constant host and port although
  // the transport is a Unix socket; of user-agent the name alone is checked.
  ASSERT_EQ(h.size(), 7u) << h.dump();
  EXPECT_EQ(h[0], json::array({":method", "POST"}));
  EXPECT_EQ(h[1], json::array({":scheme", "http"}));
  EXPECT_EQ(h[2], json::array({":path", "/vpndaemon.VPNDaemon/GetStatus"}));
  EXPECT_EQ(h[3], json::array({":authority", "[::]:50051"}));
  EXPECT_EQ(h[4], json::array({"te", "trailers"}));
  EXPECT_EQ(h[5], json::array({"content-type", "application/grpc"}));
  EXPECT_EQ(h[6][0], "user-agent");
  ASSERT_EQ(bodies.size(), 2u);
  // The gRPC frame prefix alone: one byte for the compressed flag and four for the length, all
  // zero because the empty request encodes to no bytes.
  EXPECT_EQ(bodies[0], "0000000000");
}

TEST(DaemonH2, ScriptedReplies) {
  // The first two cases show that a missing grpc-status counts as success once a message has
  // arrived, while a success without a message is an error. With HTTP 503 and no grpc-status the
  // code is derived from the HTTP status.
  struct Case {
    const char* what;
    json conn;
    std::string expect;  // full status text, or "OK state=N"
  };
  const json ok_trailers = {{"trailers", {{"grpc-status", "0"}}}};
  // Messages after the first are dropped but still decoded: 0804 does no harm, while 0f (field 1,
  // wire type 7, which does not exist) fails the call although 0803 came first. The limit is 4 *
  // 1024 * 1024 = 4194304 bytes inclusive; one more is refused on the length prefix alone, as the
  // peer then hangs and sends no body.
  const Case cases[] = {
      {"trailers without grpc-status", conn({{{"headers", kResp}}, {{"message_hex", "0803"}},
                                             {{"trailers", {{"x-note", "1"}}}}}),
       "OK state=3"},
      {"no trailers at all", conn({{{"headers", kResp}}, {{"message_hex", "0803"}, {"end", true}}}),
       "OK state=3"},
      {"trailers-only refusal",
       conn({{{"headers", {{":status", "200"}, {"content-type", "application/grpc"}, {"grpc-status", "9"},
                           {"grpc-message", "Already Connected"}}},
              {"end", true}}}),
       "status: FailedPrecondition, message: \"Already Connected\", details: [], metadata: " + kCt},
      {"trailers-only success has no message",
       conn({{{"headers", {{":status", "200"}, {"grpc-status", "0"}}}, {"end", true}}}),
       "status: Internal, message: \"Missing response message.\", details: [], metadata: "
       "MetadataMap { headers: {} }"},
      {"a second message is dropped",
       conn({{{"headers", kResp}}, {{"message_hex", "0803"}}, {{"message_hex", "0804"}}, ok_trailers}),
       "OK state=3"},
      {"a bad second message fails",
       conn({{{"headers", kResp}}, {{"message_hex", "0803"}}, {{"message_hex", "0f"}}, ok_trailers}),
       "status: Internal, message: \"failed to decode Protobuf message: invalid wire type value: 7\", "
       "details: [], metadata: MetadataMap { headers: {} }"},
      {"compressed flag", conn({{{"headers", kResp}}, {{"message_hex", "0803"}, {"flag", 1}}, ok_trailers}),
       "status: Internal, message: \"protocol error: received message with compressed-flag but no "
       "grpc-encoding was specified\", details: [], metadata: " + kCt},
      {"announced gzip",
       conn({{{"headers", {{":status", "200"}, {"grpc-encoding", "gzip"}}}}, {{"message_hex", "0803"}}, ok_trailers}),
       "status: Unimplemented, message: \"Content is compressed with `gzip` which isn't supported\", "
       "details: [], metadata: MetadataMap { headers: {\"grpc-accept-encoding\": \"identity\"} }"},
      {"HTTP 503 without grpc-status", conn({{{"headers", {{":status", "503"}}}, {"end", true}}}),
       "status: Unavailable, message: \"grpc-status header missing, mapped from HTTP status code "
       "503\", details: [], metadata: MetadataMap { headers: {} }"},
      {"4 MiB exactly", conn({{{"headers", kResp}}, {{"message_len_exact", 4194304}}, ok_trailers}),
       "OK state=0"},
      {"4 MiB and one byte, never sent",
       conn({{{"headers", kResp}}, {{"prefix_only", 4194305}}, {{"hang", true}}}),
       "status: OutOfRange, message: \"Error, decoded message length too large: found 4194305 bytes, "
       "the limit is: 4194304 bytes\", details: [], metadata: " + kCt},
      {"invalid UTF-8 in grpc-message",
       conn({{{"headers", kResp}}, {{"trailers", {{"grpc-status", "5"}, {"grpc-message", "hex:6f6bff"}}}}}),
       "status: Unknown, message: \"Error deserializing status message header: invalid UTF-8 at byte "
       "2\", details: [], metadata: " + kCt},
      {"percent-encoded invalid UTF-8",
       conn({{{"headers", kResp}}, {{"trailers", {{"grpc-status", "5"}, {"grpc-message", "%C3%28"}}}}}),
       "status: Unknown, message: \"Error deserializing status message header: invalid UTF-8 at byte "
       "0\", details: [], metadata: " + kCt},
      {"bytes above 0x7f in metadata",
       conn({{{"headers", kResp}}, {{"trailers", {{"grpc-status", "3"}, {"x-raw", "hex:41ff0942"}}}}}),
       "status: InvalidArgument, message: \"\", details: [], metadata: MetadataMap { headers: "
       "{\"x-raw\": \"A\\xff\tB\", \"content-type\": \"application/grpc\"} }"},
  };
  // In the UTF-8 cases the byte number is the start of the bad sequence: 6f 6b ff breaks at index
  // 2, while C3 at index 0 is a lead byte that 28 cannot continue, so percent-decoding comes
  // before the check. A new fake for each case keeps its script and connections apart from the
  // others.
  for (const auto& c : cases) {
    FakeDaemon d(FakeKind::RawH2, script({c.conn}));
    EXPECT_EQ(outcome(status_call()), c.expect) << c.what;
  }
}

TEST(DaemonH2, BrokenExchanges) {
  struct Case {
    const char* what;
    json conn;
    GrpcCode code;
  };
  // GOAWAY names the last stream the peer will handle. With last_stream_id 0 the call's stream 1
  // is refused at once; with 1 it stays open, and a later close takes the GOAWAY's code (NO_ERROR
  // gives Internal), whereas a close with no GOAWAY gives Unknown. The raw_hex resets are whole
  // frames: length 4, type 3, no flags, stream 1, then error code 8 or 7.
  const Case cases[] = {
      {"RST_STREAM REFUSED_STREAM", conn({{{"rst", 7}}}), GrpcCode::Unavailable},
      {"RST_STREAM CANCEL after headers", conn({{{"headers", kResp}}, {{"rst", 8}}}), GrpcCode::Cancelled},
      {"RST_STREAM ENHANCE_YOUR_CALM", conn({{{"rst", 11}}}), GrpcCode::ResourceExhausted},
      {"RST_STREAM INADEQUATE_SECURITY", conn({{{"rst", 12}}}), GrpcCode::PermissionDenied},
      {"RST_STREAM PROTOCOL_ERROR", conn({{{"rst", 1}}}), GrpcCode::Internal},
      {"RST_STREAM STREAM_CLOSED", conn({{{"rst", 5}}}), GrpcCode::Unknown},
      // A GOAWAY that refuses our stream fails it with the GOAWAY's own code.
      {"GOAWAY NO_ERROR refusing the stream", conn({{{"goaway", 0}, {"last_stream_id", 0}}, {{"close", true}}}),
       GrpcCode::Internal},
      {"GOAWAY PROTOCOL_ERROR refusing the stream",
       conn({{{"goaway", 1}, {"last_stream_id", 0}}, {{"close", true}}}), GrpcCode::Internal},
      {"GOAWAY REFUSED_STREAM refusing the stream",
       conn({{{"goaway", 7}, {"last_stream_id", 0}}, {{"close", true}}}), GrpcCode::Unavailable},
      {"GOAWAY ENHANCE_YOUR_CALM refusing the stream",
       conn({{{"goaway", 11}, {"last_stream_id", 0}}, {{"close", true}}}), GrpcCode::ResourceExhausted},
      {"GOAWAY INADEQUATE_SECURITY refusing the stream",
       conn({{{"goaway", 12}, {"last_stream_id", 0}}}), GrpcCode::PermissionDenied},
      {"GOAWAY FRAME_SIZE_ERROR refusing the stream",
       conn({{{"goaway", 6}, {"last_stream_id", 0}}, {{"close", true}}}), GrpcCode::Unknown},
      {"GOAWAY NO_ERROR, then close before the answer",
       conn({{{"headers", kResp}}, {{"goaway", 0}, {"last_stream_id", 1}}, {{"close", true}}}),
       GrpcCode::Internal},
      // A reset the daemon sends after its GOAWAY is the reset's doing, not the GOAWAY's.
      {"GOAWAY NO_ERROR, then RST_STREAM CANCEL",
       conn({{{"headers", kResp}}, {{"goaway", 0}, {"last_stream_id", 1}},
             {{"raw_hex", "00000403000000000100000008"}}}),
       GrpcCode::Cancelled},
      {"GOAWAY ENHANCE_YOUR_CALM, then RST_STREAM REFUSED_STREAM",
       conn({{{"goaway", 11}, {"last_stream_id", 1}}, {{"raw_hex", "00000403000000000100000007"}}}),
       GrpcCode::Unavailable},
      {"GOAWAY with an error, then close",
       conn({{{"headers", kResp}}, {{"goaway", 11}, {"last_stream_id", 1}}, {{"close", true}}}),
       GrpcCode::ResourceExhausted},
      {"close mid-call", conn({{{"headers", kResp}}, {{"data_hex", "0000"}}, {{"close", true}}}),
       GrpcCode::Unknown},
      {"close before anything", conn({{{"close", true}}}), GrpcCode::Unknown},
      {"raw LF in grpc-message",
       conn({{{"headers", kResp}}, {{"trailers", {{"grpc-status", "5"}, {"grpc-message", "a\nb"}}}}}),
       GrpcCode::Internal},
      {"garbage instead of frames", conn({{{"raw_hex", "ffffffffffffffffffffffff"}}}), GrpcCode::Unknown},
  };
  for (const auto& c : cases) {
    FakeDaemon d(FakeKind::RawH2, script({c.conn}));
    // The limit keeps a stuck call from hanging the test. DeadlineExceeded is expected by none of
    // the cases, so running into it fails them.
    auto r = status_call(std::chrono::milliseconds(5000));
    ASSERT_FALSE(r) << c.what;
    EXPECT_STREQ(grpc_code_word(r.status().code), grpc_code_word(c.code))
        << c.what << ": " << r.status().text();
  }
}

TEST(DaemonH2, PeersThatNeverAnswer) {
  // The peer falls silent at four points: before its SETTINGS, before the response headers, before
  // the message, and after three of the five prefix bytes.
  for (const json& c : {conn(json::array(), {{"on_accept", "silent"}}),
                        conn({{{"hang", true}}}), conn({{{"headers", kResp}}, {{"hang", true}}}),
                        conn({{{"headers", kResp}}, {{"data_hex", "000000"}}, {{"hang", true}}})}) {
    FakeDaemon d(FakeKind::RawH2, script({c}));
    const auto t0 = std::chrono::steady_clock::now();
    auto ch = connect_daemon();
    ASSERT_TRUE(ch) << "a listener that sends nothing still gives a channel";
    auto r = ch->get_status({}, std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.status().code, GrpcCode::DeadlineExceeded) << c.dump();
    EXPECT_EQ(r.status().message, "daemon did not answer within 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  }
}

// Per connection of a raw fake's log: how many PINGs it received.
std::map<int, int> pings_per_connection(const std::vector<json>& log) {
  std::map<int, int> out;
  for (const auto& e : log) {
    // Adding 0 creates the entry, so a connection without a PING still counts in size() and is
    // checked by the callers' loops.
    if (e["event"] == "accept") out[e["conn"].get<int>()] += 0;
    if (e["event"] == "ping") ++out[e["conn"].get<int>()];
  }
  return out;
}

TEST(DaemonH2, AliveDaemonIsWaitedForWithoutPings) {
  auto b = short_bounds();
  // The 2500 ms pause holds about eight spans of 300 ms. The test asks for four connections, the
  // call's own and three probes, which leaves room for a slow machine.
  b.probe_after = std::chrono::milliseconds(300);
  DaemonBoundsGuard bounds(b);
  // A connect that takes many times the probe bound, the daemon serving meanwhile.
  FakeDaemon d(FakeKind::RawH2, script({conn({{{"headers", kResp}}, {{"pause_ms", 2500}},
                                              {{"message_hex", "0801"}},
                                              {{"trailers", {{"grpc-status", "0"}}}}})}));
  auto ch = connect_daemon();
  ASSERT_TRUE(ch);
  auto r = ch->connect_tunnel({});
  ASSERT_TRUE(r) << r.status().text();
  EXPECT_TRUE(r.value().success);
  const auto per_conn = pings_per_connection(d.log());
  EXPECT_GE(per_conn.size(), 4u) << "the wait was watched by connections of their own";
  for (const auto& [n, pings] : per_conn) EXPECT_EQ(pings, 0) << "connection " << n;
}

// Tunnel set-ups of 35 s and 100 s with the shipped bounds, side by side: the
// daemon serves meanwhile and is never sent a PING (gRPC servers answer
// frequent PINGs with GOAWAY "too_many_pings"); fresh connections watch it.
TEST(DaemonH2, LongSetUpsWithoutPings) {
  const auto slow = [](int ms) {
    return conn({{{"headers", kResp}}, {{"pause_ms", ms}}, {{"message_hex", "0801"}},
                 {{"trailers", {{"grpc-status", "0"}}}}});
  };
  FakeDaemon d(FakeKind::RawH2, script({slow(35000), slow(100000)}));
  auto a = connect_daemon();
  ASSERT_TRUE(a);
  // Connections take scripted entries in the order they are accepted. a must be in the log before
  // b dials, or the 35 s and 100 s scripts could be swapped.
  d.wait_log(1);
  auto b = connect_daemon();
  ASSERT_TRUE(b);
  // Starts as a failure, so a thread that never stored a result cannot pass. ra and took_a are
  // written by that thread and may be read only after join().
  GrpcResult<vpn_proto::ConnectResponse> ra = grpc_status(GrpcCode::Unknown, "not run");
  double took_a = 0;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread other([&] {
    ra = a->connect_tunnel({});
    took_a = seconds_since(t0);
  });
  auto rb = b->connect_tunnel({});
  const double took_b = seconds_since(t0);
  other.join();
  ASSERT_TRUE(ra) << ra.status().text();
  ASSERT_TRUE(rb) << rb.status().text();
  EXPECT_GE(took_a, 35.0);
  EXPECT_GE(took_b, 100.0);
  EXPECT_LT(took_b, 110.0);
  // 35 s holds two full spans of 15 s and 100 s holds six, which with the two calls gives at least
  // 10 connections.
  const auto per_conn = pings_per_connection(d.log());
  // Two calls and a probe after every 15 s without a frame from the daemon.
  EXPECT_GE(per_conn.size(), 2u + 2u + 6u);
  for (const auto& [n, pings] : per_conn) EXPECT_EQ(pings, 0) << "connection " << n;
}

TEST(DaemonH2, FrozenOrMuteDaemonIsCut) {
  auto b = short_bounds();
  // Two bounds add up here: 300 ms of silence start a probe, and the probe then waits 400 ms for
  // SETTINGS, so the cut comes after about 700 ms. The checks allow from 0.65 s to 3 s.
  b.probe_after = std::chrono::milliseconds(300);
  DaemonBoundsGuard bounds(b);
  const std::string frozen =
      "status: Unavailable, message: \"daemon stopped answering: a new connection got no HTTP/2 "
      "settings within 400 ms\", details: [], metadata: MetadataMap { headers: {} }";
  {
    // Stopped after the request arrived: its socket still accepts connections.
    FakeDaemon d(FakeKind::RawH2, script({conn({{{"headers", kResp}}, {{"hang", true}}})}));
    auto ch = connect_daemon();
    ASSERT_TRUE(ch);
    std::thread freezer([&] {
      // Looks at the log every 10 ms, for about 3 s at most, and freezes the daemon once the
      // request body is in, when the call is past its connection set-up.
      for (int i = 0; i < 300; ++i) {
        for (const auto& e : d.log())
          if (e["event"] == "request_body") return d.freeze();
        usleep(10000);
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto r = ch->get_status();
    const double took = seconds_since(t0);
    // Joined before the first ASSERT: an ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    freezer.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.status().text(), frozen);
    EXPECT_GE(took, 0.65);
    EXPECT_LT(took, 3.0);
  }
  // A peer that accepts and never speaks HTTP/2 is cut by the SETTINGS bound.
  FakeDaemon d(FakeKind::RawH2, script({conn(json::array(), {{"on_accept", "silent"}})}));
  const auto t0 = std::chrono::steady_clock::now();
  auto ch = connect_daemon();
  ASSERT_TRUE(ch);
  auto r = ch->get_status();
  const double took = seconds_since(t0);
  ASSERT_FALSE(r);
  // The SETTINGS bound speaks here, not the probe: the text has no "stopped answering", although
  // probe_after (300 ms) is shorter than the 400 ms bound.
  EXPECT_EQ(r.status().text(),
            "status: Unavailable, message: \"daemon sent no HTTP/2 settings within 400 ms\", "
            "details: [], metadata: MetadataMap { headers: {} }");
  EXPECT_GE(took, 0.35);
  EXPECT_LT(took, 2.0);
}

// Waits until the fake's log holds an entry that `match` takes; false after `ms`.
bool wait_event(const FakeDaemon& d, const std::function<bool(const json&)>& match, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& e : d.log())
      if (match(e)) return true;
    usleep(5000);
  }
  return false;
}

std::atomic<int> g_hold_ms{0};

// Keeps the thread it interrupts from running for g_hold_ms, as a busy
// machine's scheduler may; the wait it was in then ends early (EINTR).
void hold_thread(int) {
  // The handler may interrupt code that is about to read errno, and nanosleep() changes it, so the
  // old value is put back at the end.
  const int saved = errno;
  const int ms = g_hold_ms.load();
  // tv_nsec must stay below one second: 1600 ms becomes 1 s and 600000000 ns. nanosleep() writes
  // the rest back into left, so after another signal the loop goes on with what remains and does
  // not start over.
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  errno = saved;
}

// The call's thread runs again long past a bound and finds the daemon's bytes
// already waiting: they are read, and the daemon is not judged silent. Held
// before the daemon's late SETTINGS, past the SETTINGS bound; held while the
// daemon answers and then freezes, past the probe bound (a probe would fail).
TEST(DaemonH2, BytesWaitingAfterALateWakeUpAreReadFirst) {
  auto b = short_bounds();
  // Each hold must outlast its bound: 900 ms against the 400 ms for SETTINGS, and 1600 ms against
  // this 1000 ms.
  b.probe_after = std::chrono::milliseconds(1000);
  DaemonBoundsGuard bounds(b);
  const json answer = {{{"headers", kResp}}, {{"message_hex", "0803"}},
                       {{"trailers", {{"grpc-status", "0"}}}}, {{"mark", "answered"}}};
  // The 300 ms pause leaves time to signal the call's thread after the request is logged and
  // before the answer arrives. The hang at the end keeps the connection open, so no close can end
  // the call.
  json then_hang = json::array({{{"pause_ms", 300}}});
  for (const auto& a : answer) then_hang.push_back(a);
  then_hang.push_back({{"hang", true}});
  struct Case {
    const char* what;
    json conn;
    const char* hold_after;  // the fake's event after which the thread is held; none: the call's start
    int hold_ms;             // well past the bound, counted from the dial or the last frame
    bool freeze;             // the daemon frozen once it has answered
  };
  const Case cases[] = {
      {"SETTINGS 200 ms late", conn(answer, {{"delay_ms", 200}}), nullptr, 900, false},
      {"answered, then frozen", conn(then_hang), "request_body", 1600, true},
  };
  struct sigaction hold {}, before{};
  // sa_flags stays 0, without SA_RESTART, so an interrupted wait returns with EINTR and the
  // client's own handling of an early wake-up is exercised.
  hold.sa_handler = hold_thread;
  sigemptyset(&hold.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &hold, &before), 0);
  for (const auto& c : cases) {
    FakeDaemon d(FakeKind::RawH2, script({c.conn}));
    g_hold_ms = c.hold_ms;
    auto ch = connect_daemon();
    ASSERT_TRUE(ch) << c.what;
    GrpcResult<vpn_proto::StatusResponse> r = grpc_status(GrpcCode::Unknown, "not run");
    std::thread call([&] { r = ch->get_status(); });
    bool held = true;
    if (c.hold_after) {
      held = wait_event(d, [&](const json& e) { return e["event"] == c.hold_after; });
    } else {
      usleep(50000);  // into its wait for the daemon's first frame
    }
    // Handlers are set for the process, but pthread_kill() picks the thread that runs it. In the
    // first case the hold lasts from about 50 to 950 ms after the dial, and the SETTINGS arrive at
    // about 200 ms.
    if (held) pthread_kill(call.native_handle(), SIGUSR1);  // before the daemon's bytes come
    const bool answered =
        held && wait_event(d, [](const json& e) { return e["event"] == "mark"; });
    // Frozen only after the mark, when the answer has already been sent. If the client probed on
    // waking instead of reading, the probe would fail and the status would not be OK.
    if (answered && c.freeze) d.freeze();  // a probe from now on gets no SETTINGS
    call.join();
    EXPECT_TRUE(held && answered) << c.what;
    EXPECT_EQ(outcome(r), "OK state=3") << c.what;
  }
  sigaction(SIGUSR1, &before, nullptr);
}

TEST(DaemonH2, SafetyNetCutsAStreamingPeerAndCountsFromTheCall) {
  // A peer that streams empty frames is never silent, so neither the probe nor the SETTINGS bound
  // can fire; the overall bound alone ends the call. The message has arrived, but without the end
  // of the stream it is not a success.
  const json streaming = conn({{{"headers", kResp}}, {{"message_hex", "0803"}}, {{"stream_empty", true}}});
  FakeDaemon d(FakeKind::RawH2, script({streaming}));
  {
    DaemonBoundsGuard bounds(short_bounds(std::chrono::milliseconds(1500)));
    const auto t0 = std::chrono::steady_clock::now();
    auto r = status_call(std::nullopt);
    const double took = seconds_since(t0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.status().message, "daemon did not answer within 1500 ms");
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 3.5);

    // Inside a command its first call counts from the command's start: one
    // that started a second ago has half a second left. Its next call counts
    // from its own start and gets the whole bound.
    CallClock command(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    const auto t1 = std::chrono::steady_clock::now();
    // About 500 ms of the 1500 are left for this call, yet its message still names the whole
    // bound. The 1.4 s check below would fail if the count began at the dial.
    auto first = connect_daemon(&command);
    ASSERT_TRUE(first);
    auto late = first->get_status({});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.status().code, GrpcCode::DeadlineExceeded);
    EXPECT_EQ(late.status().message, "daemon did not answer within 1500 ms");
    EXPECT_LT(seconds_since(t1), 1.4);
    const auto t2 = std::chrono::steady_clock::now();
    auto second = connect_daemon(&command);
    ASSERT_TRUE(second);
    auto own = second->get_status({});
    ASSERT_FALSE(own);
    EXPECT_EQ(own.status().message, "daemon did not answer within 1500 ms");
    EXPECT_GE(seconds_since(t2), 1.4);
  }
  // An explicit limit (the exit's disconnect) holds against a busy peer too.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = status_call(std::chrono::milliseconds(500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.status().message, "daemon did not answer within 500 ms");
  EXPECT_LT(seconds_since(t0), 2.5);
}

TEST(DaemonH2, NotHttp2) {
  FakeDaemon d(FakeKind::RawH2, script({conn(json::array(), {{"on_accept", "http1"}})}));
  auto ch = connect_daemon();
  ASSERT_TRUE(ch) << "not detected at connect time";
  auto r = ch->get_status({}, std::chrono::milliseconds(3000));
  ASSERT_FALSE(r);
  // Any code but DeadlineExceeded will do: the call has to notice that the peer does not speak
  // HTTP/2, not sit out the 3000 ms.
  EXPECT_NE(r.status().code, GrpcCode::DeadlineExceeded) << r.status().text();
}

TEST(DaemonH2, BrokenConnectionIsDialledAgainOnce) {
  const json good = conn({{{"headers", kResp}}, {{"message_hex", "0803"}},
                          {{"trailers", {{"grpc-status", "0"}}}}});
  // The first connection is closed by the peer after 200 ms and the second gets the good script,
  // so state=3 can be reached through a second dial alone.
  FakeDaemon d(FakeKind::RawH2,
               script({conn(json::array(), {{"on_accept", "close"}, {"delay_ms", 200}}), good}));
  auto ch = connect_daemon();
  ASSERT_TRUE(ch);
  d.wait_log(2);  // the peer has closed this connection
  usleep(20000);
  auto r = ch->get_status();
  EXPECT_EQ(outcome(r), "OK state=3");
  int accepts = 0;
  for (const auto& e : d.wait_log(3))
    if (e["event"] == "accept") ++accepts;
  EXPECT_EQ(accepts, 2);
}

TEST(DaemonH2, RedialThatFailsIsNotReady) {
  auto d = std::make_unique<FakeDaemon>(FakeKind::RawH2,
                                        script({conn(json::array(), {{"on_accept", "silent"}})}));
  // Keep the environment pointing at the socket after the daemon is gone.
  velmora::testing::ScopedEnv env("VPN_DAEMON_SOCKET", d->socket_path());
  auto ch = connect_daemon();
  ASSERT_TRUE(ch);
  // The channel exists by now, so the failure appears at the call: the broken connection is
  // dialled again, nobody listens, and the dial's "transport error" is wrapped in a status of code
  // Unknown.
  d->stop();
  usleep(50000);
  auto r = ch->get_status();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.status().text(),
            "status: Unknown, message: \"Service was not ready: transport error\", details: [], "
            "metadata: MetadataMap { headers: {} }");
}

TEST(DaemonH2, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the peer as another user";
  // The same silent peer under the test's own user gives a channel, as PeersThatNeverAnswer shows,
  // so the refusal here comes from the peer's user id and during connect_daemon(), before any
  // call.
  FakeDaemon d(FakeKind::RawH2, script({conn(json::array(), {{"on_accept", "silent"}})}),
               {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  auto ch = connect_daemon();
  ASSERT_FALSE(ch);
  EXPECT_EQ(ch.error(), "transport error");
}

}  // namespace
