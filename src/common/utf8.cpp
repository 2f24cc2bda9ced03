#include "common/utf8.h"

#include "common/utf8_block.h"

namespace velmora {

int utf8_sequence_at(std::string_view s, size_t i) {
  return utf8_block::sequence_at(reinterpret_cast<const unsigned char*>(s.data()), i, s.size());
}

namespace {

// Where the valid text from `i` on ends: `n`, or the start of the first
// invalid sequence. Blocks of sixteen bytes while they check out; from a
// block that does not (or right after an invalid sequence, `walk`), a
// character at a time for a while, then blocks again. `invalid`: the length
// of the invalid sequence found.
size_t valid_until(const unsigned char* p, size_t i, size_t n, bool walk, size_t& invalid) {
  for (;;) {
#if defined(__SSE2__)
    if (!walk) i = utf8_block::blocks(p, i, n, [](__m128i, size_t) {});
#endif
    walk = false;
    for (const size_t stop = i + utf8_block::kWalkAfterInvalid; i < n && i < stop;) {
      i = utf8_block::past_ascii(p, i, n);
      if (i >= n) break;
      const int k = utf8_block::sequence_at(p, i, n);
      if (k < 0) {
        invalid = static_cast<size_t>(-k);
        return i;
      }
      i += static_cast<size_t>(k);
    }
    if (i >= n) return n;
  }
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t invalid;
  return valid_until(bytes(s), 0, s.size(), false, invalid) == s.size();
}

std::optional<size_t> utf16_units_if_plain(std::string_view s) {
  const unsigned char* p = bytes(s);
  const size_t n = s.size();
  size_t units = 0, i = 0;
  for (;;) {
#if defined(__SSE2__)
    // A character is one unit, two from four bytes on: its first byte counts,
    // and its lead once more if it has four. Per byte lane, continuation
    // bytes less four-byte leads, summed every 127 blocks before a lane can
    // overflow; the least byte seen shows a NUL.
    const __m128i zero = _mm_setzero_si128(), bias = utf8_block::bytes(0x80);
    __m128i least = _mm_set1_epi8(-1), less = zero;
    size_t blocks = 0;
    const auto sum = [&] {
      const __m128i t = _mm_sad_epu8(_mm_xor_si128(less, bias), zero);  // each lane + 128
      units -= static_cast<size_t>(_mm_cvtsi128_si32(t) + _mm_extract_epi16(t, 4)) - 16 * 128;
      less = zero;
      blocks = 0;
    };
    const size_t from = i;
    const size_t open = utf8_block::blocks(p, i, n, [&](__m128i v, size_t) {
      least = _mm_min_epu8(least, v);
      const __m128i cont = _mm_cmplt_epi8(v, utf8_block::bytes(0xC0));
      const __m128i lead4 = _mm_cmpgt_epi8(_mm_subs_epu8(v, utf8_block::bytes(0xEF)), zero);
      less = _mm_add_epi8(less, _mm_sub_epi8(lead4, cont));
      if (++blocks == 127) sum();
    });
    sum();
    units += i - from;
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero))) return std::nullopt;
    if (open < i) units -= p[open] >= 0xF0 ? 2 : 1;  // counted again below
    i = open;
#endif
    for (const size_t stop = i + 16; i < n && i < stop;) {
      if (p[i] == 0) return std::nullopt;
      if (p[i] < 0x80) {
        ++i;
        ++units;
        continue;
      }
      const int k = utf8_block::sequence_at(p, i, n);
      if (k < 0) return std::nullopt;
      i += static_cast<size_t>(k);
      units += k == 4 ? 2 : 1;
    }
    if (i >= n) return units;
  }
}

namespace {

// Walks `s` from its first invalid sequence (at `i`, `invalid` bytes long)
// on, handing each run of valid bytes and each replacement to `put`.
template <class Put>
void lossy_walk(std::string_view s, size_t i, size_t invalid, Put&& put) {
  const unsigned char* p = bytes(s);
  size_t run = 0;  // start of the valid bytes not yet handed on: a run at a time
  while (i < s.size()) {
    put(s.substr(run, i - run));
    put(std::string_view("\xEF\xBF\xBD"));
    i += invalid;
    run = i;
    i = valid_until(p, i, s.size(), true, invalid);
  }
  put(s.substr(run));
}

// The lossy text of `s`, whose first invalid sequence is at `first`.
std::string lossy_from(std::string_view s, size_t first, size_t invalid) {
  // Sized first: a text of stray bytes triples, and a doubling buffer would
  // hold twice that for a moment.
  size_t size = 0;
  lossy_walk(s, first, invalid, [&](std::string_view part) { size += part.size(); });
  std::string out;
  out.reserve(size);
  lossy_walk(s, first, invalid, [&](std::string_view part) { out.append(part); });
  return out;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  size_t invalid;
  const size_t first = valid_until(bytes(s), 0, s.size(), false, invalid);
  if (first == s.size()) return std::string(s);
  return lossy_from(s, first, invalid);
}

std::string into_valid_utf8(std::string&& s) {
  size_t invalid;
  const size_t first = valid_until(bytes(s), 0, s.size(), false, invalid);
  if (first == s.size()) return std::move(s);
  std::string out = lossy_from(s, first, invalid);
  std::string().swap(s);  // the raw bytes go at once, not with their owner
  return out;
}

}  // namespace velmora
