#include "app/hooks.h"

#include "common/log.h"

namespace velmora {

Status setup_hook(AppHandle& app) {
  (void)app;
  // joins: tray — `if (auto s = create_tray(app); !s) return s;` (a failure aborts start-up)
  // joins: signals — install signal_cleanup for SIGTERM, SIGINT, SIGHUP, in that order
  return ok_status();
}

void on_window_event(AppHandle& app, const std::string& label, WindowEvent& ev) {
  if (ev.kind != WindowEventKind::CloseRequested) return;
  ev.prevent_close = true;
  if (label == "traffic") return;
  app.hide_window(label);  // a failure leaves the close vetoed all the same
}

void exit_cleanup(AppHandle& app, const ProcessRunner& run) {
  (void)app;
  native_log("App exiting \xE2\x80\x94 cleaning up proxy...");
  // joins: SingBoxManager::disconnect — look it up in app.state() (missing is fatal), discard the result
  // joins: proxy sentinel — if proxy_sentinel_path() exists: log "cleanup_proxy_on_exit: sentinel
  //        found, clearing proxy", set_system_proxy(false), remove_proxy_sentinel()
  run({"pkill", "-f", "sing-box"});
  run({"pkill", "-f", "singbox-core"});
  native_log("Cleanup complete");
}

void on_run_event(AppHandle& app, const RunEvent& ev) {
  if (ev.kind != RunEventKind::Exit) return;
  exit_cleanup(app, [](const std::vector<std::string>& argv) { (void)run_process(argv); });
}

}  // namespace velmora
