/*
 * Handles the desktop's end of a sing-box session, while the tunnel itself runs in a daemon.
 * Construction first undoes what a crashed run left behind, then picks the executable path that
 * later connect requests carry. Status and traffic are read from the daemon over a new channel and
 * touch no local state, so they need no lock. Disconnecting asks the daemon first and only then
 * takes the lock and restores proxy, processes, WireGuard, routes and DNS cache in a fixed order.
 * The fields in inner_ are guarded by mu_ once the constructor has returned.
 */
#include "commands/singbox/manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "commands/singbox/desktop_proxy.h"
#include "commands/vpn/daemon_client.h"
#include "common/home.h"
#include "common/log.h"
#include "common/rate_text.h"
#include "common/utf8.h"
#include "os/process.h"

extern char** environ;

namespace velmora {
namespace {

// Follows links, so a dangling link counts as missing. A path that cannot be examined, for
// instance for lack of permission, reads as missing too.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The error code overload does not throw for file system errors, so a folder that cannot be made
// does not stop the constructor.
void make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

void run_ignored(const std::vector<std::string>& argv, const RunBound& bound = kToolBound,
                 const SpawnOptions& opts = {}) {
  (void)run_process(argv, bound, opts);
}

// Taking a WireGuard interface down also restores its routes and DNS.
constexpr RunBound kWgQuickBound{std::chrono::seconds(10)};

// Resolves the kernel's link to the running program. Without a result the constructor skips the
// bundled names and goes on to the per-user bin folder.
std::optional<std::string> running_exe_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path().string();
}

// Drops the inherited PATH before adding the given one, so the child sees exactly one PATH entry
// and the caller's search order has no influence on what wg-quick starts.
std::vector<std::string> env_with_path(const char* path) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, 5) != "PATH=") env.emplace_back(*e);
  env.push_back(std::string("PATH=") + path);
  return env;
}

// A poisoned lock throws here because the callers return plain values. disconnect() has a Result
// to return and reports the same text as an error instead.
void poisoned_is_fatal(const PoisonMutex::Guard& g) {
  if (g.poisoned()) throw std::logic_error(kPoisonedLockText);
}

}  // namespace

bool wg_conf_trusted(const std::string& path, uid_t our_uid) {
  struct stat st {};
  // lstat judges the name itself, so a link is refused even when its target would pass. The mask
  // 022 covers group and other write: mode 0644 gives 0 and passes, 0664 gives 020 and is refused.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_uid == our_uid || st.st_uid == 0) && (st.st_mode & 022) == 0;
}

SingBoxManager::SingBoxManager(SingBoxOptions opts) : opts_(std::move(opts)) {
  const std::string home = home_dir().value_or(".");
  inner_.work_dir = home + "/.talvex/singbox";
  make_dirs(inner_.work_dir);

  // The sentinel goes last: if this recovery is itself cut short, the file is still there and the
  // next start repeats it.
  if (exists(proxy_sentinel_path())) {
    native_log("\xE2\x9A\xA0\xEF\xB8\x8F  Proxy sentinel found \xE2\x80\x94 previous session crashed!");
    native_log("\xF0\x9F\x94\xA7 Clearing orphaned system proxy...");
    set_system_proxy(false);
    run_ignored(pkill_exact("sing-box"));
    remove_proxy_sentinel();
    native_log("\xE2\x9C\x85 Crash recovery complete \xE2\x80\x94 proxy cleared");
  }

  // Order is preference: the first name that exists in the folder wins, and names with the
  // platform suffix come before the plain ones.
  static const char* const kBundled[] = {
      "singbox-core-x86_64-unknown-linux-gnu", "sing-box-x86_64-unknown-linux-gnu",
      "singbox-core", "sing-box"};
  std::optional<std::string> found;
  if (auto dir = opts_.exe_dir ? opts_.exe_dir : running_exe_dir()) {
    for (const char* name : kBundled) {
      std::string cand = *dir + "/" + name;
      if (exists(cand)) {
        found = cand;
        break;
      }
    }
  }
  const std::string bin_dir = home + "/.talvex/bin";
  make_dirs(bin_dir);
  if (found) {
    inner_.binary_path = *found;
    native_log("Using bundled sing-box: " + *found);
  } else if (exists(bin_dir + "/singbox-core")) {
    inner_.binary_path = bin_dir + "/singbox-core";
  } else if (exists(bin_dir + "/sing-box")) {
    inner_.binary_path = bin_dir + "/sing-box";
  } else {
    // Nothing was found, so the path names a file that does not exist yet. binary_path() still
    // answers with it, while is_installed() looks at the disk on each call and turns true once the
    // file appears.
    inner_.binary_path = bin_dir + "/singbox-core";
  }
}

std::string SingBoxManager::binary_path() {
  auto g = mu_.lock();
  poisoned_is_fatal(g);
  return lossy_utf8(inner_.binary_path);
}

bool SingBoxManager::is_installed() {
  auto g = mu_.lock();
  poisoned_is_fatal(g);
  return exists(inner_.binary_path);
}

void SingBoxManager::Inner::sanitize_system_network(const SingBoxOptions& opts) {
  native_log("Running full sanitize_system_network() to restore ground state...");
  // Read in place rather than copied: no second copy of a secret in memory.
  const std::optional<std::string>& password = sudo_password;
  clear_our_system_proxy();  // before the sentinel goes: it marks the proxy as ours
  remove_proxy_sentinel();
  if (child) {
    (void)::kill(*child, SIGKILL);
    int st;
    (void)::waitpid(*child, &st, WNOHANG);
    child.reset();
  }
  run_ignored(pkill_exact("sing-box"));
  run_ignored(pkill_exact("singbox-core"));
  // Only the take-down depends on this check. The file is unlinked afterwards either way, so a
  // refused configuration does not stay behind.
  if (wg_conf_trusted(opts.wg_conf, ::geteuid())) {
    SpawnOptions so;
    so.env = env_with_path(kWgQuickPath);
    so.search_path = opts.wg_search_path;
    run_ignored({"wg-quick", "down", opts.wg_conf}, kWgQuickBound, so);
  }
  (void)::unlink(opts.wg_conf.c_str());
  if (route_exception) {
    // Moved out and cleared before the removal, so the exception is forgotten whatever the outcome
    // and a later clean-up does not try it again.
    RouteException re = std::move(*route_exception);
    route_exception.reset();
    (void)remove_route_exception(re.host_ip, password);
  }
  // This may name the address just removed above. That does no harm, because a route that is
  // already gone counts as success.
  if (!status.server_ip.empty()) (void)remove_route_exception(status.server_ip, password);
  run_ignored({"resolvectl", "flush-caches"});
}

Result<SingBoxStatus> SingBoxManager::status() const {
  auto ch = connect_daemon();
  if (!ch) return err(ch.error());
  auto reply = ch->get_status();
  if (!reply) return err(reply.status().text());
  return singbox_status_from(reply.value());
}

Result<TrafficStats> SingBoxManager::traffic_stats() const {
  auto ch = connect_daemon();
  if (!ch) return err(ch.error());
  auto reply = ch->get_status();
  if (!reply) return err(reply.status().text());
  return singbox_traffic_from(reply.value(), &format_speed);
}

Result<SingBoxStatus> SingBoxManager::disconnect() {
  {
    // The exit waits for this; a hung daemon must not hold the process
    // forever. One bound covers the connect and the call.
    const auto bound = daemon_bounds().exit_disconnect;
    // Fixes one end time for both steps. With a bound of 3000 ms, a connect that took 1200 ms
    // leaves 1800 ms for the call.
    const auto until = std::chrono::steady_clock::now() + bound;
    auto ch = connect_daemon(bound);
    if (ch) {
      // Rounds up, so a remainder of 0.4 ms becomes 1 ms rather than 0. A negative remainder is
      // raised to 0 in the call.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      (void)ch->disconnect_tunnel(vpn_proto::DisconnectRequest{},
                                  std::max(left, std::chrono::milliseconds(0)));
    }
  }
  // Taken only after the daemon has answered or timed out, so binary_path() and is_installed()
  // wait for the local clean-up but not for the daemon.
  auto g = mu_.lock();
  if (g.poisoned()) return err(kPoisonedLockText);
  native_log("disconnect() called, mode=" + inner_.mode +
             ", state=" + singbox_state_word(inner_.status.state));
  inner_.status.state = SingBoxState::Disconnecting;
  inner_.sanitize_system_network(opts_);
  inner_.status.state = SingBoxState::Disconnected;
  inner_.status.connected_since.reset();
  inner_.status.error_message.reset();
  inner_.traffic = TrafficStats{};
  return inner_.status;
}

}  // namespace velmora
