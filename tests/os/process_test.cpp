#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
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
    SpawnOptions opts;
    opts.time_limit = 400ms;
    const auto t0 = Clock::now();
    auto r = run_process({"/bin/sh", "-c", c.script}, opts);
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
    SpawnOptions opts;
    opts.time_limit = 60s;  // the output limit must end it long before
    opts.output_limit = 4096;
    const auto t0 = Clock::now();
    auto r = run_process({"/bin/sh", "-c", script}, opts);
    ASSERT_FALSE(r) << script;
    EXPECT_EQ(r.error(), "wrote more than 4096 bytes") << script;
    EXPECT_LT(seconds_since(t0), 30.0) << script;
  }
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
    SpawnOptions opts;
    opts.time_limit = 20s;
    opts.output_limit = c.limit;
    auto bounded = run_process({"/bin/sh", "-c", c.script}, opts);
    auto plain = run_process({"/bin/sh", "-c", c.script});
    for (const auto* r : {&bounded, &plain}) {
      ASSERT_TRUE(*r) << c.script << ": " << r->error();
      EXPECT_EQ((*r)->exit_code, c.exit_code) << c.script;
      EXPECT_EQ((*r)->out, c.out) << c.script;
      EXPECT_EQ((*r)->err, c.err) << c.script;
    }
  }
  SpawnOptions opts;
  opts.time_limit = 20s;
  auto killed = run_process({"/bin/sh", "-c", "kill -9 $$"}, opts);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, -1);
  EXPECT_EQ(killed->term_signal, SIGKILL);
  EXPECT_EQ(run_process({"no-such-program-here"}, opts).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora
