// Sets or clears one environment variable for a scope and puts back what was
// there before. The one guard the test programs use for the environment.
#pragma once
#include <stdlib.h>

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::testing {

class ScopedEnv {
 public:
  // std::nullopt clears the variable for the scope.
  ScopedEnv(std::string key, std::optional<std::string> value) : key_(std::move(key)) {
    if (const char* v = ::getenv(key_.c_str())) old_ = v;
    if (value)
      ::setenv(key_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(key_.c_str());
  }
  // A null pointer would make a std::string from nullptr: say std::nullopt.
  ScopedEnv(std::string, std::nullptr_t) = delete;
  ~ScopedEnv() {
    if (old_)
      ::setenv(key_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(key_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string key_;
  std::optional<std::string> old_;
};

}  // namespace velmora::testing
