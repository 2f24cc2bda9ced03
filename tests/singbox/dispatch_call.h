// Calls command bodies through the real dispatcher, as the page's calls
// reach them, for the proxy-core and OpenVPN command tests.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"
#include "dispatch/commands.h"

namespace velmora::testing {

inline bool starts_with(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Calls one command through the dispatcher, running its task inline.
inline CmdResult call_command(const CommandRegistry& reg, ManagedState& state,
                              const std::string& name, const json& payload = json::object()) {
  CallContext ctx;
  ctx.state = &state;
  std::optional<CmdResult> out;
  const bool known = dispatch(
      reg, ctx, name, payload, false, [&](CmdResult r) { out = std::move(r); },
      [](std::function<void()> fn) { fn(); });
  if (!known || !out) return err("not dispatched: " + name);
  return std::move(*out);
}

inline std::string text_of(const CmdResult& r) {
  return r.ok() ? dump_compact(*r) : "error: " + r.error();
}

}  // namespace velmora::testing
