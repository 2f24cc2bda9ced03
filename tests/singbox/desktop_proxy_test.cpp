/*
 * Checks the code that switches the GNOME and KDE proxy on and off, removes the sentinel file, and
 * deletes a host route through sudo. Most tests put shim programs alone on PATH, call one
 * function, and then compare what the shims logged: the argument lists in order, the stdin they
 * received and whether they had a terminal. One test links the real gsettings into the shim folder
 * and reads back the settings it wrote to a temp folder. The sentinel tests point HOME at a temp
 * folder and look at the file system and stderr instead. The shims have to be in place before the
 * call, because programs are looked up when the function runs.
 */
#include "commands/singbox/desktop_proxy.h"

#include <gtest/gtest.h>

#include "singbox/env_helpers.h"
#include "fakes/test_run.h"

namespace velmora {
namespace {

using testing::Cmd;
using testing::ScopedEnv;
using testing::ShimEnv;
using testing::TempDir;

using testing::kOffGnome;
using testing::kOffKde;

TEST(DesktopProxy, SwitchOnRunsTheTwelveStepsInOrder) {
  // Both desktop tools are shims, and the guard on the next line stops the test if PATH could
  // still reach a real one; otherwise the run would change the proxy of whoever runs the tests.
  ShimEnv shims({"gsettings", "kwriteconfig5"});
  testing::assert_fake_path(shims);
  ::testing::internal::CaptureStderr();
  set_system_proxy(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::vector<Cmd> want = {
      {"gsettings", "set", "org.gnome.system.proxy", "mode", "manual"},
      {"gsettings", "set", "org.gnome.system.proxy.http", "host", "127.0.0.1"},
      {"gsettings", "set", "org.gnome.system.proxy.http", "port", "10801"},
      {"gsettings", "set", "org.gnome.system.proxy.https", "host", "127.0.0.1"},
      {"gsettings", "set", "org.gnome.system.proxy.https", "port", "10801"},
      {"gsettings", "set", "org.gnome.system.proxy.socks", "host", "127.0.0.1"},
      {"gsettings", "set", "org.gnome.system.proxy.socks", "port", "10801"},
      {"gsettings", "set", "org.gnome.system.proxy", "ignore-hosts",
       "['localhost', '127.0.0.0/8', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', '::1']"},
      {"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", "ProxyType",
       "1"},
      {"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", "httpProxy",
       "http://127.0.0.1:10801"},
      {"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key",
       "httpsProxy", "http://127.0.0.1:10801"},
      {"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key",
       "socksProxy", "socks://127.0.0.1:10801"},
  };
  // Comparing the whole list fixes number and order as well as content: eight gsettings calls,
  // then four for KDE, with each desktop's mode key written first.
  EXPECT_EQ(shims.commands(), want);
}

TEST(DesktopProxy, SwitchOffTouchesOnlyTheModeKeysAndSurvivesFailures) {
  ShimEnv shims({"gsettings", "kwriteconfig5"});
  // Only gsettings fails here. The KDE command is still expected afterwards, so an error from one
  // desktop must not end the switch-off for the other.
  shims.set("gsettings", "EXIT", "1");
  shims.set("gsettings", "STDERR", "No such schema");
  set_system_proxy(false);
  EXPECT_EQ(shims.commands(), (std::vector<Cmd>{kOffGnome, kOffKde}));
  // Empty stdin and no terminal mean that neither tool can stop to wait for input during a
  // clean-up.
  for (const auto& c : shims.calls()) {
    EXPECT_EQ(c["stdin"], "");
    EXPECT_FALSE(c["has_tty"].get<bool>());
  }
}

TEST(DesktopProxy, SwitchOffWithoutAnyProgramReturnsQuietly) {
  // With no shims the PATH folder holds neither tool. The empty stderr below shows that a missing
  // desktop tool is normal and goes unreported.
  ShimEnv shims({});
  testing::assert_fake_path(shims);
  ::testing::internal::CaptureStderr();
  set_system_proxy(false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(shims.calls().empty());
}

// The real gsettings against a private keyfile backend: the mode really
// becomes "none" and the rest of the proxy settings stay.
TEST(DesktopProxy, RealGsettingsModeBecomesNone) {
  auto real = find_in_path("gsettings", "/usr/bin:/bin");
  if (!real) GTEST_SKIP() << "gsettings not installed";
  ShimEnv shims({"kwriteconfig5"});
  // The link makes the PATH lookup find the real gsettings, while the KDE tool stays a shim.
  std::filesystem::create_symlink(*real, shims.bin() + "/gsettings");
  TempDir cfg;
  // These three variables keep gsettings away from the real desktop: the keyfile backend stores
  // its settings under XDG_CONFIG_HOME, which is the temp folder, and the bus address leads to no
  // session bus.
  ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  ScopedEnv xdg("XDG_CONFIG_HOME", cfg.path());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  const std::string keyfile = cfg / "glib-2.0/settings/keyfile";

  set_system_proxy(true);
  std::string on = testing::read_file(keyfile);
  EXPECT_NE(on.find("mode='manual'"), std::string::npos) << on;
  EXPECT_NE(on.find("port=10801"), std::string::npos) << on;
  EXPECT_NE(on.find("'192.168.0.0/16'"), std::string::npos) << on;

  set_system_proxy(false);
  std::string off = testing::read_file(keyfile);
  EXPECT_NE(off.find("mode='none'"), std::string::npos) << off;
  // The old mode must be gone, not merely followed by a new one, while the port written by the
  // switch-on is still there because switching off changes the mode alone.
  EXPECT_EQ(off.find("mode='manual'"), std::string::npos) << off;
  EXPECT_NE(off.find("port=10801"), std::string::npos) << off;
  auto got = run_process({*real, "get", "org.gnome.system.proxy", "mode"}, velmora::testing::kTestRun);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->out, "'none'\n");
}

TEST(ProxySentinel, PathWithAndWithoutHome) {
  // The home folder is passed in as an optional, so the fallback to /tmp can be checked without
  // touching HOME.
  EXPECT_EQ(proxy_sentinel_path_for(std::string("/home/u")), "/home/u/.talvex/proxy_active");
  EXPECT_EQ(proxy_sentinel_path_for(std::nullopt), "/tmp/.talvex/proxy_active");
  TempDir home;
  ScopedEnv h("HOME", home.path());
  EXPECT_EQ(proxy_sentinel_path(), home / ".talvex/proxy_active");
}

TEST(ProxySentinel, RemovalTable) {
  // The cases below keep pointers from c_str() into this string, so it must outlive the table and
  // stay unchanged.
  const std::string line = "[VPN-NATIVE] Proxy sentinel removed\n";
  struct Case {
    const char* what;
    void (*plant)(const std::string& path);
    bool left_in_place;  // lstat still finds something afterwards
    const char* stderr_text;
  };
  const Case cases[] = {
      {"nothing there", [](const std::string&) {}, false, ""},
      {"a file", [](const std::string& p) { testing::write_file(p, "x"); }, false, line.c_str()},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, true,
       line.c_str()},
      {"a link to nothing counts as absent",
       [](const std::string& p) { std::filesystem::create_symlink("/nonexistent/x", p); }, true,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    ScopedEnv h("HOME", home.path());
    // The planting functions create only the last path component, so the parent folder has to
    // exist first.
    std::filesystem::create_directory(home / ".talvex");
    const std::string path = proxy_sentinel_path();
    c.plant(path);
    ::testing::internal::CaptureStderr();
    remove_proxy_sentinel();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    // This check does not follow links. The dangling link therefore counts as still there,
    // although remove_proxy_sentinel saw nothing at its target and printed nothing.
    EXPECT_EQ(testing::exists_nofollow(path), c.left_in_place);
  }
}

TEST(RouteException, OutcomesOfSudo) {
  struct Case {
    const char* what;
    const char* exit_code;
    const char* stderr_text;
    bool ok;
    const char* error;
  };
  // Exit code 2 counts as success when stderr says the route or file does not exist, since the
  // wanted end state is already reached. Other failures carry the stderr text with its outer
  // blanks and newlines trimmed: the two leading spaces and the two final newlines of the last
  // case are gone from the error.
  const Case cases[] = {
      {"removed", "0", "", true, ""},
      {"already gone (process)", "2", "RTNETLINK answers: No such process\n", true, ""},
      {"already gone (file)", "2", "Error: No such file or directory\n", true, ""},
      {"needs a password", "1", "  sudo: a terminal is required to read the password\n\n", false,
       "ip route del failed: sudo: a terminal is required to read the password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShimEnv shims({"sudo"});
    shims.set("sudo", "EXIT", c.exit_code);
    shims.set("sudo", "STDERR", c.stderr_text);
    auto r = remove_route_exception("10.20.30.40", std::nullopt);
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.error);
    }
    auto calls = shims.calls();
    // A fatal check, because the lines below index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(shims.commands()[0], (Cmd{"sudo", "ip", "route", "del", "10.20.30.40/32"}));
    EXPECT_EQ(calls[0]["stdin"], "");
    EXPECT_FALSE(calls[0]["has_tty"].get<bool>());
  }
}

TEST(RouteException, SudoMissing) {
  ShimEnv shims({});
  auto r = remove_route_exception("10.0.0.1", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to run sudo: No such file or directory (os error 2)");
}

TEST(RouteException, PasswordTravelsOnlyThroughStdin) {
  ShimEnv shims({"sudo"});
  ::testing::internal::CaptureStderr();
  auto r = remove_route_exception("192.168.1.1", std::string("s3cret pw"));
  const std::string err_out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok());
  auto calls = shims.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(shims.commands()[0], (Cmd{"sudo", "-S", "ip", "route", "del", "192.168.1.1/32"}));
  // With -S sudo reads the password from stdin as a line, hence the added newline; the argument
  // list checked above holds no trace of it.
  EXPECT_EQ(calls[0]["stdin"], "s3cret pw\n");
  EXPECT_EQ(err_out.find("s3cret"), std::string::npos);
}

// The address lands in a privileged command line: only a dotted IPv4 literal
// gets that far.
TEST(RouteException, NonAddressesNeverReachSudo) {
  ShimEnv shims({"sudo"});
  const std::string bad[] = {"", "10.0.0", "10.0.0.1/8", "::1", "10.0.0.256", "010.0.0.1",
                             "10.0.0.1 dev eth0", "-h", "host.example", std::string("10.0.0.1\0x", 10)};
  for (const auto& a : bad) {
    auto r = remove_route_exception(a, std::nullopt);
    EXPECT_FALSE(r.ok()) << a;
  }
  // The log covers all the calls of the loop, so one address slipping through would show here.
  EXPECT_TRUE(shims.calls().empty());
  EXPECT_TRUE(is_dotted_ipv4("0.0.0.0"));
  EXPECT_TRUE(is_dotted_ipv4("255.255.255.255"));
}

}  // namespace
}  // namespace velmora
