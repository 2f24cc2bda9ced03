/*
 * Checks an open request from the page and, if it passes, starts xdg-open with the target as its
 * single argument. opener_open picks the target out of the JSON and branches on its first
 * character: a leading slash sends it through openable_path, anything else must satisfy
 * is_openable_url. openable_path judges by file type, mode bits, name and last by content, so a
 * file is opened only after the cheaper tests have passed.
 */
#include "host_core/plugins/opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/os_error.h"
#include "desktop/links.h"
#include "host_core/plugin_ops.h"
#include "host_core/plugins/plugins.h"
#include "os/process.h"

namespace velmora::plugins {
namespace {

// Folds ASCII capitals by hand, so "Run.DESKTOP" matches too. The early return for short names
// keeps the index subtraction in the loop from wrapping.
bool ends_with_desktop(const std::string& path) {
  static constexpr std::string_view kExt = ".desktop";
  if (path.size() < kExt.size()) return false;
  for (size_t i = 0; i < kExt.size(); ++i) {
    char c = path[path.size() - kExt.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

// A desktop entry under another name: its first line that is neither blank
// nor a comment is the group header.
bool reads_as_desktop_entry(int fd) {
  char buf[4096];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  std::string_view text(buf, static_cast<size_t>(n));
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty() && line.front() != '#') return line == "[Desktop Entry]";
    // On a last line without a newline `end` is npos, and npos + 1 wraps to 0: without this break
    // a trailing comment would be read again forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

// xdg-open runs what it is handed when that is a program or a launcher, so
// only folders and plain documents go to it.
Status openable_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err("cannot open " + path + ": " + os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return ok_status();
  if (!S_ISREG(st.st_mode)) return err("open takes only folders and regular files: " + path);
  // One execute bit is enough to refuse, whether owner, group or others hold it: 0644 passes, 0744
  // does not.
  if ((st.st_mode & 0111) != 0)
    return err("open does not start programs: " + path + " is executable");
  if (ends_with_desktop(path)) return err("open does not start programs: " + path + " is a desktop entry");
  // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
  // the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return err("cannot open " + path + ": " + os_error_text(errno));
  const bool entry = reads_as_desktop_entry(fd);
  ::close(fd);
  if (entry) return err("open does not start programs: " + path + " is a desktop entry");
  return ok_status();
}

CmdResult opener_open(const json& args) {
  auto it = args.find("path");
  // A null `path` counts as left out, so `url` is tried; a `path` of another wrong type is refused
  // below.
  if (it == args.end() || it->is_null()) it = args.find("url");
  if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return err("open needs a text `path`: an http, https or mailto link, or an absolute path");
  if (auto with = args.find("with"); with != args.end() && !with->is_null())
    return err("open with a chosen program is not supported: leave `with` out");
  const std::string& target = it->get_ref<const std::string&>();
  if (target.front() == '/') {
    if (auto refused = openable_path(target); !refused) return err(refused.error());
  } else if (!is_openable_url(target)) {
    return err("open takes only http, https and mailto links and absolute paths");
  }
  auto pid = spawn_detached({"xdg-open", target});
  if (!pid) return err("xdg-open could not be started: " + pid.error());
  return ojson(nullptr);
}

void register_opener() { register_plugin_op("plugin:opener|open", opener_open, true); }

}  // namespace velmora::plugins
