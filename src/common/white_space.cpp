/*
 * Trims and splits text by decoding one code point at a time and testing it against a fixed set of
 * white space. Both public functions return views into the caller's buffer, so that buffer must
 * outlive the results. Decoding always reports a length of at least 1, which keeps the scans
 * moving.
 */
#include "common/white_space.h"

#include <cstdint>

namespace velmora {
namespace {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point at s[i] (s is valid UTF-8) and its length.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end is taken as one non-white byte, so no read passes the end.
  if (i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  // The shift leaves just the lead's payload bits: 0x1F, 0x0F or 0x07. E3 80 80 gives 3, then
  // 0xC0, then 0x3000, which is white.
  char32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  len = n;
  return cp;
}

// Start offset of the code point that ends at s[end-1].
size_t start_before(std::string_view s, size_t end) {
  // Needs end > 0, which the loop in trim_white ensures.
  size_t i = end - 1;
  while (i > 0 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  size_t begin = 0, len = 0;
  while (begin < s.size() && is_white(decode_at(s, begin, len))) begin += len;
  size_t end = s.size();
  // Stops at begin, so all-white text yields an empty view.
  while (end > begin) {
    size_t st = start_before(s, end);
    if (!is_white(decode_at(s, st, len))) break;
    end = st;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, len = 0, word = std::string_view::npos;
  while (i < s.size()) {
    bool white = is_white(decode_at(s, i, len));
    if (white && word != std::string_view::npos) {
      out.push_back(s.substr(word, i - word));
      word = std::string_view::npos;
    } else if (!white && word == std::string_view::npos) {
      word = i;
    }
    i += len;
  }
  // A word that runs to the end has no white space after it to close it.
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

}  // namespace velmora
