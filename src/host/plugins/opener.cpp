/*
 * Checks one open request, starts the desktop's handler for its target and registers that
 * operation by name.
 */
#include "host/plugins/opener.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/os_error.h"
#include "desktop/links.h"
#include "host/plugin_ops.h"
#include "host/plugins/plugins.h"
#include "host/process.h"

namespace velmora::plugins {

CmdResult opener_open(const json& args) {
  auto it = args.find("path");
  // A null `path` counts as missing, so {path: null, url: "mailto:x"} takes the url; an empty
  // `path` does not fall back and is refused below.
  if (it == args.end() || it->is_null()) it = args.find("url");
  if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return err("open needs a text `path`: an http, https or mailto link, or an absolute path");
  if (auto with = args.find("with"); with != args.end() && !with->is_null())
    return err("open with a chosen program is not supported: leave `with` out");
  const std::string& target = it->get_ref<const std::string&>();
  // The target is not empty here, so front() is valid; a leading slash picks the path branch and
  // skips the link check.
  if (target.front() == '/') {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
      return err("cannot open " + target + ": " + os_error_text(errno));
  } else if (!is_openable_url(target)) {
    return err("open takes only http, https and mailto links and absolute paths");
  }
  auto pid = spawn_detached({"xdg-open", target});
  if (!pid) return err("xdg-open could not be started: " + pid.error());
  return ojson(nullptr);
}

void register_opener() { register_plugin_op("plugin:opener|open", opener_open, true); }

}  // namespace velmora::plugins
