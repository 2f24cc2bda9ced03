// The text helpers every outside input passes: strict UTF-8 validation, the
// lossy conversion (checked against ICU, which also replaces each maximal
// invalid subpart with one U+FFFD), the JSON nesting pre-check in front of
// the parser, and the dump that must never throw.
#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/utf8.h"
#include "fuzz/fuzz_input.h"

using namespace velmora;
using velmora::fuzz::check;

namespace {

std::string icu_lossy(const std::string& s) {
  int32_t n16 = 0;
  UErrorCode e = U_ZERO_ERROR;
  u_strFromUTF8WithSub(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &e);
  std::vector<UChar> u(static_cast<std::size_t>(n16) + 1);
  e = U_ZERO_ERROR;
  u_strFromUTF8WithSub(u.data(), n16 + 1, &n16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD,
                       nullptr, &e);
  check(U_SUCCESS(e), "ICU could not read the text");
  int32_t n8 = 0;
  e = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &n8, u.data(), n16, &e);
  std::string out(static_cast<std::size_t>(n8) + 1, '\0');
  e = U_ZERO_ERROR;
  u_strToUTF8(out.data(), n8 + 1, &n8, u.data(), n16, &e);
  check(U_SUCCESS(e), "ICU could not write the text");
  out.resize(static_cast<std::size_t>(n8));
  return out;
}

std::size_t depth_of(const json& j) {
  if (!j.is_structured()) return 0;
  std::size_t d = 0;
  for (const auto& e : j) d = std::max(d, depth_of(e));
  return d + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);

  const std::string lossy = lossy_utf8(s);
  check(is_valid_utf8(lossy), "the lossy conversion is not UTF-8");
  check(lossy == icu_lossy(s), "the lossy conversion differs from ICU's");
  const bool valid = is_valid_utf8(s);
  check(valid == (lossy == s), "valid text must pass unchanged, invalid text must not");

  // A string value made of any bytes dumps without throwing, as valid JSON.
  const std::string dumped = dump_compact(ojson(s));
  check(is_valid_utf8(dumped), "the dump is not UTF-8");
  const json back = json::parse(dumped, nullptr, false);
  check(back.is_string(), "the dump does not parse back");
  if (valid) check(back.get<std::string>() == s, "valid text changed in a dump");

  // The nesting check agrees with the parser on what the parser accepts, and
  // keeps from it what would nest too deep for its recursion. The parser
  // takes a NUL byte for the end of its input, so the comparison stops there.
  const std::string text = s.substr(0, s.find('\0'));
  const std::size_t limit = 16;
  const bool too_deep = json_nesting_exceeds(text, limit);
  if (!json_nesting_exceeds(text)) {
    const json j = json::parse(text, nullptr, false);
    if (!j.is_discarded()) {
      const std::size_t d = depth_of(j);
      check(too_deep == (d > limit), "nesting check and parsed depth disagree");
      check(!json_nesting_exceeds(text, d), "nesting counted deeper than parsed");
      if (d > 0) check(json_nesting_exceeds(text, d - 1), "nesting counted shallower than parsed");
      check(is_valid_utf8(dump_compact(j)), "a parsed value dumps as invalid UTF-8");
    }
  }
  return 0;
}
