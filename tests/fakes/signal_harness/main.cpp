// A stand-in process for the signal tests: installs the termination-signal
// clean-up like the application's setup hook, keeps a second thread busy the
// way the UI thread would be, then sends itself the signal named by
// HARNESS_SIGNAL and waits to be ended by it. With HARNESS_LAST_FILE a last
// step removes that file; with HARNESS_FATAL it ends by a fatal error instead.
// HARNESS_DURING_TRAY=1 goes through the setup hook's order instead, and the
// signal comes while the stand-in tray is still being built (its last step
// registered, signal_cleanup not yet installed).
// HARNESS_RUN=quit runs the exit clean-up instead (over a fresh controller),
// HARNESS_RUN=reset the network reset, and ends.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include <memory>
#include <string>

#include "app/hooks.h"
#include "commands/singbox/manager.h"
#include "commands/singbox/signal_cleanup.h"
#include "commands/system/linux/sys_impl.h"
#include "common/last_steps.h"

namespace {
const char* g_last_file = nullptr;
void remove_last_file() {
  if (g_last_file) ::unlink(g_last_file);
}
}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  if (const char* run = std::getenv("HARNESS_RUN")) {
    const std::string what = run;
    if (what == "quit") velmora::exit_cleanup(velmora::exit_steps_for(std::make_shared<velmora::SingBoxManager>()));
    else if (what == "reset") (void)velmora::sys_impl::reset_network(nullptr);
    else return 2;
    return 0;
  }
  const char* s = std::getenv("HARNESS_SIGNAL");
  if (s && std::getenv("HARNESS_DURING_TRAY")) {
    (void)velmora::setup_with_tray([s] {
      if ((g_last_file = std::getenv("HARNESS_LAST_FILE"))) velmora::add_last_step(remove_last_file);
      ::kill(::getpid(), std::atoi(s));
      // Still building when the clean-up thread ends the process.
      for (int i = 0; i < 200; ++i) ::usleep(50 * 1000);
      return velmora::ok_status();
    });
    return 3;
  }
  velmora::install_signal_cleanup();
  if ((g_last_file = std::getenv("HARNESS_LAST_FILE"))) velmora::add_last_step(remove_last_file);
  if (std::getenv("HARNESS_FATAL")) velmora::fatal_exit("harness: fatal");
  std::thread([] {
    for (;;) ::pause();
  }).detach();
  if (!s) return 2;
  ::kill(::getpid(), std::atoi(s));
  // The clean-up thread ends the process; give up only after a generous bound.
  for (int i = 0; i < 200; ++i) ::usleep(50 * 1000);
  return 3;
}
