// Test environment pieces shared by the proxy-core tests: a private temp
// folder, HOME pointed into it, and the fake-PATH guard.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/scoped_env.h"
#include "fakes/shims/shims.h"
#include "fakes/temp_dir.h"
#include "os/process.h"

namespace velmora::testing {

inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists_nofollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// No outside program the clean-up runs may resolve outside the shim folder.
inline void assert_fake_path(const ShimEnv& shims) {
  const char* path = ::getenv("PATH");
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(std::string(path), shims.bin());
  for (const auto& n : ShimEnv::guarded_names()) {
    auto found = find_in_path(n, path);
    if (found) {
      ASSERT_EQ(found->rfind(shims.bin() + "/", 0), 0u) << n;
    }
  }
}

using Cmd = std::vector<std::string>;

// The desktop proxy switched off: GNOME, then KDE.
inline const Cmd kOffGnome = {"gsettings", "set", "org.gnome.system.proxy", "mode", "none"};
inline const Cmd kOffKde = {"kwriteconfig5", "--file",    "kioslaverc", "--group",
                            "Proxy Settings", "--key", "ProxyType", "0"};

// Reading GNOME's proxy mode, the first look when no sentinel marks it ours.
inline const Cmd kGetGnomeMode = {"gsettings", "get", "org.gnome.system.proxy", "mode"};

// Stopping our own user's processes of exactly this name.
inline Cmd pkill_cmd(const std::string& name) {
  return {"pkill", "-x", "-u", std::to_string(::geteuid()), name};
}

}  // namespace velmora::testing
