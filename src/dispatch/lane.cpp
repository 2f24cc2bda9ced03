/*
 * Turns a thread pool into the dispatcher's lane spawner, reading the wait once per task so that
 * the deadline and the reported bound agree.
 */
#include "dispatch/lane.h"

#include <utility>

namespace velmora {

LaneSpawnFn lane_spawner(ThreadPool& lane, std::function<std::chrono::milliseconds()> wait) {
  return [&lane, wait = std::move(wait)](std::function<void()> run, LaneExpiredFn expired) {
    if (!wait) return lane.spawn(std::move(run));
    const auto bound = wait();
    lane.spawn(std::move(run), std::chrono::steady_clock::now() + bound,
               [expired = std::move(expired), bound] { expired(bound); });
  };
}

}  // namespace velmora
