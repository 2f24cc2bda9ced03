// The profile store for OpenVPN: plain ".ovpn" files in one directory, which
// is the store (nothing is kept in memory). Files are written privately
// (0600, directory 0700), atomically, and only regular files are ever read.
#pragma once
#include <cstdint>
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

// Reads a whole file without following a final symbolic link and without
// blocking on anything but a regular file; the error is the OS text (a
// directory gives EISDIR's text).
Result<std::string> read_regular_file(const std::string& path);

class OvpnManager {
 public:
  // Creates the directory (and missing parents) privately; failures are left
  // for the operations to report.
  explicit OvpnManager(std::string dir);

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
  PoisonMutex mu_;
  std::string dir_;
};

}  // namespace velmora
