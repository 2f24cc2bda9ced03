// The process-wide sing-box controller. The tunnel daemon runs the proxy core;
// this object recovers from a crashed earlier run, locates the proxy core's
// executable for the connect requests, answers the daemon's status and
// traffic for the tray, and restores the desktop's network at exit.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

#include "commands/singbox/records.h"
#include "common/poison_mutex.h"
#include "common/result.h"

namespace velmora {

inline constexpr const char* kWgConfPath = "/tmp/talvex-wg.conf";
inline constexpr const char* kWgQuickPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

struct RouteException {
  std::string host_ip;  // a /32 route the clean-up removes
  std::string text_2;
  std::string text_3;
};

struct SingBoxOptions {
  // Folder searched first for the executable; default: the running executable's.
  std::optional<std::string> exe_dir;
  // The WireGuard configuration the clean-up takes down and removes.
  std::string wg_conf = kWgConfPath;
  // Where wg-quick is looked up; its PATH is always kWgQuickPath.
  std::string wg_search_path = kWgQuickPath;
};

// wg-quick is root-capable tooling run on a fixed /tmp name: it gets only a
// regular file (never a link) that `our_uid` or root owns (the daemon is its
// likely author) and that neither group nor others can write.
bool wg_conf_trusted(const std::string& path, uid_t our_uid);

class SingBoxManager {
 public:
  // Creates the per-user folders, runs the crash recovery when the proxy
  // sentinel exists, and locates the executable. Never fails.
  explicit SingBoxManager(SingBoxOptions opts = {});

  // The executable's path as text (invalid UTF-8 replaced). Waits while a
  // disconnect's clean-up holds the lock.
  std::string binary_path();
  bool is_installed();

  // The daemon's view; no lock, no own state. Errors: the channel's text or
  // the call's status text, without prefix.
  Result<SingBoxStatus> status() const;
  Result<TrafficStats> traffic_stats() const;

  // Asks the daemon to disconnect (without the lock), then runs the full
  // network clean-up under the lock. Blocks the calling thread.
  Result<SingBoxStatus> disconnect();

  // Runs `f` under the state lock (tests poison the lock this way).
  template <class F>
  void with_lock(F&& f) {
    auto g = mu_.lock();
    f();
  }

 private:
  struct Inner {
    SingBoxStatus status;
    std::optional<pid_t> child;
    std::string work_dir;
    std::string binary_path;
    std::string mode = "proxy";
    std::optional<RouteException> route_exception;
    TrafficStats traffic;
    std::optional<std::string> sudo_password;

    // The caller holds the lock.
    void sanitize_system_network(const SingBoxOptions& opts);
  };

  SingBoxOptions opts_;
  PoisonMutex mu_;
  Inner inner_;
};

}  // namespace velmora
