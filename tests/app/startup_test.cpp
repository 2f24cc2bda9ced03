#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <pthread.h>

#include "app/hooks.h"
#include "app/run.h"

namespace velmora {
namespace {

// A table name without a body would be answered "Command … not found".
TEST(Startup, RegistersABodyForEveryTableName) {
  CommandRegistry reg;
  register_commands(reg);
  ASSERT_EQ(command_table().size(), 29u);
  std::string missing;
  for (const auto& spec : command_table())
    if (!reg.find(spec.name)) missing += std::string(" ") + spec.name;
  EXPECT_EQ(missing, "") << "no body registered for:" << missing;
}

TEST(Startup, ProfileDirectory) {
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
  ContextBuilder b = [&](const EmbeddedAssets& a) -> Result<AppContext> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    builder_thread = pthread_self();
    return build_app_context(a);
  };
  EmbeddedAssets empty;
  auto r = build_context_on_thread(b, empty);
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_FALSE(pthread_equal(self, builder_thread));
  // Failures and exceptions of the builder come back as errors.
  auto failing = build_context_on_thread(
      [](const EmbeddedAssets&) -> Result<AppContext> { return err("broken table"); }, empty);
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error(), "broken table");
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
    WindowEvent ev;
    on_window_event(app, label, ev);
    EXPECT_TRUE(ev.prevent_close) << label;
  }
  EXPECT_EQ(app.hidden, (std::vector<std::string>{"main", "other"}));
}

TEST(Hooks, ExitCleanupOrder) {
  for (bool sentinel : {false, true}) {
    std::vector<std::string> steps;
    ExitSteps s;
    s.disconnect = [&] { steps.push_back("disconnect"); };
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
    testing::internal::CaptureStderr();
    exit_cleanup(s);
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> want = {"disconnect", "sentinel?"};
    if (sentinel) {
      want.push_back("proxy off");
      want.push_back("remove sentinel");
    }
    const std::string uid = std::to_string(::geteuid());
    want.push_back("pkill -x -u " + uid + " sing-box");
    want.push_back("pkill -x -u " + uid + " singbox-core");
    EXPECT_EQ(steps, want);
    std::string lines = "[VPN-NATIVE] App exiting \xE2\x80\x94 cleaning up proxy...\n";
    if (sentinel) lines += "[VPN-NATIVE] cleanup_proxy_on_exit: sentinel found, clearing proxy\n";
    lines += "[VPN-NATIVE] Cleanup complete\n";
    EXPECT_EQ(err, lines);
  }
}

}  // namespace
}  // namespace velmora
