// One message from the page through the bridge: size and nesting checks,
// JSON parsing, origin, routing and the argument decoding of every command
// in the table. The bodies are stand-ins that read their decoded arguments
// the way real bodies do, so a value of the wrong type that got through the
// decoder shows up here. The HTTP request record goes through its own reader.
// A message that parses is also read apart, as the signal reads it (its
// `args` out of the rest, their long texts out of them as bytes), and must
// get the answer its JSON text gets read whole.
// Input: one byte of flags (bits 3-5: from how many bytes a text is long),
// then the message text.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "app/run.h"
#include "dispatch/commands.h"
#include "commands/system/http_bridge.h"
#include "common/utf8.h"
#include "fuzz/fuzz_input.h"
#include "host_core/bridge.h"
#include "host_core/page_bridge.h"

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

// `v` with each string value of `long_text` bytes or more named under
// `mark`, in the order its JSON text holds them; the texts go to `apart`.
void name_long_texts(ojson& v, std::size_t long_text, const std::string& mark,
                     std::vector<std::string>& apart) {
  if (v.is_string()) {
    if (v.get_ref<const std::string&>().size() < long_text) return;
    apart.push_back(v.get<std::string>());
    v = std::string(1, '\0') + mark + ":" + std::to_string(apart.size() - 1);
  } else if (v.is_structured()) {
    for (auto& e : v) name_long_texts(e, long_text, mark, apart);
  }
}

std::shared_ptr<const char> held(std::string s) {
  auto owned = std::make_shared<std::string>(std::move(s));
  return std::shared_ptr<const char>(owned, owned->c_str());
}

// The answer to `text` read whole, or apart (none: it is not read apart).
std::optional<std::string> answer(const BridgeRoutes& routes, const BridgeMessage& msg,
                                  const std::string* text, std::size_t long_text) {
  BridgeMessage whole = msg;
  std::optional<ArgsText> args;
  std::string head;
  if (long_text != std::string::npos) {
    ojson m = ojson::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (m.is_discarded() || !m.is_object() || !m.contains("args")) return std::nullopt;
    static const std::string mark = random_bridge_key();
    ojson a = std::move(m["args"]);
    m.erase("args");
    head = m.dump();
    std::vector<std::string> texts;
    name_long_texts(a, long_text, mark, texts);
    const std::string skeleton = a.dump();
    // Each text in pieces of whole characters, as the page's come: the
    // splice joins them.
    std::vector<ArgsText::Bytes> bytes;
    for (const auto& t : texts) {
      std::vector<ArgsText::Bytes> pieces;
      for (std::size_t at = 0; at < t.size() || pieces.empty();) {
        std::size_t end = std::min(at + 5, t.size());
        while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
        const std::size_t n = end - at;
        pieces.push_back({held(t.substr(at, n)), n, {}});
        at = end;
      }
      ArgsText::Bytes b = std::move(pieces[0]);
      b.more.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
      bytes.push_back(std::move(b));
    }
    args = args_apart(held(skeleton), skeleton.size(), mark, std::move(bytes));
  } else {
    whole.json_text = *text;
  }
  int answers = 0;
  std::string envelope;
  ReplyGuard reply([&](std::string e) {
    ++answers;
    envelope = std::move(e);
  });
  if (args) {
    std::optional<json> m = parse_split_bridge_message(head, args, reply);
    if (m)
      route_bridge_message(routes, std::move(*m), msg.local_origin, msg.window_label,
                           std::move(reply), std::move(args));
  } else {
    handle_bridge_message(routes, whole, std::move(reply));
  }
  check(answers == 1, "a message was not answered exactly once");
  return envelope;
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
  // Read apart, a message's texts as the page's JSON would hold them: that
  // text read whole gets the same answer. (Deeper than the limit and a bit,
  // it is refused before any parse either way.)
  if (msg.json_text && !json_nesting_exceeds(*msg.json_text, kMaxJsonNesting + 2)) {
    const ojson m = ojson::parse(*msg.json_text, nullptr, /*allow_exceptions=*/false);
    if (!m.is_discarded()) {
      const std::string text = m.dump();
      const std::size_t long_text = (data[0] >> 3) & 7;
      const std::optional<std::string> apart = answer(routes, msg, &text, long_text);
      if (apart) check(*apart == *answer(routes, msg, &text, std::string::npos),
                       "a message read apart got another answer than read whole");
    }
  }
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
