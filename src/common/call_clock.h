// When the page's call that this thread is serving was made. The dispatcher
// sets it around a command body, so limits that count from the call (the
// daemon's) include the time the call spent waiting for a thread.
#pragma once
#include <chrono>
#include <optional>

namespace velmora {

using SteadyTime = std::chrono::steady_clock::time_point;

// None outside a command body (the tray refresher, the exit clean-up).
std::optional<SteadyTime> current_call_start();
// The same, once: later calls in the scope see none (a command's first daemon
// call counts from the page's call, the ones after it from their own start).
std::optional<SteadyTime> take_call_start();

class CallStartScope {
 public:
  explicit CallStartScope(SteadyTime started);
  ~CallStartScope();
  CallStartScope(const CallStartScope&) = delete;
  CallStartScope& operator=(const CallStartScope&) = delete;

 private:
  std::optional<SteadyTime> previous_;
};

}  // namespace velmora
