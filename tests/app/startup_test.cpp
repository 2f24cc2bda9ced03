/*
 * Checks what start-up puts together and what the window and exit hooks do. The first tests look
 * at the registered commands, the lane wait and the profile directory; the next runs the context
 * builder on its own thread and looks at how its failures come back. The hook tests replace the
 * application and the exit steps with recorders, then compare what was called and in which order.
 * The daemon bounds are process-wide, so the test that changes them puts them back.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <map>

#include "app/hooks.h"
#include "app/run.h"
#include "commands/vpn/daemon_client.h"

namespace velmora {
namespace {

// The page calls these names and no others, each where it must run: an
// unknown name or a missing one is answered "Command … not found".
TEST(Startup, RegistersABodyForEveryTableName) {
  CommandRegistry reg;
  register_commands(reg);
  const Runs ui = Runs::Ui, task = Runs::Task, lane = Runs::DaemonLane;
  const std::map<std::string, Runs> want = {
      {"open_url", ui},
      {"flush_dns", ui},
      {"get_system_info", ui},
      {"set_auto_start", ui},
      {"native_http_request", task},
      {"check_public_ip", task},
      {"open_logs_dir", task},
      {"reset_network", lane},
      {"vpn_status", lane},
      {"vpn_connect", lane},
      {"vpn_disconnect", lane},
      {"vpn_list_servers", task},
      {"vpn_ping_servers", task},
      {"singbox_connect", lane},
      {"singbox_disconnect", lane},
      {"singbox_status", lane},
      {"singbox_traffic_stats", lane},
      {"singbox_binary_path", task},
      {"singbox_is_installed", task},
      {"singbox_set_sudo_password", task},
      {"singbox_clear_sudo_password", task},
      {"ovpn_connect", lane},
      {"ovpn_disconnect", lane},
      {"ovpn_status", lane},
      {"ovpn_set_sudo_password", task},
      {"ovpn_clear_sudo_password", task},
      {"ovpn_list_profiles", task},
      {"ovpn_import_profile", task},
      {"ovpn_save_profile", task},
  };
  // Guards the table itself: a name listed twice would be folded into one entry and leave the map
  // short of 29.
  ASSERT_EQ(want.size(), 29u);
  std::map<std::string, Runs> got;
  for (const auto& c : reg.commands()) {
    // A command may be served by either kind of handler, but one of the two must be set.
    EXPECT_TRUE(c.body || c.deferred) << c.spec.name;
    got.emplace(c.spec.name, c.spec.runs);
  }
  // The registry is counted as well because emplace keeps only the first of two equal names: 30
  // entries with one repeated would still give a map of 29.
  EXPECT_EQ(reg.commands().size(), 29u);
  EXPECT_EQ(got, want);
}

// A daemon command waits at most a status query's bound for a lane thread:
// 10 s, and the shortened bound when tests shorten it.
TEST(Startup, DaemonLaneWaitIsAStatusQueryBound) {
  AppBuilder builder;
  configure_commands(builder, RunOptions{});
  ASSERT_TRUE(builder.daemon_lane_wait);
  EXPECT_EQ(builder.daemon_lane_wait(), std::chrono::milliseconds(10000));
  // The old bounds are restored before the shortened value is checked, so a failed expectation
  // cannot leave 1234 ms behind for later tests.
  const DaemonBounds saved = daemon_bounds();
  DaemonBounds b = saved;
  b.status = std::chrono::milliseconds(1234);
  set_daemon_bounds_for_tests(b);
  // The function was made before the bound changed, so getting 1234 shows that it reads the
  // current bound at each call and keeps no copy from start-up.
  const auto shortened = builder.daemon_lane_wait();
  set_daemon_bounds_for_tests(saved);
  EXPECT_EQ(shortened, std::chrono::milliseconds(1234));
  EXPECT_EQ(builder.commands.commands().size(), 29u);
}

TEST(Startup, ProfileDirectory) {
  // The first argument wins when present and gets a dotted directory; the second serves only as
  // the base without it, with no dot. A trailing slash is not doubled, and an empty second
  // argument counts as absent, giving /tmp.
  EXPECT_EQ(profile_directory(std::string("/home/u"), std::nullopt), "/home/u/.talvex/profiles");
  EXPECT_EQ(profile_directory(std::string("/home/u/"), std::string("/x")),
            "/home/u/.talvex/profiles");
  EXPECT_EQ(profile_directory(std::nullopt, std::nullopt), "/tmp/talvex/profiles");
  EXPECT_EQ(profile_directory(std::nullopt, std::string("/var/tmp")), "/var/tmp/talvex/profiles");
  EXPECT_EQ(profile_directory(std::nullopt, std::string("/var/tmp/")), "/var/tmp/talvex/profiles");
  EXPECT_EQ(profile_directory(std::nullopt, std::string("")), "/tmp/talvex/profiles");
}

TEST(Startup, ContextBuiltOnLargeStackThread) {
  size_t stack = 0;
  pthread_t self = pthread_self();
  pthread_t builder_thread{};
  // The lambda writes to locals of this test by reference. They can be read after the call because
  // the builder has finished by the time its result is returned.
  ContextBuilder b = [&](const EmbeddedAssets& a) -> Result<AppContext> {
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is what the thread really got.
    // The call initialises attr, which is why it is destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    builder_thread = pthread_self();
    return build_app_context(a);
  };
  EmbeddedAssets empty;
  auto r = build_context_on_thread(b, empty);
  EXPECT_GE(stack, kContextThreadStack);
  // pthread_t is an opaque type, so the identifiers are compared through pthread_equal.
  EXPECT_FALSE(pthread_equal(self, builder_thread));
  // Failures and exceptions of the builder come back as errors.
  auto failing = build_context_on_thread(
      [](const EmbeddedAssets&) -> Result<AppContext> { return err("broken table"); }, empty);
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error(), "broken table");
  // An exception that left the thread's entry function would end the process, so it has to be
  // caught on that thread and handed back as an error with its text.
  auto throwing = build_context_on_thread(
      [](const EmbeddedAssets&) -> Result<AppContext> { throw std::runtime_error("thrown"); },
      empty);
  ASSERT_FALSE(throwing.ok());
  EXPECT_EQ(throwing.error(), "thrown");
}

// A stand-in application handle for the hooks.
struct FakeApp : AppHandle {
  AppIdentity id;
  WindowIcon icon;
  ManagedState st;
  std::vector<std::string> hidden;
  const AppIdentity& identity() const override { return id; }
  const WindowIcon& default_icon() const override { return icon; }
  ManagedState& state() override { return st; }
  // The run and spawn methods call the function at once on the caller's thread, so whatever a hook
  // schedules is done when the hook returns and the test needs no event loop.
  void run_on_ui(std::function<void()> fn) override { fn(); }
  void run_on_ui_sync(std::function<void()> fn) override { fn(); }
  void spawn_task(std::function<void()> fn) override { fn(); }
  void spawn_blocking(std::function<void()> fn) override { fn(); }
  bool show_window(const std::string&) override { return true; }
  bool hide_window(const std::string& l) override {
    hidden.push_back(l);
    return false;  // a failed hide leaves the close vetoed
  }
  bool focus_window(const std::string&) override { return true; }
  bool eval_in_window(const std::string&, const char*) override { return true; }
  void exit(int) override {}
};

TEST(Hooks, CloseIsVetoedAndHides) {
  FakeApp app;
  for (const char* label : {"main", "traffic", "other"}) {
    // A fresh event for each label keeps a veto set for one window from counting for the next.
    WindowEvent ev;
    on_window_event(app, label, ev);
    EXPECT_TRUE(ev.prevent_close) << label;
  }
  // The close of "traffic" is vetoed too, but hide_window is not called for it. The unknown label
  // "other" is handled like "main".
  EXPECT_EQ(app.hidden, (std::vector<std::string>{"main", "other"}));
}

TEST(Hooks, ExitCleanupOrder) {
  for (bool sentinel : {false, true}) {
    std::vector<std::string> steps;
    ExitSteps s;
    s.disconnect = [&] { steps.push_back("disconnect"); };
    // The question is logged like the actions, which pins it after the disconnect.
    s.sentinel_exists = [&] {
      steps.push_back("sentinel?");
      return sentinel;
    };
    s.proxy_off = [&] { steps.push_back("proxy off"); };
    s.remove_sentinel = [&] { steps.push_back("remove sentinel"); };
    s.run = [&](const std::vector<std::string>& argv) {
      std::string line;
      for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
      steps.push_back(line);
    };
    // Each capture is ended by GetCapturedStderr before the next round starts another, as only one
    // may be open at a time.
    testing::internal::CaptureStderr();
    exit_cleanup(s);
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> want = {"disconnect", "sentinel?"};
    if (sentinel) {
      // The proxy is cleared before the sentinel goes, so an exit cut short between the two leaves
      // the sentinel in place.
      want.push_back("proxy off");
      want.push_back("remove sentinel");
    }
    const std::string uid = std::to_string(::geteuid());
    // Both kills run with or without the sentinel. The -x flag matches the whole process name and
    // -u keeps to the effective user, so other users' processes are left alone.
    want.push_back("pkill -x -u " + uid + " sing-box");
    want.push_back("pkill -x -u " + uid + " singbox-core");
    EXPECT_EQ(steps, want);
    // The escaped bytes are an em dash in UTF-8, and the space after them ends the hex escape.
    std::string lines = "[VPN-NATIVE] App exiting \xE2\x80\x94 cleaning up proxy...\n";
    if (sentinel) lines += "[VPN-NATIVE] cleanup_proxy_on_exit: sentinel found, clearing proxy\n";
    lines += "[VPN-NATIVE] Cleanup complete\n";
    EXPECT_EQ(err, lines);
  }
}

}  // namespace
}  // namespace velmora
