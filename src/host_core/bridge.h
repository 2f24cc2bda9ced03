// The page -> native call path, apart from WebKit: checks one message from the
// script-message handler and routes it to a framework operation or to the
// command dispatcher. Every message is answered exactly once through its
// ReplyGuard with an envelope (see reply.h).
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "dispatch/commands.h"
#include "host_core/reply.h"

namespace velmora {

// Largest message text (JSON) the bridge takes; larger ones are refused
// before they are parsed.
inline constexpr std::size_t kMaxBridgeMessage = 8u * 1024 * 1024;

struct BridgeMessage {
  // The message as JSON text, or none when the page posted something that
  // has no JSON form (undefined, a function).
  std::optional<std::string> json_text;
  // The sending page is of our own origin.
  bool local_origin = false;
  std::string window_label;
};

struct BridgeRoutes {
  const CommandRegistry* commands = nullptr;
  CallContext context;  // state and app handle for command bodies
  SpawnFn spawn_task;       // worker pool
  LaneSpawnFn spawn_daemon;  // the daemon lane (commands that wait for the tunnel daemon)
  SpawnFn spawn_blocking;   // blocking pool (plugin ops off the UI thread)
  // The permission table's check and its refusal text.
  std::function<bool(const std::string& op, const std::string& window_label, bool local)>
      permitted;
  std::function<std::string(const std::string& op)> refusal_text;
  // Operations the host carries out itself (the window group). Answers false
  // when `op` is not one of them; otherwise it has answered `reply`.
  std::function<bool(const std::string& op, const json& args, const std::string& window_label,
                     ReplyGuard& reply)>
      host_op;
  // How long a command may take at most before its answer, when that is
  // known (the daemon's and the HTTP client's bounds); none: no bound.
  std::function<std::optional<std::chrono::milliseconds>(const std::string& cmd, const json& args)>
      call_bound;
};

// Error texts of malformed messages.
std::string bad_message_text();                 // not an object
std::string bad_cmd_text();                     // cmd missing or not a string
std::string bad_args_text(const std::string& cmd);  // args not an object
std::string too_large_text(std::size_t size);
std::string too_deep_text();                    // arrays/objects nested too deep
std::string no_call_id_text();                  // an object without the call id
std::string bad_call_id_text();                 // a call id not of the bridge script's form
std::string lone_surrogate_text();              // a text holding half of a UTF-16 pair
// What the host script answers for a message WebKit cannot send, `cause`
// being the page's own error.
std::string unsendable_message_text(const std::string& cause);

// A call id as the page's bridge script makes them: 1 to 64 of [A-Za-z0-9-].
bool is_bridge_call_id(const std::string& id);

// A message's arguments as the JSON text WebKit made of them, apart from the
// rest of the message: a task's are parsed on its own thread, so that a
// request's body is not parsed on the UI thread.
struct ArgsText {
  std::shared_ptr<const char> data;  // its bytes, freed by whoever made them
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }

  // Long texts taken out of it as their UTF-8 bytes, so that the signal
  // neither escapes nor copies them twice: each is named in `data` by the
  // JSON string "\u0000" mark ":" index, the mark being one the page could
  // not know when it posted. None: `data` is the whole text.
  struct Bytes {
    std::shared_ptr<const char> data;
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
    // The text's further bytes when it came in pieces, each of whole
    // characters: joined only where the text is put back.
    std::vector<Bytes> more;
  };
  std::string mark;
  std::vector<Bytes> apart;
  // The whole text's size with them put back, escaped (see args_apart).
  std::size_t whole_size = 0;
  std::size_t json_size() const { return apart.empty() ? size : whole_size; }
};

// The JSON size of a text apart, all its pieces joined.
std::size_t apart_json_size(const ArgsText::Bytes& text);
// The JSON size of the name of text `index` under `mark` in a skeleton.
std::size_t apart_name_size(std::string_view mark, std::size_t index);
// The JSON text that starts each name under `mark`.
std::string apart_name_head(std::string_view mark);

// The arguments' text `skeleton` with the texts `apart` named in it under
// `mark`, sized as the whole. `json_sizes`: the texts' JSON sizes where they
// are already known (counted as their pieces came), so that none is scanned
// again.
ArgsText args_apart(std::shared_ptr<const char> skeleton, std::size_t size, std::string mark,
                    std::vector<ArgsText::Bytes> apart,
                    const std::vector<std::size_t>& json_sizes = {});
// The whole JSON text of `args`, its long texts put back in their places;
// none when the skeleton does not name each of them once, in order.
std::optional<std::string> spliced_args_text(const ArgsText& args);

// The arguments' text parsed, refused with the message's own texts (their
// nesting counted inside the message).
Result<json> parse_args_text(std::string_view text);
Result<json> parse_args_text(const ArgsText& args);
// `text`, or the fault of the arguments apart when they have one: a message
// is refused for the first fault its parse as a whole would meet.
std::string args_fault_or(const std::optional<ArgsText>& args, std::string text);

void handle_bridge_message(const BridgeRoutes& routes, const BridgeMessage& msg, ReplyGuard reply);

// The checks of handle_bridge_message that need no parse: the message as a
// JSON value, or none after answering `reply` with the error.
std::optional<json> parse_bridge_message(const BridgeMessage& msg, ReplyGuard& reply);
// The size of a message whose arguments are apart: `head` with `"args":`
// and `args_size` bytes of them put in (none: it has none).
std::size_t split_message_size(const std::string& head, std::optional<std::size_t> args_size);
// parse_bridge_message for a message whose arguments are apart: `head` is the
// JSON text of the rest of it (an object). Only the head is parsed.
std::optional<json> parse_split_bridge_message(const std::string& head,
                                               const std::optional<ArgsText>& args,
                                               ReplyGuard& reply);
// The rest of it, for a message parsed by parse_bridge_message, or by
// parse_split_bridge_message with its `args` apart.
void route_bridge_message(const BridgeRoutes& routes, json m, bool local_origin,
                          const std::string& window_label, ReplyGuard reply,
                          std::optional<ArgsText> args = std::nullopt);

}  // namespace velmora
