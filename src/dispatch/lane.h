// The daemon lane as the dispatcher sees it: a task waits at most the lane's
// wait for a thread, counted from when it was queued; past that it ends with
// `expired`, given that wait.
#pragma once
#include <chrono>
#include <functional>

#include "dispatch/commands.h"
#include "os/pool.h"

namespace velmora {

// `wait` is read for each task (tests shorten the bounds it comes from);
// without one, tasks wait for a thread however long it takes.
LaneSpawnFn lane_spawner(ThreadPool& lane, std::function<std::chrono::milliseconds()> wait);

}  // namespace velmora
