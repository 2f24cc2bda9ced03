// The shell's three framework hooks and the exit clean-up.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "host/app.h"
#include "os/process.h"

namespace velmora {

// Builds the tray, then installs the signal clean-up.
Status setup_hook(AppHandle& app);
// The same order over any tray builder (the signal tests bring their own).
Status setup_with_tray(const std::function<Status()>& build_tray);

// Close requests are vetoed; every window but `traffic` is hidden instead.
void on_window_event(AppHandle& app, const std::string& label, WindowEvent& ev);

// The exit event runs the clean-up; every other run event is ignored.
void on_run_event(AppHandle& app, const RunEvent& ev);

// The exit clean-up's outside effects, replaceable in tests.
struct ExitSteps {
  std::function<void()> disconnect;              // SingBoxManager::disconnect, result dropped
  std::function<bool()> sentinel_exists;         // the proxy sentinel's metadata can be read
  std::function<void()> proxy_off;               // set_system_proxy(false)
  std::function<void()> remove_sentinel;         // remove_proxy_sentinel()
  // Runs one outside program to the end; output and failure are discarded.
  std::function<void(const std::vector<std::string>& argv)> run;
};

class SingBoxManager;

// The real steps over this manager.
ExitSteps exit_steps_for(std::shared_ptr<SingBoxManager> manager);
// The same over the application's managed SingBoxManager (missing is fatal).
ExitSteps default_exit_steps(AppHandle& app);

// The exit clean-up, in its order.
void exit_cleanup(const ExitSteps& steps);

}  // namespace velmora
