// The bound of a program a test runs itself (a tool, a harness, a peer):
// long enough for a busy machine, short of a hung test.
#pragma once
#include <chrono>
#include <cstdint>

#include "os/process.h"

namespace velmora::testing {

inline constexpr RunBound kTestRun{std::chrono::seconds(120), SIZE_MAX};

}  // namespace velmora::testing
