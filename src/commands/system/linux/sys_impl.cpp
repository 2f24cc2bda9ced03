/*
 * Runs Linux desktop chores by building paths and argument lists and handing them to outside
 * programs. Opening the logs folder stops at the first failed step and returns its error, while a
 * network reset carries on regardless and returns fixed text.
 */
#include "commands/system/linux/sys_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands/system/system_commands.h"
#include "common/file_io.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "desktop/data_dir.h"
#include "os/process.h"

namespace velmora::sys_impl {
namespace {

std::optional<std::string> read_file(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The descriptor is closed before the result is tested, so a failed read releases it too.
  auto text = read_fd(fd);
  ::close(fd);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string os_version(const std::string& path) {
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) return "Linux";
  return os_version_from(*text);
}

Result<std::string> logs_dir(const std::string& identifier) {
  auto data = user_data_dir();
  if (!data) return err("unknown path");
  return *data + "/" + identifier + "/" + kLogsFolderName;
}

Status open_logs_dir(const std::string& identifier) {
  auto dir = logs_dir(identifier);
  if (!dir) return err(dir.error());
  std::error_code ec;
  // An already existing directory leaves ec clear, so repeat calls pass.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return err(os_error_text(ec.value()));
  auto pid = spawn_detached({"xdg-open", *dir});
  if (!pid) return err(pid.error());
  return ok_status();
}

std::vector<std::vector<std::string>> flush_dns_programs() {
  return {{"resolvectl", "flush-caches"}, {"nscd", "-i", "hosts"}};
}

std::vector<std::vector<std::string>> reset_network_programs() {
  return {pkill_exact("sing-box"),
          pkill_exact("openvpn"),
          {"gsettings", "set", "org.gnome.system.proxy", "mode", "none"},
          {"resolvectl", "flush-caches"}};
}

std::string reset_network(const std::function<void()>& disconnect) {
  // An empty std::function would throw if called, hence the test. Each program's result is
  // dropped, so one missing tool doesn't stop the later ones.
  if (disconnect) disconnect();
  for (const auto& argv : reset_network_programs()) (void)run_process(argv, kToolBound);
  // "[ResetNetwork] ..." goes to the logging facade, which has no sink here.
  return kResetNetworkText;
}

}  // namespace velmora::sys_impl
