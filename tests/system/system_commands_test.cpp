#include "commands/system/system_commands.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/system/linux/sys_impl.h"
#include "commands/vpn/daemon_client.h"
#include "desktop/autostart.h"
#include "os/pool.h"
#include "os/process.h"
#include "fakes/daemon/fake_daemon.h"
#include "fakes/process_state.h"
#include "fakes/scoped_env.h"
#include "fakes/shims/shims.h"
#include "fakes/temp_dir.h"
#include "velmora_version.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ShimEnv;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with expected contents
// fails without a separate check for existence.
std::string read_all(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

using testing::TempDir;

using testing::ScopedEnv;

// Makes a fresh registry and state for each call and blocks until the command answers. Work handed
// to the spawn function runs at once on the calling thread, so tests that need real task threads
// call dispatch themselves.
CmdResult run_cmd(const std::string& name, const json& args = json::object()) {
  CommandRegistry reg;
  register_system_commands(reg);
  ManagedState st;
  CallContext base;
  base.state = &st;
  // Commands that wait for a program answer later, from the thread that saw
  // it end.
  auto out = std::make_shared<std::promise<CmdResult>>();
  // The callback shares ownership of the promise, so the promise lives as long as the callback
  // does, even when run_cmd has stopped waiting.
  auto answered = out->get_future();
  bool known = dispatch(reg, base, name, args, false, [out](CmdResult r) { out->set_value(std::move(r)); },
                        [](std::function<void()> fn) { fn(); });
  // This only records a failure; the wait below still follows. A command that has not answered
  // within 120 s comes back as the error "no answer" instead of blocking the test program.
  EXPECT_TRUE(known) << name;
  if (answered.wait_for(120s) != std::future_status::ready) return CmdResult(err("no answer"));
  return answered.get();
}

TEST(OsVersion, PrettyNameRules) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=\"A\"\nPRETTY_NAME=\"B\"\n", "A"},
      {"PRETTY_NAME=\r\n", ""},
      {"PRETTY_NAME=", ""},
      {"PRETTY_NAME='Single'\n", "'Single'"},
      {"  PRETTY_NAME=\"Indented\"\n", "Linux"},
      {"NAME=x\n", "Linux"},
      {"", "Linux"},
      {"PRETTY_NAME=PRETTY_NAME=\"\"Twice\"\"\n", "Twice"},
      {"PRETTY_NAME=\"In \\\"side\\\"\"\n", "In \\\"side\\"},
      {"PRETTY_NAME=\"CR\"\r\n", "CR"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_version_from(c.text), c.want) << c.text;

  // A file that is missing and one whose name is not valid UTF-8 both fall back to "Linux". The
  // unnamed ofstream closes at the end of its statement, so the bytes are on disk before they are
  // read back.
  TempDir d;
  EXPECT_EQ(sys_impl::os_version(d.path() + "/missing"), "Linux");
  std::ofstream(d.path() + "/bad") << "PRETTY_NAME=\"\xff\"\n";
  EXPECT_EQ(sys_impl::os_version(d.path() + "/bad"), "Linux");
}

TEST(SystemInfo, RecordWithHostNameFromTheProgram) {
  ShimEnv shims({"hostname"});
  // The blanks and the newline around the name must be trimmed, as the answer below holds plain
  // box-1.
  shims.set("hostname", "STDOUT", "  box-1\n");
  shims.set("hostname", "EXIT", "3");  // the status does not matter
  auto r = run_cmd("get_system_info");
  ASSERT_TRUE(r) << r.error();
  const std::string os = sys_impl::os_version();
  // The whole text is compared, so the order of the keys is held too. The OS name is taken from
  // the machine the test runs on and written as JSON, which keeps any quotes in it escaped; the
  // architecture is fixed, so this passes on x86_64 only.
  EXPECT_EQ(dump_compact(*r), R"({"os":"linux","os_version":)" + dump_compact(json(os)) +
                                  R"(,"arch":"x86_64","hostname":"box-1","app_version":")" VELMORA_VERSION R"("})");
  EXPECT_EQ(shims.commands(), (std::vector<std::vector<std::string>>{{"hostname"}}));
}

// Debian's own `hostname` (an Essential package) on the PATH as it is.
TEST(SystemInfo, HostNameFromTheSystemsProgram) {
  // The buffer starts zeroed and its last byte is kept from gethostname, so the name is terminated
  // even if it was cut short.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  auto r = run_cmd("get_system_info");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["hostname"], name);
}

TEST(SystemInfo, UnknownHostName) {
  {
    ShimEnv shims({});  // no hostname program at all
    EXPECT_EQ((*run_cmd("get_system_info"))["hostname"], "unknown");
  }
  {
    ShimEnv shims({"hostname"});
    shims.set("hostname", "STDOUT_HEX", "626f78ff0a");  // not UTF-8
    EXPECT_EQ((*run_cmd("get_system_info"))["hostname"], "unknown");
  }
}

// A burst of calls forks one `hostname`, not one each; a call after the run
// has ended starts a run of its own.
TEST(SystemInfo, CallsInFlightTogetherShareOneRun) {
  ShimEnv shims({"hostname"});
  shims.set("hostname", "STDOUT", "box-1\n");
  // The second of sleep keeps the run open long enough for the other threads to join it.
  shims.set("hostname", "SLEEP", "1");
  constexpr int kCalls = 16;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed
  // and nothing moves.
  std::vector<std::string> names(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.emplace_back([&names, i] { names[i] = (*run_cmd("get_system_info"))["hostname"]; });
  for (auto& t : calls) t.join();
  EXPECT_EQ(names, std::vector<std::string>(kCalls, "box-1"));
  const size_t runs = shims.commands().size();
  EXPECT_GE(runs, 1u);
  // Up to four runs are allowed rather than exactly one, because a thread that is scheduled late
  // may call after the first run has ended and then rightly starts another.
  EXPECT_LE(runs, 4u) << "calls in flight together each ran hostname";

  // The new output tells a fresh run from a remembered one: a name kept from the earlier runs
  // would still be box-1.
  shims.set("hostname", "STDOUT", "box-2\n");
  shims.set("hostname", "SLEEP", "0");
  EXPECT_EQ((*run_cmd("get_system_info"))["hostname"], "box-2");
  EXPECT_EQ(shims.commands().size(), runs + 1);
}

// Calls waiting for the shared run hold no thread: with four task threads and
// 1,000 calls waiting on a hung `hostname`, another task command answers
// before the run's bound ends them all; one run serves them all.
TEST(SystemInfo, WaitingCallsHoldNoThread) {
  ShimEnv shims({"hostname"});
  shims.set("hostname", "SLEEP", "600");
  CommandRegistry reg;
  register_system_commands(reg);
  // The probe is a task command as well, so it needs a thread from the same pool the waiting calls
  // were spawned on.
  reg.add(declare_command<NoArgs>("probe", Runs::Task, CallBound::none(), {},
                                  [](NoArgs&, CallContext&) -> CmdResult { return ojson("pong"); }));
  ThreadPool tasks("tasks", kTaskPoolBase, kTaskPoolBase);
  const SpawnFn spawn = [&tasks](std::function<void()> fn) { tasks.spawn(std::move(fn)); };
  constexpr int kCalls = 1000;
  std::atomic<int> answered{0}, unknown{0};
  auto all = std::make_shared<std::promise<void>>();
  for (int i = 0; i < kCalls; ++i) {
    dispatch(reg, CallContext{}, "get_system_info", json::object(), false,
             [&, all](CmdResult r) {
               // This is counted before the total, so once the last answer fulfils the promise the
               // count of unknown names is complete.
               if (r && (*r)["hostname"] == "unknown") ++unknown;
               // The atomic increment gives every callback a different number, so exactly one of
               // them sees 1,000 and the promise is set once.
               if (++answered == kCalls) all->set_value();
             },
             spawn);
  }
  std::promise<CmdResult> pong;
  const auto t0 = std::chrono::steady_clock::now();
  dispatch(reg, CallContext{}, "probe", json::object(), false,
           [&](CmdResult r) { pong.set_value(std::move(r)); }, spawn);
  auto got = pong.get_future();
  ASSERT_EQ(got.wait_for(60s), std::future_status::ready);
  // Taken as soon as the probe has answered, before the checks below spend time in which the hung
  // run could end.
  const int answered_then = answered;
  EXPECT_EQ(dump_compact(*got.get()), R"("pong")");
  EXPECT_EQ(answered_then, 0) << "the probe waited behind the hung run, "
                              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
                              << " s";
  // The callbacks hold references to counters on this stack, so the test waits for all of the
  // answers before it reads the counters and leaves.
  ASSERT_EQ(all->get_future().wait_for(120s), std::future_status::ready);
  EXPECT_EQ(unknown, kCalls);
  EXPECT_EQ(shims.commands().size(), 1u);
}

// An outside program that never ends holds a system command only for its
// bound; the command then answers as for a program that cannot be had.
TEST(SystemPrograms, AHungProgramIsEndedAtItsBound) {
  using Clock = std::chrono::steady_clock;
  // Taken from the program's own constant, so the time limits below follow if the bound is
  // changed.
  const double bound = std::chrono::duration<double>(sys_impl::kProgramBound).count();
  const auto seconds_since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  {
    ShimEnv shims({"hostname"});
    shims.set("hostname", "STDOUT", "box-1\n");  // printed, then it hangs
    shims.set("hostname", "SLEEP", "600");
    const auto t0 = Clock::now();
    auto r = run_cmd("get_system_info");
    const double took = seconds_since(t0);
    ASSERT_TRUE(r) << r.error();
    // The name was printed before the hang, yet it is not used: a run that had to be ended counts
    // as no answer at all.
    EXPECT_EQ((*r)["hostname"], "unknown");
    // The lower limit shows the command really waited for the bound, with 0.05 s for timer
    // rounding; the 8 s above it leave room for a loaded machine.
    EXPECT_GE(took, bound - 0.05);
    EXPECT_LT(took, bound + 8);
  }
  {
    ShimEnv shims({"resolvectl", "nscd"});
    shims.set("resolvectl", "SLEEP", "600");
    shims.set("nscd", "SLEEP", "600");
    const auto t0 = Clock::now();
    EXPECT_EQ(dump_compact(*run_cmd("flush_dns")), R"("DNS cache flushed")");
    const double took = seconds_since(t0);
    // The two programs run one after the other, each with a bound of its own, so the times add up.
    // Run side by side they would end after about one bound and fail here.
    EXPECT_GE(took, 2 * bound - 0.05);
    EXPECT_LT(took, 2 * bound + 8);
    EXPECT_EQ(shims.commands(), (std::vector<std::vector<std::string>>{
                                    {"resolvectl", "flush-caches"}, {"nscd", "-i", "hosts"}}));
    // Both were killed, not left behind.
    for (const auto& c : shims.calls())
      EXPECT_TRUE(testing::process_ended(c["pid"].get<pid_t>())) << c["name"] << " still runs";
  }
  {
    ShimEnv shims({"hostname"});
    // No sleep is set here: it is the output itself, 102,400 characters on one line, that is
    // turned down, not the time taken.
    shims.set("hostname", "STDOUT", std::string(100 * 1024, 'x'));  // no host name
    EXPECT_EQ((*run_cmd("get_system_info"))["hostname"], "unknown");
  }
}

// Neither a failing status from the first program nor an error message from the second stops the
// sequence or changes the answer.
TEST(FlushDns, RunsBothInOrderWhateverTheyDo) {
  ShimEnv shims({"resolvectl", "nscd"});
  shims.set("resolvectl", "EXIT", "1");
  shims.set("nscd", "STDERR", "nscd: not running");
  EXPECT_EQ(dump_compact(*run_cmd("flush_dns")), R"("DNS cache flushed")");
  EXPECT_EQ(shims.commands(), (std::vector<std::vector<std::string>>{
                                  {"resolvectl", "flush-caches"}, {"nscd", "-i", "hosts"}}));
  // The programs get an empty standard input and no terminal, so none of them can stop to ask the
  // user something.
  for (const auto& c : shims.calls()) {
    EXPECT_EQ(c["stdin"], "");
    EXPECT_FALSE(c["has_tty"].get<bool>());
  }
  // With neither program to be found, the command still reports success.
  ShimEnv none({});
  EXPECT_EQ(dump_compact(*run_cmd("flush_dns")), R"("DNS cache flushed")");
}

TEST(ResetNetwork, ProgramsInOrderAndTheDaemonStepFirst) {
  TempDir d;
  // Points at a socket that does not exist, so the test cannot disconnect a daemon that happens to
  // run on this machine.
  ScopedEnv no_daemon("VPN_DAEMON_SOCKET", (d.path() + "/none.sock").c_str());
  ShimEnv shims({"pkill", "gsettings", "resolvectl", "nscd"});
  shims.set("pkill", "EXIT", "1");  // nothing matched: ignored
  EXPECT_EQ(dump_compact(*run_cmd("reset_network")), R"("Network reset complete")");
  // The -x option asks for an exact process name and -u limits the match to the effective user, so
  // other users' processes are left alone. Of the DNS steps only resolvectl belongs to the reset:
  // nscd has a shim here, and the exact comparison would show it if it ran.
  const std::vector<std::vector<std::string>> want = {
      {"pkill", "-x", "-u", std::to_string(::geteuid()), "sing-box"},
      {"pkill", "-x", "-u", std::to_string(::geteuid()), "openvpn"},
      {"gsettings", "set", "org.gnome.system.proxy", "mode", "none"},
      {"resolvectl", "flush-caches"}};
  EXPECT_EQ(shims.commands(), want);

  // The daemon step runs before the programs.
  shims.clear_log();
  std::vector<std::vector<std::string>> seen_at_step;
  // The replacement step copies the log of programs at the moment it is called; an empty copy
  // means that none had started by then.
  set_reset_network_disconnect([&] { seen_at_step = shims.commands(); });
  EXPECT_EQ(dump_compact(*run_cmd("reset_network")), R"("Network reset complete")");
  // The hook outlives this test and the lambda above refers to a local vector, so a step that
  // calls the daemon is set again before the vector goes away.
  set_reset_network_disconnect([] { (void)daemon_force_disconnect(); });
  EXPECT_TRUE(seen_at_step.empty());
  EXPECT_EQ(shims.commands(), want);

  ShimEnv none({});
  EXPECT_EQ(dump_compact(*run_cmd("reset_network")), R"("Network reset complete")");
}

// A settings service that hangs holds the reset for its program's bound only;
// the steps after it still run.
TEST(ResetNetwork, AHungGsettingsHoldsItOnlyForItsBound) {
  TempDir d;
  ScopedEnv no_daemon("VPN_DAEMON_SOCKET", (d.path() + "/none.sock").c_str());
  ShimEnv shims({"pkill", "gsettings", "resolvectl"});
  shims.set("gsettings", "SLEEP", "600");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dump_compact(*run_cmd("reset_network")), R"("Network reset complete")");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Only gsettings hangs, so one bound is the least the reset may take; the upper limit leaves the
  // other programs time to run.
  EXPECT_GE(took, std::chrono::duration<double>(sys_impl::kProgramBound).count() - 0.05);
  EXPECT_LT(took, 15.0);
  const auto ran = shims.commands();
  // Two pkill runs, the hung gsettings and resolvectl. The last one proves that the sequence went
  // on after the hung program was ended.
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran.back(), (std::vector<std::string>{"resolvectl", "flush-caches"}));
  for (const auto& c : shims.calls())
    EXPECT_TRUE(testing::process_ended(c["pid"].get<pid_t>())) << c["name"] << " still runs";
}

TEST(ResetNetwork, ForcedDisconnectReachesTheDaemon) {
  TempDir d;
  {
    velmora::testing::FakeDaemon daemon;  // ends with the test, however it ends
    ShimEnv shims({"pkill", "gsettings", "resolvectl"});
    EXPECT_EQ(dump_compact(*run_cmd("reset_network")), R"("Network reset complete")");
    EXPECT_EQ(shims.commands().size(), 4u);
    // Waits for the daemon's log to hold the call before looking at it.
    const auto calls = daemon.wait_log(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["method"], "DisconnectTunnel");
    // The default is false, so a request without the force field fails the check just as one with
    // force switched off does.
    EXPECT_EQ(calls[0]["request"].value("force", false), true);
  }

  // No daemon: the step is skipped without a word.
  ScopedEnv gone("VPN_DAEMON_SOCKET", (d.path() + "/none.sock").c_str());
  // The same four programs run when nothing listens on the socket, and the answer does not mention
  // the daemon.
  ShimEnv shims({"pkill", "gsettings", "resolvectl"});
  EXPECT_EQ(dump_compact(*run_cmd("reset_network")), R"("Network reset complete")");
  EXPECT_EQ(shims.commands().size(), 4u);
}

// No child of ours may be left unreaped.
bool has_zombie_children() {
  // Looks through /proc for processes in state Z whose parent is this process. Entries without a
  // readable stat file, such as those that are not processes or have just ended, are passed over.
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    // The program name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the search runs from the end. For "42 (a) b) Z 7" the last parenthesis is the one after
    // b; skipping it and the blank leaves "Z 7", which is state Z and parent 7.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    long ppid;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state == 'Z') return true;
  }
  return false;
}

TEST(OpenUrl, StartsXdgOpenWithoutWaiting) {
  ShimEnv shims({"xdg-open"});
  // The sleep of 1.5 s is three times the 500 ms allowed below, so a command that waited for the
  // program to end could not pass.
  shims.set("xdg-open", "SLEEP", "1.5");
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_cmd("open_url", {{"url", "https://example.com/a?b=c#d"}});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(dump_compact(*r), "null");
  EXPECT_LT(took, 500ms);
  // The shim logs, then sleeps: it is still running.
  for (int i = 0; i < 100 && shims.calls().empty(); ++i) std::this_thread::sleep_for(20ms);
  auto calls = shims.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], json::array({"https://example.com/a?b=c#d"}));
  const int pid = calls[0]["pid"];
  // Signal 0 sends nothing and only asks whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "shim already gone";
  // Longer than the shim's 1.5 s sleep, so by now it has ended and must have been reaped, although
  // the command answered long before.
  std::this_thread::sleep_for(2000ms);
  EXPECT_FALSE(has_zombie_children());
}

TEST(OpenUrl, OnlyAbsoluteHttpHttpsMailto) {
  ShimEnv shims({"xdg-open"});
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"http://example.com", true},
      {"HTTPS://example.com/x", true},
      {"https://user@host:8443/p", true},
      {"mailto:support@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"http:/relative", false},
      {"https://", false},
      {"mailto:", false},
      {"https://a.b/\nx", false},
      {"smb://host/share", false},
      {"", false},
  };
  for (const auto& c : cases) {
    shims.clear_log();
    EXPECT_EQ(dump_compact(*run_cmd("open_url", {{"url", c.url}})), "null") << c.url;
    // An address that should open is polled for up to 5 s (250 times 20 ms), since the command
    // does not wait for the program. For a refused one there is nothing to wait for, so a short
    // fixed pause gives a wrong start the chance to show up in the log.
    for (int i = 0; c.opened && i < 250 && shims.calls().empty(); ++i) std::this_thread::sleep_for(20ms);
    if (!c.opened) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(shims.calls().size(), c.opened ? 1u : 0u) << c.url;
  }
  // A missing xdg-open is not reported to the caller here, unlike in open_logs_dir.
  ShimEnv none({});
  EXPECT_EQ(dump_compact(*run_cmd("open_url", {{"url", "https://x.y/"}})), "null");
}

TEST(OpenLogsDir, CreatesTheFolderOnceAndOpensIt) {
  TempDir d;
  ShimEnv shims({"xdg-open"});
  ScopedEnv home("HOME", d.path().c_str());
  // A relative XDG_DATA_HOME is ignored, so the folder is expected under .local/share in HOME.
  ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
  const std::string dir = d.path() + "/.local/share/com.talvex.desktop/logs";
  EXPECT_EQ(dump_compact(*run_cmd("open_logs_dir")), "null");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(dump_compact(*run_cmd("open_logs_dir")), "null");
  // The command returns before the program has logged its run, so both entries are polled for, up
  // to 2 s.
  for (int i = 0; i < 100 && shims.calls().size() < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(shims.commands(), (std::vector<std::vector<std::string>>{{"xdg-open", dir}, {"xdg-open", dir}}));

  // An absolute XDG_DATA_HOME is used and takes the place of the folder under HOME.
  ScopedEnv xdg2("XDG_DATA_HOME", (d.path() + "/data").c_str());
  EXPECT_EQ(dump_compact(*run_cmd("open_logs_dir")), "null");
  EXPECT_TRUE(fs::is_directory(d.path() + "/data/com.talvex.desktop/logs"));
}

TEST(OpenLogsDir, Failures) {
  TempDir d;
  {
    ShimEnv shims({});  // no xdg-open
    ScopedEnv home("HOME", d.path().c_str());
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(run_cmd("open_logs_dir").error(), "No such file or directory (os error 2)");
    // A regular file stands where the data folder should be, so the logs folder cannot be made.
    // Error 20 instead of the earlier error 2 shows that this step fails before the missing
    // xdg-open matters.
    std::ofstream(d.path() + "/file") << "x";
    ScopedEnv xdg2("XDG_DATA_HOME", (d.path() + "/file").c_str());
    EXPECT_EQ(run_cmd("open_logs_dir").error(), "Not a directory (os error 20)");
  }
  // Runs only for a user without a passwd entry: with one, a home folder could still be found
  // after HOME is removed.
  if (::getpwuid(::getuid()) == nullptr) {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(run_cmd("open_logs_dir").error(), "unknown path");
  }
}

TEST(Autostart, EntryBytesAndExecQuoting) {
  // The bytes are compared exactly, including the blank after the program in the Exec line and the
  // lack of a newline at the end.
  EXPECT_EQ(autostart_entry("Velmora-Pro", "/opt/velmora/velmora-pro"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Velmora-Pro\n"
            "Comment=Velmora-Prostartup script\nExec=/opt/velmora/velmora-pro \n"
            "StartupNotify=false\nTerminal=false");
  // A path with special characters is put in double quotes and escaped twice, once for the quoted
  // argument and once for the entry's string value. So a dollar sign gets two backslashes before
  // it, and one backslash becomes two and then four. A percent sign would start a field code, so
  // it is doubled, which by itself needs no quotes.
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/velmora-pro", "/usr/bin/velmora-pro"},
      {"/home/u/My Apps/Velmora.AppImage", "\"/home/u/My Apps/Velmora.AppImage\""},
      {"/a/it's", "\"/a/it's\""},
      {"/a/$HOME", "\"/a/\\\\$HOME\""},
      {"/a/q\"x", "\"/a/q\\\\\"x\""},
      {"/a/back\\slash", "\"/a/back\\\\\\\\slash\""},
      {"/a/`x`", "\"/a/\\\\`x\\\\`\""},
      {"/a/50%", "/a/50%%"},
      {"/a/b;c&d|e", "\"/a/b;c&d|e\""},
      {"/a/~x", "\"/a/~x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_program(c.path), c.exec) << c.path;
}

TEST(Autostart, EnableTwiceThenDisable) {
  TempDir d;
  fs::create_directory(d.path() + "/.config");
  AutostartTarget t;
  t.home = d.path();
  t.program_path = "/opt/Velmora Pro/velmora-pro";
  const std::string file = d.path() + "/.config/autostart/Velmora-Pro.desktop";
  // A fixed umask makes the modes checked below predictable: 0666 without 022 gives 0644 for the
  // file, and 0777 without 022 gives 0755 for the folder. The old mask is put back because it
  // belongs to the whole process.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(set_auto_start(true, t));
  ASSERT_TRUE(set_auto_start(true, t));
  ::umask(old);
  // After two calls the file holds a single entry, so the second call replaced the contents and
  // did not append to them.
  EXPECT_EQ(read_all(file), autostart_entry("Velmora-Pro", t.program_path));
  EXPECT_EQ(read_all(file).find("Exec=\"/opt/Velmora Pro/velmora-pro\" \n") != std::string::npos, true);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((d.path() + "/.config/autostart").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(fs::directory_iterator(d.path() + "/.config/autostart")->path(), fs::path(file));

  ASSERT_TRUE(set_auto_start(false, t));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(set_auto_start(false, t));  // nothing there: still fine
}

TEST(Autostart, Failures) {
  TempDir d;
  AutostartTarget t;
  t.home = d.path();  // no .config: the one folder made is autostart
  t.program_path = "/x";
  auto st = set_auto_start(true, t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
  // Without a home folder there is no path to work on, so switching off fails too, although
  // switching off an entry that is merely absent succeeds.
  t.home.reset();
  EXPECT_FALSE(set_auto_start(true, t));
  EXPECT_FALSE(set_auto_start(false, t));
}

TEST(Autostart, CommandUsesHomeAndTheRunningProgram) {
  TempDir d;
  fs::create_directory(d.path() + "/.config");
  ScopedEnv home("HOME", d.path().c_str());
  // APPIMAGE goes before the path of the running executable, so the entry starts the image file
  // itself. Without the variable, as checked at the end, the target of /proc/self/exe is used.
  ScopedEnv appimage("APPIMAGE", "/apps/Velmora.AppImage");
  EXPECT_EQ(dump_compact(*run_cmd("set_auto_start", {{"enabled", true}})), "null");
  EXPECT_EQ(read_all(d.path() + "/.config/autostart/Velmora-Pro.desktop"),
            autostart_entry("Velmora-Pro", "/apps/Velmora.AppImage"));
  EXPECT_EQ(dump_compact(*run_cmd("set_auto_start", {{"enabled", false}})), "null");
  EXPECT_FALSE(fs::exists(d.path() + "/.config/autostart/Velmora-Pro.desktop"));
  ScopedEnv none("APPIMAGE", std::nullopt);
  EXPECT_EQ(current_program_path(), fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace velmora
