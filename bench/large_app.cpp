// The app's own start-up and host over the large-answer benchmark's page
// (bench/large-page): the page asks the real `native_http_request` for large
// bodies and times each until its envelope is parsed; this program answers
// the page's other questions through `open_url`, whose "url" is a request:
//   "config"         the cases, from VELMORA_BENCH_CASES ("name=url;..."),
//                    VELMORA_BENCH_ROUNDS and VELMORA_BENCH_MARKS (memory
//                    readings 15 s apart after each case); or, with
//                    VELMORA_BENCH_REQUEST (body bytes), requests of that
//                    body to VELMORA_BENCH_REQUEST_URL instead
//   "curl URL"       curl's own time_total for URL, in ms, same run
//   "mark"           the UI process's RSS and what malloc holds (kB), the
//                    longest stretch (ms) the UI thread ran without a break
//                    and its whole run time (ms) since the last mark
//   "report TEXT"    prints TEXT and ends the app
// The UI thread's stretches come from its CPU clock, read every millisecond
// by a thread of ours.
#include <malloc.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/run.h"
#include "common/last_steps.h"
#include "host_core/app_handle.h"
#include "host_core/assets.h"
#include "os/heap.h"

namespace {

std::atomic<long> g_longest_us{0};

// The UI thread's CPU clock. Its run time in /proc/self/task/PID/schedstat
// lags now and then for a thread that keeps running (0 in one millisecond,
// two in the next), which cut its stretches short.
clockid_t g_ui_clock = CLOCK_THREAD_CPUTIME_ID;

long long ui_run_ns() {
  timespec ts{};
  clock_gettime(g_ui_clock, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A stretch: consecutive samples in which the thread ran for at least 90 % of
// the time that passed.
void watch_ui_thread() {
  using Clock = std::chrono::steady_clock;
  auto last_t = Clock::now();
  long long last_run = ui_run_ns();
  long long stretch_ns = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t = Clock::now();
    const long long run = ui_run_ns();
    const long long wall = std::chrono::duration_cast<std::chrono::nanoseconds>(t - last_t).count();
    if (run - last_run >= wall * 9 / 10) {
      stretch_ns += wall;
      const long us = static_cast<long>(stretch_ns / 1000);
      long seen = g_longest_us.load();
      while (us > seen && !g_longest_us.compare_exchange_weak(seen, us)) {
      }
    } else {
      stretch_ns = 0;
    }
    last_t = t;
    last_run = run;
  }
}

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double curl_ms(const std::string& url) {
  const std::string cmd = "curl -s --noproxy '*' -o /dev/null -w '%{time_total}' '" + url + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  double s = -1;
  if (std::fscanf(p, "%lf", &s) != 1) s = -1;
  ::pclose(p);
  return s * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // The app's malloc settings, as its main applies them, before the watch.
  if (auto heap = velmora::keep_freed_blocks(); !heap) velmora::fatal_exit(heap.error());
  // main's thread is the UI thread.
  if (pthread_getcpuclockid(pthread_self(), &g_ui_clock) != 0) velmora::fatal_exit("no UI thread clock");
  std::thread(watch_ui_thread).detach();
  velmora::RunOptions opts;
  opts.extra_commands = [](velmora::CommandRegistry& reg) {
    reg.replace_body("open_url", [](const velmora::Args& a, const velmora::CallContext& ctx) -> velmora::CmdResult {
      const std::string& q = a.text("url");
      if (q == "config") {
        velmora::ojson cases = velmora::ojson::array();
        std::stringstream all(std::getenv("VELMORA_BENCH_CASES") ? std::getenv("VELMORA_BENCH_CASES") : "");
        std::string one;
        while (std::getline(all, one, ';')) {
          const auto eq = one.find('=');
          if (eq != std::string::npos) cases.push_back({{"name", one.substr(0, eq)}, {"url", one.substr(eq + 1)}});
        }
        const char* rounds = std::getenv("VELMORA_BENCH_ROUNDS");
        const char* marks = std::getenv("VELMORA_BENCH_MARKS");
        const char* request = std::getenv("VELMORA_BENCH_REQUEST");
        const char* request_url = std::getenv("VELMORA_BENCH_REQUEST_URL");
        return velmora::ojson{{"cases", cases},
                              {"rounds", rounds ? std::atoi(rounds) : 5},
                              {"marks", marks ? std::atoi(marks) : 1},
                              {"request", request ? std::atol(request) : 0},
                              {"requestUrl", request_url ? request_url : ""}};
      }
      if (q.rfind("curl ", 0) == 0) return velmora::ojson(curl_ms(q.substr(5)));
      if (q == "mark") {
        const long longest = g_longest_us.exchange(0);
        // The UI thread's run time since the last mark: unlike a stretch,
        // not cut short when a busy machine takes the thread off its core.
        static long long last_run = 0;
        const long long run = ui_run_ns();
        const double ui_run_ms = static_cast<double>(run - last_run) / 1e6;
        last_run = run;
        const struct mallinfo2 m = mallinfo2();
        return velmora::ojson{{"rss_kb", rss_kb()},
                              {"ui_stretch_ms", static_cast<double>(longest) / 1000},
                              {"ui_run_ms", ui_run_ms},
                              {"malloc_used_kb", (m.uordblks + m.hblkhd) / 1024},
                              {"malloc_free_kb", m.fordblks / 1024}};
      }
      if (q.rfind("report ", 0) == 0) {
        std::printf("%s\n", q.substr(7).c_str());
        std::fflush(stdout);
        ctx.app->exit(0);
      }
      return velmora::ojson(nullptr);
    });
  };
  return velmora::run(argc, argv, velmora::embedded_assets(), opts);
}
