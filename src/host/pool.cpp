#include "host/pool.h"

#include <pthread.h>

#include <exception>

namespace velmora {

ThreadPool::ThreadPool(std::string name, std::size_t base, std::size_t max,
                       std::chrono::milliseconds idle_retire)
    : name_(std::move(name)), base_(base), max_(max < 1 ? 1 : max), idle_retire_(idle_retire) {}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lk(mu_);
    stopping_ = true;
    cv_.notify_all();
    threads.swap(all_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void ThreadPool::spawn(std::function<void()> task) {
  std::unique_lock lk(mu_);
  queue_.push_back(std::move(task));
  // Start a thread when nobody is free to take the task at once.
  if (idle_ < queue_.size() && threads_ < max_) {
    ++threads_;
    try {
      all_.emplace_back([this] { worker(); });
    } catch (...) {
      --threads_;  // the queued task waits for a running thread
    }
  }
  cv_.notify_one();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lk(mu_);
  return threads_;
}

void ThreadPool::worker() {
  {
    std::string n = name_.substr(0, 15);
    pthread_setname_np(pthread_self(), n.c_str());
  }
  std::unique_lock lk(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lk, idle_retire_, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke && !stopping_ && threads_ > base_) {
        // Retire an idle extra thread: detach it so its stack is freed now.
        for (auto it = all_.begin(); it != all_.end(); ++it) {
          if (it->get_id() == std::this_thread::get_id()) {
            it->detach();
            all_.erase(it);
            break;
          }
        }
        --threads_;
        return;  // nothing touches the pool after the lock is released
      }
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // destroy captures (reply guards) outside the lock
    lk.lock();
  }
  --threads_;
}

}  // namespace velmora
