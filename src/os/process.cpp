#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/os_error.h"

extern char** environ;

namespace velmora {
namespace {

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct Attr {
  posix_spawnattr_t a;
  Attr() { posix_spawnattr_init(&a); }
  ~Attr() { posix_spawnattr_destroy(&a); }
};

// Spawns with the common recipe; out_fd/err_fd are the write ends for the
// child's stdout/stderr (or -1 for /dev/null).
Result<pid_t> spawn_with(const std::vector<std::string>& argv, const SpawnOptions& opts,
                         int out_fd, int err_fd) {
  if (argv.empty() || argv[0].empty()) return err(os_error_text(ENOENT));
  std::string prog = argv[0];
  if (prog.find('/') == std::string::npos) {
    std::string path;
    if (opts.search_path) {
      path = *opts.search_path;
    } else if (const char* p = std::getenv("PATH")) {
      path = p;
    } else {
      path = "/usr/local/bin:/usr/bin:/bin";
    }
    auto found = find_in_path(prog, path);
    if (!found) return err(os_error_text(ENOENT));
    prog = *found;
  }

  FileActions fa;
  Attr at;
  if (opts.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa.fa, opts.stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa.fa, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa.fa, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);

  sigset_t def, empty;
  sigemptyset(&def);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&def, s);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&at.a, &def);
  posix_spawnattr_setsigmask(&at.a, &empty);
  posix_spawnattr_setflags(&at.a, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  char** envp = environ;
  if (opts.env) {
    for (auto& e : *opts.env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    envp = cenv.data();
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog.c_str(), &fa.fa, &at.a, cargv.data(), envp);
  if (rc != 0) return err(os_error_text(rc));
  return pid;
}

void decode_wait_status(int status, ProcessOutput& po) {
  if (WIFEXITED(status)) {
    po.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    po.exit_code = -1;
    po.term_signal = WTERMSIG(status);
  }
}

}  // namespace

std::vector<std::string> pkill_exact(const std::string& name) {
  return {"pkill", "-x", "-u", std::to_string(::geteuid()), name};
}

std::optional<std::string> find_in_path(const std::string& name, const std::string& path_list) {
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    std::string dir = path_list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + name;
    struct stat st {};
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return cand;
    start = end + 1;
  }
  return std::nullopt;
}

std::string process_timeout_text(std::chrono::milliseconds bound) {
  return "did not finish within " + std::to_string(bound.count()) + " ms";
}

std::string process_output_text(std::size_t limit) {
  return "wrote more than " + std::to_string(limit) + " bytes";
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  int outp[2], errp[2];
  if (::pipe2(outp, O_CLOEXEC) != 0) return err(os_error_text(errno));
  if (::pipe2(errp, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(outp[0]);
    ::close(outp[1]);
    return err(os_error_text(e));
  }
  auto pid = spawn_with(argv, opts, outp[1], errp[1]);
  ::close(outp[1]);
  ::close(errp[1]);
  if (!pid) {
    ::close(outp[0]);
    ::close(errp[0]);
    return err(pid.error());
  }
  // Milliseconds left for poll(): -1 without a bound, 0 once it has passed.
  const auto left_ms = [&]() -> int {
    if (!opts.time_limit) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(started + *opts.time_limit -
                                                                   Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT32_MAX));
  };
  std::optional<std::string> failure;

  ProcessOutput po;
  struct pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  std::string* sinks[2] = {&po.out, &po.err};
  int open_count = 2;
  char buf[8192];
  while (open_count > 0 && !failure) {
    int n = ::poll(fds, 2, left_ms());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      failure = process_timeout_text(*opts.time_limit);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        const size_t room = opts.output_limit - std::min(opts.output_limit, sinks[i]->size());
        if (static_cast<size_t>(r) > room) {
          failure = process_output_text(opts.output_limit);
          break;
        }
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  // Its outputs closed, the child may still run: the wait is bounded too.
  if (!failure && opts.time_limit) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    for (;;) {
      int status = 0;
      const pid_t w = ::waitpid(*pid, &status, WNOHANG);
      if (w == *pid) {
        if (pidfd >= 0) ::close(pidfd);
        decode_wait_status(status, po);
        return po;
      }
      if (w < 0 && errno != EINTR) break;
      const int left = left_ms();
      if (left == 0) {
        failure = process_timeout_text(*opts.time_limit);
        break;
      }
      if (pidfd >= 0) {
        struct pollfd pf = {pidfd, POLLIN, 0};
        (void)::poll(&pf, 1, left);
      } else {  // no pidfd (old kernel, filtered): look again shortly
        struct timespec ts = {0, 5'000'000};
        ::nanosleep(&ts, nullptr);
      }
    }
    if (pidfd >= 0) ::close(pidfd);
  }
  // The child is not reaped yet, so its group id is still its own.
  if (failure) ::kill(-*pid, SIGKILL);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure) return err(*failure);
  decode_wait_status(status, po);
  return po;
}

Result<pid_t> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  auto pid = spawn_with(argv, opts, -1, -1);
  if (!pid) return pid;
  pid_t p = *pid;
  // Reap by pid only: GLib and WebKit own other children.
  std::thread([p] {
    int st;
    while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return p;
}

}  // namespace velmora
