/*
 * Turns launch at login on and off by writing or removing one desktop file under the home folder's
 * .config/autostart, and reports the state by whether that file exists. The file's content is
 * never read back, so an entry for another program path still counts as enabled. Writing and
 * checking build the path with the same helpers, so they agree on the place.
 */
#include "desktop/autostart.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "common/file_io.h"
#include "common/home.h"
#include "common/os_error.h"

namespace velmora {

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
    // Two levels of escaping apply inside quotes: a"b is written as "a\\"b", and a single
    // backslash becomes four.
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
  // Inside an AppImage the running executable lies in a temporary mount that is gone after exit,
  // so the image file itself is preferred.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink adds no terminating NUL, so the length has to come from its return value.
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
    // An entry that is already gone counts as success, so disabling twice is fine.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return err(os_error_text(errno));
    return ok_status();
  }
  // Creates the last folder only; its parent must exist.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return err(os_error_text(errno));
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(os_error_text(errno));
  Status st = write_all(fd, autostart_entry(t.product_name, t.program_path));
  // The close comes first in the test so that the descriptor is released even after a failed
  // write, whose error then takes precedence.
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

}  // namespace velmora
