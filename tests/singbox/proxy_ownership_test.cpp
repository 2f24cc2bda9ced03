// Which desktop proxy the clean-ups switch off, against the real desktop
// tools: gsettings on a private keyfile backend and KDE's kwriteconfig5 and
// kreadconfig5 on a private XDG_CONFIG_HOME. Only the local endpoint, or any
// proxy while the sentinel marks that a run of ours left it on, goes off; a
// proxy the user set up survives Quit, SIGTERM and a disconnect.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>

#include "app/hooks.h"
#include "commands/singbox/desktop_proxy.h"
#include "commands/singbox/manager.h"
#include "singbox/env_helpers.h"
#include "fakes/test_run.h"

namespace velmora {
namespace {

using testing::Cmd;
using testing::ScopedEnv;
using testing::ShimEnv;
using testing::TempDir;

// Names under .example are reserved, so this can never be a proxy that really exists.
const char* const kCompany = "proxy.corp.example";

// Builds the commands that set up GNOME as a user or an earlier run would have. Each proxy is
// given as "host:port". The mode comes first and the http host second, a position the final check
// of the test depends on.
std::vector<Cmd> gnome_manual(const std::string& http, const std::string& https,
                              const std::string& socks, const char* mode = "manual") {
  std::vector<Cmd> out = {{"gsettings", "set", "org.gnome.system.proxy", "mode", mode}};
  for (auto [schema, hostport] : {std::pair{"http", http}, {"https", https}, {"socks", socks}}) {
    const auto colon = hostport.rfind(':');
    out.push_back({"gsettings", "set", std::string("org.gnome.system.proxy.") + schema, "host",
                   hostport.substr(0, colon)});
    out.push_back({"gsettings", "set", std::string("org.gnome.system.proxy.") + schema, "port",
                   hostport.substr(colon + 1)});
  }
  return out;
}

// The KDE counterpart. The values are written exactly as given, which lets a case use the older
// form with a blank before the port.
std::vector<Cmd> kde(const std::string& type, const std::string& http, const std::string& https,
                     const std::string& socks) {
  std::vector<Cmd> out;
  for (auto [key, value] : {std::pair<const char*, std::string>{"ProxyType", type},
                            {"httpProxy", http}, {"httpsProxy", https}, {"socksProxy", socks}})
    out.push_back({"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key",
                   key, value});
  return out;
}

const std::string kLocal = "127.0.0.1:10801";
const std::string kCorp = std::string(kCompany) + ":3128";

struct Case {
  const char* what;
  // Run in this order before the clean-up, to create the state it will judge.
  std::vector<Cmd> gnome, kde;
  bool sentinel;
  // gsettings prints strings inside single quotes and kreadconfig5 prints the bare value, hence
  // the different spelling of the two expectations.
  const char* gnome_after;  // the mode as gsettings prints it
  const char* kde_after;    // ProxyType
};

// Without the sentinel a desktop goes off only if its mode is manual and all three of its proxies
// are the local endpoint. With gnome_manual(kCorp, kCorp, kLocal) just the socks entry matches, so
// the mode stays 'manual'. GNOME and KDE are judged separately, so one can go off while the other
// stays, and an automatic mode is left alone even if the stored hosts match.
std::vector<Case> cases() {
  const std::string corp_url = "http://" + kCorp;
  return {
      {"the user's company proxy", gnome_manual(kCorp, kCorp, kCorp),
       kde("1", corp_url, corp_url, "socks://" + kCorp), false, "'manual'", "1"},
      {"our local endpoint", gnome_manual(kLocal, kLocal, kLocal),
       kde("1", "http://127.0.0.1:10801", "http://127.0.0.1:10801", "socks://127.0.0.1:10801"),
       false, "'none'", "0"},
      {"the user's proxy while the sentinel exists", gnome_manual(kCorp, kCorp, kCorp),
       kde("1", corp_url, corp_url, "socks://" + kCorp), true, "'none'", "0"},
      {"GNOME ours, KDE the user's", gnome_manual(kLocal, kLocal, kLocal),
       kde("1", corp_url, corp_url, "socks://" + kCorp), false, "'none'", "1"},
      {"KDE ours in its older blank-separated form",
       gnome_manual(kCorp, kCorp, kCorp),
       kde("1", "http://127.0.0.1 10801", "http://127.0.0.1 10801", "socks://127.0.0.1 10801"),
       false, "'manual'", "0"},
      {"only partly the endpoint (socks left at ours)", gnome_manual(kCorp, kCorp, kLocal),
       kde("1", corp_url, corp_url, "socks://127.0.0.1:10801"), false, "'manual'", "1"},
      {"the endpoint's hosts kept under an automatic (PAC) mode",
       gnome_manual(kLocal, kLocal, kLocal, "auto"),
       kde("2", "http://127.0.0.1:10801", "http://127.0.0.1:10801", "socks://127.0.0.1:10801"),
       false, "'auto'", "2"},
      // Another host's SOCKS proxy on our port: the mode serves it too.
      {"another host's SOCKS on the endpoint's port", gnome_manual(kLocal, kLocal, "10.9.8.7:10801"),
       kde("1", "http://127.0.0.1:10801", "http://127.0.0.1:10801", "socks://10.9.8.7:10801"),
       false, "'manual'", "1"},
      {"the endpoint on another port", gnome_manual("127.0.0.1:10802", kLocal, kLocal),
       kde("1", "http://127.0.0.1:10802", "http://127.0.0.1:10801", "socks://127.0.0.1:10801"),
       false, "'manual'", "1"},
  };
}

// The three ways a clean-up can start. The table's expectations hold no reference to the road, so
// all three must reach the same result.
enum class Road { Quit, Sigterm, Disconnect };

class ProxyOwnership : public ::testing::TestWithParam<Road> {
 protected:
  // Looks for the tools in fixed system folders, before the test body replaces PATH with the shim
  // folder. A skip here also keeps the body from running.
  void SetUp() override {
    for (const char* tool : {"gsettings", "kwriteconfig5", "kreadconfig5"}) {
      auto real = find_in_path(tool, "/usr/bin:/bin");
      if (!real) GTEST_SKIP() << tool << " not installed";
      real_[tool] = *real;
    }
  }
  std::map<std::string, std::string> real_;
};

// Returns the first line of the output without its newline. If the program cannot be run, the
// error comes back in parentheses, which matches no expected value and so appears in the failure
// message.
std::string read_back(const Cmd& argv) {
  auto r = run_process(argv, velmora::testing::kTestRun);
  if (!r) return "(" + r.error() + ")";
  return std::string(r->out.substr(0, r->out.find('\n')));
}

TEST_P(ProxyOwnership, OnlyOurProxyGoesOff) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::filesystem::create_directories(tmp / "home/.talvex");
    ScopedEnv home("HOME", tmp / "home");
    // Both desktops store their settings below this folder, so every case starts with none and the
    // user's own configuration is not touched.
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path());
    ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    ScopedEnv sock("VPN_DAEMON_SOCKET", tmp / "no-daemon.sock");
    // Only the programs that would stop processes or change the network are shims; the desktop
    // tools linked in below are real.
    ShimEnv shims({"pkill", "wg-quick", "resolvectl", "sudo"});
    for (const auto& [tool, path] : real_)
      std::filesystem::create_symlink(path, shims.bin() + "/" + tool);

    SingBoxOptions opts;
    opts.exe_dir = tmp.path();
    opts.wg_conf = tmp / "wg.conf";
    opts.wg_search_path = shims.bin();
    ::testing::internal::CaptureStderr();
    auto manager = std::make_shared<SingBoxManager>(opts);  // before the sentinel: no recovery
    for (const auto& cmd : c.gnome) ASSERT_TRUE(run_process(cmd, velmora::testing::kTestRun)->success());
    for (const auto& cmd : c.kde) ASSERT_TRUE(run_process(cmd, velmora::testing::kTestRun)->success());
    const std::string sentinel = tmp / "home/.talvex/proxy_active";
    if (c.sentinel) testing::write_file(sentinel, "");

    switch (GetParam()) {
      case Road::Quit:
        // Runs the quit steps inside the test process, on the manager made above.
        exit_cleanup(exit_steps_for(manager));
        break;
      case Road::Sigterm: {
        // The signal ends the process that receives it, so this road runs in a separate harness
        // program, which is told the signal number through this variable.
        ScopedEnv sig("HARNESS_SIGNAL", std::to_string(SIGTERM));
        auto r = run_process({SIGNAL_HARNESS}, velmora::testing::kTestRun);
        ASSERT_TRUE(r.ok()) << r.error();
        // After its clean-up the harness must still die from the signal, so that whoever sent it
        // sees the usual result and not a normal exit.
        EXPECT_EQ(r->term_signal, SIGTERM);
        break;
      }
      case Road::Disconnect:
        (void)manager->disconnect();
        break;
    }
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_back({"gsettings", "get", "org.gnome.system.proxy", "mode"}), c.gnome_after);
    EXPECT_EQ(read_back({"kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings",
                         "--key", "ProxyType"}),
              c.kde_after);
    // Switching off never touches the hosts: the user's stay for next time.
    EXPECT_EQ(read_back({"gsettings", "get", "org.gnome.system.proxy.http", "host"}),
              "'" + c.gnome[1].back() + "'");
    // Holds for every case, including those where the proxy was kept: no road may leave a sentinel
    // that the next start would take for a crash.
    EXPECT_FALSE(testing::exists_nofollow(sentinel));
  }
}

// The names become part of the test names, where only letters and digits are suitable, so each
// road is spelled out as a plain word.
INSTANTIATE_TEST_SUITE_P(Roads, ProxyOwnership,
                         ::testing::Values(Road::Quit, Road::Sigterm, Road::Disconnect),
                         [](const auto& info) {
                           switch (info.param) {
                             case Road::Quit: return std::string("Quit");
                             case Road::Sigterm: return std::string("Sigterm");
                             default: return std::string("Disconnect");
                           }
                         });

}  // namespace
}  // namespace velmora
