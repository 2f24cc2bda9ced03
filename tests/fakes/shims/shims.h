// PATH shims for tests: a temp folder holding links to shim.py under the given
// program names, put alone on PATH, with every call logged as a JSON line.
// Programs not named are absent. Never lets a test reach the real program.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "fakes/json_lines.h"
#include "os/process.h"

#ifndef VELMORA_SOURCE_DIR
#error "tests need VELMORA_SOURCE_DIR"
#endif

namespace velmora::testing {

class ShimEnv {
 public:
  // Outside programs the app runs; the guard below checks none of them
  // resolves outside the shim folder.
  static const std::vector<std::string>& guarded_names() {
    static const std::vector<std::string> names = {
        "gsettings", "kwriteconfig5", "kreadconfig5", "pkill", "wg-quick", "resolvectl",
        "nscd",      "sudo",          "xdg-open", "hostname", "ip"};
    return names;
  }

  explicit ShimEnv(const std::vector<std::string>& programs) {
    char tmpl[] = "/tmp/velmora-shims.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    bin_ = dir_ + "/bin";
    log_ = dir_ + "/calls.jsonl";
    std::filesystem::create_directory(bin_);
    const std::string shim = std::string(VELMORA_SOURCE_DIR) + "/tests/fakes/shims/shim.py";
    for (const auto& p : programs) std::filesystem::create_symlink(shim, bin_ + "/" + p);
    save("PATH");
    save("FAKE_LOG");
    ::setenv("PATH", bin_.c_str(), 1);
    ::setenv("FAKE_LOG", log_.c_str(), 1);
    for (const auto& n : guarded_names()) {
      auto found = find_in_path(n, bin_);
      if (found) {
        EXPECT_EQ(found->rfind(bin_ + "/", 0), 0u) << n;
      }
    }
  }
  ~ShimEnv() {
    for (const auto& k : knobs_) ::unsetenv(k.c_str());
    for (const auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ShimEnv(const ShimEnv&) = delete;
  ShimEnv& operator=(const ShimEnv&) = delete;

  // FAKE_<NAME>_<KNOB>=value for the shim of `program` (STDOUT, STDERR,
  // STDOUT_HEX, SLEEP, EXIT, SIGNAL); cleared again when the env goes.
  void set(const std::string& program, const std::string& knob, const std::string& value) {
    std::string key = "FAKE_";
    for (char c : program) key.push_back(std::isalnum(static_cast<unsigned char>(c)) ? std::toupper(static_cast<unsigned char>(c)) : '_');
    key += "_" + knob;
    ::setenv(key.c_str(), value.c_str(), 1);
    knobs_.push_back(key);
  }

  // Every logged call, in order.
  std::vector<json> calls() const { return read_json_lines(log_); }
  // Each call as {name, args...}.
  std::vector<std::vector<std::string>> commands() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls()) {
      std::vector<std::string> cmd{c["name"].get<std::string>()};
      for (const auto& a : c["argv"]) cmd.push_back(a.get<std::string>());
      out.push_back(std::move(cmd));
    }
    return out;
  }
  void clear_log() const { std::filesystem::remove(log_); }

  const std::string& dir() const { return dir_; }
  const std::string& bin() const { return bin_; }
  const std::string& log() const { return log_; }

 private:
  void save(const char* key) {
    const char* v = ::getenv(key);
    saved_.emplace_back(key, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::string dir_, bin_, log_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::vector<std::string> knobs_;
};

}  // namespace velmora::testing
