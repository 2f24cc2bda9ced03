// The command table and dispatcher: the 29 names the page may call, how their
// arguments are decoded, and where each runs. Bodies are registered by their
// areas; a name without a registered body is answered "not found".
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace velmora {

using CmdResult = Result<ojson>;

enum class ArgType { Text, OptText, OptTextArray, Bool, Record };

struct ArgSpec {
  const char* key;
  ArgType type;
};

struct CommandSpec {
  const char* name;
  bool on_ui;  // runs inline on the UI thread; otherwise as a task
  std::vector<ArgSpec> args;
  // The task may wait long for the tunnel daemon: it runs on a lane of its
  // own, so that a hung daemon cannot hold the threads other commands need.
  bool daemon_lane = false;
};
inline constexpr bool kDaemonLane = true;

// The fixed table, in its declared order.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(const std::string& name);

// "invalid args `{key}` for command `{cmd}`: {cause}"
std::string invalid_args_text(const std::string& key, const std::string& cmd,
                              const std::string& cause);
// The reader's rendering of a found value: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string render_json_value(const json& v);
// "invalid type: {found}, expected {wanted}"
std::string invalid_type_cause(const json& found, const std::string& wanted);

// Decoded arguments of one call. Only keys of the table are present; an
// optional argument that was absent or null is absent here.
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

// Process-wide managed objects, looked up by type.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> obj) {
    objs_[std::type_index(typeid(T))] = std::move(obj);
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    auto it = objs_.find(std::type_index(typeid(T)));
    if (it == objs_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> objs_;
};

// What a body may use besides its arguments. `app` is the host application
// handle (opaque here so bodies stay testable without GTK).
struct CallContext {
  ManagedState* state = nullptr;
  void* app = nullptr;
  std::string command;

  // The managed object for parameter `param`, or an error text naming both.
  template <class T>
  Result<std::shared_ptr<T>> require(const char* param) const {
    if (state) {
      if (auto p = state->try_get<T>()) return p;
    }
    return err("state not managed for field `" + std::string(param) + "` on command `" +
               command + "`. You must call `.manage()` before using this command");
  }
};

using CommandBody = std::function<CmdResult(const Args&, const CallContext&)>;

class CommandRegistry {
 public:
  void add(const std::string& name, CommandBody body) { bodies_[name] = std::move(body); }
  const CommandBody* find(const std::string& name) const {
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, CommandBody> bodies_;
};

// Answers a call exactly once; the host marshals it to the UI thread.
using ReplyFn = std::function<void(CmdResult)>;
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

// The handler: false when the name is not in the table (or has no body yet);
// the caller then rejects with "Command {} not found". Tasks of the daemon
// lane go to `spawn_daemon` when it is given. The body runs inside a
// CallStartScope of the moment the call arrived here.
bool dispatch(const CommandRegistry& reg, const CallContext& base, const std::string& name,
              const json& payload, bool bytes_payload, ReplyFn reply, const SpawnFn& spawn,
              const LaneSpawnFn& spawn_daemon = nullptr);

std::string command_not_found_text(const std::string& name);

}  // namespace velmora
