#include "app/hooks.h"

#include <sys/stat.h>

#include "commands/singbox/desktop_proxy.h"
#include "commands/singbox/manager.h"
#include "commands/singbox/signal_cleanup.h"
#include "common/last_steps.h"
#include "common/log.h"
#include "tray/tray.h"

namespace velmora {

Status setup_with_tray(const std::function<Status()>& build_tray) {
  // The tray's icon folder appears inside build_tray: a signal from then on
  // still removes it, though signal_cleanup is not in place yet.
  install_early_signal_cleanup();
  if (auto s = build_tray(); !s) return s;  // a failure aborts start-up
  install_signal_cleanup();  // SIGTERM, SIGINT, SIGHUP, in that order
  return ok_status();
}

Status setup_hook(AppHandle& app) {
  return setup_with_tray([&app] { return create_tray(app); });
}

void on_window_event(AppHandle& app, const std::string& label, WindowEvent& ev) {
  if (ev.kind != WindowEventKind::CloseRequested) return;
  ev.prevent_close = true;
  if (label == "traffic") return;
  app.hide_window(label);  // a failure leaves the close vetoed all the same
}

ExitSteps default_exit_steps(AppHandle& app) {
  auto manager = app.state().try_get<SingBoxManager>();
  if (!manager) fatal("state not managed for SingBoxManager: the exit clean-up needs it");
  return exit_steps_for(std::move(manager));
}

ExitSteps exit_steps_for(std::shared_ptr<SingBoxManager> manager) {
  ExitSteps s;
  s.disconnect = [manager] { (void)manager->disconnect(); };
  s.sentinel_exists = [] {
    struct stat st;
    return ::stat(proxy_sentinel_path().c_str(), &st) == 0;
  };
  s.proxy_off = [] { set_system_proxy(false); };
  s.remove_sentinel = [] { remove_proxy_sentinel(); };
  s.run = [](const std::vector<std::string>& argv) { (void)run_process(argv, kToolBound); };
  return s;
}

void exit_cleanup(const ExitSteps& steps) {
  native_log("App exiting \xE2\x80\x94 cleaning up proxy...");
  steps.disconnect();
  if (steps.sentinel_exists()) {
    native_log("cleanup_proxy_on_exit: sentinel found, clearing proxy");
    steps.proxy_off();
    steps.remove_sentinel();
  }
  steps.run(pkill_exact("sing-box"));
  steps.run(pkill_exact("singbox-core"));
  native_log("Cleanup complete");
}

void on_run_event(AppHandle& app, const RunEvent& ev) {
  if (ev.kind != RunEventKind::Exit) return;
  exit_cleanup(default_exit_steps(app));
  run_last_steps();  // the tray's icon folder, among others
}

}  // namespace velmora
