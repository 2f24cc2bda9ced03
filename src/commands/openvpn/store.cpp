#include "commands/openvpn/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "common/file_io.h"
#include "common/numfmt.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "common/white_space.h"

namespace velmora {
namespace {

constexpr const char* kPlainNameText = "Filename must be a plain file name";
// Temporary files of profile writes (see write_atomically).
constexpr const char* kTmpPrefix = ".ovpn-tmp-";

// Names that could leave the directory (or that the C library would cut short)
// are refused before anything touches the file system.
bool is_plain_name(const std::string& name) {
  return name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The part after the last dot; none when there is no dot or the only dot
// leads the name (".ovpn" has no extension).
std::optional<std::string_view> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The last component of a path, ignoring trailing slashes and "." parts;
// none for "/", "." or a final "..".
std::optional<std::string> last_component(const std::string& path) {
  std::optional<std::string> last;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::optional<std::uint16_t> parse_port(std::string_view w) {
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  for (char c : w)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint16_t v = 0;
  auto r = std::from_chars(w.data(), w.data() + w.size(), v);
  if (r.ec != std::errc() || r.ptr != w.data() + w.size()) return std::nullopt;
  return v;
}

const std::string& too_large_text() {
  static const std::string text = "the file is larger than " + to_dec(static_cast<unsigned long long>(kMaxProfileBytes)) +
                                  " bytes (4 MiB), too large for a profile";
  return text;
}

// Reads the descriptor when it is a regular file, and closes it. A folder is
// EISDIR when `folder_is_eisdir`; anything else that is not a regular file
// answers `not_regular`. More than `limit` bytes fail with too_large_text().
Result<std::string> read_if_regular(int fd, const char* not_regular, bool folder_is_eisdir,
                                    std::size_t limit = std::string::npos) {
  struct stat st {};
  Result<std::string> out = std::string();
  if (::fstat(fd, &st) != 0) {
    out = err(os_error_text(errno));
  } else if (folder_is_eisdir && S_ISDIR(st.st_mode)) {
    out = err(os_error_text(EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    out = err(not_regular);
  } else if (static_cast<unsigned long long>(st.st_size) > limit) {
    out = err(too_large_text());
  } else {
    out = read_fd(fd, limit);  // the file may grow after fstat
    if (out && out->size() > limit) out = err(too_large_text());
  }
  ::close(fd);
  return out;
}

// Why a folder of the store may not be used, if it may not: it must be ours,
// reachable by nobody else, and not a link that someone could swap.
std::optional<std::string> unsafe_folder(const std::string& path) {
  struct stat st {};
  std::string why;
  if (::lstat(path.c_str(), &st) != 0)
    why = os_error_text(errno);
  else if (S_ISLNK(st.st_mode))
    why = "it is a symbolic link";
  else if (!S_ISDIR(st.st_mode))
    why = "it is not a folder";
  else if (st.st_uid != ::geteuid())
    why = "it belongs to another user";
  else if ((st.st_mode & 077) != 0)
    why = "other users can reach it";
  else
    return std::nullopt;
  return "unsafe profile folder " + lossy_utf8(path) + ": " + why +
         " (it must be our own, mode 0700, not a link)";
}

std::string parent_of(const std::string& dir) {
  std::string p = dir;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

OvpnProfileInfo info_for(const std::string& filename, const std::string& path,
                         std::pair<std::string, std::uint16_t> remote) {
  return OvpnProfileInfo{lossy_utf8(filename), std::move(remote.first), remote.second,
                         lossy_utf8(path)};
}

void make_private_dirs(const std::string& dir) {
  // Parents first; each missing level is created 0700.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

}  // namespace

ojson to_json(const OvpnProfileInfo& p) {
  ojson j = ojson::object();
  j["filename"] = p.filename;
  j["remote_ip"] = p.remote_ip;
  j["remote_port"] = p.remote_port;
  j["path"] = p.path;
  return j;
}

Result<std::string> read_regular_file(const std::string& path, bool follow_link) {
  if (path.find('\0') != std::string::npos) return err(os_error_text(EINVAL));
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return err(os_error_text(errno));
  return read_if_regular(fd, "not a regular file", true);
}

std::pair<std::string, std::uint16_t> parse_ovpn_remote_text(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_white(text.substr(start, end - start));
    if (line.size() >= 7 && line.substr(0, 7) == "remote ") {
      auto words = split_white(line);
      std::string host = words.size() > 1 ? std::string(words[1]) : std::string();
      std::uint16_t port = 1194;
      if (words.size() > 2)
        if (auto p = parse_port(words[2])) port = *p;
      return {host, port};
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return {std::string(), 1194};
}

std::pair<std::string, std::uint16_t> parse_ovpn_remote(const std::string& path) {
  // Profiles live in our own private folder: a link there is the user's own.
  auto text = read_regular_file(path, /*follow_link=*/true);
  if (!text || !is_valid_utf8(*text)) return {std::string(), 1194};
  return parse_ovpn_remote_text(*text);
}

OvpnManager::OvpnManager(std::string dir, bool in_shared_folder)
    : dir_(std::move(dir)), in_shared_folder_(in_shared_folder) {
  make_private_dirs(dir_);
}

std::optional<std::string> OvpnManager::unsafe_reason() const {
  if (!in_shared_folder_) return std::nullopt;
  if (auto why = unsafe_folder(parent_of(dir_))) return why;
  return unsafe_folder(dir_);
}

Result<OvpnProfileInfo> OvpnManager::save_profile(const std::string& filename,
                                                  const std::string& content) {
  auto g = mu_.lock();
  if (g.poisoned()) return err(kPoisonedLockText);
  if (!ends_with(filename, ".ovpn")) return err("Filename must end with .ovpn");
  if (!is_plain_name(filename)) return err(kPlainNameText);
  if (auto why = unsafe_reason()) return err("Failed to write profile: " + *why);
  const std::string path = dir_ + "/" + filename;
  auto w = write_atomically(dir_, filename, content, kTmpPrefix);
  if (!w) return err("Failed to write profile: " + w.error());
  return info_for(filename, path, parse_ovpn_remote_text(content));
}

Result<std::vector<OvpnProfileInfo>> OvpnManager::list_profiles() {
  auto g = mu_.lock();
  if (g.poisoned()) return err(kPoisonedLockText);
  if (auto why = unsafe_reason()) return err("Cannot read profiles dir: " + *why);
  DIR* d = ::opendir(dir_.c_str());
  if (!d) return err("Cannot read profiles dir: " + os_error_text(errno));
  std::vector<OvpnProfileInfo> out;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    auto ext = extension(name);
    if (!ext || *ext != "ovpn") continue;
    const std::string path = dir_ + "/" + name;
    out.push_back(info_for(name, path, parse_ovpn_remote(path)));
  }
  ::closedir(d);
  return out;
}

Result<OvpnProfileInfo> OvpnManager::import_profile(const std::string& source_path) {
  auto g = mu_.lock();
  if (g.poisoned()) return err(kPoisonedLockText);
  struct stat st {};
  if (source_path.find('\0') != std::string::npos || ::stat(source_path.c_str(), &st) != 0)
    return err("Source file not found: " + source_path);
  auto name = last_component(source_path);
  auto ext = name ? extension(*name) : std::nullopt;
  if (!ext || *ext != "ovpn") return err("File must have .ovpn extension");
  const std::string dest = dir_ + "/" + *name;
  if (auto why = unsafe_reason()) return err("Failed to copy profile: " + *why);

  // The source is the user's own choice, so links to it are followed; only
  // its content is taken (the copy is private whatever the source's mode).
  int fd = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err("Failed to copy profile: " + os_error_text(errno));
  auto content = read_if_regular(
      fd, "the source path is neither a regular file nor a symlink to a regular file", false,
      kMaxProfileBytes);
  if (!content) return err("Failed to copy profile: " + content.error());
  auto w = write_atomically(dir_, *name, *content, kTmpPrefix);
  if (!w) return err("Failed to copy profile: " + w.error());
  std::pair<std::string, std::uint16_t> remote{std::string(), 1194};
  if (is_valid_utf8(*content)) remote = parse_ovpn_remote_text(*content);
  return info_for(*name, dest, std::move(remote));
}

Result<std::string> OvpnManager::get_profile_path(const std::string& filename) {
  auto g = mu_.lock();
  if (g.poisoned()) return err(kPoisonedLockText);
  if (!is_plain_name(filename)) return err(kPlainNameText);
  if (auto why = unsafe_reason()) return err(*why);
  return dir_ + "/" + filename;
}

}  // namespace velmora
