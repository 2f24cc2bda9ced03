// A German numeric locale for tests: built with localedef into a temp folder
// (the image carries only C/C.utf8), activated through LOCPATH + setlocale,
// and undone at scope end. Proves itself: printf then writes "1,5".
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

#include "os/process.h"
#include "fakes/test_run.h"

namespace velmora::testing {

class GermanLocale {
 public:
  GermanLocale() {
    static std::string dir = [] {
      char tmpl[] = "/tmp/velmora-locale.XXXXXX";
      std::string d = ::mkdtemp(tmpl);
      auto r = run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", d + "/de_DE.UTF-8"}, velmora::testing::kTestRun);
      (void)r;
      return d;
    }();
    ::setenv("LOCPATH", dir.c_str(), 1);
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (active_) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%.1f", 1.5);
      active_ = std::string(buf) == "1,5";
    }
  }
  ~GermanLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace velmora::testing
