#include "common/last_steps.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "common/log.h"

namespace velmora {
namespace {

std::array<std::atomic<void (*)()>, 8> g_steps{};
std::atomic<std::size_t> g_count{0};

}  // namespace

void add_last_step(void (*step)()) {
  if (!step) return;
  const std::size_t i = g_count.fetch_add(1);
  if (i < g_steps.size()) g_steps[i].store(step);
}

void run_last_steps() {
  const std::size_t n = std::min(g_count.load(), g_steps.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Counted but not stored yet: another thread is between the two lines of
    // add_last_step and stores it next.
    auto* step = g_steps[i].load();
    while (!step) {
      sched_yield();
      step = g_steps[i].load();
    }
    step();
  }
}

void fatal_exit(const std::string& text) {
  std::string line = text + "\n";
  std::fflush(stdout);
  write_stderr(line.data(), line.size());
  run_last_steps();
  ::_exit(101);
}

}  // namespace velmora
