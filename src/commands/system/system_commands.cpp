#include "commands/system/system_commands.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "commands/system/linux/sys_impl.h"
#include "commands/vpn/daemon_client.h"
#include "common/file_io.h"
#include "common/home.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "host/app_handle.h"
#include "host/process.h"

namespace velmora {
namespace {

std::mutex g_reset_mu;
// The forced disconnect; its outcome (and a missing daemon) is ignored.
std::function<void()> g_reset_disconnect = [] { (void)daemon_force_disconnect(); };

std::string host_name() {
  auto r = run_process({"hostname"});
  if (!r || !is_valid_utf8(r->out)) return "unknown";
  return std::string(trim_white(r->out));
}

AppIdentity identity_of(const CallContext& ctx) {
  if (ctx.app) return static_cast<AppHandle*>(ctx.app)->identity();
  return AppIdentity{};
}

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string os_version_from(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    while (line.substr(0, kKey.size()) == kKey) line.remove_prefix(kKey.size());
    while (!line.empty() && line.front() == '"') line.remove_prefix(1);
    while (!line.empty() && line.back() == '"') line.remove_suffix(1);
    return std::string(line);
  }
  return "Linux";
}

ojson get_system_info() {
  ojson j = ojson::object();
  j["os"] = "linux";
  j["os_version"] = sys_impl::os_version();
  j["arch"] = "x86_64";
  j["hostname"] = host_name();
  j["app_version"] = "1.4.2";
  return j;
}

std::string desktop_exec_program(const std::string& path) {
  // Reserved characters of the Exec key; any of them forces quoting.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = path.find_first_of(kReserved) != std::string::npos;
  if (quote) out.push_back('"');
  for (char c : path) {
    if (c == '%') {
      out += "%%";  // a lone % would start a field code
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      // The quoting backslash, itself escaped by the string-value rule.
      out += "\\\\";
      if (c == '\\') {
        out += "\\\\";
        continue;
      }
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  if (quote) out.push_back('"');
  return out;
}

std::string autostart_entry(const std::string& product, const std::string& program_path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + product + "\n"
         "Comment=" + product + "startup script\n"
         "Exec=" + desktop_exec_program(program_path) + " \n"
         "StartupNotify=false\n"
         "Terminal=false";
}

std::string current_program_path() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

AutostartTarget default_autostart_target(const std::string& product_name) {
  AutostartTarget t;
  t.home = home_dir();
  t.product_name = product_name;
  t.program_path = current_program_path();
  return t;
}

namespace {

constexpr const char* kNoAutostartHome = "no home directory for the autostart entry";

std::string autostart_dir(const AutostartTarget& t) { return *t.home + "/.config/autostart"; }
std::string autostart_file(const AutostartTarget& t) {
  return autostart_dir(t) + "/" + t.product_name + ".desktop";
}

}  // namespace

Status set_auto_start(bool enabled, const AutostartTarget& t) {
  if (!t.home) return err(kNoAutostartHome);
  const std::string dir = autostart_dir(t);
  const std::string file = autostart_file(t);
  if (!enabled) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return err(os_error_text(errno));
    return ok_status();
  }
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return err(os_error_text(errno));
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(os_error_text(errno));
  Status st = write_all(fd, autostart_entry(t.product_name, t.program_path));
  if (::close(fd) != 0 && st.ok()) return err(os_error_text(errno));
  return st;
}

Result<bool> auto_start_enabled(const AutostartTarget& t) {
  if (!t.home) return Err{kNoAutostartHome};
  struct stat st {};
  if (::stat(autostart_file(t).c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Err{os_error_text(errno)};
}

bool is_openable_url(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = url.substr(0, colon), rest = url.substr(colon + 1);
  if (ascii_ieq(scheme, "mailto")) return !rest.empty();
  if (!ascii_ieq(scheme, "http") && !ascii_ieq(scheme, "https")) return false;
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

void open_url(const std::string& url) {
  if (!is_openable_url(url)) return;
  (void)spawn_detached({"xdg-open", url});
}

void set_reset_network_disconnect(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(g_reset_mu);
  g_reset_disconnect = std::move(step);
}

void register_system_commands(CommandRegistry& reg) {
  reg.add("get_system_info", [](const Args&, const CallContext&) -> CmdResult {
    return get_system_info();
  });
  reg.add("set_auto_start", [](const Args& a, const CallContext& ctx) -> CmdResult {
    Status st = set_auto_start(a.boolean("enabled"),
                               default_autostart_target(identity_of(ctx).product_name));
    if (!st) return err(st.error());
    return ojson(nullptr);
  });
  reg.add("open_url", [](const Args& a, const CallContext&) -> CmdResult {
    open_url(a.text("url"));
    return ojson(nullptr);
  });
  reg.add("open_logs_dir", [](const Args&, const CallContext& ctx) -> CmdResult {
    Status st = sys_impl::open_logs_dir(identity_of(ctx).identifier);
    if (!st) return err(st.error());
    return ojson(nullptr);
  });
  reg.add("flush_dns", [](const Args&, const CallContext&) -> CmdResult {
    return ojson(sys_impl::flush_dns());
  });
  reg.add("reset_network", [](const Args&, const CallContext&) -> CmdResult {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> lock(g_reset_mu);
      step = g_reset_disconnect;
    }
    return ojson(sys_impl::reset_network(step));
  });
}

}  // namespace velmora
