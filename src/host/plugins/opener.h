// Opening a link or a file with the desktop's handler (xdg-open, started
// directly, never through a shell, and not waited for).
#pragma once
#include "common/json.h"
#include "dispatch/commands.h"

namespace velmora::plugins {

// "plugin:opener|open" with {path} ({url} is taken too): an absolute http,
// https or mailto URL, or an absolute path that exists. Anything else, and a
// chosen program in `with`, is refused with an error text and nothing starts.
// Answers null once xdg-open has been started.
CmdResult opener_open(const json& args);

}  // namespace velmora::plugins
