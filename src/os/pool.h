// A growable thread pool. A task that blocks (a hung daemon call) holds its
// thread; the next task then gets a new thread instead of waiting behind it.
// Idle threads above the base count retire after a while.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

// Sizes of the command pools. The page's task commands get a growable pool;
// the commands that wait for the tunnel daemon get a bounded lane of their
// own, so a hung daemon fills only that lane (see dispatch/commands.h).
inline constexpr std::size_t kTaskPoolBase = 4;
inline constexpr std::size_t kTaskPoolMax = 256;
inline constexpr std::size_t kDaemonLaneMax = 64;

class ThreadPool {
 public:
  // `base` threads are kept; at most `max` run at once (tasks queue beyond that).
  ThreadPool(std::string name, std::size_t base, std::size_t max,
             std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
  ~ThreadPool();  // finishes queued tasks, then joins every thread
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Never throws into the task's caller; an exception inside a task is caught
  // and dropped (the task's own reply guard answers the call).
  void spawn(std::function<void()> task);
  // The same, but when no thread has taken the task by `deadline`, `expired`
  // runs in its place, on the pool's timer thread if all threads are busy.
  void spawn(std::function<void()> task, std::chrono::steady_clock::time_point deadline,
             std::function<void()> expired);

  std::size_t thread_count() const;

 private:
  struct Job {
    std::function<void()> run;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::function<void()> expired;
  };
  void enqueue(Job job);
  void worker();
  void timer();

  const std::string name_;
  const std::size_t base_, max_;
  const std::chrono::milliseconds idle_retire_;
  mutable std::mutex mu_;
  std::condition_variable cv_, timer_cv_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0, idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> all_;
  std::thread timer_;
};

}  // namespace velmora
