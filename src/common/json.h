// JSON aliases. Records use ordered_json so keys stay in their declared order;
// argument decoding uses plain json, whose keys are visited in ascending order.
#pragma once
#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace velmora {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Compact dump that never throws: invalid UTF-8 is replaced.
inline std::string dump_compact(const ojson& j) { return json_text_between({}, j, {}); }
inline std::string dump_compact(const json& j) { return json_text_between({}, j, {}); }

// The parser recurses once per nesting level and overflows the stack on deep
// enough input (a megabyte of "["): texts from outside are checked first.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Whether arrays and objects in `text` nest deeper than `limit` (brackets
// inside strings do not count). Works on any text, JSON or not.
inline bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonNesting) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace velmora
