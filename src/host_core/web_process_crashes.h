// What the window does when its web process dies: reload the page, unless
// the process keeps dying, when a reload would only start the same loop.
#pragma once
#include <chrono>
#include <deque>
#include <string>

namespace velmora {

class WebProcessCrashes {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Next { Reload, ShowCrashPage };

  // `limit` deaths within `window` stop the reloading.
  explicit WebProcessCrashes(int limit = 3, Clock::duration window = std::chrono::minutes(1))
      : limit_(limit), window_(window) {}

  // One more death at `now`: what the window does about it.
  Next died(Clock::time_point now);

  int limit() const { return limit_; }

 private:
  int limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

// The page the window shows instead of reloading: plain, with no script; its
// one button (focused, so Enter takes it) loads `start_uri`. Texts are escaped.
std::string crash_page_html(const std::string& title, int deaths, const std::string& start_uri);

}  // namespace velmora
