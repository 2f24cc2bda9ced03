// Connect -> status -> disconnect, ten thousand times, through the real
// command bodies, the dispatcher and the worker pool, against the gRPC fake
// daemon. Every daemon operation opens a fresh connection (two at once for a
// connect or disconnect), so a descriptor, thread or buffer kept by mistake
// piles up here. Open descriptors, threads and resident memory are read
// before, at every thousandth cycle and after; the figures go to stdout and
// to soak-figures.txt in the working folder.
//
// VELMORA_SOAK_CYCLES overrides the number of cycles (at least 1000).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "commands/openvpn/ovpn_commands.h"
#include "commands/openvpn/store.h"
#include "commands/singbox/manager.h"
#include "commands/singbox/singbox_commands.h"
#include "commands/vpn/vpn_commands.h"
#include "fakes/daemon/fake_daemon.h"
#include "os/pool.h"
#include "singbox/env_helpers.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

struct Reading {
  long cycle = 0;
  long fds = 0;
  long threads = 0;
  long rss_kib = 0;
  double seconds = 0;
};

long open_fds() {
  long n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own descriptor
}

long status_field(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::strtol(line.c_str() + k.size(), nullptr, 10);
  return -1;
}

// Calls one command the way the bridge does: dispatched, run as a task on the
// worker pool, answered through the reply callback.
class Caller {
 public:
  // The app's worker pool (4 kept, up to 256), with extra threads retiring
  // after 1 s instead of 10 s so that the run can wait for them.
  static constexpr std::size_t kBase = 4;
  Caller() : pool_("velmora-worker", kBase, 256, std::chrono::seconds(1)) {
    register_vpn_commands(reg_);
    register_singbox_commands(reg_);
    register_ovpn_commands(reg_);
  }
  ManagedState& state() { return state_; }

  CmdResult call(const std::string& name, const json& args = json::object()) {
    CallContext ctx;
    ctx.state = &state_;
    auto done = std::make_shared<std::promise<CmdResult>>();
    auto answer = done->get_future();
    const bool known = dispatch(
        reg_, ctx, name, args, false, [done](CmdResult r) { done->set_value(std::move(r)); },
        [this](std::function<void()> task) { pool_.spawn(std::move(task)); });
    if (!known) return err("not dispatched: " + name);
    return answer.get();
  }

  // Brings the pool to the threads it keeps, so that they count as the
  // baseline: a task spawned just as the last one answers may find no idle
  // thread and start one.
  void fill_pool() {
    auto all_running = std::make_shared<std::latch>(kBase);
    auto release = std::make_shared<std::latch>(1);
    for (std::size_t i = 0; i < kBase; ++i)
      pool_.spawn([all_running, release] {
        all_running->count_down();
        release->wait();
      });
    all_running->wait();
    release->count_down();
  }

 private:
  CommandRegistry reg_;
  ManagedState state_;
  ThreadPool pool_;
};

// The state word of a status answer, whichever record it is.
std::string state_of(const CmdResult& r) {
  if (!r.ok() || !r->is_object() || !r->contains("state")) return "";
  return (*r)["state"].get<std::string>();
}

TEST(Soak, ConnectStatusDisconnectCycles) {
  long cycles = 10000;
  if (const char* v = std::getenv("VELMORA_SOAK_CYCLES")) cycles = std::max(1000L, std::atol(v));

  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() + "/home/.talvex/bin");
  testing::write_file(tmp.path() + "/home/.talvex/bin/singbox-core", "", 0700);
  testing::ShimEnv shims({});  // nothing outside may run
  const std::string home = tmp.path() + "/home";
  testing::ScopedEnv home_env("HOME", home);

  const std::string connected = R"({"state": 3, "active_protocol": 1, "server_id": "edge-hk-1",
      "server_ip": "198.51.100.4", "assigned_ip": "10.8.0.2",
      "connected_since": "1970-01-01T00:01:40Z",
      "traffic": {"bytes_sent": "11", "bytes_received": "22", "upload_speed": "3"}})";
  testing::FakeDaemon daemon(testing::FakeKind::Grpc,
                             R"({"ConnectTunnel": [{"reply": {"success": true, "message": "ok"}}],
                                 "DisconnectTunnel": [{"reply": {"success": true}}],
                                 "GetStatus": [{"reply": )" + connected + "}]}");

  Caller c;
  SingBoxOptions o;
  o.exe_dir = tmp.path() + "/exe";
  o.wg_conf = tmp.path() + "/wg.conf";
  o.wg_search_path = shims.bin();
  c.state().manage(std::make_shared<SingBoxManager>(o));
  c.state().manage(std::make_shared<OvpnManager>(tmp.path() + "/profiles"));
  ASSERT_TRUE(c.call("ovpn_save_profile", {{"filename", "edge-hk-1.ovpn"},
                                           {"content", "client\nremote 198.51.100.4 1194 udp\n"}})
                  .ok());

  const json sb_config = {{"configJson", R"({"outbounds":[{"type":"wireguard"}]})"},
                          {"protocol", "wireguard"},
                          {"vpnMode", "tun"}};
  const json ovpn_args = {{"profileName", "edge-hk-1.ovpn"}, {"username", "u"}, {"password", "p"}};
  const json vpn_args = {{"serverId", "edge-hk-1"}, {"protocol", "wireguard"}};
  long failures = 0;
  std::string first_failure;
  auto expect = [&](const CmdResult& r, const char* want, const char* what) {
    if (state_of(r) == want) return;
    if (++failures == 1) first_failure = std::string(what) + ": " + (r.ok() ? dump_compact(*r) : r.error());
  };
  // One cycle of one of the three families in turn.
  auto cycle = [&](long i) {
    switch (i % 3) {
      case 0:
        expect(c.call("vpn_connect", vpn_args), "connected", "vpn_connect");
        expect(c.call("vpn_status"), "connected", "vpn_status");
        expect(c.call("vpn_disconnect"), "connected", "vpn_disconnect");
        break;
      case 1:
        expect(c.call("singbox_connect", sb_config), "connected", "singbox_connect");
        expect(c.call("singbox_status"), "connected", "singbox_status");
        expect(c.call("singbox_disconnect"), "connected", "singbox_disconnect");
        break;
      default:
        expect(c.call("ovpn_connect", ovpn_args), "Connected", "ovpn_connect");
        expect(c.call("ovpn_status"), "Connected", "ovpn_status");
        expect(c.call("ovpn_disconnect"), "Connected", "ovpn_disconnect");
        break;
    }
  };

  // A short warm-up first: lazily built statics, the pool's threads and the
  // allocator's arenas belong to the baseline, not to the growth.
  c.fill_pool();
  for (long i = 0; i < 30; ++i) cycle(i);
  ASSERT_EQ(failures, 0) << first_failure;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // extra threads retire

  const auto t0 = Clock::now();
  auto read = [&](long at) {
    return Reading{at, open_fds(), status_field("Threads"), status_field("VmRSS"),
                   std::chrono::duration<double>(Clock::now() - t0).count()};
  };
  std::vector<Reading> readings{read(0)};
  for (long i = 1; i <= cycles; ++i) {
    cycle(i);
    if (i % 1000 == 0) readings.push_back(read(i));
  }
  // Threads the pool started above the kept ones retire when idle.
  for (int i = 0; i < 40 && status_field("Threads") != readings.front().threads; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Reading after = read(cycles);

  std::string table = "cycle   fds  threads  rss_kib  seconds\n";
  char line[128];
  for (const auto& r : readings) {
    std::snprintf(line, sizeof line, "%5ld  %4ld  %7ld  %7ld  %7.1f\n", r.cycle, r.fds, r.threads,
                  r.rss_kib, r.seconds);
    table += line;
  }
  std::snprintf(line, sizeof line, "after  %4ld  %7ld  %7ld  %7.1f\n", after.fds, after.threads,
                after.rss_kib, after.seconds);
  table += line;
  std::printf("%s", table.c_str());
  std::ofstream("soak-figures.txt") << table;

  EXPECT_EQ(failures, 0) << first_failure;
  const Reading& start = readings.front();
  EXPECT_EQ(after.fds, start.fds) << "descriptors left open";
  EXPECT_EQ(after.threads, start.threads) << "threads left running";
  // Flat memory: growth from the start, and from the first thousand cycles
  // on (when every buffer has reached its working size), within the margin.
  constexpr long kMarginKib = 2048;
  EXPECT_LE(after.rss_kib - start.rss_kib, kMarginKib) << "resident memory grew";
  if (readings.size() > 1) {
    EXPECT_LE(after.rss_kib - readings[1].rss_kib, kMarginKib / 2) << "resident memory kept growing";
  }
}

}  // namespace
}  // namespace velmora
