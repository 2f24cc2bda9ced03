#pragma once
#include <functional>

#include "app/startup.h"
#include "dispatch/commands.h"
#include "host/assets.h"

namespace velmora {

// What the executable passes in besides argv. The production entry point
// leaves both empty; the test app uses them to pack its own page's behaviour.
struct RunOptions {
  ContextBuilder context_builder;                       // default: build_app_context
  std::function<void(CommandRegistry&)> extra_commands;  // after the real bodies
};

// Command bodies of every area, registered by name.
void register_commands(CommandRegistry& reg);

// The whole process: start-up, the event loop, exit. Returns only if the loop does.
int run(int argc, char** argv, const EmbeddedAssets& assets, const RunOptions& opts = {});

}  // namespace velmora
