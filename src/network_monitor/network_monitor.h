// The machine's own throughput, from the kernel's interface counters.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct NetworkStats {
  std::string upload_text;
  std::string download_text;
  std::uint64_t upload_rate = 0;
  std::uint64_t download_rate = 0;
  std::uint64_t upload_since_start = 0;
  std::uint64_t download_since_start = 0;
};

struct NetTotals {
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
};

// Sums received (first counter) and transmitted (ninth counter) bytes over
// every interface line but loopback; malformed lines and fields count as 0.
// `text` must be valid UTF-8 (white space is Unicode white space).
NetTotals parse_net_dev(std::string_view text);

class NetworkMonitor {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit NetworkMonitor(std::string path = "/proc/net/dev", Clock clock = {});

  // One sample: rates since the last stored sample, bytes since the first.
  NetworkStats get_stats();

 private:
  struct Sample {
    std::uint64_t last_rx, last_tx, start_rx, start_tx;
    std::chrono::steady_clock::time_point last_sample_at;
  };
  NetTotals read_totals() const;

  std::string path_;
  Clock clock_;
  std::mutex mu_;
  std::optional<Sample> state_;
};

}  // namespace velmora
