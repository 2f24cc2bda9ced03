// A private D-Bus session with gnome-keyring's Secret Service on it, for tests.
// Both daemons are our own children (--nofork / --foreground), so they are
// stopped by pid and reaped; nothing is left behind under pid 1.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "fakes/test_run.h"

extern char** environ;

namespace velmora::testing {

// Spawns argv with `env`; stdin is fed `input` through a pipe (then closed),
// stdout goes to *out_fd when out_fd is given, else to /dev/null.
inline pid_t spawn_piped(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, int* out_fd) {
  int in[2], out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (out_fd && pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (out_fd) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Killed when the test ends, however it ends (the bus and keyring would
  // outlive a test that dies).
  std::vector<std::string> full = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> a, e;
  for (auto& s : full) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  if (out_fd) {
    close(out[1]);
    *out_fd = out[0];
  }
  return rc == 0 ? pid : -1;
}

inline void stop_child(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st = 0;
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  pid = -1;
}

class KeyringSession {
 public:
  // with_keyring false: a bus without any Secret Service on it.
  explicit KeyringSession(bool with_keyring = true) {
    char tmpl[] = "/tmp/velmora-keyring.XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    base_env_ = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/run",
                 "XDG_DATA_HOME=" + dir_ + "/data", "XDG_CONFIG_HOME=" + dir_ + "/config",
                 std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    // A bus of our own with no activatable services: nothing starts behind
    // the test's back, and "no Secret Service" really means none.
    std::string conf = dir_ + "/bus.conf";
    if (FILE* f = fopen(conf.c_str(), "w")) {
      fputs(
          "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
          f);
      fclose(f);
    }
    int fd = -1;
    bus_pid_ = spawn_piped(
        {"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"}, base_env_,
        "", &fd);
    if (bus_pid_ > 0 && fd >= 0) {
      std::string line;
      char c;
      while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
      close(fd);
      address_ = line;
    }
    if (with_keyring && !address_.empty()) {
      // gnome-keyring creates and unlocks the login collection with the
      // password it reads on stdin (an empty one creates none).
      keyring_pid_ =
          spawn_piped({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      env(), "test-keyring-password", nullptr);
      ready_ = wait_for_name("org.freedesktop.secrets");
    } else {
      ready_ = !address_.empty();
    }
  }
  ~KeyringSession() {
    stop_child(keyring_pid_);
    stop_child(bus_pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  std::vector<std::string> env() const {
    auto e = base_env_;
    e.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    return e;
  }

  // Locks every collection through the Secret Service's own Lock method.
  bool lock_all() {
    auto r = run_process({"gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o",
                          "/org/freedesktop/secrets", "-m", "org.freedesktop.Secret.Service.Lock",
                          "['/org/freedesktop/secrets/collection/login']"}, velmora::testing::kTestRun,
                         SpawnOptions{env(), {}});
    return r.ok() && r->success();
  }

 private:
  bool wait_for_name(const std::string& name) {
    for (int i = 0; i < 100; ++i) {
      auto r = run_process({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                            "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner",
                            name}, velmora::testing::kTestRun,
                           SpawnOptions{env(), {}});
      if (r.ok() && r->out.find("true") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string dir_, address_;
  std::vector<std::string> base_env_;
  pid_t bus_pid_ = -1, keyring_pid_ = -1;
  bool ready_ = false;
};

}  // namespace velmora::testing
