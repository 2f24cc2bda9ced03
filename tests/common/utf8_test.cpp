#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json_text.h"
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

TEST(Utf8, Utf16UnitsOfPlainText) {
  struct Case {
    std::string in;
    std::optional<size_t> units;
  } cases[] = {
      {"", 0},
      {"plain", 5},
      {"\xD0\xB6\xE2\x82\xAC\xF0\x9F\x98\x80", 4},  // one, one, two units
      {std::string(40, 'x') + "\xF4\x8F\xBF\xBF", 42},  // U+10FFFF past a block
      {std::string(40, 'x') + '\0', std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {std::string(31, 'x') + "\xED\xA0\x80" + std::string(20, 'x'), std::nullopt},  // surrogate
      {std::string(15, 'x') + "\xE2\x82", std::nullopt},                             // truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(utf16_units_if_plain(c.in), c.units);
  }
  // Long enough that every byte's count is carried over many blocks.
  std::string two, four;
  for (int k = 0; k < 5000; ++k) two += "\xD0\xB6";
  for (int k = 0; k < 3000; ++k) four += "\xF0\x9F\x98\x80";
  EXPECT_EQ(utf16_units_if_plain(two), 5000u);
  EXPECT_EQ(utf16_units_if_plain(four), 6000u);
  EXPECT_EQ(utf16_units_if_plain("x" + two + four + "y"), 11002u);
}

// The same answers, byte at a time and plainly written: the reference the
// block scans are checked against.
namespace reference {

// Whether the bytes s[i, i+m) start some valid sequence: the code points
// they can still lead to meet the range of their sequence's length.
bool starts_valid(std::string_view s, size_t i, size_t m) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c >= 0xF8 || m > n) return false;
  std::uint32_t lo = c & (0x7F >> n), hi = lo;
  for (size_t k = 1; k < n; ++k) {
    std::uint32_t d_lo = 0x00, d_hi = 0x3F;
    if (k < m) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      d_lo = d_hi = d & 0x3F;
    }
    lo = lo << 6 | d_lo;
    hi = hi << 6 | d_hi;
  }
  const auto meets = [&](std::uint32_t a, std::uint32_t b) { return lo <= b && hi >= a; };
  if (n == 2) return meets(0x80, 0x7FF);
  if (n == 3) return meets(0x800, 0xD7FF) || meets(0xE000, 0xFFFF);
  return meets(0x10000, 0x10FFFF);
}

// Length of the character at s[i], or minus its maximal invalid subpart.
int sequence(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t m = 0;
  while (i + m < s.size() && starts_valid(s, i, m + 1)) ++m;
  const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (m == n) return static_cast<int>(n);
  return -static_cast<int>(m == 0 ? 1 : m);
}

std::string lossy(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const int k = sequence(s, i);
    out += k > 0 ? std::string(s.substr(i, static_cast<size_t>(k))) : "\xEF\xBF\xBD";
    i += static_cast<size_t>(k > 0 ? k : -k);
  }
  return out;
}

std::optional<size_t> units(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const int k = sequence(s, i);
    if (k < 0 || s[i] == '\0') return std::nullopt;
    n += k == 4 ? 2 : 1;
    i += static_cast<size_t>(k);
  }
  return n;
}

std::string json(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : lossy(s)) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace reference

// The reference itself, on the subparts the lossy test above spells out.
TEST(Utf8, ReferenceReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(reference::lossy("\xF0\x9F\x98" "a\xC0\x80\xED\xA0\x80\xE0\xA0\x80"), r + "a" + r + r + r + r + r + "\xE0\xA0\x80");
  EXPECT_EQ(reference::lossy("\xF4\x8F\xBF\xBF\xF4\x90\x80\x80"), "\xF4\x8F\xBF\xBF" + r + r + r + r);
}

// Random texts of whole characters at every boundary of their lengths,
// single stray bytes and the bytes that need escaping, most of up to 100
// bytes, each in a buffer of its own exact size (a read past its end shows
// under the sanitizers).
TEST(Utf8, BlockScansAgreeWithAByteAtATimeReference) {
  const std::vector<std::string> whole = {
      "a", "z", "\"", "\\", "\n", "\t", std::string(1, '\0'), "\x01", "\x1F", "\x7F", "/",
      "\xC2\x80", "\xD0\xB6", "\xDF\xBF", "\xE0\xA0\x80", "\xE2\x82\xAC", "\xED\x9F\xBF",
      "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  const std::string stray = "\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF";
  std::mt19937 rng(20261217);
  for (int round = 0; round < 4000; ++round) {
    // Half of them valid throughout; every eighth long, with stray bytes far
    // enough apart for the scan to go back to blocks after one.
    const bool long_one = round % 8 == 6;
    const size_t length = rng() % (long_one ? 401 : 101);
    const unsigned stray_in_100 = round % 2 ? 0 : rng() % (long_one ? 3 : 30);
    std::string s;
    while (s.size() < length) {
      if (rng() % 100 < stray_in_100) {
        s += stray[rng() % stray.size()];
      } else {
        s += whole[rng() % whole.size()];
      }
    }
    s.resize(length);  // may cut the last character short
    const auto held = std::make_unique<char[]>(length);
    std::copy(s.begin(), s.end(), held.get());
    const std::string_view in(held.get(), length);
    SCOPED_TRACE(testing::PrintToString(s));

    const std::string lossy = reference::lossy(in);
    EXPECT_EQ(is_valid_utf8(in), lossy == s);
    EXPECT_EQ(lossy_utf8(in), lossy);
    EXPECT_EQ(into_valid_utf8(std::string(in)), lossy);
    EXPECT_EQ(utf16_units_if_plain(in), reference::units(in));
    for (size_t i = 0; i < length; ++i) ASSERT_EQ(utf8_sequence_at(in, i), reference::sequence(in, i)) << i;

    const std::string escaped = reference::json(in);
    ASSERT_EQ(json_string_size(in), escaped.size());
    const auto out = std::make_unique<char[]>(escaped.size());
    EXPECT_EQ(write_json_string(out.get(), in), out.get() + escaped.size());
    EXPECT_EQ(std::string_view(out.get(), escaped.size()), escaped);
    std::string appended = "x";
    append_json_string(appended, in);
    EXPECT_EQ(appended, "x" + escaped);
  }
}

TEST(OsError, TextIsUntranslatedWithNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace velmora
