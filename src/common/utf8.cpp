#include "common/utf8.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

int utf8_sequence_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  size_t k = i + 1;
  for (int n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) return -static_cast<int>(k - i);
    unsigned char d = b(k);
    unsigned char l = n == 0 ? lo : 0x80, h = n == 0 ? hi : 0xBF;
    if (d < l || d > h) return -static_cast<int>(k - i);
  }
  return need + 1;
}

namespace {

// Bytes of `s` from `i` on that are ASCII, sixteen or eight at a time:
// bodies are mostly ASCII, and a byte-by-byte walk of 10 MiB holds the UI
// thread for a while.
size_t ascii_run(std::string_view s, size_t i) {
  const size_t start = i;
#if defined(__SSE2__)
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if (_mm_movemask_epi8(v)) break;  // a byte with its high bit set
    i += 16;
  }
#endif
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    i += ascii_run(s, i);
    if (i == s.size()) break;
    int n = utf8_sequence_at(s, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Walks `s`, handing each run of valid bytes and each replacement to `put`.
template <class Put>
void lossy_walk(std::string_view s, Put&& put) {
  size_t run = 0;  // start of the valid bytes not yet handed on: a run at a time
  for (size_t i = 0; i < s.size();) {
    i += ascii_run(s, i);
    if (i == s.size()) break;
    int n = utf8_sequence_at(s, i);
    if (n > 0) {
      i += static_cast<size_t>(n);
      continue;
    }
    put(s.substr(run, i - run));
    put(std::string_view("\xEF\xBF\xBD"));
    i += static_cast<size_t>(-n);
    run = i;
  }
  put(s.substr(run));
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  // Sized first: a text of stray bytes triples, and a doubling buffer would
  // hold twice that for a moment.
  size_t size = 0;
  lossy_walk(s, [&](std::string_view part) { size += part.size(); });
  std::string out;
  out.reserve(size);
  lossy_walk(s, [&](std::string_view part) { out.append(part); });
  return out;
}

std::string into_valid_utf8(std::string&& s) {
  if (is_valid_utf8(s)) return std::move(s);
  std::string out = lossy_utf8(s);
  std::string().swap(s);  // the raw bytes go at once, not with their owner
  return out;
}

}  // namespace velmora
