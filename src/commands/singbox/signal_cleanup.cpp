#include "commands/singbox/signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "commands/singbox/desktop_proxy.h"
#include "common/last_steps.h"
#include "common/log.h"

namespace velmora {
namespace {

std::atomic<int> g_notify_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void write_line(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  write_stderr(s, n);
}

[[noreturn]] void die_of(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Only reached if the signal's default action does not end the process.
  ::_exit(128 + sig);
}

[[noreturn]] void cleanup_then_die(int sig) {
  // The proxy first: dying between the two steps leaves the sentinel, so the
  // next start still recovers.
  clear_our_system_proxy();
  remove_proxy_sentinel();
  run_last_steps();  // the tray's icon folder, among others
  write_line("[VPN-NATIVE] Proxy cleanup done, exiting.\n");
  die_of(sig);
}

// Hands a signal number to the clean-up thread (negative: last steps only).
void hand_over(int signal_number, int message) {
  const int fd = g_notify_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    (void)!::write(fd, &message, sizeof message);
  } else {
    // No clean-up thread: at least end the way the signal asks.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
}

void signal_before_cleanup(int signal_number) {
  const int saved = errno;
  hand_over(signal_number, -signal_number);
  errno = saved;
}

void cleanup_thread(int read_fd) {
  // This thread does the work; let the handler run elsewhere.
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (;;) {
    int sig = 0;
    size_t got = 0;
    auto* p = reinterpret_cast<char*>(&sig);
    while (got < sizeof sig) {
      ssize_t n = ::read(read_fd, p + got, sizeof sig - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;  // pipe gone: nothing can arrive any more
      }
    }
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) cleanup_then_die(sig);
    if (sig == -SIGTERM || sig == -SIGINT || sig == -SIGHUP) {
      run_last_steps();
      die_of(-sig);
    }
  }
}

bool start_thread() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  try {
    std::thread(cleanup_thread, fds[0]).detach();
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  g_notify_fd.store(fds[1]);
  return true;
}

void start_thread_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)start_thread(); });
}

}  // namespace

extern "C" void signal_cleanup(int signal_number) {
  const int saved = errno;
  static const char line[] = "[VPN-NATIVE] Signal received, cleaning up proxy...\n";
  (void)!::write(2, line, sizeof line - 1);
  hand_over(signal_number, signal_number);
  errno = saved;
}

void install_early_signal_cleanup() {
  start_thread_once();
  for (int s : kSignals) ::signal(s, signal_before_cleanup);
}

void install_signal_cleanup() {
  start_thread_once();
  for (int s : kSignals) ::signal(s, signal_cleanup);
}

}  // namespace velmora
