/*
 * Sums the byte counters of a /proc/net/dev table and turns successive samples into totals since
 * the first sample and rates since the last stored one. get_stats reads through read_totals and
 * parse_net_dev, then compares the result with state_ under mu_; the first call only stores the
 * baseline. Sums and differences saturate instead of wrapping.
 */
#include "network_monitor/network_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "common/rate_text.h"
#include "common/utf8.h"
#include "common/white_space.h"

namespace velmora {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Unsigned decimal, one leading "+" allowed; anything else (a sign alone,
// another character, a value past 2^64-1) reads as 0.
std::uint64_t counter(std::string_view f) {
  if (!f.empty() && f.front() == '+') f.remove_prefix(1);
  if (f.empty()) return 0;
  std::uint64_t v = 0;
  auto r = std::from_chars(f.data(), f.data() + f.size(), v, 10);
  // from_chars succeeds on a numeric prefix, so the end pointer is checked too: "12x" reads as 0,
  // not 12.
  if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return 0;
  return v;
}

// Compares before adding, as kMax - a cannot wrap while a + b can.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t rate(std::uint64_t now, std::uint64_t last, double secs) {
  double q = std::trunc(static_cast<double>(sat_sub(now, last)) / secs);
  if (!(q > 0)) return 0;  // also NaN
  // The literal is 2^64. Casting a double that large to a 64-bit integer is undefined, so the cap
  // must come before the cast.
  if (q >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(q);
}

}  // namespace

NetTotals parse_net_dev(std::string_view text) {
  NetTotals t;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line = trim_white(line);
    // Loopback is left out of the totals. The colon is part of the match, so a name such as "lo0"
    // still counts.
    if (line.substr(0, 3) == "lo:") continue;
    size_t c1 = line.find(':');
    // The table's heading lines hold no colon and drop out here.
    if (c1 == std::string_view::npos) continue;
    std::string_view rest = line.substr(c1 + 1);
    // Cuts at a second colon: "eth0:1: 500 ..." leaves just "1", too few fields, and the line is
    // skipped.
    rest = rest.substr(0, rest.find(':'));
    const std::vector<std::string_view> fields = split_white(rest);
    if (fields.size() < 10) continue;
    t.rx = sat_add(t.rx, counter(fields[0]));
    // The receive side fills the first eight columns, so field 8 is the transmitted byte count.
    t.tx = sat_add(t.tx, counter(fields[8]));
  }
  return t;
}

NetworkMonitor::NetworkMonitor(std::string path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

NetTotals NetworkMonitor::read_totals() const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[8192];
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      failed = true;
      break;
    }
  }
  ::close(fd);
  // A read that fails midway discards the text gathered so far, so a partial table is not summed.
  if (failed || !is_valid_utf8(text)) return {};
  return parse_net_dev(text);
}

NetworkStats NetworkMonitor::get_stats() {
  const NetTotals now = read_totals();  // read before the lock is taken
  std::lock_guard<std::mutex> lock(mu_);
  const auto at = clock_();
  NetworkStats s;
  if (!state_) {
    state_ = Sample{now.rx, now.tx, now.rx, now.tx, at};
    s.upload_text = s.download_text = format_speed(0);
    return s;
  }
  auto elapsed = at - state_->last_sample_at;
  // The clock can be supplied by the caller; a step backwards counts as no time passed.
  if (elapsed.count() < 0) elapsed = elapsed.zero();
  const auto secs_whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs_whole);
  const double t = static_cast<double>(secs_whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  s.upload_since_start = sat_sub(now.tx, state_->start_tx);
  s.download_since_start = sat_sub(now.rx, state_->start_rx);
  // For a shorter interval the stored sample stays, so its bytes count towards the next rate. With
  // last_rx 1000, now.rx 5000 and t 2.0 the download rate is 2000.
  if (t >= 0.1) {
    s.upload_rate = rate(now.tx, state_->last_tx, t);
    s.download_rate = rate(now.rx, state_->last_rx, t);
    state_->last_rx = now.rx;
    state_->last_tx = now.tx;
    state_->last_sample_at = at;
  }
  s.upload_text = format_speed(s.upload_rate);
  s.download_text = format_speed(s.download_rate);
  return s;
}

}  // namespace velmora
