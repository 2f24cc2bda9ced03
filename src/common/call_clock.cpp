/*
 * Keeps one optional start time per thread; scopes nest, since each destructor puts back what its
 * constructor found, even if a take emptied it meanwhile.
 */
#include "common/call_clock.h"

namespace velmora {
namespace {
thread_local std::optional<SteadyTime> t_call_start;
}

std::optional<SteadyTime> current_call_start() { return t_call_start; }

std::optional<SteadyTime> take_call_start() {
  auto start = t_call_start;
  t_call_start.reset();
  return start;
}

CallStartScope::CallStartScope(SteadyTime started) : previous_(t_call_start) {
  t_call_start = started;
}

CallStartScope::~CallStartScope() { t_call_start = previous_; }

}  // namespace velmora
