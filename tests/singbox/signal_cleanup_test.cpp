#include <gtest/gtest.h>
#include <signal.h>

#include "singbox/env_helpers.h"
#include "fakes/test_run.h"

namespace velmora {
namespace {

using testing::Cmd;
using testing::ScopedEnv;
using testing::ShimEnv;
using testing::TempDir;

// TERM, INT and HUP, with and without a sentinel: with it the proxy goes off
// while the sentinel still exists (a death in between is recovered at the
// next start), then the sentinel goes; without it the proxy is only read (the
// shim's is not ours). The lines appear in order, and the process dies of the
// very signal (not an exit code of its own).
TEST(SignalCleanup, EachSignalCleansUpAndDiesOfIt) {
  struct Case {
    int sig;
    bool sentinel;
  };
  const Case cases[] = {{SIGTERM, true}, {SIGTERM, false}, {SIGINT, true},
                        {SIGINT, false}, {SIGHUP, true},  {SIGHUP, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.sig << " sentinel " << c.sentinel);
    TempDir home;
    ScopedEnv h("HOME", home.path());
    ShimEnv shims({"gsettings", "kwriteconfig5", "pkill"});
    testing::assert_fake_path(shims);
    const std::string sentinel = home / ".talvex/proxy_active";
    if (c.sentinel) {
      std::filesystem::create_directories(home / ".talvex");
      testing::write_file(sentinel, "");
    }
    ScopedEnv watch("FAKE_WATCH", sentinel);
    ScopedEnv sig("HARNESS_SIGNAL", std::to_string(c.sig));
    const std::string last = home / "removed-by-a-last-step";
    testing::write_file(last, "");
    ScopedEnv last_env("HARNESS_LAST_FILE", last);
    auto r = run_process({SIGNAL_HARNESS}, velmora::testing::kTestRun);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_EQ(r->term_signal, c.sig);
    std::string want = "[VPN-NATIVE] Signal received, cleaning up proxy...\n";
    if (c.sentinel) want += "[VPN-NATIVE] Proxy sentinel removed\n";
    want += "[VPN-NATIVE] Proxy cleanup done, exiting.\n";
    EXPECT_EQ(r->err, want);
    if (c.sentinel) {
      EXPECT_EQ(shims.commands(), (std::vector<Cmd>{testing::kOffGnome, testing::kOffKde}));
      for (const auto& call : shims.calls()) EXPECT_TRUE(call["watched"].get<bool>()) << call;
    } else {
      EXPECT_EQ(shims.commands(), (std::vector<Cmd>{testing::kGetGnomeMode}));
    }
    EXPECT_FALSE(testing::exists_nofollow(sentinel));
    EXPECT_FALSE(testing::exists_nofollow(last)) << "the last steps ran";
  }
}

// A signal while the tray is still being built (its icon folder exists, the
// setup hook has not installed signal_cleanup yet) still runs the last steps
// before the process dies of it; the proxy is not touched then, no line shows.
TEST(SignalCleanup, SignalDuringTrayBuildRunsTheLastSteps) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::testing::Message() << "signal " << sig);
    TempDir home;
    ScopedEnv h("HOME", home.path());
    ShimEnv shims({"gsettings", "kwriteconfig5", "pkill"});
    testing::assert_fake_path(shims);
    const std::string last = home / "removed-by-a-last-step";
    testing::write_file(last, "");
    ScopedEnv last_env("HARNESS_LAST_FILE", last);
    ScopedEnv sig_env("HARNESS_SIGNAL", std::to_string(sig));
    ScopedEnv during("HARNESS_DURING_TRAY", "1");
    auto r = run_process({SIGNAL_HARNESS}, velmora::testing::kTestRun);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_EQ(r->term_signal, sig);
    EXPECT_EQ(r->err, "");
    EXPECT_TRUE(shims.commands().empty());
    EXPECT_FALSE(testing::exists_nofollow(last)) << "the last steps ran";
  }
}

// A fatal error runs the last steps too (the tray's icon folder is one).
TEST(SignalCleanup, FatalErrorRunsTheLastSteps) {
  TempDir home;
  const std::string last = home / "removed-by-a-last-step";
  testing::write_file(last, "");
  ScopedEnv last_env("HARNESS_LAST_FILE", last);
  ScopedEnv fatal("HARNESS_FATAL", "1");
  auto r = run_process({SIGNAL_HARNESS}, velmora::testing::kTestRun);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 101);
  EXPECT_EQ(r->err, "harness: fatal\n");
  EXPECT_FALSE(testing::exists_nofollow(last));
}

}  // namespace
}  // namespace velmora
