// Clean-up that must run however the process ends on its own terms: the
// normal exit, a fatal error, a termination signal. The process ends with
// _exit, so atexit handlers never run.
#pragma once
#include <string>

namespace velmora {

// Registers a step (at most 8; more are dropped). Steps must be safe to run
// twice and from any thread; they never run inside a signal handler.
void add_last_step(void (*step)());
// Runs every registered step, in the order they were added.
void run_last_steps();

// One line to standard error, the last steps, then _exit(101).
[[noreturn]] void fatal_exit(const std::string& text);

}  // namespace velmora
