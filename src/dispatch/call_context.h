// What travels with one call of a command, from the dispatcher down to the
// body and to whatever waits on the call's behalf (the daemon client).
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

#include "common/result.h"

namespace velmora {

using SteadyTime = std::chrono::steady_clock::time_point;

// When the call's body began to run: for a daemon command, when the lane gave
// it a thread (the wait for one has a bound of its own). Its first daemon call
// counts its bound from here; the calls after it count from their own start.
class CallClock {
 public:
  CallClock() = default;  // outside a page's call: every daemon call counts from its own start
  explicit CallClock(SteadyTime started) : started_(started), daemon_start_(started) {}

  std::optional<SteadyTime> started() const { return started_; }
  // The start the next daemon call counts its bound from; none after the first.
  std::optional<SteadyTime> take_daemon_start() {
    auto s = daemon_start_;
    daemon_start_.reset();
    return s;
  }

 private:
  std::optional<SteadyTime> started_;
  std::optional<SteadyTime> daemon_start_;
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

// The host application handle (host_core/app_handle.h). Only named here: bodies
// stay testable without GTK, and tests may pass none.
class AppHandle;

// What a body may use besides its arguments. Each call gets its own copy.
struct CallContext {
  ManagedState* state = nullptr;
  AppHandle* app = nullptr;
  std::string command;
  CallClock clock;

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

}  // namespace velmora
