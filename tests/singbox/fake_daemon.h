// Runs the scripted gRPC fake daemon (tests/fakes/daemon/grpc_daemon.py) on a
// Unix socket in a temp folder and points VPN_DAEMON_SOCKET at it; plus a
// way to call command bodies through the real dispatcher.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>

#include <chrono>
#include <thread>

#include "dispatch/commands.h"
#include "singbox/env_helpers.h"

namespace velmora::testing {

class FakeDaemon {
 public:
  FakeDaemon() : sock_(tmp_ / "d.sock"), script_(tmp_ / "script.json"), log_(tmp_ / "calls.jsonl") {
    auto pid = spawn_detached({"/usr/bin/python3",
                               std::string(VELMORA_SOURCE_DIR) + "/tests/fakes/daemon/grpc_daemon.py",
                               "--socket", sock_, "--script", script_, "--log", log_});
    if (!pid) {
      ADD_FAILURE() << "fake daemon: " << pid.error();
      return;
    }
    pid_ = *pid;
    // The socket file appears at bind, before the server listens: wait until
    // a connection is taken.
    bool up = false;
    for (int i = 0; i < 1500 && !(up = accepts()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(up) << "fake daemon did not come up";
  }
  ~FakeDaemon() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // {"GetStatus": [step...], "ConnectTunnel": [...], "DisconnectTunnel": [...]}
  void script(const json& j) const {
    const std::string tmp = script_ + ".tmp";
    write_file(tmp, j.dump());
    std::filesystem::rename(tmp, script_);
  }
  std::vector<json> calls() const { return read_json_lines(log_); }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c["method"]);
    return out;
  }
  void clear() const { std::filesystem::remove(log_); }
  const std::string& socket() const { return sock_; }

 private:
  bool accepts() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock_.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  TempDir tmp_;
  std::string sock_, script_, log_;
  ScopedEnv env_{"VPN_DAEMON_SOCKET", sock_};
  pid_t pid_ = -1;
};

// Script steps: one reply, or one abort with a gRPC code name and message.
inline json reply(json fields) { return json::array({{{"reply", std::move(fields)}}}); }
inline json abort_with(const char* code, const char* message) {
  return json::array({{{"abort", {{"code", code}, {"message", message}}}}});
}

inline bool starts_with(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Calls one command through the dispatcher, running its task inline.
inline CmdResult call_command(const CommandRegistry& reg, ManagedState& state,
                              const std::string& name, const json& payload = json::object()) {
  CallContext ctx;
  ctx.state = &state;
  std::optional<CmdResult> out;
  const bool known = dispatch(
      reg, ctx, name, payload, false, [&](CmdResult r) { out = std::move(r); },
      [](std::function<void()> fn) { fn(); });
  if (!known || !out) return err("not dispatched: " + name);
  return std::move(*out);
}

inline std::string text_of(const CmdResult& r) {
  return r.ok() ? dump_compact(*r) : "error: " + r.error();
}

}  // namespace velmora::testing
