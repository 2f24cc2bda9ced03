#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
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
#include <future>
#include <memory>
#include <mutex>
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

namespace {

using Clock = std::chrono::steady_clock;

// Set on the watching thread: a completion that waited for a program there
// would wait for itself.
thread_local bool t_watching = false;

// One program being run: its outputs, its pid (and pidfd, to learn of its
// end without polling), its deadline and what it wrote so far.
struct Run {
  pid_t pid = -1;
  int fds[2] = {-1, -1};  // standard output, standard error
  int pidfd = -1;
  Clock::time_point deadline;
  bool bounded = true;  // false: started and forgotten, only reaped
  bool killed = false;   // failed and sent SIGKILL; reaped once it is gone
  RunBound bound{};
  ProcessOutput po;
  std::optional<std::string> failure;
  ProcessDone done;

  bool outputs_open() const { return fds[0] >= 0 || fds[1] >= 0; }
  void close_outputs() {
    for (int& fd : fds)
      if (fd >= 0) {
        ::close(fd);
        fd = -1;
      }
  }
};

// The one thread that watches every running program: it drains their
// outputs, reaps them by pid (never waitpid(-1): GLib and WebKit own other
// children) and ends those past their bound. A caller waiting for a program
// holds no thread of its own unless it chooses to block (run_process).
class Watcher {
 public:
  static Watcher& get() {
    static Watcher* w = new Watcher;  // never destroyed: its thread may outlive main
    return *w;
  }

  void add(std::unique_ptr<Run> run) {
    {
      std::lock_guard lk(mu_);
      if (!started_) {
        try {
          std::thread([this] { loop(); }).detach();
          started_ = true;
        } catch (...) {
        }
      }
      if (started_) {
        incoming_.push_back(std::move(run));
      }
    }
    if (run) {  // no thread to watch it: end it as a run that cannot go on
      if (!run->bounded) return deliver(*run);  // left to whoever reaps orphans later
      run->failure = os_error_text(EAGAIN);
      finish(*run);
      deliver(*run);
      return;
    }
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
  }

 private:
  Watcher() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Kills a failed run's process group and reaps it, waiting (without the
  // watching thread).
  static void finish(Run& r) {
    r.close_outputs();
    if (r.failure) ::kill(-r.pid, SIGKILL);
    int status = 0;
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!r.failure) decode_wait_status(status, r.po);
  }

  static void deliver(Run& r) {
    if (r.pidfd >= 0) ::close(r.pidfd);
    r.pidfd = -1;
    if (!r.done) return;
    try {
      if (r.failure)
        r.done(err(*r.failure));
      else
        r.done(std::move(r.po));
    } catch (...) {
    }
  }

  // One read of output `i`; past the bound the run fails.
  static void read_output(Run& r, int i, char* buf, std::size_t size) {
    std::string& sink = i == 0 ? r.po.out : r.po.err;
    const ssize_t n = ::read(r.fds[i], buf, size);
    if (n > 0) {
      const std::size_t room = r.bound.output - std::min(r.bound.output, sink.size());
      if (static_cast<std::size_t>(n) > room) {
        r.failure = process_output_text(r.bound.output);
        return;
      }
      sink.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      ::close(r.fds[i]);
      r.fds[i] = -1;
    }
  }

  void loop() {
    t_watching = true;
    std::vector<std::unique_ptr<Run>> live;
    std::vector<struct pollfd> pfds;
    std::vector<std::pair<Run*, int>> owners;  // (run, output index); none for the wake
    char buf[8192];
    for (;;) {
      {
        std::lock_guard lk(mu_);
        for (auto& r : incoming_) live.push_back(std::move(r));
        incoming_.clear();
      }
      pfds.assign(1, {wake_, POLLIN, 0});
      owners.assign(1, {nullptr, -1});
      std::optional<Clock::time_point> next;
      bool tick = wake_ < 0;  // without a wake-up, look again shortly
      for (auto& r : live) {
        if (r->bounded && !r->killed && (!next || r->deadline < *next)) next = r->deadline;
        for (int i = 0; i < 2; ++i)
          if (r->fds[i] >= 0) {
            pfds.push_back({r->fds[i], POLLIN, 0});
            owners.push_back({r.get(), i});
          }
        // Its outputs closed, the child may still run: its pidfd says when it ends.
        if (!r->outputs_open()) {
          if (r->pidfd >= 0) {
            pfds.push_back({r->pidfd, POLLIN, 0});
            owners.push_back({r.get(), -1});
          } else {
            tick = true;  // no pidfd (old kernel, filtered): look again shortly
          }
        }
      }
      int timeout = -1;
      if (next) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT32_MAX));
      }
      if (tick) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
      const int n = ::poll(pfds.data(), pfds.size(), timeout);
      if (n > 0) {
        for (std::size_t k = 0; k < pfds.size(); ++k) {
          if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          auto [run, i] = owners[k];
          if (!run) {
            std::uint64_t v;
            (void)!::read(wake_, &v, sizeof v);
          } else if (i >= 0 && !run->failure && run->fds[i] >= 0) {
            read_output(*run, i, buf, sizeof buf);
          }
        }
      }
      const auto now = Clock::now();
      for (auto it = live.begin(); it != live.end();) {
        Run& r = **it;
        bool ended = false;
        if ((!r.failure || r.killed) && !r.outputs_open()) {
          int status = 0;
          const pid_t w = ::waitpid(r.pid, &status, WNOHANG);
          if (w == r.pid || (w < 0 && errno != EINTR)) {
            if (!r.failure) decode_wait_status(w == r.pid ? status : 0, r.po);
            ended = true;
          }
        }
        if (!ended && !r.failure && r.bounded && now >= r.deadline)
          r.failure = process_timeout_text(r.bound.time);
        if (!ended && r.failure && !r.killed) {
          // The child is not reaped yet, so its group id is still its own.
          // Reaped when its pidfd says it is gone: one stuck in the kernel
          // holds no other run.
          r.close_outputs();
          ::kill(-r.pid, SIGKILL);
          r.killed = true;
        }
        if (!ended) {
          ++it;
          continue;
        }
        std::unique_ptr<Run> done = std::move(*it);
        it = live.erase(it);
        deliver(*done);
      }
    }
  }

  const int wake_;
  std::mutex mu_;
  bool started_ = false;
  std::vector<std::unique_ptr<Run>> incoming_;
};

}  // namespace

void run_process_async(const std::vector<std::string>& argv, const RunBound& bound,
                       const SpawnOptions& opts, ProcessDone done) {
  auto run = std::make_unique<Run>();
  run->deadline = Clock::now() + bound.time;
  run->bound = bound;
  run->done = std::move(done);
  int outp[2], errp[2];
  if (::pipe2(outp, O_CLOEXEC) != 0) return run->done(err(os_error_text(errno)));
  if (::pipe2(errp, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(outp[0]);
    ::close(outp[1]);
    return run->done(err(os_error_text(e)));
  }
  auto pid = spawn_with(argv, opts, outp[1], errp[1]);
  ::close(outp[1]);
  ::close(errp[1]);
  if (!pid) {
    ::close(outp[0]);
    ::close(errp[0]);
    return run->done(err(pid.error()));
  }
  run->pid = *pid;
  run->fds[0] = outp[0];
  run->fds[1] = errp[0];
  run->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  Watcher::get().add(std::move(run));
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const RunBound& bound,
                                  const SpawnOptions& opts) {
  if (t_watching) return err("a program's completion may not wait for another program");
  std::promise<Result<ProcessOutput>> answer;
  auto result = answer.get_future();
  run_process_async(argv, bound, opts,
                    [&answer](Result<ProcessOutput> r) { answer.set_value(std::move(r)); });
  return result.get();
}

namespace {

struct Chain {
  std::vector<std::vector<std::string>> programs;
  std::size_t next = 0;
  RunBound bound;
  std::function<void()> done;
};

void run_next(const std::shared_ptr<Chain>& chain) {
  if (chain->next == chain->programs.size()) return chain->done();
  const std::size_t i = chain->next++;
  run_process_async(chain->programs[i], chain->bound, {},
                    [chain](Result<ProcessOutput>) { run_next(chain); });
}

}  // namespace

void run_each_async(std::vector<std::vector<std::string>> programs, const RunBound& bound,
                    std::function<void()> done) {
  run_next(std::make_shared<Chain>(Chain{std::move(programs), 0, bound, std::move(done)}));
}

Result<pid_t> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  auto pid = spawn_with(argv, opts, -1, -1);
  if (!pid) return pid;
  // Reaped by the watching thread, which holds no thread for it.
  auto run = std::make_unique<Run>();
  run->pid = *pid;
  run->bounded = false;
  run->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  Watcher::get().add(std::move(run));
  return *pid;
}

}  // namespace velmora
