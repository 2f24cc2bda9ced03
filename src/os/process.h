// Runs outside programs directly (no shell): argv only, stdin /dev/null, a new
// session (no controlling terminal, so nothing can prompt), default signal
// dispositions, no inherited descriptors beyond 0-2.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmora {

struct ProcessOutput {
  int exit_code = -1;    // -1 when the child died of a signal
  int term_signal = 0;   // the signal that ended it, else 0
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0; }
};

struct SpawnOptions {
  // Replaces the child's environment when set ("NAME=value" entries).
  std::optional<std::vector<std::string>> env;
  // Directories searched for argv[0] when it has no slash; default: our PATH.
  std::optional<std::string> search_path;
  // The child's standard input instead of /dev/null (the caller keeps it;
  // it may close it once the call has returned or, async, once started).
  int stdin_fd = -1;
};

// Every run has a bound: once `time` has passed since the start, or either
// output holds more than `output` bytes, the child's process group is killed
// and reaped and the run fails (process_timeout_text, process_output_text),
// as a program that cannot be started does.
struct RunBound {
  std::chrono::milliseconds time;
  std::size_t output = 64 * 1024;
};

// The bound of a desktop tool run to its end (gsettings, kreadconfig5,
// kwriteconfig5, pkill, resolvectl, nscd, hostname): a hung desktop service
// holds its caller this long at most.
inline constexpr RunBound kToolBound{std::chrono::milliseconds(2000)};

// Runs to completion (or to its bound), draining both outputs; the error text
// is the OS failure to start it ("No such file or directory (os error 2)") or
// the bound that ended it. Blocks the calling thread.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const RunBound& bound,
                                  const SpawnOptions& opts = {});

// The same without a waiting thread: the program is started here and watched,
// with every other such run, by one thread of the process, which calls `done`
// when it has ended (or failed to start, then on this thread). `done` must
// not wait for a program itself.
using ProcessDone = std::function<void(Result<ProcessOutput>)>;
void run_process_async(const std::vector<std::string>& argv, const RunBound& bound,
                       const SpawnOptions& opts, ProcessDone done);

// Runs each program after the one before has ended, outcomes ignored, then
// calls `done` (on the watching thread, or here when none could start).
void run_each_async(std::vector<std::vector<std::string>> programs, const RunBound& bound,
                    std::function<void()> done);

// "did not finish within {ms} ms"
std::string process_timeout_text(std::chrono::milliseconds bound);
// "wrote more than {bytes} bytes"
std::string process_output_text(std::size_t limit);

// Starts and does not wait; the thread that watches the runs reaps it.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

// `pkill` for our own user's processes whose process name is exactly `name`
// (never a match inside some other program's command line).
std::vector<std::string> pkill_exact(const std::string& name);

// Resolves a program name against a PATH-like list (executable regular files).
std::optional<std::string> find_in_path(const std::string& name, const std::string& path_list);

}  // namespace velmora
