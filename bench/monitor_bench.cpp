// CPU time of one NetworkMonitor sample over the real /proc/net/dev.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "network_monitor/network_monitor.h"

static double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  velmora::NetworkMonitor m;
  // The first sample is taken before the clock is read, so a cost that only it bears stays out of
  // the mean.
  m.get_stats();
  double t0 = cpu_seconds();
  std::uint64_t sink = 0;
  // The sum ends up in the printed line, which keeps the samples' results in use.
  for (int i = 0; i < n; ++i) sink += m.get_stats().download_since_start;
  double t1 = cpu_seconds();
  std::printf("samples %d, CPU per sample %.2f us (%llu)\n", n, (t1 - t0) / n * 1e6,
              static_cast<unsigned long long>(sink % 10));
  return 0;
}
