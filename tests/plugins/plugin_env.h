// Test helpers of the plugin suites: a throw-away HOME / XDG_DATA_HOME, and
// a plugin operation called through the bridge's registry.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "host_core/plugin_ops.h"
#include "singbox/env_helpers.h"

namespace velmora::testing {

// HOME and XDG_DATA_HOME point into a fresh temp folder until destroyed.
class TempHome {
 public:
  TempHome() {
    set("HOME", tmp_.path());
    set("XDG_DATA_HOME", tmp_ / "data");
  }
  ~TempHome() {
    while (!env_.empty()) env_.pop_back();  // newest first
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  // Another variable for the scope; later settings win, all are restored.
  void set(const char* key, const std::string& value) { env_.emplace_back(key, value); }
  const std::string& dir() const { return tmp_.path(); }

 private:
  TempDir tmp_;
  std::deque<ScopedEnv> env_;
};

// An answer as compact JSON, or its error text after "error: ".
inline std::string show(const CmdResult& r) { return r ? dump_compact(*r) : "error: " + r.error(); }

// Calls a registered operation; the test fails when there is none.
inline CmdResult call_op(const std::string& name, const json& args = json::object()) {
  const PluginOpEntry* e = find_plugin_op(name);
  if (!e) {
    ADD_FAILURE() << name << " is not registered";
    return Err{"not registered"};
  }
  return e->op(args);
}

}  // namespace velmora::testing
