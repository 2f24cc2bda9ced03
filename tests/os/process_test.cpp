#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/process_state.h"
#include "fakes/temp_dir.h"
#include "os/process.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The pids a test program wrote to `file`, one a line.
std::vector<pid_t> pids_in(const std::string& file) {
  std::vector<pid_t> out;
  std::ifstream in(file);
  for (long p; in >> p;) out.push_back(static_cast<pid_t>(p));
  return out;
}

TEST(ProcessBound, ProgramsThatWouldHoldTheCallerAreEndedAtTheBound) {
  testing::TempDir dir;
  const std::string pids = dir.file("pids");
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"hangs with its outputs open", "echo $$ > " + pids + "; exec sleep 60"},
      {"closes its outputs and keeps running",
       "exec >&- 2>&-; echo $$ > " + pids + "; exec sleep 60"},
      // The program itself ends, but what it started holds the output.
      {"leaves a child holding its output",
       "sleep 60 & echo $! > " + pids + "; echo $$ >> " + pids + "; echo started"},
      {"ignores SIGTERM", "trap '' TERM; echo $$ > " + pids + "; while :; do sleep 1; done"},
  };
  for (const auto& c : cases) {
    std::remove(pids.c_str());
    const auto t0 = Clock::now();
    auto r = run_process({"/bin/sh", "-c", c.script}, RunBound{400ms});
    const double took = seconds_since(t0);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "did not finish within 400 ms") << c.what;
    EXPECT_GE(took, 0.39) << c.what;
    EXPECT_LT(took, 10.0) << c.what;  // a busy machine, not a hang
    const auto started = pids_in(pids);
    ASSERT_FALSE(started.empty()) << c.what;
    for (pid_t p : started) EXPECT_TRUE(testing::process_ended(p)) << c.what << ": pid " << p << " still runs";
  }
}

TEST(ProcessBound, FloodedOutputEndsTheRunAtTheLimit) {
  for (const char* script : {"exec yes", "exec yes >&2", "head -c 5000 /dev/zero; exec sleep 60"}) {
    const auto t0 = Clock::now();
    // The output limit must end it long before the time limit.
    auto r = run_process({"/bin/sh", "-c", script}, RunBound{60s, 4096});
    ASSERT_FALSE(r) << script;
    EXPECT_EQ(r.error(), "wrote more than 4096 bytes") << script;
    EXPECT_LT(seconds_since(t0), 30.0) << script;
  }
}

// At the real bound of the desktop tools a flood of either output ends the
// run at once: each output has its own room, far more than one read.
TEST(ProcessBound, EitherOutputFloodedPastTheToolBoundEndsTheRunSoon) {
  for (const char* script : {"exec yes", "exec yes >&2", "printf x; exec yes >&2",
                             "yes | head -c 60000; exec yes >&2"}) {
    const auto t0 = Clock::now();
    auto r = run_process({"/bin/sh", "-c", script}, RunBound{30s, kToolBound.output});
    ASSERT_FALSE(r) << script;
    EXPECT_EQ(r.error(), "wrote more than 65536 bytes") << script;
    EXPECT_LT(seconds_since(t0), 15.0) << script << ": ran on to its time bound";
  }
  // Each output may hold up to the bound, whatever the other holds.
  auto both = run_process({"/bin/sh", "-c", "head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2"},
                          RunBound{30s, kToolBound.output});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->out.size(), 65536u);
  EXPECT_EQ(both->err.size(), 65536u);
}

TEST(ProcessBound, AProgramWithinItsBoundsAnswersAsUnbounded) {
  struct Case {
    const char* script;
    std::size_t limit;
    int exit_code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"printf 'box-1\\n'; printf warn >&2; exit 3", SIZE_MAX, 3, "box-1\n", "warn"},
      {"printf 1234", 4, 0, "1234", ""},  // exactly at the limit
      {"exec >&-; sleep 0.2; exit 5", 16, 5, "", ""},  // closes early, ends in time
  };
  for (const auto& c : cases) {
    auto bounded = run_process({"/bin/sh", "-c", c.script}, RunBound{20s, c.limit});
    auto plain = run_process({"/bin/sh", "-c", c.script}, RunBound{20s, SIZE_MAX});
    for (const auto* r : {&bounded, &plain}) {
      ASSERT_TRUE(*r) << c.script << ": " << r->error();
      EXPECT_EQ((*r)->exit_code, c.exit_code) << c.script;
      EXPECT_EQ((*r)->out, c.out) << c.script;
      EXPECT_EQ((*r)->err, c.err) << c.script;
    }
  }
  const RunBound opts{20s};
  auto killed = run_process({"/bin/sh", "-c", "kill -9 $$"}, opts);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, -1);
  EXPECT_EQ(killed->term_signal, SIGKILL);
  EXPECT_EQ(run_process({"no-such-program-here"}, opts).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

int thread_count() {
  int n = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) n = std::stoi(line.substr(8));
  return n;
}

// Runs in flight wait on no thread of their callers: one watching thread sees
// them all end, a hung one is ended at its own bound without holding the
// others, and a program that cannot start answers at once.
TEST(ProcessAsync, ManyRunsInFlightShareOneWatchingThread) {
  using namespace std::chrono_literals;
  // The watcher may already run for an earlier test; count from here.
  run_process({"true"}, RunBound{20s});
  const int before = thread_count();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> outs;
  std::optional<std::string> hung;
  constexpr int kRuns = 64;
  const auto t0 = Clock::now();
  run_process_async({"/bin/sh", "-c", "exec sleep 60"}, RunBound{1500ms}, {},
                    [&](Result<ProcessOutput> r) {
                      std::lock_guard lk(mu);
                      hung = r ? std::string("ended") : r.error();
                      cv.notify_all();
                    });
  for (int i = 0; i < kRuns; ++i) {
    run_process_async({"/bin/sh", "-c", "sleep 0.3; echo run-" + std::to_string(i)}, RunBound{60s},
                      {}, [&](Result<ProcessOutput> r) {
                        std::lock_guard lk(mu);
                        outs.push_back(r ? r->out : r.error());
                        cv.notify_all();
                      });
  }
  EXPECT_LE(thread_count(), before + 1);  // no thread per run
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return outs.size() == kRuns; }));
    EXPECT_FALSE(hung.has_value()) << "the quick runs waited behind the hung one";
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return hung.has_value(); }));
  }
  EXPECT_EQ(*hung, "did not finish within 1500 ms");
  EXPECT_GE(seconds_since(t0), 1.49);
  std::sort(outs.begin(), outs.end());
  for (int i = 0; i < kRuns; ++i)
    EXPECT_TRUE(std::binary_search(outs.begin(), outs.end(), "run-" + std::to_string(i) + "\n")) << i;

  std::optional<std::string> missing;
  run_process_async({"no-such-program-here"}, RunBound{20s}, {},
                    [&](Result<ProcessOutput> r) { missing = r ? "ran" : r.error(); });
  EXPECT_EQ(missing, "No such file or directory (os error 2)");

  std::promise<void> chain;
  run_each_async({{"/bin/sh", "-c", "echo a"}, {"no-such-program-here"}, {"/bin/sh", "-c", "exit 4"}},
                 RunBound{20s}, [&] { chain.set_value(); });
  EXPECT_EQ(chain.get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace velmora
