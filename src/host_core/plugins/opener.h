// Opening a link or a file with the desktop's handler (xdg-open, started
// directly, never through a shell, and not waited for).
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "dispatch/commands.h"

namespace velmora::plugins {

// "plugin:opener|open" with {path} ({url} is taken too): an absolute http,
// https or mailto URL, an existing folder, or an existing regular file that
// is neither executable nor a desktop entry (links followed). Anything else,
// and a chosen program in `with`, is refused with an error text and nothing
// starts. Answers null once xdg-open has been started.
CmdResult opener_open(const json& args);

// Whether an absolute path is a folder or a plain document; else the refusal.
Status openable_path(const std::string& path);

}  // namespace velmora::plugins
