/*
 * Tests the life of a SingBoxManager: what its constructor recovers and creates, which executable
 * it picks, and what disconnect cleans up and answers. Each test builds a World, which redirects
 * HOME, the daemon socket and PATH into temp folders, then makes a manager from its options and
 * compares the shims' log, stderr and the files left behind. When the sentinel is planted decides
 * what is tested: before construction it triggers crash recovery, after it only disconnect sees
 * it. Further tests cover which WireGuard files may reach wg-quick, and the lock that disconnect
 * shares with the path queries.
 */
#include "commands/singbox/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "commands/singbox/desktop_proxy.h"
#include "singbox/env_helpers.h"

namespace velmora {
namespace {

using testing::Cmd;
using testing::ScopedEnv;
using testing::ShimEnv;
using testing::TempDir;

using testing::kOffGnome;
using testing::kOffKde;
// The expected command contains the effective uid, so it matches both for root and for an ordinary
// user running the tests.
const Cmd kPkillCore = testing::pkill_cmd("sing-box");
const Cmd kPkillCore2 = testing::pkill_cmd("singbox-core");
const Cmd kFlush = {"resolvectl", "flush-caches"};

const std::vector<std::string> kAllPrograms = {"gsettings", "kwriteconfig5", "pkill",
                                               "wg-quick",  "resolvectl",    "sudo"};

// A private HOME, an executable folder, a WireGuard path and no daemon.
struct World {
  explicit World(const std::vector<std::string>& programs = kAllPrograms) : shims(programs) {
    std::filesystem::create_directories(tmp / "home");
    std::filesystem::create_directories(tmp / "exe");
    testing::assert_fake_path(shims);
  }
  // wg-quick has its own search path, separate from PATH, so that too must point at the shim
  // folder. The WireGuard file likewise moves from its usual place into the temp folder.
  SingBoxOptions opts() const {
    SingBoxOptions o;
    o.exe_dir = tmp / "exe";
    o.wg_conf = tmp / "wg.conf";
    o.wg_search_path = shims.bin();
    return o;
  }
  std::string home(const std::string& rel) const { return tmp / ("home/" + rel); }
  // The file is empty because its presence alone is the mark; the recovery test below relies on
  // nothing else.
  void plant_sentinel() const {
    std::filesystem::create_directories(home(".talvex"));
    testing::write_file(home(".talvex/proxy_active"), "");
  }

  // Member order matters here: tmp is built first because the two variables below take their
  // values from it, and it is destroyed last, after they and the shims are gone. The socket path
  // names a file that is never created, so no daemon answers.
  TempDir tmp;
  ScopedEnv home_env{"HOME", tmp / "home"};
  ScopedEnv sock_env{"VPN_DAEMON_SOCKET", tmp / "no-daemon.sock"};
  ShimEnv shims;
};

TEST(SingBoxManager, CrashRecoveryWhenTheSentinelExists) {
  World w;
  // This has to come before the manager is made, since the constructor is where the sentinel is
  // looked for.
  w.plant_sentinel();
  ::testing::internal::CaptureStderr();
  SingBoxManager m(w.opts());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[VPN-NATIVE] \xE2\x9A\xA0\xEF\xB8\x8F  Proxy sentinel found \xE2\x80\x94 previous "
            "session crashed!\n"
            "[VPN-NATIVE] \xF0\x9F\x94\xA7 Clearing orphaned system proxy...\n"
            "[VPN-NATIVE] Proxy sentinel removed\n"
            "[VPN-NATIVE] \xE2\x9C\x85 Crash recovery complete \xE2\x80\x94 proxy cleared\n");
  // The proxy goes off before pkill runs.
  EXPECT_EQ(w.shims.commands(), (std::vector<Cmd>{kOffGnome, kOffKde, kPkillCore}));
  // Recovery removes the sentinel, so the next start does not take the same crash for a new one.
  EXPECT_FALSE(testing::exists_nofollow(w.home(".talvex/proxy_active")));
}

TEST(SingBoxManager, NoRecoveryWithoutSentinelButFoldersAreMade) {
  World w;
  ::testing::internal::CaptureStderr();
  SingBoxManager m(w.opts());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Without a sentinel the constructor runs no program at all, not even the read of the GNOME mode
  // that disconnect makes in the same situation.
  EXPECT_TRUE(w.shims.calls().empty());
  EXPECT_TRUE(std::filesystem::is_directory(w.home(".talvex/singbox")));
  EXPECT_TRUE(std::filesystem::is_directory(w.home(".talvex/bin")));
}

TEST(SingBoxManager, ExecutableSearch) {
  struct Case {
    const char* what;
    std::vector<std::string> next_to_exe;
    std::vector<std::string> in_home_bin;
    // The prefix stands for a folder that differs in every case, as each gets a fresh World; it is
    // turned into a full path in the loop.
    std::string want;  // "exe/<name>" or "bin/<name>"
    bool installed;
  };
  // The table fixes the search order: next to the executable come the two platform names, then
  // singbox-core, then sing-box; after that singbox-core and sing-box in the home folder. If
  // nothing is found the path still names the home singbox-core, but is_installed says no. In the
  // second case three files are present, and the platform name wins over both plain ones.
  const Case cases[] = {
      {"platform name first", {"sing-box", "singbox-core-x86_64-unknown-linux-gnu"}, {},
       "exe/singbox-core-x86_64-unknown-linux-gnu", true},
      {"second platform name",
       {"sing-box", "singbox-core", "sing-box-x86_64-unknown-linux-gnu"}, {},
       "exe/sing-box-x86_64-unknown-linux-gnu", true},
      {"plain names", {"sing-box", "singbox-core"}, {}, "exe/singbox-core", true},
      {"next to the executable beats home", {"sing-box"}, {"singbox-core"}, "exe/sing-box", true},
      {"home singbox-core", {}, {"sing-box", "singbox-core"}, "bin/singbox-core", true},
      {"home sing-box", {}, {"sing-box"}, "bin/sing-box", true},
      {"nowhere", {}, {}, "bin/singbox-core", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    std::filesystem::create_directories(w.home(".talvex/bin"));
    // The planted files are empty and have mode 0600, so these expectations rest on a file being
    // present, not on its execute bit.
    for (const auto& n : c.next_to_exe) testing::write_file(w.tmp / ("exe/" + n), "");
    for (const auto& n : c.in_home_bin) testing::write_file(w.home(".talvex/bin/" + n), "");
    // substr(4) drops the "bin/" prefix: "bin/sing-box" becomes sing-box under .talvex/bin in the
    // private home.
    const std::string want = c.want.rfind("exe/", 0) == 0
                                 ? w.tmp / c.want
                                 : w.home(".talvex/bin/" + c.want.substr(4));
    ::testing::internal::CaptureStderr();
    SingBoxManager m(w.opts());
    const std::string err_out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.binary_path(), want);
    EXPECT_EQ(m.is_installed(), c.installed);
    // Only an executable found beside the program is announced; one from the home folder, or none,
    // leaves stderr empty.
    EXPECT_EQ(err_out, c.next_to_exe.empty()
                           ? std::string()
                           : "[VPN-NATIVE] Using bundled sing-box: " + want + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(w.home(".talvex/bin")));
  }
}

TEST(SingBoxManager, LinkToNothingIsNotACandidate) {
  World w;
  // The dangling link has the name that ranks higher, so the answer is sing-box only if the search
  // checks that the link's target exists.
  std::filesystem::create_symlink("/nonexistent/x", w.tmp / "exe/singbox-core");
  testing::write_file(w.tmp / "exe/sing-box", "");
  ::testing::internal::CaptureStderr();
  SingBoxManager m(w.opts());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.binary_path(), w.tmp / "exe/sing-box");
}

TEST(SingBoxManager, FullCleanupOrderAndDisconnectedAnswer) {
  World w;
  // Made before the sentinel is planted, so the constructor recovers nothing and the log below
  // holds the commands of disconnect alone.
  SingBoxManager m(w.opts());
  w.plant_sentinel();
  testing::write_file(w.tmp / "wg.conf", "[Interface]\n", 0600);
  ::testing::internal::CaptureStderr();
  auto r = m.disconnect();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[VPN-NATIVE] disconnect() called, mode=proxy, state=disconnected\n"
            "[VPN-NATIVE] Running full sanitize_system_network() to restore ground state...\n"
            "[VPN-NATIVE] Proxy sentinel removed\n");
  ASSERT_TRUE(r.ok()) << r.error();
  // The manager was never connected, yet disconnect runs the full clean-up and reports the plain
  // disconnected state without an error.
  EXPECT_EQ(dump_compact(to_json(*r)),
            R"({"state":"disconnected","server_ip":"","protocol":"vless_reality",)"
            R"("connected_since":null,"error_message":null,"vpn_mode":"proxy"})");
  const Cmd wg = {"wg-quick", "down", w.tmp / "wg.conf"};
  EXPECT_EQ(w.shims.commands(),
            (std::vector<Cmd>{kOffGnome, kOffKde, kPkillCore, kPkillCore2, wg, kFlush}));
  auto calls = w.shims.calls();
  ASSERT_EQ(calls.size(), 6u);
  // Index 4 is wg-quick and index 5 is resolvectl. wg-quick gets a fixed system PATH, although it
  // was itself found through wg_search_path, while resolvectl inherits the PATH of the test.
  EXPECT_EQ(calls[4]["PATH"], "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(calls[5]["PATH"], w.shims.bin());
  // The file is gone once wg-quick has used it, which is why the second disconnect below runs no
  // wg-quick.
  EXPECT_FALSE(testing::exists_nofollow(w.tmp / "wg.conf"));
  EXPECT_FALSE(testing::exists_nofollow(w.home(".talvex/proxy_active")));

  // Again: the whole clean-up once more, the same answer; without the
  // sentinel the proxy is first read (the shim's is no proxy of ours).
  w.shims.clear_log();
  ::testing::internal::CaptureStderr();
  auto r2 = m.disconnect();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(dump_compact(to_json(*r2)), dump_compact(to_json(*r)));
  EXPECT_EQ(w.shims.commands(),
            (std::vector<Cmd>{testing::kGetGnomeMode, kPkillCore, kPkillCore2, kFlush}));
}

// Seen from an ordinary user (uid 65534): its own file, or one that root (the
// daemon) wrote, goes to wg-quick when nobody else can write it.
TEST(SingBoxManager, WireGuardFileOfUsOrRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool trusted;
  };
  const Case cases[] = {
      {"ours", 65534, 0600, true},          {"root's, 0644", 0, 0644, true},
      {"root's, group-writable", 0, 0664, false}, {"root's, world-writable", 0, 0646, false},
      {"a third user's", 1234, 0600, false},
  };
  testing::TempDir tmp;
  for (const auto& c : cases) {
    const std::string p = tmp / c.what;
    testing::write_file(p, "[Interface]\n", c.mode);
    ASSERT_EQ(::chown(p.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    // The uid is an argument, so a test running as root can ask on behalf of user 65534. Owner and
    // write bits both count: root's 0644 passes, while 0664 and 0646 add a write bit for the group
    // or for others and fail.
    EXPECT_EQ(wg_conf_trusted(p, 65534), c.trusted) << c.what;
  }
  // The link points at the file that passed above, so the refusal can only come from the link
  // itself. The name must match that case's text, which serves as its file name.
  std::filesystem::create_symlink(tmp / "root's, 0644", tmp / "link");
  EXPECT_FALSE(wg_conf_trusted(tmp / "link", 65534)) << "a link is never followed";
}

// wg-quick runs as root-capable tooling on a fixed /tmp name: only a file we
// made ourselves and nobody else can write is handed to it.
TEST(SingBoxManager, WireGuardFileMustBeOurs) {
  struct Case {
    const char* what;
    // The second argument is the temp folder, needed by the link case for a target beside the
    // link.
    void (*plant)(const std::string& path, const std::string& dir);
    bool runs;
    // True when nothing is found at the path afterwards, so the absent file counts too. A refused
    // file is still deleted; only the folder stays.
    bool removed;
  };
  const Case cases[] = {
      {"absent", [](const std::string&, const std::string&) {}, false, true},
      {"ours, 0600",
       [](const std::string& p, const std::string&) { testing::write_file(p, "x", 0600); }, true,
       true},
      {"ours, 0644",
       [](const std::string& p, const std::string&) { testing::write_file(p, "x", 0644); }, true,
       true},
      {"group-writable",
       [](const std::string& p, const std::string&) { testing::write_file(p, "x", 0620); }, false,
       true},
      {"world-writable",
       [](const std::string& p, const std::string&) { testing::write_file(p, "x", 0602); }, false,
       true},
      {"someone else's",
       [](const std::string& p, const std::string&) {
         testing::write_file(p, "x", 0600);
         (void)!::chown(p.c_str(), 65534, 65534);
       },
       false, true},
      {"a link to our file",
       [](const std::string& p, const std::string& dir) {
         testing::write_file(dir + "/real.conf", "x", 0600);
         std::filesystem::create_symlink(dir + "/real.conf", p);
       },
       false, true},
      {"a folder",
       [](const std::string& p, const std::string&) { std::filesystem::create_directory(p); },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    // Only root can give a file away. For other users the file would remain their own and wg-quick
    // would rightly run, so the case is left out.
    if (std::string(c.what) == "someone else's" && ::geteuid() != 0) continue;
    SingBoxManager m(w.opts());
    c.plant(w.tmp / "wg.conf", w.tmp.path());
    ::testing::internal::CaptureStderr();
    (void)m.disconnect();
    ::testing::internal::GetCapturedStderr();
    bool ran = false;
    for (const auto& cmd : w.shims.commands()) ran = ran || cmd[0] == "wg-quick";
    EXPECT_EQ(ran, c.runs);
    EXPECT_EQ(!testing::exists_nofollow(w.tmp / "wg.conf"), c.removed);
    if (std::string(c.what) == "a link to our file") {
      // Deleting the path must take away the link and leave the file it points to.
      EXPECT_TRUE(testing::exists_nofollow(w.tmp / "real.conf"));
    }
  }
}

TEST(SingBoxManager, CleanupWithoutAnyProgramStillAnswers) {
  // The empty list has to be passed, as the default would install every shim. No program is found
  // then, neither on PATH nor on the WireGuard search path, and disconnect must still succeed.
  World w(std::vector<std::string>{});
  SingBoxManager m(w.opts());
  ::testing::internal::CaptureStderr();
  auto r = m.disconnect();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->state, SingBoxState::Disconnected);
}

TEST(SingBoxManager, PoisonedLock) {
  World w;
  SingBoxManager m(w.opts());
  try {
    // An exception that leaves the locked section marks the lock as poisoned, and the manager
    // refuses further work from then on.
    m.with_lock([] { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
  w.shims.clear_log();
  ::testing::internal::CaptureStderr();
  auto r = m.disconnect();
  // The empty stderr and log show that disconnect gives up before its first notice and before any
  // program runs.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(w.shims.calls().empty());
  // These two return plain values with no room for an error, so they report the poisoned lock by
  // throwing.
  EXPECT_THROW((void)m.binary_path(), std::logic_error);
  EXPECT_THROW((void)m.is_installed(), std::logic_error);
}

TEST(SingBoxManager, BinaryPathWaitsForTheCleanupLock) {
  World w;
  // resolvectl is the last command of the clean-up, so its one-second sleep keeps the lock held
  // well after the first shim has been logged.
  w.shims.set("resolvectl", "SLEEP", "1.0");
  SingBoxManager m(w.opts());
  ::testing::internal::CaptureStderr();
  std::thread t([&] { (void)m.disconnect(); });
  // Wait until the clean-up is under way (its first program has run).
  for (int i = 0; i < 500 && w.shims.calls().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(w.shims.calls().empty());
  // The clean-up still has the one-second resolvectl ahead of it or under way;
  // waiting for the lock shows as that wait. (A flag set by the thread after
  // disconnect returns races with the lock's release.)
  const auto t0 = std::chrono::steady_clock::now();
  const std::string path = m.binary_path();
  const auto waited = std::chrono::steady_clock::now() - t0;
  // Half of the sleep is enough as proof and leaves slack for the time lost between the first
  // logged command and the start of the clock.
  EXPECT_GE(waited, std::chrono::milliseconds(500))
      << "binary_path answered while the clean-up held the lock";
  EXPECT_FALSE(path.empty());
  // The thread uses the manager by reference and runs programs from the World's folders, so it
  // must end before either is destroyed.
  t.join();
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace velmora
