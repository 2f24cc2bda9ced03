// The shell's three framework hooks and the exit clean-up.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "host/app.h"
#include "host/process.h"

namespace velmora {

// Builds the tray, then installs the signal clean-up.
Status setup_hook(AppHandle& app);

// Close requests are vetoed; every window but `traffic` is hidden instead.
void on_window_event(AppHandle& app, const std::string& label, WindowEvent& ev);

// The exit event runs the clean-up; every other run event is ignored.
void on_run_event(AppHandle& app, const RunEvent& ev);

using ProcessRunner = std::function<void(const std::vector<std::string>& argv)>;

// The exit clean-up in its order. `run` runs one outside program to the end
// (its output and failure are discarded).
void exit_cleanup(AppHandle& app, const ProcessRunner& run);

}  // namespace velmora
