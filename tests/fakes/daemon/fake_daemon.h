// Test-side handle of the fake tunnel daemons in this folder: starts one on a
// Unix socket in a fresh temp dir, points VPN_DAEMON_SOCKET at it, and reads
// its request log. Header-only; needs VELMORA_SOURCE_DIR (every test target
// defines it).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/vpn/daemon_client.h"
#include "fakes/json_lines.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"

extern char** environ;

namespace velmora::testing {

// Daemon bounds short enough for a test, the previous ones restored after it.
class DaemonBoundsGuard {
 public:
  explicit DaemonBoundsGuard(const DaemonBounds& b) : saved_(daemon_bounds()) {
    set_daemon_bounds_for_tests(b);
  }
  ~DaemonBoundsGuard() { set_daemon_bounds_for_tests(saved_); }
  DaemonBoundsGuard(const DaemonBoundsGuard&) = delete;
  DaemonBoundsGuard& operator=(const DaemonBoundsGuard&) = delete;

 private:
  DaemonBounds saved_;
};

// Every kind of call bounded by `call`; the daemon's SETTINGS awaited 400 ms.
// `probe_after` stays long unless a test shortens it: a probe is a connection
// of its own, which a raw fake counts in its accept order.
inline DaemonBounds short_bounds(std::chrono::milliseconds call = std::chrono::seconds(20)) {
  DaemonBounds b;
  b.status = b.connect = b.disconnect = call;
  b.settings = std::chrono::milliseconds(400);
  return b;
}

enum class FakeKind { Grpc, RawH2 };

// One fake daemon process. The script file may be rewritten between calls:
// both fakes read it afresh (per call, or per connection).
class FakeDaemon {
 public:
  explicit FakeDaemon(FakeKind kind = FakeKind::Grpc, const std::string& script_json = "{}",
                      std::vector<std::string> prefix = {})
      : env_("VPN_DAEMON_SOCKET", dir_.file("d.sock")) {
    write_script(script_json);
    if (!prefix.empty()) {  // a fake run as another user writes its log here
      std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
      std::filesystem::permissions(script_path(), std::filesystem::perms::all);
    }
    const std::string py = kind == FakeKind::Grpc ? "grpc_daemon.py" : "raw_h2_daemon.py";
    std::vector<std::string> argv = std::move(prefix);
    argv.insert(argv.end(), {"/usr/bin/python3", std::string(VELMORA_SOURCE_DIR) +
                                                     "/tests/fakes/daemon/" + py,
                             "--socket", socket_path(), "--script", script_path(), "--log",
                             log_path()});
    start(argv);
  }
  ~FakeDaemon() { stop(); }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::string socket_path() const { return dir_.file("d.sock"); }
  // Stops and resumes the process, as a frozen daemon (its socket still accepts).
  void freeze() const { kill(pid_, SIGSTOP); }
  void thaw() const { kill(pid_, SIGCONT); }
  std::string script_path() const { return dir_.file("script.json"); }
  std::string log_path() const { return dir_.file("log.jsonl"); }
  const TempDir& dir() const { return dir_; }

  // {"GetStatus": [step...], "ConnectTunnel": [...], "DisconnectTunnel": [...]}
  void set_script(const nlohmann::json& script) { write_script(script.dump()); }

  // The log entries so far, one JSON object per line; the fake may be
  // writing the next one meanwhile.
  std::vector<nlohmann::json> log() const { return read_json_lines(log_path()); }
  // The method of each logged call, in order.
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& entry : log()) out.push_back(entry.value("method", ""));
    return out;
  }
  void clear_log() const { std::filesystem::remove(log_path()); }
  // Waits until the log holds `n` entries (or the time is up) and answers them.
  std::vector<nlohmann::json> wait_log(std::size_t n, int ms = 3000) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto l = log();
      if (l.size() >= n || std::chrono::steady_clock::now() > until) return l;
      usleep(10000);
    }
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      int st;
      for (int i = 0; i < 300 && waitpid(pid_, &st, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, &st, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
      pid_ = -1;
    }
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
  }

 private:
  // Replaced in one rename, so the fake never reads half a script.
  void write_script(const std::string& json_text) {
    std::ofstream(script_path() + ".tmp") << json_text;
    std::filesystem::rename(script_path() + ".tmp", script_path());
  }

  void start(const std::vector<std::string>& argv) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    out_fd_ = p[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("could not start the fake daemon");
    }
    // Wait for its "READY" line. The fake ends by itself once this end of its
    // stdout is closed: when the test ends, whatever way it ends.
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("fake daemon not ready");
      pollfd pf{out_fd_, POLLIN, 0};
      if (poll(&pf, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("fake daemon ended: " + got);
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

  TempDir dir_;
  ScopedEnv env_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

// Script steps: one reply, or one abort with a gRPC code name and message.
inline nlohmann::json reply(nlohmann::json fields) {
  return nlohmann::json::array({{{"reply", std::move(fields)}}});
}
inline nlohmann::json abort_with(const char* code, const char* message) {
  return nlohmann::json::array({{{"abort", {{"code", code}, {"message", message}}}}});
}

}  // namespace velmora::testing
