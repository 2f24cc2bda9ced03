/*
 * Checks the tray's menu table, its click handling, the text of one refresh pass and the running
 * refresher, using a fake app in place of real windows. The fake writes each window call into a
 * list, so a handler is judged by which calls it made and in what order. The text of a pass is
 * tested from plain values, with no thread involved. The last test starts the real refresher,
 * whose output callbacks raise the byte counter that the network monitor samples, so the rates it
 * shows come from the test's own loop.
 */
#include "tray/tray_core.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/singbox/manager.h"
#include "fakes/shims/shims.h"
#include "host_core/app_handle.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Tasks run inline on the calling thread, so a handler's effects are in the call list by the time
// it returns. The list has no lock of its own, so a test that reads it must not have another
// thread logging meanwhile.
class FakeApp : public AppHandle {
 public:
  const AppIdentity& identity() const override { return id_; }
  const WindowIcon& default_icon() const override { return icon_; }
  ManagedState& state() override { return state_; }
  void run_on_ui(std::function<void()> fn) override { run_on_ui_sync(std::move(fn)); }
  void run_on_ui_sync(std::function<void()> fn) override {
    // The mutex is not recursive: a function running here must not call either run_on_ui variant
    // again on the same thread.
    std::lock_guard<std::mutex> lock(ui_mu_);  // one "UI thread" at a time
    fn();
  }
  void spawn_task(std::function<void()> fn) override { fn(); }
  void spawn_blocking(std::function<void()> fn) override { fn(); }
  bool show_window(const std::string& l) override { return log("show " + l); }
  bool hide_window(const std::string& l) override { return log("hide " + l); }
  bool focus_window(const std::string& l) override { return log("focus " + l); }
  bool eval_in_window(const std::string& l, const char* script) override {
    return log("eval " + l + " " + script);
  }
  void exit(int code) override { log("exit " + std::to_string(code)); }

  // The result stands for whether the window operation worked, so has_window = false makes show,
  // hide, focus and eval report failure while still being recorded.
  bool log(const std::string& s) {
    calls.push_back(s);
    return has_window;
  }
  std::vector<std::string> calls;
  bool has_window = true;

 private:
  AppIdentity id_;
  WindowIcon icon_;
  ManagedState state_;
  std::mutex ui_mu_;
};

TEST(TrayMenu, ItemsAndLabels) {
  struct Want {
    const char* id;
    const char* text;
    bool enabled;
  } want[] = {
      {"status", "⚡ Velmora Pro", false},
      {"traffic", "↑ 0 B/s  ↓ 0 B/s", false},
      {nullptr, "", true},
      {"show", "🖥  Show Window", true},
      {"connect", "🔗 Connect VPN", true},
      {"disconnect", "⛔ Disconnect", true},
      {nullptr, "", true},
      {"quit", "✕  Quit", true},
  };
  const auto& items = tray_menu();
  ASSERT_EQ(items.size(), std::size(want));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].id == nullptr, want[i].id == nullptr) << i;
    // Separators are matched by their null id alone; the text and enabled values in their rows are
    // placeholders that are not compared.
    if (want[i].id) {
      EXPECT_STREQ(items[i].id, want[i].id);
      EXPECT_STREQ(items[i].text, want[i].text);
      EXPECT_EQ(items[i].enabled, want[i].enabled) << want[i].id;
    }
  }
  EXPECT_STREQ(kTrayTooltipStart, "Velmora Pro — Disconnected");
  // No variation selectors anywhere.
  for (const auto& it : items) EXPECT_EQ(std::string(it.text).find("\xEF\xB8\x8F"), std::string::npos);
}

// Pins the early stop: when showing the window fails, "show" and "connect" go no further, so
// neither focus nor script follows. "disconnect" evaluates its script without showing the window
// first. Ids match by exact case, so "Show" does nothing.
TEST(TrayMenu, Handlers) {
  struct Case {
    const char* id;
    bool window;
    std::vector<std::string> calls;
  } cases[] = {
      {"show", true, {"show main", "focus main"}},
      {"connect", true, {"show main", "focus main", "eval main toggleVPN()"}},
      {"disconnect", true, {"eval main disconnectVPN()"}},
      {"quit", true, {"exit 0"}},
      {"status", true, {}},
      {"Show", true, {}},
      {"show", false, {"show main"}},
      {"connect", false, {"show main"}},
      {"disconnect", false, {"eval main disconnectVPN()"}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.has_window = c.window;
    handle_tray_menu_event(app, c.id);
    EXPECT_EQ(app.calls, c.calls) << c.id << " window=" << c.window;
  }
}

TEST(TrayPass, HeadingAndRates) {
  NetworkStats machine;
  machine.upload_text = "1.0 KB/s";
  machine.download_text = "2 B/s";
  SingBoxStatus connected;
  connected.state = SingBoxState::Connected;
  SingBoxStatus connecting;
  connecting.state = SingBoxState::Connecting;
  TrafficStats tunnel;
  tunnel.upload_display = "5.0 MB/s";
  tunnel.download_display = "6.0 MB/s";
  TrafficStats empty;
  int traffic_calls = 0;
  auto traffic = [&](Result<TrafficStats> r) {
    // The result is captured by copy because the parameter is gone once the outer lambda returns;
    // the counter stays a reference so the loop can read it.
    return [&, r] {
      ++traffic_calls;
      return r;
    };
  };
  // Heading and rates are decided separately. A connected tunnel with blank or failed traffic
  // keeps the "VPN" heading but shows the machine's rates, and outside the connected state the
  // tunnel's traffic must not even be asked for.
  struct Case {
    Result<SingBoxStatus> status;
    Result<TrafficStats> traffic;
    bool asked;
    const char* tooltip;
  } cases[] = {
      {connected, tunnel, true, "Velmora Pro — VPN\n↑ 5.0 MB/s  ↓ 6.0 MB/s"},
      {connected, empty, true, "Velmora Pro — VPN\n↑ 1.0 KB/s  ↓ 2 B/s"},
      {connected, err("status: Unavailable"), true, "Velmora Pro — VPN\n↑ 1.0 KB/s  ↓ 2 B/s"},
      {connecting, tunnel, false, "Velmora Pro — Internet\n↑ 1.0 KB/s  ↓ 2 B/s"},
      {err("transport error"), tunnel, false, "Velmora Pro — Internet\n↑ 1.0 KB/s  ↓ 2 B/s"},
  };
  for (const auto& c : cases) {
    traffic_calls = 0;
    TrayPass p = tray_pass(c.status, traffic(c.traffic), machine);
    EXPECT_EQ(p.tooltip, c.tooltip);
    EXPECT_EQ(p.line, p.tooltip.substr(p.tooltip.find('\n') + 1));
    EXPECT_EQ(traffic_calls, c.asked ? 1 : 0) << c.tooltip;
  }
}

TEST(TrayRefresher, MachineRatesEverySecondWithoutDaemon) {
  char tmpl[] = "/tmp/velmora-tray-test.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  testing::ShimEnv shims({"pkill", "gsettings", "kwriteconfig5", "resolvectl", "nscd", "wg-quick", "sudo"});
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("VPN_DAEMON_SOCKET", (dir + "/none.sock").c_str(), 1);
  // The refresher is never joined: everything it touches outlives the test.
  struct Shared {
    std::string dev;
    std::atomic<std::uint64_t> rx{0};
    FakeApp app;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines, tips;
    void write() {
      std::ofstream f(dev, std::ios::trunc);
      f << "eth0: " << rx.load() << " 0 0 0 0 0 0 0 0 0\n";
    }
  };
  auto* sh = new Shared;
  // The counter file is written before the monitor is built on its path, so a readable sample
  // exists from the start.
  sh->dev = dir + "/dev";
  sh->write();
  sh->app.state().manage(std::make_shared<SingBoxManager>());
  sh->app.state().manage(std::make_shared<NetworkMonitor>(sh->dev));
  TrayOutputs out;
  out.set_tooltip = [sh](const std::string& t) {
    std::lock_guard<std::mutex> l(sh->mu);
    sh->tips.push_back(t);
  };
  out.set_traffic_text = [sh](const std::string& t) {
    std::lock_guard<std::mutex> l(sh->mu);
    sh->lines.push_back(t);
    // 2 KiB more per pass of 200 ms: about 10 KiB/s
    sh->rx += 2048;
    sh->write();
    sh->cv.notify_all();
  };
  auto t0 = std::chrono::steady_clock::now();
  // The clock is read before the start, so the elapsed time cannot come out short. Four passes
  // need at least 100 + 4 × 200 = 900 ms.
  start_tray_refresher(sh->app, out, {100ms, 200ms});
  // Waiting releases this lock so the callbacks can append. Afterwards it stays held to the end of
  // the test, which keeps the refresher from growing the vectors while they are read by reference.
  std::unique_lock<std::mutex> lock(sh->mu);
  ASSERT_TRUE(sh->cv.wait_for(lock, 10s, [&] { return sh->lines.size() >= 4; }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms + 4 * 200ms);
  const auto& lines = sh->lines;
  const auto& tips = sh->tips;
  // First pass: the monitor's first sample, zero.
  EXPECT_EQ(lines[0], "↑ 0 B/s  ↓ 0 B/s");
  EXPECT_EQ(tips[0], "Velmora Pro — Internet\n↑ 0 B/s  ↓ 0 B/s");
  // Only the unit is checked, since the exact rate depends on how long the pass really took.
  EXPECT_NE(lines[2].find("KB/s"), std::string::npos) << lines[2];
  EXPECT_EQ(tips[2].rfind("Velmora Pro — Internet\n", 0), 0u);
  // The refresher runs on (never joined); the process ends it.
}

}  // namespace
}  // namespace velmora
