// The clean-ups stop stray proxy-core and OpenVPN processes by their exact
// process name, through the real pkill, inside a private pid namespace (so
// nothing else on the machine is in reach): look-alikes whose command lines
// or longer names hold the words survive, and so does another user's process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <map>
#include <sstream>

#include "singbox/env_helpers.h"
#include "fakes/test_run.h"

namespace velmora {
namespace {

using testing::ScopedEnv;
using testing::ShimEnv;
using testing::TempDir;

// The clean-up and the processes it looks at run as this uid (no account has
// it), so that a root process outside the namespace cannot reach them by name.
constexpr uid_t kTestUid = 65432;

void give_to_test_uid(const std::string& dir) {
  namespace fs = std::filesystem;
  ASSERT_EQ(::lchown(dir.c_str(), kTestUid, kTestUid), 0) << dir;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(e.path().c_str(), kTestUid, kTestUid), 0) << e.path();
  }
}

std::map<std::string, std::string> run_in_namespace(const std::string& mode) {
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path());
  ScopedEnv sock("VPN_DAEMON_SOCKET", tmp / "no-daemon.sock");
  // The desktop tools are shims; pkill is the real one.
  ShimEnv shims({"gsettings", "kwriteconfig5", "kreadconfig5", "resolvectl", "wg-quick", "sudo"});
  auto pkill = find_in_path("pkill", "/usr/bin:/bin");
  EXPECT_TRUE(pkill.has_value());
  if (!pkill) return {};
  std::filesystem::create_symlink(*pkill, shims.bin() + "/pkill");
  give_to_test_uid(tmp.path());
  give_to_test_uid(shims.dir());
  if (::testing::Test::HasFatalFailure()) return {};
  auto r = run_process({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/sh",
                        std::string(VELMORA_SOURCE_DIR) + "/tests/singbox/fixtures/stray_processes.sh",
                        SIGNAL_HARNESS, mode, std::to_string(kTestUid)}, velmora::testing::kTestRun);
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << r->err;
  std::map<std::string, std::string> out;
  std::istringstream lines(r->out);
  std::string label, state;
  while (lines >> label >> state) out[label] = state;
  return out;
}

TEST(StrayProcesses, ExactNamesOnlyAtQuitAndAtTheNetworkReset) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace and another user";
  const std::map<std::string, std::string> decoys = {
      {"decoy:editor-on-setup-notes", "alive"}, {"decoy:shell-line", "alive"},
      {"decoy:longer-name", "alive"},           {"decoy:longer-name-2", "alive"},
      {"other-user:sing-box", "alive"}};
  auto with = [&](std::map<std::string, std::string> exact) {
    exact.insert(decoys.begin(), decoys.end());
    return exact;
  };
  // Quit stops the proxy core under both names; OpenVPN is not its business.
  EXPECT_EQ(run_in_namespace("quit"), with({{"exact:sing-box", "gone"},
                                            {"exact:singbox-core", "gone"},
                                            {"exact:openvpn", "alive"}}));
  // The reset stops sing-box and OpenVPN (not singbox-core).
  EXPECT_EQ(run_in_namespace("reset"), with({{"exact:sing-box", "gone"},
                                             {"exact:singbox-core", "alive"},
                                             {"exact:openvpn", "gone"}}));
}

}  // namespace
}  // namespace velmora
