/*
 * Points the GNOME and KDE proxy settings at the local proxy port, takes them back, and deletes
 * single-host routes through sudo. The desktop settings are read and written by running the
 * desktops' own command-line tools. Cleanup trusts a sentinel file first; without it, a desktop is
 * reset only if its settings match the values written here, so a proxy the user set up stays. The
 * sentinel must therefore be removed after the cleanup, not before.
 */
#include "commands/singbox/desktop_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "common/home.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "os/process.h"

namespace velmora {
namespace {

// The outcome is dropped on purpose: a machine often has only one of the two desktops' tools, and
// a failing one must not stop the remaining settings.
void run_ignored(const std::vector<std::string>& argv) { (void)run_process(argv, kToolBound); }

// sudo may look the user up and write its log before it runs ip.
constexpr RunBound kSudoBound{std::chrono::seconds(5)};

void gsettings_set(const char* schema, const char* key, const char* value) {
  run_ignored({"gsettings", "set", schema, key, value});
}

void kde_proxy(const char* key, const char* value) {
  run_ignored({"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key,
               value});
}

// A value as gsettings prints it: trimmed, without the GVariant quotes.
std::string gsettings_get(const char* schema, const char* key) {
  // A tool that cannot run or fails gives an empty string, which equals none of the expected
  // values, so the settings count as not ours.
  auto r = run_process({"gsettings", "get", schema, key}, kToolBound);
  if (!r || !r->success()) return {};
  // Needs a named variable, because v below is only a view into it.
  const std::string text = lossy_utf8(r->out);
  std::string_view v = trim_white(text);
  // Strings come quoted and numbers bare: 'manual' loses its quotes, 10801 stays as it is. The
  // size test keeps a lone quote from counting as both ends.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string kde_get(const char* key) {
  auto r = run_process({"kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings",
                        "--key", key},
                       kToolBound);
  if (!r || !r->success()) return {};
  return std::string(trim_white(lossy_utf8(r->out)));
}

// set_system_proxy spells out the same host and port in its own literals. Change them together, or
// cleanup no longer recognises the settings written there.
constexpr const char* kLocalHost = "127.0.0.1";
constexpr const char* kLocalPort = "10801";

// KDE keeps "scheme://host:port" (older versions "scheme://host port").
bool kde_url_is_local(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  const auto sep = url.find_last_of(": ");
  if (sep == std::string_view::npos) return false;
  return url.substr(0, sep) == kLocalHost && url.substr(sep + 1) == kLocalPort;
}

bool sentinel_exists() {
  struct stat st {};
  return ::stat(proxy_sentinel_path().c_str(), &st) == 0;
}

// Overwrites a secret before its memory is released.
void wipe(std::string& s) {
  if (!s.empty()) {
    // Through a volatile pointer the compiler must keep these writes, though the memory is not
    // read again.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  }
  // Must follow the loop, which needs the old size.
  s.clear();
}

}  // namespace

// Writes to both desktops without finding out which one is running. Turning the proxy off changes
// only the mode, so the hosts and ports stay stored; that is why the checks below look at the mode
// as well.
void set_system_proxy(bool enabled) {
  if (enabled) {
    gsettings_set("org.gnome.system.proxy", "mode", "manual");
    gsettings_set("org.gnome.system.proxy.http", "host", "127.0.0.1");
    gsettings_set("org.gnome.system.proxy.http", "port", "10801");
    gsettings_set("org.gnome.system.proxy.https", "host", "127.0.0.1");
    gsettings_set("org.gnome.system.proxy.https", "port", "10801");
    gsettings_set("org.gnome.system.proxy.socks", "host", "127.0.0.1");
    gsettings_set("org.gnome.system.proxy.socks", "port", "10801");
    gsettings_set("org.gnome.system.proxy", "ignore-hosts",
                  "['localhost', '127.0.0.0/8', '10.0.0.0/8', '172.16.0.0/12', "
                  "'192.168.0.0/16', '::1']");
    kde_proxy("ProxyType", "1");
    kde_proxy("httpProxy", "http://127.0.0.1:10801");
    kde_proxy("httpsProxy", "http://127.0.0.1:10801");
    kde_proxy("socksProxy", "socks://127.0.0.1:10801");
  } else {
    gsettings_set("org.gnome.system.proxy", "mode", "none");
    kde_proxy("ProxyType", "0");
  }
}

// All seven values must match. One differing host or port means that the user changed something,
// and the settings are left alone. The ports come as separate arguments, whereas KDE keeps them
// inside its URLs.
bool gnome_proxy_is_ours(const ProxyReading& r, const std::string& http_port,
                         const std::string& https_port, const std::string& socks_port) {
  return r.mode == "manual" && r.http == kLocalHost && r.https == kLocalHost &&
         r.socks == kLocalHost && http_port == kLocalPort && https_port == kLocalPort &&
         socks_port == kLocalPort;
}

bool kde_proxy_is_ours(const ProxyReading& r) {
  return r.mode == "1" && kde_url_is_local(r.http) && kde_url_is_local(r.https) &&
         kde_url_is_local(r.socks);
}

void clear_our_system_proxy() {
  if (sentinel_exists()) {
    // With the sentinel present both desktops are reset without reading their settings, even if
    // these were changed since.
    set_system_proxy(false);
    return;
  }
  ProxyReading gnome;
  gnome.mode = gsettings_get("org.gnome.system.proxy", "mode");
  // Checked first because any other mode needs no reset, which saves starting six more processes.
  // KDE is then judged on its own, whatever the result here.
  if (gnome.mode == "manual") {
    gnome.http = gsettings_get("org.gnome.system.proxy.http", "host");
    gnome.https = gsettings_get("org.gnome.system.proxy.https", "host");
    gnome.socks = gsettings_get("org.gnome.system.proxy.socks", "host");
    if (gnome_proxy_is_ours(gnome, gsettings_get("org.gnome.system.proxy.http", "port"),
                            gsettings_get("org.gnome.system.proxy.https", "port"),
                            gsettings_get("org.gnome.system.proxy.socks", "port")))
      gsettings_set("org.gnome.system.proxy", "mode", "none");
  }
  ProxyReading kde;
  kde.mode = kde_get("ProxyType");
  if (kde.mode == "1") {
    kde.http = kde_get("httpProxy");
    kde.https = kde_get("httpsProxy");
    kde.socks = kde_get("socksProxy");
    if (kde_proxy_is_ours(kde)) kde_proxy("ProxyType", "0");
  }
}

std::string proxy_sentinel_path_for(const std::optional<std::string>& home) {
  // With no home directory this gives /tmp/.talvex/proxy_active.
  return (home ? *home : std::string("/tmp")) + "/.talvex/proxy_active";
}

std::string proxy_sentinel_path() { return proxy_sentinel_path_for(home_dir()); }

void remove_proxy_sentinel() {
  const std::string path = proxy_sentinel_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  (void)::unlink(path.c_str());
  native_log("Proxy sentinel removed");
}

bool is_dotted_ipv4(const std::string& s) {
  // inet_pton stops at the first NUL, so without this test a valid address followed by NUL and
  // more text would pass.
  if (s.find('\0') != std::string::npos) return false;
  struct in_addr a {};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Deletes the route to one host. A route that is already gone counts as success, so calling this
// twice does no harm. The address is checked before it becomes an argument of a command run as
// root.
Status remove_route_exception(const std::string& address,
                              const std::optional<std::string>& password) {
  if (!is_dotted_ipv4(address)) return err("Not an IPv4 address: " + address);
  // /32 limits the deletion to the route for exactly this host.
  const std::string target = address + "/32";
  Result<ProcessOutput> run = ProcessOutput{};
  if (!password) {
    run = run_process({"sudo", "ip", "route", "del", target}, kSudoBound);
    if (!run) return err("Failed to run sudo: " + run.error());
  } else {
    // The password goes through a pipe that is filled before sudo starts, so
    // it never sits in an argument list, a file or the environment.
    int fds[2];
    // Close-on-exec keeps sudo from inheriting the write end, which would hold the pipe open and
    // hide the end of input from it.
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return err("Failed to spawn sudo ip route del: " + os_error_text(errno));
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // sudo -S reads the password from standard input up to the newline.
    std::string line = *password + "\n";
    (void)!::write(fds[1], line.data(), line.size());  // a short or failed write is ignored
    wipe(line);
    ::close(fds[1]);
    SpawnOptions opts;
    // The read end is still ours after the run and is closed below, before the result is looked
    // at, so a failed start does not leak it.
    opts.stdin_fd = fds[0];
    run = run_process({"sudo", "-S", "ip", "route", "del", target}, kSudoBound, opts);
    ::close(fds[0]);
    if (!run) return err("Failed to spawn sudo ip route del: " + run.error());
  }
  if (run->exit_code == 0) return ok_status();
  const std::string text = lossy_utf8(run->err);
  // "No such process" is the kernel's answer when the route to delete does not exist.
  if (text.find("No such process") != std::string::npos ||
      text.find("No such file") != std::string::npos)
    return ok_status();
  return err("ip route del failed: " + std::string(trim_white(text)));
}

}  // namespace velmora
