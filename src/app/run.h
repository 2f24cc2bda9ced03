#pragma once
#include <functional>
#include <string>

#include "app/startup.h"
#include "dispatch/commands.h"
#include "host/app.h"
#include "host_core/assets.h"

namespace velmora {

// What the executable passes in besides argv. The production entry point
// leaves both empty; the test app uses them to pack its own page's behaviour.
struct RunOptions {
  ContextBuilder context_builder;                       // default: build_app_context
  std::function<void(CommandRegistry&)> extra_commands;  // after the real bodies
};

// The commands of every area, as each declares them.
void register_commands(CommandRegistry& reg);

// What the arguments ask for. `Answer` (--help, --version) writes `output` to
// standard output and ends with 0; `Refuse` (any argument not known) writes
// it to standard error and ends with 2; `Run` starts the app.
struct CommandLine {
  enum class Action { Run, Answer, Refuse };
  Action action = Action::Run;
  bool automation = false;
  std::string output;
};
CommandLine parse_command_line(int argc, char** argv);

// Start-up's step 7: the command handler (with `opts.extra_commands`), the
// setup hook, the window-event handler and the daemon lane's wait.
void configure_commands(AppBuilder& builder, const RunOptions& opts);

// The whole process: start-up, the event loop, exit. Returns only if the loop does.
int run(int argc, char** argv, const EmbeddedAssets& assets, const RunOptions& opts = {});

}  // namespace velmora
