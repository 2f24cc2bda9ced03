/*
 * Takes one message posted by the page from raw text to a routed call. The text is checked for
 * size, nesting and shape, either whole or with its arguments kept apart so that the head alone is
 * parsed. Routing then checks the command name, the origin and the arguments, in that order, and
 * hands the call to a plugin operation or to the command dispatcher. Long argument texts may
 * travel beside the JSON as plain bytes, and are spliced back in just before the arguments are
 * parsed. The ReplyGuard travels with the call, and refusals are answered through it.
 */
#include "host_core/bridge.h"

#include <exception>
#include <memory>
#include <string_view>

#include "common/json_text.h"
#include "common/numfmt.h"
#include "host_core/plugin_ops.h"

namespace velmora {

std::string bad_message_text() {
  return "invalid bridge message: expected an object {cmd: string, args: object}";
}
std::string bad_cmd_text() { return "invalid bridge message: `cmd` must be a string"; }
std::string bad_args_text(const std::string& cmd) {
  return "invalid bridge message: `args` of command " + cmd + " must be an object";
}
std::string too_large_text(std::size_t size) {
  return "invalid bridge message: " + to_dec(static_cast<unsigned long long>(size)) +
         " bytes exceed the limit of " +
         to_dec(static_cast<unsigned long long>(kMaxBridgeMessage)) + " bytes";
}

std::string too_deep_text() {
  return "invalid bridge message: nested deeper than " +
         to_dec(static_cast<unsigned long long>(kMaxJsonNesting)) + " levels";
}

std::string no_call_id_text() {
  return "invalid bridge message: no call id (the page's bridge script gives every call one)";
}

std::string bad_call_id_text() {
  return "invalid bridge message: the call id is not one the page's bridge script makes";
}

std::string lone_surrogate_text() {
  return "invalid bridge message: a text in it holds a lone surrogate (half of a UTF-16 pair), "
         "which has no UTF-8 form";
}

std::string unsendable_message_text(const std::string& cause) {
  return "invalid bridge message: it cannot be sent to the native side (functions, symbols, "
         "proxies and page elements cannot): " + cause;
}

bool is_bridge_call_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

void run_plugin_op(const BridgeRoutes& routes, const PluginOpEntry& entry, json args,
                   ReplyGuard reply) {
  // The guard sits behind a shared_ptr so that copies of the closure share one guard. The closure
  // owns the operation and its arguments, as it may run after this function has returned.
  auto call = [op = entry.op, args = std::move(args),
               reply = std::make_shared<ReplyGuard>(std::move(reply))]() mutable {
    // This preset text is what the page gets when something not derived from std::exception is
    // thrown, since the last handler leaves it in place.
    CmdResult result = err("internal error");
    try {
      result = op(args);
    } catch (const std::exception& e) {
      result = err(std::string("internal error: ") + e.what());
    } catch (...) {
    }
    reply->answer(result);
  };
  // Without a blocking pool the operation runs right here, on the calling thread.
  if (entry.off_ui_thread && routes.spawn_blocking) {
    routes.spawn_blocking(std::move(call));
  } else {
    call();
  }
}

}  // namespace

namespace {

// The parse of a message's text (or of a part of it nested `nesting` deep
// at most): its nesting is checked first.
Result<json> parse_message_json(std::string_view text, std::size_t nesting) {
  if (json_nesting_exceeds(text, nesting)) return err(too_deep_text());
  json m = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!m.is_discarded()) return m;
  // The page's JSON escapes a lone surrogate, which the parser refuses;
  // that cause is named, being the page's to mend.
  bool surrogate = false;
  // The first parse gives no cause, so failing text is parsed again with exceptions on just to
  // read one. The test relies on the wording of the library's error text; any other cause gets the
  // general message.
  try {
    const json again = json::parse(text.begin(), text.end());
    (void)again;
  } catch (const json::exception& e) {
    // Not only parse errors: a number past a double's range is out_of_range.
    surrogate = std::string_view(e.what()).find("surrogate") != std::string_view::npos;
  }
  return err(surrogate ? lone_surrogate_text() : bad_message_text());
}

}  // namespace

Result<json> parse_args_text(std::string_view text) {
  // One level of the message holds them.
  return parse_message_json(text, kMaxJsonNesting - 1);
}

// The zero character is spelled as its six-character JSON escape, because this is matched against
// raw JSON text. For the mark ab the head is a quote, the escape, ab and a colon: 10 characters.
std::string apart_name_head(std::string_view mark) {
  return "\"\\u0000" + std::string(mark) + ":";
}

std::size_t apart_name_size(std::string_view mark, std::size_t index) {
  // The last 1 is the closing quote: mark ab and index 12 give 10 + 2 + 1 = 13.
  return apart_name_head(mark).size() + to_dec(static_cast<unsigned long long>(index)).size() + 1;
}

std::size_t apart_json_size(const ArgsText::Bytes& text) {
  std::size_t n = json_string_size(text.view());
  for (const auto& m : text.more)
    if (m.size > 0) n += json_string_size(m.view()) - 2;  // quotes once
  return n;
}

namespace {

// Each piece written as a JSON string whose quotes land over the last
// one's last byte (put back) and closing quote.
void append_apart_json(std::string& out, const ArgsText::Bytes& text) {
  // Joins the pieces without a temporary string. With ab written, out ends in a quote, a, b and a
  // quote; the piece cd is written from the b on, its opening quote covering the b, which is then
  // restored, leaving abcd in one pair of quotes. If the first piece is empty, the byte restored
  // is the opening quote itself.
  append_json_string(out, text.view());
  for (const auto& m : text.more) {
    if (m.size == 0) continue;
    const std::size_t at = out.size() - 2;
    const char last = out[at];
    out.resize(at + json_string_size(m.view()));
    write_json_string(out.data() + at, m.view());
    out[at] = last;
  }
}

}  // namespace

ArgsText args_apart(std::shared_ptr<const char> skeleton, std::size_t size, std::string mark,
                    std::vector<ArgsText::Bytes> apart, const std::vector<std::size_t>& json_sizes) {
  ArgsText a;
  a.data = std::move(skeleton);
  a.size = size;
  a.whole_size = size;
  // Swaps each name's size for that of its text: a skeleton of 40 bytes with one name of 13 and a
  // text of 1002 gives 1029. This counts on the skeleton naming each text once, which is checked
  // when they are put back. The mark and the texts may be moved only after this loop, which reads
  // both.
  for (std::size_t i = 0; i < apart.size(); ++i) {
    a.whole_size -= apart_name_size(mark, i);
    a.whole_size += i < json_sizes.size() ? json_sizes[i] : apart_json_size(apart[i]);
  }
  a.mark = std::move(mark);
  a.apart = std::move(apart);
  return a;
}

std::optional<std::string> spliced_args_text(const ArgsText& a) {
  const std::string_view skeleton = a.view();
  if (a.apart.empty()) return std::string(skeleton);
  const std::string head = apart_name_head(a.mark);
  std::string out;
  out.reserve(a.whole_size);
  std::size_t at = 0;
  // Each name is searched for from the end of the one before, so names out of order or absent end
  // in no result.
  for (std::size_t i = 0; i < a.apart.size(); ++i) {
    const std::size_t name = skeleton.find(head, at);
    if (name == std::string_view::npos) return std::nullopt;
    // The closing quote is part of the match, so that index 1 is not found in a name with index
    // 12.
    const std::string tail = to_dec(static_cast<unsigned long long>(i)) + "\"";
    if (skeleton.substr(name + head.size(), tail.size()) != tail) return std::nullopt;
    out.append(skeleton.substr(at, name - at));
    append_apart_json(out, a.apart[i]);
    at = name + head.size() + tail.size();
  }
  // A name left over after the last text is a repeated one or one with no text to go with it.
  if (skeleton.find(head, at) != std::string_view::npos) return std::nullopt;
  out.append(skeleton.substr(at));
  return out;
}

Result<json> parse_args_text(const ArgsText& args) {
  if (args.apart.empty()) return parse_args_text(args.view());
  const std::optional<std::string> whole = spliced_args_text(args);
  if (!whole) return err(bad_message_text());
  return parse_args_text(*whole);
}

namespace {

// The first fault a parse of the arguments meets, found in their text with
// its long texts still apart: put back escaped, those are strings the parse
// takes whatever their bytes, and add no nesting. So a refusal in the signal
// parses no request body.
std::optional<std::string> args_fault(const ArgsText& args) {
  Result<json> parsed = parse_args_text(args.view());
  if (!parsed) return parsed.error();
  return std::nullopt;
}

}  // namespace

std::string args_fault_or(const std::optional<ArgsText>& args, std::string text) {
  if (args)
    if (auto fault = args_fault(*args)) return std::move(*fault);
  return text;
}

// The guard is taken by reference: after a failure it has been answered and the caller just
// returns, while after a success it still owes its answer.
std::optional<json> parse_bridge_message(const BridgeMessage& msg, ReplyGuard& reply) {
  if (!msg.json_text) {
    reply.reject(bad_message_text());
    return std::nullopt;
  }
  if (msg.json_text->size() > kMaxBridgeMessage) {
    reply.reject(too_large_text(msg.json_text->size()));
    return std::nullopt;
  }
  Result<json> m = parse_message_json(*msg.json_text, kMaxJsonNesting);
  if (!m) {
    reply.reject(m.error());
    return std::nullopt;
  }
  if (!m->is_object()) {
    reply.reject(bad_message_text());
    return std::nullopt;
  }
  return std::move(*m);
}

std::size_t split_message_size(const std::string& head, std::optional<std::size_t> args_size) {
  std::size_t size = head.size();
  // Counts a comma only when the head has members, a bare pair of braces being 2 bytes. A head of
  // 11 bytes with arguments of 2 gives 11 + 7 + 2 + 1 = 21.
  if (args_size) size += std::string_view(R"("args":)").size() + *args_size + (head.size() > 2 ? 1 : 0);
  return size;
}

// Success says nothing about the arguments, which count here by size alone; their faults surface
// in route_bridge_message.
std::optional<json> parse_split_bridge_message(const std::string& head,
                                               const std::optional<ArgsText>& args,
                                               ReplyGuard& reply) {
  const std::size_t size =
      split_message_size(head, args ? std::optional<std::size_t>(args->json_size()) : std::nullopt);
  if (size > kMaxBridgeMessage) {
    reply.reject(too_large_text(size));
    return std::nullopt;
  }
  if (json_nesting_exceeds(head, kMaxJsonNesting)) {
    reply.reject(too_deep_text());
    return std::nullopt;
  }
  Result<json> m = parse_message_json(head, kMaxJsonNesting);
  if (!m || !m->is_object()) {
    // The whole's nesting is checked before its parse.
    const bool too_deep = args && args_fault(*args) == too_deep_text();
    // Faults are ranked as a parse of the whole would meet them: nesting in either part, then the
    // head's parse error, then a fault in the arguments, and last a head that is no object.
    reply.reject(too_deep ? too_deep_text() : !m ? m.error() : args_fault_or(args, bad_message_text()));
    return std::nullopt;
  }
  return std::move(*m);
}

void handle_bridge_message(const BridgeRoutes& routes, const BridgeMessage& msg,
                           ReplyGuard reply) {
  std::optional<json> m = parse_bridge_message(msg, reply);
  if (!m) return;
  route_bridge_message(routes, std::move(*m), msg.local_origin, msg.window_label, std::move(reply));
}

void route_bridge_message(const BridgeRoutes& routes, json m, bool local_origin,
                          const std::string& window_label, ReplyGuard reply,
                          std::optional<ArgsText> args_text) {
  auto cmd_it = m.find("cmd");
  if (cmd_it == m.end() || !cmd_it->is_string())
    return reply.reject(args_fault_or(args_text, bad_cmd_text()));
  const std::string cmd = cmd_it->get<std::string>();

  // A page of another origin may call nothing, application commands included.
  if (!local_origin) {
    // Malformed arguments are reported ahead of the refusal, as they would be had the message been
    // parsed whole.
    return reply.reject(args_fault_or(
        args_text, routes.refusal_text ? routes.refusal_text(cmd) : "Command " + cmd + " not allowed by ACL"));
  }

  if (args_text) {
    // A command off the UI thread parses its arguments there: a request's
    // body is not parsed on the UI thread. The rest take small arguments.
    const Command* command =
        routes.commands && cmd.rfind("plugin:", 0) != 0 ? routes.commands->find(cmd) : nullptr;
    // Text that does not open with a brace is parsed below instead, so a value that is no object
    // is refused before any task is made. Plugin operations and unknown commands also take that
    // path.
    if (command && !command->spec.on_ui() && args_text->view().substr(0, 1) == "{") {
      auto parse = [text = std::move(*args_text), cmd]() -> Result<json> {
        Result<json> args = parse_args_text(text);
        if (args && !args->is_object()) return err(bad_args_text(cmd));
        return args;
      };
      dispatch_parsing(*routes.commands, routes.context, cmd, std::move(parse),
                       shared_reply(std::move(reply)), routes.spawn_task, routes.spawn_daemon);
      return;
    }
    Result<json> args = parse_args_text(*args_text);
    if (!args) return reply.reject(args.error());
    // Puts the arguments where a message parsed whole has them, so the checks below serve both
    // forms.
    m["args"] = std::move(*args);
  }

  // A message without arguments calls with an empty object, but an explicit null is refused as not
  // being an object.
  json args = json::object();
  if (auto a = m.find("args"); a != m.end()) {
    if (!a->is_object()) return reply.reject(bad_args_text(cmd));
    args = std::move(*a);
  }

  if (cmd.rfind("plugin:", 0) == 0) {
    // With no permission check set, every plugin operation is refused.
    if (!routes.permitted || !routes.permitted(cmd, window_label, local_origin)) {
      return reply.reject(routes.refusal_text ? routes.refusal_text(cmd)
                                              : "Command " + cmd + " not allowed by ACL");
    }
    // The host's own operations come first and borrow the arguments and the guard, which must not
    // be moved before this call: on false both are still needed below.
    if (routes.host_op && routes.host_op(cmd, args, window_label, reply)) return;
    if (const PluginOpEntry* entry = find_plugin_op(cmd))
      return run_plugin_op(routes, *entry, std::move(args), std::move(reply));
    return reply.reject(command_not_found_text(cmd));
  }

  // The guard becomes a callable that both the dispatcher and the fallback below can use; the
  // fallback answers only when there is no registry or dispatch did not take the command.
  ReplyFn fn = shared_reply(std::move(reply));
  bool handled = false;
  if (routes.commands) {
    handled = dispatch(*routes.commands, routes.context, cmd, std::move(args), /*bytes_payload=*/false, fn,
                       routes.spawn_task, routes.spawn_daemon);
  }
  if (!handled) fn(err(command_not_found_text(cmd)));
}

}  // namespace velmora
