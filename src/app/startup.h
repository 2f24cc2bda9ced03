// Start-up helpers that need no window: the log filter, the profile folder,
// the context thread.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "host_core/manifest.h"

namespace velmora {

// Drops the tray library's critical and warning messages (its domain only).
void suppress_glib_deprecation_warnings();

// `home`: the home directory, if any; `tmpdir`: TMPDIR as found.
// "<home>/.talvex/profiles", else "<TMPDIR or /tmp>/talvex/profiles".
std::string profile_directory(const std::optional<std::string>& home,
                              const std::optional<std::string>& tmpdir);
// The same over the real environment.
std::string profile_directory();

using ContextBuilder = std::function<Result<AppContext>(const EmbeddedAssets&)>;

inline constexpr size_t kContextThreadStack = 8u * 1024 * 1024;

// Runs `build` over `assets` on a new thread with an 8 MiB stack and waits
// for it. Error: the builder's failure. The thread failing to start is fatal.
Result<AppContext> build_context_on_thread(const ContextBuilder& build,
                                           const EmbeddedAssets& assets);

}  // namespace velmora
