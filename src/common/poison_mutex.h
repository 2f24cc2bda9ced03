// A mutex that stays poisoned once a holder left its locked section by an
// exception: later holders learn that the state may be half-changed and answer
// an error text instead of working on it.
#pragma once
#include <atomic>
#include <exception>
#include <mutex>

namespace velmora {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m)
        : m_(m), lock_(m.mu_), uncaught_(std::uncaught_exceptions()),
          poisoned_(m.poisoned_.load()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > uncaught_) m_.poisoned_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Whether an earlier holder failed inside (as seen when the lock was taken).
    bool poisoned() const { return poisoned_; }

   private:
    PoisonMutex& m_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
    bool poisoned_;
  };

  Guard lock() { return Guard(*this); }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace velmora
