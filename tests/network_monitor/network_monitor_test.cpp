/*
 * Tests the speed texts, the parser for /proc/net/dev and the monitor that turns successive byte
 * totals into rates. MonitorTest hands the monitor a temporary file and a clock that returns now_,
 * so a test writes counters, calls get_stats to set the base sample, moves now_ on, writes again
 * and checks the next result. Two tests leave this pattern: one samples the kernel's real file
 * around a real pause, and one holds a caller inside the clock to show that get_stats lets callers
 * in one at a time.
 */
#include "network_monitor/network_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/rate_text.h"
#include "fakes/shims/de_locale.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

struct RateCase {
  std::uint64_t n;
  const char* text;
};
// The unit is chosen from the whole number, before rounding: 1048575 is still below the MB limit
// and prints as 1024.0 KB/s, and one byte more gives 1.0 MB/s. The last row is the largest 64-bit
// value, about 2^64 / 2^30 GB.
const RateCase kRates[] = {
    {0, "0 B/s"},
    {1, "1 B/s"},
    {1023, "1023 B/s"},
    {1024, "1.0 KB/s"},
    {1280, "1.2 KB/s"},  // 1.25 exactly: tie to even
    {1331, "1.3 KB/s"},
    {1408, "1.4 KB/s"},  // 1.375 exactly
    {2000, "2.0 KB/s"},
    {100000, "97.7 KB/s"},
    {1048575, "1024.0 KB/s"},
    {1048576, "1.0 MB/s"},
    {1572864, "1.5 MB/s"},
    {1073741823, "1024.0 MB/s"},
    {1073741824, "1.0 GB/s"},
    {1288490188, "1.2 GB/s"},
    {18446744073709551615ull, "17179869184.0 GB/s"},
};

void expect_rate_table() {
  for (const auto& c : kRates) EXPECT_EQ(format_speed(c.n), c.text) << c.n;
}

TEST(RateText, FourTiers) { expect_rate_table(); }

TEST(RateText, SameTextsUnderGermanLocale) {
  // German uses a decimal comma, so a formatter that followed the process locale would print 1,0
  // KB/s and fail the same table.
  testing::GermanLocale de;
  if (!de.active()) GTEST_SKIP() << "de_DE locale could not be built";
  expect_rate_table();
}

// /proc/net/dev as the kernel writes it, plus the odd lines that must not count.
const char* kNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
    "    lo: 9999999     100    0    0    0     0          0         0  9999999     100    0    0    0     0       0          0\n"
    "  eth0:    1000      10    0    0    0     0          0         0     2000      20    0    0    0     0       0          0\n"
    "   lo0:     100       1    0    0    0     0          0         0      200       2    0    0    0     0       0          0\n"
    " wg0: +30 1 0 0 0 0 0 0 +40 1 0 0 0 0 0 0\r\n"
    " nine: 5 1 0 0 0 0 0 0 7\n"
    " bad: - 1 0 0 0 0 0 0 x1 1 0 0 0 0 0 0\n"
    " huge: 18446744073709551616 1 0 0 0 0 0 0 ++5 1 0 0 0 0 0 0\n"
    " colon:1 0 0 0 0 0 0 0 2 0:99 0 0\n";

TEST(NetDev, SumsEveryInterfaceButLoopback) {
  // The name has to match lo exactly, so lo0 counts. Received and sent bytes are the first and
  // ninth fields. One leading plus and a CRLF ending are accepted, while ++5 and 2^64, one too
  // large for 64 bits, count as 0. The totals are 1131 and 2242.
  NetTotals t = parse_net_dev(kNetDev);
  // eth0 + lo0 + wg0 + colon; nine has 9 fields; bad/huge fields count 0
  EXPECT_EQ(t.rx, 1000u + 100 + 30 + 1);
  EXPECT_EQ(t.tx, 2000u + 200 + 40 + 2);
}

TEST(NetDev, SumSaturates) {
  std::string s =
      "a: 18446744073709551615 0 0 0 0 0 0 0 1 0\n"
      "b: 18446744073709551615 0 0 0 0 0 0 0 1 0\n";
  // Two maximal counters stay at the maximum instead of wrapping, while the ninth fields add up to
  // 1 + 1 = 2. These lines have ten fields and count; the nine-field line in the sample above does
  // not.
  NetTotals t = parse_net_dev(s);
  EXPECT_EQ(t.rx, 18446744073709551615ull);
  EXPECT_EQ(t.tx, 2u);
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-netdev.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so the template has to be a writable array and not a
    // string literal.
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/dev";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Truncates the file, so each call replaces the earlier counters. The lo line carries 5 bytes
  // each way, which would shift the expected sums if loopback were counted.
  void write(std::uint64_t rx, std::uint64_t tx) {
    std::ofstream f(path_, std::ios::trunc);
    f << "Inter-| header\n face |bytes\n    lo: 5 0 0 0 0 0 0 0 5 0 0 0 0 0 0 0\n"
      << "  eth0: " << rx << " 0 0 0 0 0 0 0 " << tx << " 0 0 0 0 0 0 0\n";
  }
  NetworkMonitor make() {
    // The lambda reads now_ through the fixture at each call, so a later `now_ +=` reaches a
    // monitor that already exists. The monitor must not outlive the fixture.
    return NetworkMonitor(path_, [this] { return now_; });
  }
  std::string dir_, path_;
  std::chrono::steady_clock::time_point now_{std::chrono::seconds(1000)};
};

TEST_F(MonitorTest, FirstCallIsZeroWhateverTheCounters) {
  write(123456789, 987654321);
  auto m = make();
  // There is no earlier sample to measure from, so this call sets the base and reports zeros.
  NetworkStats s = m.get_stats();
  EXPECT_EQ(s.upload_text, "0 B/s");
  EXPECT_EQ(s.download_text, "0 B/s");
  EXPECT_EQ(s.upload_rate + s.download_rate + s.upload_since_start + s.download_since_start, 0u);
}

TEST_F(MonitorTest, RatesOverTheRealInterval) {
  write(1000000, 500000);
  auto m = make();
  m.get_stats();
  now_ += 1500ms;
  write(1000000 + 150000, 500000 + 3000);
  NetworkStats s = m.get_stats();
  // 3000 bytes over 1.5 s give 2000 B/s, and 150000 bytes give 100000 B/s. Dividing by a nominal
  // second would give 3000 and 150000.
  EXPECT_EQ(s.upload_rate, 2000u);
  EXPECT_EQ(s.upload_text, "2.0 KB/s");
  EXPECT_EQ(s.download_rate, 100000u);
  EXPECT_EQ(s.download_text, "97.7 KB/s");
  EXPECT_EQ(s.upload_since_start, 3000u);
  EXPECT_EQ(s.download_since_start, 150000u);
}

TEST_F(MonitorTest, CloseCallsDoNotMoveTheBaseSample) {
  write(0, 0);
  auto m = make();
  m.get_stats();
  now_ += 50ms;
  write(4096, 1024);
  NetworkStats s = m.get_stats();
  // 50 ms is too short an interval for a rate, so the rates stay 0 while the totals since the
  // start already follow the new counters.
  EXPECT_EQ(s.upload_rate, 0u);
  EXPECT_EQ(s.download_rate, 0u);
  EXPECT_EQ(s.upload_text, "0 B/s");
  EXPECT_EQ(s.upload_since_start, 1024u);
  EXPECT_EQ(s.download_since_start, 4096u);
  now_ += 950ms;  // one second after the first call
  write(8192, 2048);
  s = m.get_stats();
  // 8192 bytes over the full second since the first call. Had the close call become the base, this
  // would be 4096 bytes over 0.95 s, about 4311.
  EXPECT_EQ(s.download_rate, 8192u);
  EXPECT_EQ(s.upload_rate, 2048u);
  EXPECT_EQ(s.download_text, "8.0 KB/s");
  EXPECT_EQ(s.upload_text, "2.0 KB/s");
}

TEST_F(MonitorTest, FallingCounterGivesZeroNotWrap) {
  write(10000, 10000);
  auto m = make();
  m.get_stats();
  now_ += 1s;
  write(500, 20000);
  NetworkStats s = m.get_stats();
  // The received counter fell from 10000 to 500, where a plain unsigned subtraction would wrap to
  // a huge number. The sent counter is judged separately and still shows its 10000 bytes.
  EXPECT_EQ(s.download_rate, 0u);
  EXPECT_EQ(s.download_since_start, 0u);
  EXPECT_EQ(s.upload_rate, 10000u);
}

TEST_F(MonitorTest, UnreadableOrInvalidFileCountsAsZero) {
  write(5000, 5000);
  auto m = make();
  m.get_stats();
  std::filesystem::remove(path_);
  now_ += 1s;
  NetworkStats s = m.get_stats();
  EXPECT_EQ(s.download_rate, 0u);
  EXPECT_EQ(s.download_since_start, 0u);
  // The stored totals became 0: the next readable sample measures from there.
  write(3000, 1000);
  now_ += 1s;
  s = m.get_stats();
  EXPECT_EQ(s.download_rate, 3000u);
  EXPECT_EQ(s.upload_rate, 1000u);

  // Not UTF-8: zero as well.
  {
    std::ofstream f(path_, std::ios::trunc | std::ios::binary);
    // The line has enough fields to count; without the invalid byte at its end the rate would be
    // 99999 - 3000 = 96999.
    f << "eth0: 99999 0 0 0 0 0 0 0 99999 0 \xff\n";
  }
  now_ += 1s;
  s = m.get_stats();
  EXPECT_EQ(s.download_rate, 0u);
}

TEST_F(MonitorTest, HugeRateSaturatesAndStaysReadable) {
  write(0, 0);
  auto m = make();
  m.get_stats();
  now_ += 100ms;
  write(18446744073709551615ull, 0);
  NetworkStats s = m.get_stats();
  // 100 ms is long enough for a rate, unlike the 50 ms above. Dividing by 0.1 s would give ten
  // times the 64-bit maximum, so the rate stops at that maximum.
  EXPECT_EQ(s.download_rate, 18446744073709551615ull);
  EXPECT_EQ(s.download_text, "17179869184.0 GB/s");
}

TEST_F(MonitorTest, TextsUnderGermanLocale) {
  testing::GermanLocale de;
  if (!de.active()) GTEST_SKIP() << "de_DE locale could not be built";
  write(0, 0);
  auto m = make();
  m.get_stats();
  now_ += 1s;
  write(1280, 1572864);
  NetworkStats s = m.get_stats();
  EXPECT_EQ(s.download_text, "1.2 KB/s");
  EXPECT_EQ(s.upload_text, "1.5 MB/s");
}

// Totals taken outside the monitor, to hold its figures against.
NetTotals read_net_dev(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_net_dev(ss.str());
}

// The kernel's own file: the bytes counted between the two samples lie within
// what two independent reads around them saw, and the rate is those bytes over
// an interval of at least the pause.
TEST(Monitor, RealProcNetDevTwoSamples) {
  // The order matters: this read comes before the monitor's first sample and the last read after
  // its second, so their difference bounds what the monitor can have counted.
  const NetTotals before = read_net_dev("/proc/net/dev");
  NetworkMonitor m;
  m.get_stats();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(150ms);
  NetworkStats s = m.get_stats();
  const double most_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const NetTotals after = read_net_dev("/proc/net/dev");

  EXPECT_LE(s.download_since_start, after.rx - before.rx);
  EXPECT_LE(s.upload_since_start, after.tx - before.tx);
  EXPECT_LE(s.download_rate, s.download_since_start / 0.15);
  EXPECT_LE(s.upload_rate, s.upload_since_start / 0.15);
  // The added 1 makes up for a rate cut to a whole number. The extra 0.01 s allows for the time
  // between the monitor's first sample and t0.
  EXPECT_GE(s.download_rate + 1, s.download_since_start / (most_secs + 0.01));
  EXPECT_GE(s.upload_rate + 1, s.upload_since_start / (most_secs + 0.01));
  EXPECT_EQ(s.download_text, format_speed(s.download_rate));
  EXPECT_EQ(s.upload_text, format_speed(s.upload_rate));
}

// One caller inside the sample (held in the clock, which runs under the lock)
// keeps a second caller out until it is done: the second measures from the
// first one's stored sample instead of taking one of its own.
TEST_F(MonitorTest, ConcurrentCallersSeeConsistentState) {
  write(1000, 1000);
  std::mutex mu;
  std::condition_variable cv;
  bool first_inside = false, release_first = false;
  int clock_calls = 0;
  // The first call to this clock announces itself and blocks; later calls return at once with a
  // time one second on. The counter and both flags are guarded by mu.
  NetworkMonitor m(path_, [&] {
    std::unique_lock<std::mutex> lock(mu);
    if (++clock_calls > 1) return now_ + 1s;
    first_inside = true;
    cv.notify_all();
    // Waiting gives up mu, so the test thread can set release_first while this caller still holds
    // the monitor's own lock.
    cv.wait(lock, [&] { return release_first; });
    return now_;
  });

  auto first = std::async(std::launch::async, [&] { return m.get_stats(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return first_inside; }));
  }
  // Written after the first caller has reached the clock, by which time it has read the 1000s.
  // Written earlier, both callers would see the same counters and the second would report 0.
  write(1000 + 2000, 1000 + 4000);  // what the second caller reads
  // The async policy starts a thread at once. A deferred call would not run until get(), and
  // wait_for would not report a timeout.
  auto second = std::async(std::launch::async, [&] { return m.get_stats(); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout)
      << "the second caller ran while the first held the sample";
  {
    std::lock_guard<std::mutex> lock(mu);
    release_first = true;
  }
  cv.notify_all();

  const NetworkStats a = first.get();
  const NetworkStats b = second.get();
  EXPECT_EQ(a.download_rate + a.upload_rate + a.download_since_start + a.upload_since_start, 0u);
  EXPECT_EQ(b.download_since_start, 2000u);
  EXPECT_EQ(b.upload_since_start, 4000u);
  EXPECT_EQ(b.download_rate, 2000u);
  EXPECT_EQ(b.upload_rate, 4000u);
  // Both get() calls have returned, so no thread is in the clock and the counter can be read
  // without mu.
  EXPECT_EQ(clock_calls, 2);
}

}  // namespace
}  // namespace velmora
