// The command dispatcher. Each command is declared once, next to its body:
// name, where it runs, its argument record and the body. The registry built
// from those declarations is the table of names the page may call; the
// arguments are decoded for the body from the record's fields.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "dispatch/call_context.h"

namespace velmora {

using CmdResult = Result<ojson>;

// Where a command runs: inline on the UI thread, as a task, or as a task on
// the daemon lane (it may wait long for the tunnel daemon, so it runs where a
// hung daemon cannot hold the threads other commands need).
enum class Runs { Ui, Task, DaemonLane };

enum class ArgType { Text, OptText, OptTextArray, Bool, Record };

struct ArgSpec {
  const char* key;
  ArgType type;
};

// The longest a command may take before it answers, where its bounds make
// that known: a daemon command's wait for a lane thread and the daemon calls
// it makes, a fixed limit of its own, or one read from its arguments. The
// page stops waiting for an answer by id once it (and a margin) has passed.
enum class BoundKind {
  None,              // outside programs, the desktop: no bound of ours
  DaemonStatus,      // the lane's wait, then a status query
  DaemonConnect,     // the lane's wait, the connect call, then the fresh status
  DaemonDisconnect,  // the lane's wait, the disconnect call, then the fresh status
  DaemonReset,       // the lane's wait, the forced disconnect, then `fixed` of programs
  Fixed,
  FromArgs,
};

struct CallBound {
  BoundKind kind = BoundKind::None;
  std::chrono::milliseconds fixed{0};
  // None: no bound for these arguments (or they are refused at once).
  std::function<std::optional<std::chrono::milliseconds>(const json& args)> from_args;

  static CallBound none() { return {}; }
  static CallBound daemon_status() { return {BoundKind::DaemonStatus, {}, nullptr}; }
  static CallBound daemon_connect() { return {BoundKind::DaemonConnect, {}, nullptr}; }
  static CallBound daemon_disconnect() { return {BoundKind::DaemonDisconnect, {}, nullptr}; }
  static CallBound daemon_reset(std::chrono::milliseconds programs) {
    return {BoundKind::DaemonReset, programs, nullptr};
  }
  static CallBound fixed_at(std::chrono::milliseconds ms) { return {BoundKind::Fixed, ms, nullptr}; }
  static CallBound read_from_args(
      std::function<std::optional<std::chrono::milliseconds>(const json&)> fn) {
    return {BoundKind::FromArgs, {}, std::move(fn)};
  }
};

struct CommandSpec {
  const char* name;
  Runs runs;
  std::vector<ArgSpec> args;  // in decoding order: the first failing key is reported
  CallBound bound = {};
  bool on_ui() const { return runs == Runs::Ui; }
  bool daemon_lane() const { return runs == Runs::DaemonLane; }
};

// "invalid args `{key}` for command `{cmd}`: {cause}"
std::string invalid_args_text(const std::string& key, const std::string& cmd,
                              const std::string& cause);
// The reader's rendering of a found value: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string render_json_value(const json& v);
// "invalid type: {found}, expected {wanted}"
std::string invalid_type_cause(const json& found, const std::string& wanted);

// Decoded arguments of one call. Only keys of the command's spec are present;
// an optional argument that was absent or null is absent here.
class Args {
 public:
  bool has(const std::string& key) const { return values_.count(key) != 0; }
  const std::string& text(const std::string& key) const;
  std::optional<std::string> opt_text(const std::string& key) const;
  std::optional<std::vector<std::string>> opt_text_array(const std::string& key) const;
  bool boolean(const std::string& key) const;
  // Record arguments (HttpRequestInput) are handed over as the raw JSON value.
  const json& record(const std::string& key) const;

  std::map<std::string, json> values_;
};

// The body as the dispatcher runs it: over the decoded arguments (its own
// copy, which it may take apart) and the call's own context.
using CommandBody = std::function<CmdResult(Args&, CallContext&)>;

// Answers a call exactly once; the host marshals it to the UI thread.
using ReplyFn = std::function<void(CmdResult)>;

// A body that answers later: it starts what the call waits for and returns
// at once, holding no thread; whatever ends the wait answers through `reply`
// (from any thread, exactly once; later answers are dropped).
using DeferredBody = std::function<void(Args&, CallContext&, ReplyFn reply)>;

struct Command {
  CommandSpec spec;
  CommandBody body;
  DeferredBody deferred = nullptr;  // set instead of `body` for a command that answers later
};

// ---- declaring a command ------------------------------------------------------

// A command without arguments.
struct NoArgs {};

namespace detail {
template <class T>
struct ArgTypeOf;
template <>
struct ArgTypeOf<std::string> {
  static constexpr ArgType value = ArgType::Text;
};
template <>
struct ArgTypeOf<std::optional<std::string>> {
  static constexpr ArgType value = ArgType::OptText;
};
template <>
struct ArgTypeOf<std::optional<std::vector<std::string>>> {
  static constexpr ArgType value = ArgType::OptTextArray;
};
template <>
struct ArgTypeOf<bool> {
  static constexpr ArgType value = ArgType::Bool;
};
// A record the body reads itself (it owns the record's own error causes).
template <>
struct ArgTypeOf<json> {
  static constexpr ArgType value = ArgType::Record;
};

// Moves a decoded value (already checked against its type) into its field.
inline void take_value(json& v, std::string& out) { out = std::move(v.get_ref<std::string&>()); }
inline void take_value(json& v, std::optional<std::string>& out) {
  out = std::move(v.get_ref<std::string&>());
}
inline void take_value(json& v, std::optional<std::vector<std::string>>& out) {
  out = v.get<std::vector<std::string>>();
}
inline void take_value(json& v, bool& out) { out = v.get<bool>(); }
inline void take_value(json& v, json& out) { out = std::move(v); }
}  // namespace detail

// One field of an argument record and the key the page sends it under.
template <class Rec>
struct ArgField {
  ArgSpec spec;
  std::function<void(Rec&, json&)> take;
};

template <class Rec, class T>
ArgField<Rec> arg(const char* key, T Rec::*member) {
  return {{key, detail::ArgTypeOf<T>::value},
          [member](Rec& rec, json& v) { detail::take_value(v, rec.*member); }};
}

// The one declaration of a command: its name, where it runs, what bounds its
// answer, the fields of its argument record (in decoding order) and its body,
// called as body(Rec&, CallContext&) with the record filled from the page's
// arguments.
template <class Rec, class Body>
Command declare_command(const char* name, Runs runs, CallBound bound,
                        std::vector<ArgField<Rec>> fields, Body body) {
  static_assert(std::is_invocable_r_v<CmdResult, Body&, Rec&, CallContext&>,
                "a body takes its argument record and the call's context");
  CommandSpec spec{name, runs, {}, std::move(bound)};
  for (const auto& f : fields) spec.args.push_back(f.spec);
  return {std::move(spec),
          [fields = std::move(fields), body = std::move(body)](Args& args,
                                                               CallContext& ctx) -> CmdResult {
            Rec rec{};
            for (const auto& f : fields) {
              auto it = args.values_.find(f.spec.key);
              if (it != args.values_.end()) f.take(rec, it->second);
            }
            return body(rec, ctx);
          }};
}

// The same for a command that answers later: body(Rec&, CallContext&, ReplyFn).
template <class Rec, class Body>
Command declare_deferred_command(const char* name, Runs runs, CallBound bound,
                                 std::vector<ArgField<Rec>> fields, Body body) {
  static_assert(std::is_invocable_v<Body&, Rec&, CallContext&, ReplyFn>,
                "a deferred body takes its argument record, the call's context and its reply");
  CommandSpec spec{name, runs, {}, std::move(bound)};
  for (const auto& f : fields) spec.args.push_back(f.spec);
  Command c{std::move(spec), nullptr, nullptr};
  c.deferred = [fields = std::move(fields), body = std::move(body)](Args& args, CallContext& ctx,
                                                                   ReplyFn reply) {
    Rec rec{};
    for (const auto& f : fields) {
      auto it = args.values_.find(f.spec.key);
      if (it != args.values_.end()) f.take(rec, it->second);
    }
    body(rec, ctx, std::move(reply));
  };
  return c;
}

// The commands the page may call, in the order they were added.
class CommandRegistry {
 public:
  // Throws std::logic_error when the name is taken (the first stays).
  void add(Command command);
  // Gives an added command another body, its declaration kept (the test and
  // bench apps); false when no command has that name.
  bool replace_body(const std::string& name, CommandBody body);
  const Command* find(const std::string& name) const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// Runs a task off the UI thread.
using SpawnFn = std::function<void(std::function<void()>)>;
// Runs a task on the daemon lane; when no lane thread took it within the
// lane's wait bound, `expired` runs instead, given that bound.
using LaneExpiredFn = std::function<void(std::chrono::milliseconds bound)>;
using LaneSpawnFn = std::function<void(std::function<void()> run, LaneExpiredFn expired)>;

// The answer of a daemon command that never got a lane thread.
std::string lane_full_text(std::chrono::milliseconds bound);

// Decodes `payload` (a JSON object, or raw bytes when `bytes_payload`) for
// `spec`; the error is the full "invalid args" text.
Result<Args> decode_args(const CommandSpec& spec, const json& payload, bool bytes_payload);

// The handler: false when the name is not in the registry; the caller then
// rejects with "Command {} not found". Tasks of the daemon lane go to
// `spawn_daemon` when it is given. The body's context is `base` with the
// command's name and a clock started when the body got its thread.
bool dispatch(const CommandRegistry& reg, const CallContext& base, const std::string& name,
              json payload, bool bytes_payload, ReplyFn reply, const SpawnFn& spawn,
              const LaneSpawnFn& spawn_daemon = nullptr);

// The arguments of a call still as text, parsed by this where the command
// runs (its task thread, off the UI thread): the arguments, or the error the
// call is answered with instead.
using ArgsParse = std::function<Result<json>()>;
// dispatch for such arguments.
bool dispatch_parsing(const CommandRegistry& reg, const CallContext& base, const std::string& name,
                      ArgsParse parse, ReplyFn reply, const SpawnFn& spawn,
                      const LaneSpawnFn& spawn_daemon = nullptr);

std::string command_not_found_text(const std::string& name);

}  // namespace velmora
