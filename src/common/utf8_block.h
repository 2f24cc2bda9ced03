// The UTF-8 check, sixteen bytes at a time, shared by the scans in utf8.cpp
// and the JSON escape: a large body of non-ASCII text checked with a call per
// character holds the UI thread for a while.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::utf8_block {

// Inlined into each loop: a call per block costs more than the block.
#define VELMORA_UTF8_INLINE inline __attribute__((always_inline))

// Length of the valid sequence at p[i], or minus the length of the maximal
// subpart of an invalid one (at least 1).
inline int sequence_at(const unsigned char* p, std::size_t i, std::size_t n) {
  const unsigned char c = p[i];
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
  std::size_t k = i + 1;
  for (int m = 0; m < need; ++m, ++k) {
    if (k >= n) return -static_cast<int>(k - i);
    const unsigned char d = p[k];
    if (d < lo || d > hi) return -static_cast<int>(k - i);
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

VELMORA_UTF8_INLINE unsigned popcount16(unsigned x) {  // the build has no popcnt instruction
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// Past the ASCII bytes from `i` on, sixteen or eight at a time: the walk a
// character at a time skips them so (text with a stray byte here and there).
VELMORA_UTF8_INLINE std::size_t past_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0) i += 16;
#endif
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// After an invalid sequence the text is walked a character at a time until
// this many bytes have passed without one: a block that does not check out
// costs more than the walk over it.
constexpr std::size_t kWalkAfterInvalid = 64;

#if defined(__SSE2__)

VELMORA_UTF8_INLINE __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VELMORA_UTF8_INLINE unsigned mask_eq(__m128i v, unsigned char b) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b)))));
}

// The block before, as far as the next one needs it: a character it left
// open expects continuation bytes, and a narrower range right after E0, ED,
// F0 or F4. None at a character boundary.
struct Carry {
  __m128i prev = _mm_setzero_si128();
  unsigned high = 0;   // its bytes from 0x80 up, a bit each
  unsigned long3 = 0;  // and from E0 up
};

// The sixteen bytes of `v` shifted `k` on, the first `k` from the block before.
template <int k>
VELMORA_UTF8_INLINE __m128i before(__m128i v, __m128i prev) {
  return _mm_or_si128(_mm_slli_si128(v, k), _mm_srli_si128(prev, 16 - k));
}

VELMORA_UTF8_INLINE __m128i bytes(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }

// Checks the sixteen bytes `v` with what the block before left open, a byte
// against the one to three before it; false (and `carry` as it was) when
// they hold an invalid or misplaced byte. Every block is sixteen bytes on,
// so the next load never waits for this check.
VELMORA_UTF8_INLINE bool check(__m128i v, Carry& carry) {
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
  if (high == 0 && (carry.high & 0xE000u) == 0) {  // ASCII, nothing left open
    carry = {v, 0, 0};
    return true;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i p1 = before<1>(v, carry.prev), p2 = before<2>(v, carry.prev), p3 = before<3>(v, carry.prev);
  // A byte must continue a sequence when one of the three before it leads
  // one that long (saturating: nonzero from C0, E0, F0 up).
  const __m128i must = _mm_or_si128(_mm_subs_epu8(p1, bytes(0xBF)),
                                    _mm_or_si128(_mm_subs_epu8(p2, bytes(0xDF)), _mm_subs_epu8(p3, bytes(0xEF))));
  // Signed compares: bytes from 0x80 up are negative, ASCII is not.
  const __m128i is_cont = _mm_cmplt_epi8(v, bytes(0xC0));
  __m128i err = _mm_xor_si128(_mm_cmpgt_epi8(must, zero), is_cont);
  // Bytes that are never valid: C0, C1 (overlong leads) and F5 to FF.
  err = _mm_or_si128(err, _mm_cmpeq_epi8(_mm_and_si128(v, bytes(0xFE)), bytes(0xC0)));
  err = _mm_or_si128(err, _mm_cmpgt_epi8(_mm_subs_epu8(v, bytes(0xF4)), zero));
  // The second byte's range after E0, ED, F0 and F4: no overlongs, no
  // surrogates, nothing above U+10FFFF. (Only where a lead of three or four
  // bytes is: two-byte text skips it.)
  const unsigned long3 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_subs_epu8(v, bytes(0xDF)), zero)));
  if ((long3 | (carry.long3 >> 15)) != 0) {
    const __m128i below_a0 = _mm_cmplt_epi8(v, bytes(0xA0)), below_90 = _mm_cmplt_epi8(v, bytes(0x90));
    err = _mm_or_si128(err, _mm_and_si128(_mm_cmpeq_epi8(p1, bytes(0xE0)), below_a0));
    err = _mm_or_si128(err, _mm_andnot_si128(below_a0, _mm_cmpeq_epi8(p1, bytes(0xED))));
    err = _mm_or_si128(err, _mm_and_si128(_mm_cmpeq_epi8(p1, bytes(0xF0)), below_90));
    err = _mm_or_si128(err, _mm_andnot_si128(below_90, _mm_cmpeq_epi8(p1, bytes(0xF4))));
  }
  if (_mm_movemask_epi8(err)) return false;
  carry = {v, high, long3};
  return true;
}

// Hands each block of sixteen bytes from `i` (a character boundary) on to
// `on_block(v, at)` while they check out, and moves `i` past them; answers
// the start of the character the last one left open (`i` if none), from
// where a walk a character at a time goes on.
template <class OnBlock>
VELMORA_UTF8_INLINE std::size_t blocks(const unsigned char* p, std::size_t& i, std::size_t n,
                                       OnBlock&& on_block) {
  const std::size_t start = i;
  Carry carry;
  for (; i + 16 <= n; i += 16) {
    __m128i v = load(p + i);
    if (_mm_movemask_epi8(v) == 0 && (carry.high & 0xE000u) == 0) {
      // ASCII with nothing left open: thirty-two bytes a step while it lasts.
      for (; i + 48 <= n; i += 32) {
        const __m128i a = load(p + i + 16), b = load(p + i + 32);
        if (_mm_movemask_epi8(_mm_or_si128(a, b))) break;
        on_block(v, i);
        on_block(a, i + 16);
        v = b;
      }
    }
    if (!check(v, carry)) break;
    on_block(v, i);
  }
  if (i == start) return i;
  if (p[i - 1] >= 0xC0) return i - 1;
  if (p[i - 2] >= 0xE0) return i - 2;
  if (p[i - 3] >= 0xF0) return i - 3;
  return i;
}

#endif

#undef VELMORA_UTF8_INLINE

}  // namespace velmora::utf8_block
