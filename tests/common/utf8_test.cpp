#include "common/utf8.h"

#include <gtest/gtest.h>

#include "common/os_error.h"

namespace velmora {
namespace {

TEST(Utf8, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                              // truncated 4-byte: one
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // surrogate: three
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xFF" "xy\xC3\xA9\xFF" "z", "\xEF\xBF\xBD" "xy\xC3\xA9\xEF\xBF\xBD" "z"},  // runs around
      {"\xF4\x90\x80\x80", std::string(12, '\0')},  // above U+10FFFF: four, checked below
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    std::string got = lossy_utf8(c.in);
    if (c.out.size() == 12 && c.out[0] == '\0') {
      EXPECT_EQ(got, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    } else {
      EXPECT_EQ(got, c.out) << c.in;
    }
    EXPECT_EQ(is_valid_utf8(c.in), got == c.in);
  }
}

TEST(OsError, TextIsUntranslatedWithNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace velmora
