#include "os/pool.h"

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
  {
    std::lock_guard lk(mu_);
    timer_cv_.notify_all();
  }
  if (timer_.joinable()) timer_.join();
}

void ThreadPool::spawn(std::function<void()> task) { enqueue({std::move(task), std::nullopt, {}}); }

void ThreadPool::spawn(std::function<void()> task, std::chrono::steady_clock::time_point deadline,
                       std::function<void()> expired) {
  enqueue({std::move(task), deadline, std::move(expired)});
}

void ThreadPool::enqueue(Job job) {
  std::unique_lock lk(mu_);
  const bool timed = job.deadline.has_value();
  queue_.push_back(std::move(job));
  if (timed) {
    if (!timer_.joinable()) {
      try {
        timer_ = std::thread([this] { timer(); });
      } catch (...) {
        // without the timer a late task still ends as expired when a thread takes it
      }
    }
    timer_cv_.notify_one();
  }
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
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    const bool late = job.deadline && std::chrono::steady_clock::now() >= *job.deadline;
    try {
      if (late)
        job.expired();
      else
        job.run();
    } catch (...) {
    }
    job = Job{};  // destroy captures (reply guards) outside the lock
    lk.lock();
  }
  --threads_;
}

// Ends the queued tasks whose deadline passed while every thread was busy.
void ThreadPool::timer() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    std::vector<std::function<void()>> due;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->deadline && *it->deadline <= now) {
        due.push_back(std::move(it->expired));
        it = queue_.erase(it);
        continue;
      }
      if (it->deadline && (!next || *it->deadline < *next)) next = it->deadline;
      ++it;
    }
    if (!due.empty()) {
      lk.unlock();
      for (auto& f : due) {
        try {
          f();
        } catch (...) {
        }
      }
      due.clear();
      lk.lock();
      continue;
    }
    if (next)
      timer_cv_.wait_until(lk, *next);
    else
      timer_cv_.wait(lk);
  }
}

}  // namespace velmora
