// The daemon lane's wait for a thread: a queued call whose wait ran out ends
// at its own deadline, however long the calls ahead of it hold the threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/lane.h"
#include "os/pool.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Holds the pool's threads until released. Declared before the pool, so that
// it outlives the pool's threads.
struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> holding{0};
  std::function<void()> task() {
    return [this] {
      ++holding;
      std::unique_lock lk(mu);
      cv.wait(lk, [this] { return released; });
    };
  }
  void release() {
    {
      std::lock_guard lk(mu);
      released = true;
    }
    cv.notify_all();
  }
};

// Declared after the pool: releases the held threads before the pool joins them.
struct ReleaseOnExit {
  Hold& hold;
  ~ReleaseOnExit() { hold.release(); }
};

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The timer goes idle once nothing timed is queued; a timed task queued after
// that must wake it, or it would wait for a thread to come free.
TEST(LaneWait, ATaskQueuedAfterTheTimerWentIdleExpiresOnTime) {
  Hold hold;
  std::atomic<int> ran{0}, expired{0};
  std::atomic<double> expired_after{-1};
  ThreadPool lane("t-lane", 0, 1, 20ms);
  ReleaseOnExit releaser{hold};
  // A timed task takes the only thread at once and holds it; the timer
  // starts with it and finds nothing left to wait for.
  lane.spawn(hold.task(), Clock::now() + 60s, [&] { ++expired; });
  for (int i = 0; i < 500 && hold.holding == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(hold.holding.load(), 1);
  std::this_thread::sleep_for(200ms);  // the timer has gone idle by now
  for (int round = 0; round < 2; ++round) {
    const auto t0 = Clock::now();
    expired_after = -1;
    lane.spawn([&] { ++ran; }, t0 + 300ms, [&] { expired_after = seconds_since(t0); });
    for (int i = 0; i < 1000 && expired_after < 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_GE(expired_after.load(), 0.29) << round;
    EXPECT_LT(expired_after.load(), 4.0) << "expired only when polled, round " << round;
    std::this_thread::sleep_for(200ms);  // idle again before the next one
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(expired.load(), 0);
}

// The dispatcher's way onto the lane: each queued task waits the lane's wait
// as it stands when the task is queued, and its expiry is told that wait.
TEST(LaneWait, SpawnerReadsTheWaitForEachTaskAndHandsItToTheExpiry) {
  Hold hold;
  std::atomic<int> ran{0};
  std::mutex mu;
  std::vector<long long> told;  // the waits the expiries were given, in order
  ThreadPool lane("t-lane", 0, 1, 20ms);
  ReleaseOnExit releaser{hold};
  std::atomic<long long> wait_ms{150};
  const LaneSpawnFn spawn = lane_spawner(lane, [&] { return std::chrono::milliseconds(wait_ms.load()); });
  const auto expire = [&](std::chrono::milliseconds bound) {
    std::lock_guard lk(mu);
    told.push_back(bound.count());
  };
  spawn(hold.task(), expire);
  for (int i = 0; i < 500 && hold.holding == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(hold.holding.load(), 1);
  const auto t0 = Clock::now();
  spawn([&] { ++ran; }, expire);
  wait_ms = 400;
  spawn([&] { ++ran; }, expire);
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lk(mu);
      if (told.size() == 2) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(seconds_since(t0), 0.39);
  std::lock_guard lk(mu);
  EXPECT_EQ(told, (std::vector<long long>{150, 400}));
  EXPECT_EQ(ran.load(), 0);
}

// Without a wait a queued task waits for a thread however long it takes.
TEST(LaneWait, SpawnerWithoutAWaitNeverExpires) {
  Hold hold;
  std::atomic<int> ran{0}, expired{0};
  {
    ThreadPool lane("t-lane", 0, 1, 20ms);
    ReleaseOnExit releaser{hold};
    const LaneSpawnFn spawn = lane_spawner(lane, nullptr);
    spawn(hold.task(), [&](std::chrono::milliseconds) { ++expired; });
    for (int i = 0; i < 500 && hold.holding == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(hold.holding.load(), 1);
    spawn([&] { ++ran; }, [&](std::chrono::milliseconds) { ++expired; });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ran.load(), 0);
  }  // released, then the pool finishes the queued task
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(expired.load(), 0);
}

}  // namespace
}  // namespace velmora
