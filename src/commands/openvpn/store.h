// The profile store for OpenVPN: plain ".ovpn" files in one directory, which
// is the store (nothing is kept in memory). Files are written privately
// (0600, directory 0700), atomically, and only regular files are ever read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/poison_mutex.h"
#include "common/result.h"

namespace velmora {

struct OvpnProfileInfo {
  std::string filename;
  std::string remote_ip;
  std::uint16_t remote_port = 1194;
  std::string path;
};

ojson to_json(const OvpnProfileInfo& p);

// Host and port of the profile's first "remote " line; ("", 1194) when the
// file has none, cannot be read or is not UTF-8. Never fails.
std::pair<std::string, std::uint16_t> parse_ovpn_remote(const std::string& path);
// The same over a profile text.
std::pair<std::string, std::uint16_t> parse_ovpn_remote_text(std::string_view text);

// The largest profile an import takes. Profiles are small text, and the
// daemon takes no request above 4 MiB anyway.
inline constexpr std::size_t kMaxProfileBytes = 4u * 1024 * 1024;

// Reads a whole regular file without blocking on anything else; the error is
// the OS text (a directory gives EISDIR's text). A final symbolic link is
// followed only when `follow_link` (a profile in our own private folder).
Result<std::string> read_regular_file(const std::string& path, bool follow_link = false);

class OvpnManager {
 public:
  // Creates the directory (and missing parents) privately; failures are left
  // for the operations to report. `in_shared_folder`: the directory's parent
  // lies in a folder everyone may write (the temporary folder, when there is
  // no home). Both must then be ours, mode 0700 and no link, or every
  // operation fails with a clear text and writes nothing.
  explicit OvpnManager(std::string dir, bool in_shared_folder = false);

  Result<OvpnProfileInfo> save_profile(const std::string& filename, const std::string& content);
  Result<std::vector<OvpnProfileInfo>> list_profiles();
  Result<OvpnProfileInfo> import_profile(const std::string& source_path);
  Result<std::string> get_profile_path(const std::string& filename);

  const std::string& dir() const { return dir_; }

  // Runs `f` under the store lock (tests poison the lock this way).
  template <class F>
  void with_lock(F&& f) {
    auto g = mu_.lock();
    f();
  }

 private:
  // Empty when the folders may be used; else why not.
  std::optional<std::string> unsafe_reason() const;

  PoisonMutex mu_;
  std::string dir_;
  bool in_shared_folder_ = false;
};

}  // namespace velmora
