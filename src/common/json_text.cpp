#include "common/json_text.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8.h"

namespace velmora {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Eight bytes that go through unchanged: no byte at or above 0x80, below
// 0x20, '"' or '\\'. (Borrows only run on from a byte that already matched.)
inline bool plain_word(std::uint64_t w) {
  const std::uint64_t ctrl = (w - kOnes * 0x20) & ~w;
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  return ((w | ctrl | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs) == 0;
}

// Bytes from `i` on that go through unchanged, sixteen (or eight) at a time;
// stops at or a little before the first byte that needs a look.
inline std::size_t plain_until(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                space = _mm_set1_epi8(0x20);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed: bytes from 0x80 up are negative, so below 0x20 as well.
    const __m128i odd = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (_mm_movemask_epi8(odd)) break;
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (!plain_word(w)) break;
    i += 8;
  }
  return i;
}

struct Counter {
  std::size_t n = 0;
  void put(const char*, std::size_t len) { n += len; }
};
struct Writer {
  char* at;
  void put(const char* p, std::size_t len) {
    std::memcpy(at, p, len);
    at += len;
  }
};

template <class Sink>
void escape(std::string_view s, Sink& sink) {
  static const char kHex[] = "0123456789abcdef";
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0, run = 0;  // run: first byte not yet put
  sink.put("\"", 1);
  while (i < n) {
    i = plain_until(p, i, n);
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      const int k = utf8_sequence_at(s, i);
      if (k > 0) {
        i += static_cast<std::size_t>(k);
        continue;
      }
      sink.put(p + run, i - run);
      sink.put("\xEF\xBF\xBD", 3);
      i += static_cast<std::size_t>(-k);
      run = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    sink.put(p + run, i - run);
    switch (c) {
      case '"': sink.put("\\\"", 2); break;
      case '\\': sink.put("\\\\", 2); break;
      case '\b': sink.put("\\b", 2); break;
      case '\t': sink.put("\\t", 2); break;
      case '\n': sink.put("\\n", 2); break;
      case '\f': sink.put("\\f", 2); break;
      case '\r': sink.put("\\r", 2); break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        sink.put(u, 6);
      }
    }
    ++i;
    run = i;
  }
  sink.put(p + run, n - run);
  sink.put("\"", 1);
}

}  // namespace

std::size_t json_string_size(std::string_view s) {
  Counter c;
  escape(s, c);
  return c.n;
}

char* write_json_string(char* at, std::string_view s) {
  Writer w{at};
  escape(s, w);
  return w.at;
}

void append_json_string(std::string& out, std::string_view s) {
  const std::size_t old = out.size();
  out.resize(old + json_string_size(s));
  write_json_string(out.data() + old, s);
}

}  // namespace velmora
