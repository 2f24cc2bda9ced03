#include "app/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "app/hooks.h"

namespace velmora {
namespace {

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

TEST(Hooks, ExitCleanupKillsStrayCoresInOrder) {
  FakeApp app;
  std::vector<std::vector<std::string>> ran;
  testing::internal::CaptureStderr();
  exit_cleanup(app, [&](const std::vector<std::string>& argv) { ran.push_back(argv); });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], (std::vector<std::string>{"pkill", "-f", "sing-box"}));
  EXPECT_EQ(ran[1], (std::vector<std::string>{"pkill", "-f", "singbox-core"}));
  auto first = err.find("[VPN-NATIVE] App exiting \xE2\x80\x94 cleaning up proxy...\n");
  auto last = err.find("[VPN-NATIVE] Cleanup complete\n");
  ASSERT_NE(first, std::string::npos) << err;
  ASSERT_NE(last, std::string::npos) << err;
  EXPECT_LT(first, last);
}

}  // namespace
}  // namespace velmora
