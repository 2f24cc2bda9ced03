/*
 * Checks launch at login and opening with the system handler, comparing each reply as rendered
 * text. The login entry is driven by operation name once register_autostart has run, and the
 * result is looked up as a file in a temporary home. The opener is called directly, with a shim
 * standing in for xdg-open whose log shows what was started. Those children are detached, so the
 * test that expects calls polls the log, while the test that expects none waits a fixed time
 * first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/autostart.h"
#include "fakes/shims/shims.h"
#include "host_core/plugins/opener.h"
#include "host_core/plugins/plugins.h"
#include "plugins/plugin_env.h"

namespace velmora::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_op;
using testing::read_file;
using testing::ShimEnv;
using testing::show;
using testing::TempHome;

// ---- launch at login -------------------------------------------------------

TEST(AutostartPlugin, WritesTheEntryOfSetAutoStart) {
  TempHome home;
  // Only .config is made here; the autostart folder below it is left for enable to create. The
  // next test covers the case where .config itself is missing.
  fs::create_directories(home.dir() + "/.config");
  register_autostart("Velmora-Pro");
  const std::string entry = home.dir() + "/.config/autostart/Velmora-Pro.desktop";

  EXPECT_EQ(show(call_op("plugin:autostart|is_enabled")), "false");
  EXPECT_EQ(show(call_op("plugin:autostart|enable")), "null");
  EXPECT_EQ(show(call_op("plugin:autostart|enable")), "null");  // twice: one entry
  EXPECT_EQ(read_file(entry), autostart_entry("Velmora-Pro", current_program_path()));
  // The distance from a folder iterator to the default one, which is the end, is the number of
  // entries. Counting also catches a second file under another name, which the comparison above
  // would not notice.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.dir() + "/.config/autostart"),
                          fs::directory_iterator()),
            1);
  EXPECT_EQ(show(call_op("plugin:autostart|is_enabled")), "true");
  EXPECT_EQ(show(call_op("plugin:autostart|disable")), "null");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(show(call_op("plugin:autostart|is_enabled")), "false");
  // Disabling with no entry present succeeds, so callers need not ask is_enabled first.
  EXPECT_EQ(show(call_op("plugin:autostart|disable")), "null");

  // The command's entry and the plugin's are one and the same.
  ASSERT_TRUE(set_auto_start(true, default_autostart_target("Velmora-Pro")));
  EXPECT_EQ(show(call_op("plugin:autostart|is_enabled")), "true");
}

TEST(AutostartPlugin, MissingConfigFolderIsTheSystemsText) {
  TempHome home;  // no .config
  register_autostart("Velmora-Pro");
  // The text is the system's for ENOENT (2): enable creates the autostart folder but not its
  // parent.
  EXPECT_EQ(show(call_op("plugin:autostart|enable")),
            "error: No such file or directory (os error 2)");
  EXPECT_EQ(show(call_op("plugin:autostart|is_enabled")), "false");
  EXPECT_EQ(show(call_op("plugin:autostart|disable")), "null");
  // Neither the failed enable nor the disable after it may leave a .config behind.
  EXPECT_FALSE(fs::exists(home.dir() + "/.config"));
}

// ---- open with the system handler -----------------------------------------

// Waits for `n` logged calls of detached children (they log as they start).
std::vector<std::vector<std::string>> wait_for_calls(const ShimEnv& shims, size_t n) {
  // 200 rounds of 25 ms bound the wait to about 5 seconds. The loop ends as soon as enough calls
  // are logged, so a normal run is much shorter.
  for (int i = 0; i < 200; ++i) {
    auto c = shims.commands();
    // The test is `>=`, so surplus calls are returned too and make the caller's comparison fail.
    if (c.size() >= n) return c;
    std::this_thread::sleep_for(25ms);
  }
  // After the last round whatever was logged is returned, so a missing call shows up as a
  // difference in the caller's comparison and not as a hang.
  return shims.commands();
}

TEST(OpenerPlugin, HandsLinksAndExistingPathsToXdgOpen) {
  TempHome home;
  ShimEnv shims({"xdg-open"});
  // The blanks show that the path arrives as one argument: the expected call has exactly two
  // parts, the program and the whole path.
  const std::string file = home.dir() + "/report with blanks.pdf";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // opener looks at the file.
  std::ofstream(file) << "x";
  // A document that merely mentions a launcher's header further down.
  const std::string notes = home.dir() + "/notes.md";
  std::ofstream(notes) << "How to write one:\n[Desktop Entry]\n";
  // `target` is the exact text the handler must receive. The last two cases show that a null
  // `with` counts as absent, and that `url` works in place of `path`, with the scheme's capitals
  // accepted and passed on unchanged.
  struct Case {
    json args;
    std::string target;
  } cases[] = {
      {{{"path", "https://example.com/a?b=1#c"}}, "https://example.com/a?b=1#c"},
      {{{"path", "http://127.0.0.1:8080/"}}, "http://127.0.0.1:8080/"},
      {{{"path", "mailto:support@example.com"}}, "mailto:support@example.com"},
      {{{"path", file}}, file},
      {{{"path", notes}}, notes},
      {{{"path", home.dir()}, {"with", nullptr}}, home.dir()},
      {{{"url", "HTTPS://example.com/"}}, "HTTPS://example.com/"},
  };
  std::vector<std::vector<std::string>> want;
  for (const auto& c : cases) {
    EXPECT_EQ(show(opener_open(c.args)), "null") << c.args;
    want.push_back({"xdg-open", c.target});
  }
  auto got = wait_for_calls(shims, want.size());
  // Detached children log in whatever order they get to run, so both sides are sorted before they
  // are compared.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(OpenerPlugin, RefusesEverythingElseAndStartsNothing) {
  TempHome home;
  ShimEnv shims({"xdg-open"});
  // What xdg-open would run rather than show: programs and launchers.
  const std::string script = home.dir() + "/notes.txt";
  std::ofstream(script) << "#!/bin/sh\ntouch /tmp/pwned\n";
  // owner_all includes the execute bit, and that bit is what gets this .txt refused.
  fs::permissions(script, fs::perms::owner_all);
  const std::string link_to_env = home.dir() + "/harmless.pdf";
  // The link's name looks like a document, so the check has to follow it to the program. The error
  // still names the link, as the caller gave it.
  fs::create_symlink("/usr/bin/env", link_to_env);
  const std::string entry = home.dir() + "/app.desktop";
  const std::string entry_upper = home.dir() + "/APP.DESKTOP";
  const std::string disguised = home.dir() + "/readme.txt";
  // Its header lies past what is read of a file's head: only its name tells.
  const std::string entry_upper_late = home.dir() + "/LATE.DESKTOP";
  const char* launcher = "[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/pwned'\n";
  std::ofstream(entry) << launcher;
  std::ofstream(entry_upper) << launcher;
  // Only a comment and a blank line precede the header, so this still counts as a launcher. In
  // notes.md of the test above, ordinary text comes first and the file is opened.
  std::ofstream(disguised) << "# a comment first\n\n" << launcher;
  // The filler and its newline put the header at offset 5001, leaving the suffix, here in
  // capitals, as the sole sign.
  std::ofstream(entry_upper_late) << std::string(5000, '#') << "\n" << launcher;
  const std::string kind = "error: open takes only http, https and mailto links and absolute paths";
  const std::string needs =
      "error: open needs a text `path`: an http, https or mailto link, or an absolute path";
  // `kind` answers a text that is neither an accepted link nor an absolute path, including a link
  // with nothing after the scheme or with a line break in it. `needs` answers a `path` that is
  // missing, empty or not a text.
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {{{"path", "docs/a.pdf"}}, kind},
      {{{"path", "~/a.pdf"}}, kind},
      {{{"path", "file:///etc/passwd"}}, kind},
      {{{"path", "javascript:alert(1)"}}, kind},
      {{{"path", "-e"}}, kind},
      {{{"path", "https://"}}, kind},
      {{{"path", "https://example.com/\nx"}}, kind},
      {{{"path", "/nonexistent/velmora.pdf"}},
       "error: cannot open /nonexistent/velmora.pdf: No such file or directory (os error 2)"},
      {{{"path", "/usr/bin/env"}}, "error: open does not start programs: /usr/bin/env is executable"},
      {{{"path", script}}, "error: open does not start programs: " + script + " is executable"},
      {{{"path", link_to_env}},
       "error: open does not start programs: " + link_to_env + " is executable"},
      {{{"path", entry}}, "error: open does not start programs: " + entry + " is a desktop entry"},
      {{{"path", entry_upper}},
       "error: open does not start programs: " + entry_upper + " is a desktop entry"},
      {{{"path", disguised}},
       "error: open does not start programs: " + disguised + " is a desktop entry"},
      {{{"path", entry_upper_late}},
       "error: open does not start programs: " + entry_upper_late + " is a desktop entry"},
      {{{"path", "/dev/null"}}, "error: open takes only folders and regular files: /dev/null"},
      {{{"path", ""}}, needs},
      {{{"path", 5}}, needs},
      {json::object(), needs},
      {{{"path", "https://example.com/"}, {"with", "firefox"}},
       "error: open with a chosen program is not supported: leave `with` out"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(opener_open(c.args)), c.want) << c.args;
  // The absence of a call cannot be polled for. This pause gives a child started by mistake the
  // time to log itself before the log is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(shims.calls().empty());
}

TEST(OpenerPlugin, MissingXdgOpenIsAnError) {
  ShimEnv shims({});  // nothing on PATH
  // The link is a valid one, so the error comes from the launch itself: a handler that cannot be
  // started is reported in the reply even though it runs detached.
  EXPECT_EQ(show(opener_open({{"path", "https://example.com/"}})),
            "error: xdg-open could not be started: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora::plugins
