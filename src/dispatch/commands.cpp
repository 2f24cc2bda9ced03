/*
 * Keeps the table of commands and carries a call through it: the name is looked up, the arguments
 * are decoded against the command's spec, and the result goes to the reply function. Both dispatch
 * entry points wrap their payload in a decode step and share dispatch_decoding, which picks where
 * the task runs. Decoding is part of that task, so its cost falls on the command's thread.
 * Exceptions from decoding or from a body become error results.
 */
#include "dispatch/commands.h"

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>

#include "common/numfmt.h"

namespace velmora {

void CommandRegistry::add(Command command) {
  const std::string name = command.spec.name;
  // Two declarations of one name is a programming error: the later one
  // would silently take the earlier one's calls.
  if (index_.count(name) != 0) throw std::logic_error("command `" + name + "` is registered twice");
  // The size before the push is the position the command is about to take; the two lines must keep
  // this order.
  index_.emplace(name, commands_.size());
  commands_.push_back(std::move(command));
}

bool CommandRegistry::replace_body(const std::string& name, CommandBody body) {
  auto it = index_.find(name);
  if (it == index_.end()) return false;
  commands_[it->second].body = std::move(body);
  // Dispatch prefers a deferred body when there is one, so a leftover would keep the new body from
  // running.
  commands_[it->second].deferred = nullptr;
  return true;
}

const Command* CommandRegistry::find(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &commands_[it->second];
}

std::string lane_full_text(std::chrono::milliseconds bound) {
  return "daemon lane full: the call got no thread within " +
         to_dec(static_cast<long long>(bound.count())) + " ms";
}

std::string command_not_found_text(const std::string& name) {
  return "Command " + name + " not found";
}

std::string invalid_args_text(const std::string& key, const std::string& cmd,
                              const std::string& cause) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + cause;
}

std::string render_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + to_dec(static_cast<long long>(v.get<std::int64_t>())) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + to_dec(static_cast<unsigned long long>(v.get<std::uint64_t>())) + "`";
    case json::value_t::number_float: {
      std::string s = to_shortest(v.get<double>());
      // Keeps a whole number recognizable as floating point: "3" becomes "3.0". The n in the set
      // leaves "inf" and "nan" as they are.
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case json::value_t::string: {
      std::string out = "string \"";
      for (char c : v.get_ref<const std::string&>()) {
        // Only quotes and backslashes are escaped; control characters go into the text unchanged.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('"');
      return out;
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type_cause(const json& found, const std::string& wanted) {
  return "invalid type: " + render_json_value(found) + ", expected " + wanted;
}

// Throws when the key is absent or holds another type; decode_args rules that out for a key the
// spec declares as Text. The reference points into this Args and lives no longer than it.
const std::string& Args::text(const std::string& key) const {
  return values_.at(key).get_ref<const std::string&>();
}
// None covers both a missing key and an explicit null, because decode_args stores neither.
std::optional<std::string> Args::opt_text(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second.get<std::string>();
}
std::optional<std::vector<std::string>> Args::opt_text_array(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second.get<std::vector<std::string>>();
}
bool Args::boolean(const std::string& key) const { return values_.at(key).get<bool>(); }
const json& Args::record(const std::string& key) const { return values_.at(key); }

// Checks arguments in the spec's order and stops at the first bad one, so a call with several
// mistakes reports one. Payload keys the spec does not list are ignored. Accepted values are
// copied, so the result does not depend on the payload's lifetime.
Result<Args> decode_args(const CommandSpec& spec, const json& payload, bool bytes_payload) {
  Args out;
  const std::string cmd = spec.name;
  for (const auto& a : spec.args) {
    const std::string key = a.key;
    // Sits inside the loop, so a command without arguments accepts a bytes payload, while one with
    // only optional arguments still refuses it.
    if (bytes_payload) {
      return err(invalid_args_text(key, cmd,
                                   "command " + cmd + " expected a value for key " + key +
                                       " but the IPC call used a bytes payload"));
    }
    const bool required = a.type == ArgType::Text || a.type == ArgType::Bool ||
                          a.type == ArgType::Record;
    const json* v = nullptr;
    // A payload that is not an object acts like an empty one: optional arguments are absent and
    // the first required one is reported missing.
    if (payload.is_object()) {
      auto it = payload.find(key);
      if (it != payload.end()) v = &*it;
    }
    if (!v) {
      if (required)
        return err(invalid_args_text(key, cmd,
                                     "command " + cmd + " missing required key " + key));
      continue;
    }
    // A null for a required argument goes on to the type check instead, and for a Text one reports
    // "invalid type: null, expected a string".
    if (v->is_null() && !required) continue;
    switch (a.type) {
      case ArgType::Text:
      case ArgType::OptText:
        if (!v->is_string()) return err(invalid_args_text(key, cmd, invalid_type_cause(*v, "a string")));
        break;
      case ArgType::Bool:
        if (!v->is_boolean())
          return err(invalid_args_text(key, cmd, invalid_type_cause(*v, "a boolean")));
        break;
      case ArgType::OptTextArray:
        if (!v->is_array())
          return err(invalid_args_text(key, cmd, invalid_type_cause(*v, "a sequence")));
        for (const auto& e : *v)
          if (!e.is_string())
            return err(invalid_args_text(key, cmd, invalid_type_cause(e, "a string")));
        break;
      case ArgType::Record:
        // Shape checked by the body, which owns the record's own causes.
        if (v->is_null())
          return err(invalid_args_text(key, cmd, invalid_type_cause(*v, "struct HttpRequestInput")));
        break;
    }
    out.values_[key] = *v;
  }
  return out;
}

namespace {

// The flag is shared because copies of the returned function must count as one. The atomic
// exchange lets just one caller through even when two threads answer at the same time; later
// answers are dropped.
ReplyFn answer_once(ReplyFn reply) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [reply = std::move(reply), answered](CmdResult r) {
    if (!answered->exchange(true)) reply(std::move(r));
  };
}

// Decodes the call's arguments for its command, on the command's thread.
using ArgsDecode = std::function<Result<Args>(const CommandSpec&)>;

// False means the name is unknown and reply was not called, leaving the answer to the caller. True
// means only that the call was taken on; its errors arrive through reply. The task holds a pointer
// into the registry, so the registry must outlive it and the command must stay in place.
bool dispatch_decoding(const CommandRegistry& reg, const CallContext& base, const std::string& name,
                       ArgsDecode decode, ReplyFn reply, const SpawnFn& spawn,
                       const LaneSpawnFn& spawn_daemon) {
  const Command* command = reg.find(name);
  if (!command) return false;
  // The arguments move into the task: a request's body is not copied on the
  // UI thread.
  auto run = [command, base, decode = std::move(decode), reply]() {
    CallContext ctx = base;
    ctx.command = command->spec.name;
    // Taken inside the task, so time spent waiting for a thread is not counted, while decoding the
    // arguments is.
    ctx.clock = CallClock(std::chrono::steady_clock::now());
    // A deferred body answers through its own copy: the first answer wins,
    // so one that threw after answering is not answered twice.
    const ReplyFn once = command->deferred ? answer_once(reply) : reply;
    CmdResult result = err("internal error");
    try {
      auto args = decode(command->spec);
      if (!args) {
        result = err(args.error());
      } else if (command->deferred) {
        // From here the deferred body owes the answer. The arguments and the context are locals of
        // this task, so a body that finishes later must keep its own copies.
        command->deferred(*args, ctx, once);
        return;
      } else {
        result = command->body(*args, ctx);
      }
    } catch (const std::exception& e) {
      result = err(std::string("internal error: ") + e.what());
    } catch (...) {
      result = err("internal error");
    }
    once(std::move(result));
  };
  const Runs runs = command->spec.runs;
  // Runs on the calling thread, so the reply can arrive before dispatch returns.
  if (runs == Runs::Ui) {
    run();
  } else if (runs == Runs::DaemonLane && spawn_daemon) {
    // The task and the refusal callback each hold reply with no flag between them, so the lane
    // must call one or the other, not both. Without a lane, a daemon command goes to the ordinary
    // spawn.
    spawn_daemon(std::move(run),
                 [reply](std::chrono::milliseconds bound) { reply(err(lane_full_text(bound))); });
  } else {
    spawn(std::move(run));
  }
  return true;
}

}  // namespace

bool dispatch(const CommandRegistry& reg, const CallContext& base, const std::string& name,
              json payload, bool bytes_payload, ReplyFn reply, const SpawnFn& spawn,
              const LaneSpawnFn& spawn_daemon) {
  return dispatch_decoding(
      reg, base, name,
      [payload = std::move(payload), bytes_payload](const CommandSpec& spec) {
        return decode_args(spec, payload, bytes_payload);
      },
      std::move(reply), spawn, spawn_daemon);
}

bool dispatch_parsing(const CommandRegistry& reg, const CallContext& base, const std::string& name,
                      ArgsParse parse, ReplyFn reply, const SpawnFn& spawn,
                      const LaneSpawnFn& spawn_daemon) {
  // The parse runs within the task, and not at all for an unknown name. Its error is passed on as
  // it stands, without the "invalid args" wording, since no single argument is to blame.
  return dispatch_decoding(
      reg, base, name,
      [parse = std::move(parse)](const CommandSpec& spec) -> Result<Args> {
        Result<json> payload = parse();
        if (!payload) return err(payload.error());
        return decode_args(spec, *payload, /*bytes_payload=*/false);
      },
      std::move(reply), spawn, spawn_daemon);
}

}  // namespace velmora
