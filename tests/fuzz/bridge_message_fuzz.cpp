// One message from the page through the bridge: size and nesting checks,
// JSON parsing, origin, routing and the argument decoding of every command
// in the table. The bodies are stand-ins that read their decoded arguments
// the way real bodies do, so a value of the wrong type that got through the
// decoder shows up here. The HTTP request record goes through its own reader.
// Input: one byte of flags, then the message text.
#include <cstdint>
#include <string>

#include "app/run.h"
#include "dispatch/commands.h"
#include "commands/system/http_bridge.h"
#include "common/utf8.h"
#include "fuzz/fuzz_input.h"
#include "host_core/bridge.h"

using namespace velmora;
using velmora::fuzz::check;

namespace {

// Reads every argument of `spec` with the accessor of its type.
CmdResult read_back(const CommandSpec& spec, const Args& args) {
  ojson echo = ojson::object();
  try {
    for (const auto& a : spec.args) {
      const bool required =
          a.type == ArgType::Text || a.type == ArgType::Bool || a.type == ArgType::Record;
      check(!required || args.has(a.key), "a required argument is missing after decoding");
      if (!args.has(a.key)) continue;
      switch (a.type) {
        case ArgType::Text: echo[a.key] = args.text(a.key); break;
        case ArgType::OptText: echo[a.key] = *args.opt_text(a.key); break;
        case ArgType::OptTextArray: echo[a.key] = *args.opt_text_array(a.key); break;
        case ArgType::Bool: echo[a.key] = args.boolean(a.key); break;
        case ArgType::Record: {
          auto in = decode_http_request_input(args.record(a.key));
          if (!in) return err(invalid_args_text(a.key, spec.name, in.error()));
          echo[a.key] = in->method + " " + in->url;
          break;
        }
      }
    }
  } catch (const std::exception&) {
    check(false, "a decoded argument could not be read with its type's accessor");
  }
  check(args.values_.size() <= spec.args.size(), "arguments outside the table were kept");
  return echo;
}

const CommandRegistry& registry() {
  static const CommandRegistry reg = [] {
    CommandRegistry app;
    register_commands(app);
    CommandRegistry r;
    for (const auto& c : app.commands()) {
      const CommandSpec spec = c.spec;
      r.add({spec, [spec](const Args& a, const CallContext&) { return read_back(spec, a); }});
    }
    return r;
  }();
  return reg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  BridgeRoutes routes;
  routes.commands = &registry();
  routes.spawn_task = [](std::function<void()> fn) { fn(); };
  routes.spawn_blocking = routes.spawn_task;
  // No framework operation may run from here (they touch files and the desktop).
  routes.permitted = [](const std::string&, const std::string&, bool) { return false; };

  BridgeMessage msg;
  msg.local_origin = (data[0] & 1) != 0;
  msg.window_label = (data[0] & 2) ? "main" : "other";
  if (!(data[0] & 4)) msg.json_text = std::string(reinterpret_cast<const char*>(data) + 1, size - 1);

  int answers = 0;
  std::string envelope;
  handle_bridge_message(routes, msg, ReplyGuard([&](std::string e) {
                          ++answers;
                          envelope = std::move(e);
                        }));
  check(answers == 1, "a message was not answered exactly once");
  check(is_valid_utf8(envelope), "the envelope is not UTF-8");
  const json env = json::parse(envelope, nullptr, false);
  check(env.is_object() && env.contains("ok") && env["ok"].is_boolean(), "the envelope is not {ok, ...}");
  if (env["ok"].get<bool>()) {
    check(msg.local_origin, "a page of another origin was answered with a value");
  } else {
    check(env.contains("error") && env["error"].is_string(), "a refusal without its text");
    check(env["error"].get<std::string>().rfind("internal error", 0) != 0, "a call failed inside");
  }
  return 0;
}
