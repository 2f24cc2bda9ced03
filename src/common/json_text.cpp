#include "common/json_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/utf8_block.h"

namespace velmora {
namespace {

// What each byte of valid UTF-8 becomes in the string, as nlohmann writes it:
// '"', '\\' and the control bytes escaped, every other byte itself.
struct Out {
  char text[8];  // padded: written eight bytes at a time where there is room
  unsigned char len;
};
constexpr std::array<Out, 256> make_out() {
  constexpr char hex[] = "0123456789abcdef";
  std::array<Out, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = {{static_cast<char>(c), 0, 0, 0, 0, 0, 0, 0}, 1};
  for (unsigned c = 0; c < 0x20; ++c) t[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0, 0}, 6};
  const auto two = [&](unsigned c, char e) { t[c] = {{'\\', e, 0, 0, 0, 0, 0, 0}, 2}; };
  two('"', '"');
  two('\\', '\\');
  two('\b', 'b');
  two('\t', 't');
  two('\n', 'n');
  two('\f', 'f');
  two('\r', 'r');
  return t;
}
constexpr std::array<Out, 256> kOut = make_out();

#if defined(__SSE2__)
// The bytes of `v` whose escape is two bytes: \b \t \n \f \r (0x08 to 0x0D
// but 0x0B), '"' and '\\'; every other control byte takes six.
unsigned short_escapes(__m128i v) {
  const __m128i from8 = _mm_sub_epi8(v, _mm_set1_epi8(8));
  const __m128i short_ctrl = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x0B)),
                                              _mm_cmpeq_epi8(_mm_min_epu8(from8, _mm_set1_epi8(5)), from8));
  return static_cast<unsigned>(_mm_movemask_epi8(short_ctrl)) | utf8_block::mask_eq(v, '"') |
         utf8_block::mask_eq(v, '\\');
}
#endif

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
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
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

// Sinks see the text as runs of bytes that go through as they are, each
// ended by an escape or a replacement; `run` is the first byte not yet put.
struct Counter {
  std::size_t n = 0;
  void put(const char*, std::size_t len) { n += len; }
  // A byte that needs escaping is still counted with its run, as one.
  void escape(const char* p, std::size_t i, std::size_t&, bool) { n += kOut[static_cast<unsigned char>(p[i])].len - 1u; }
#if defined(__SSE2__)
  // The escapes among the sixteen bytes `v` at `base`, a bit each in `odd`,
  // counted without a look at each.
  void escapes(__m128i v, const char*, std::size_t, unsigned odd, std::size_t&, std::size_t) {
    n += utf8_block::popcount16(odd) + 4 * utf8_block::popcount16(odd & ~short_escapes(v));
  }
#endif
};

struct Writer {
  char* at;
  void put(const char* p, std::size_t len) {
    std::memcpy(at, p, len);
    at += len;
  }
  // `roomy`: at least seven more bytes of output follow this byte's first
  // (the string's and its closing quote), so eight may be written at once
  // and the ones past its form are written over again.
  void escape(const char* p, std::size_t i, std::size_t& run, bool roomy) {
    if (i > run) put(p + run, i - run);
    const Out& e = kOut[static_cast<unsigned char>(p[i])];
    if (roomy) {
      std::memcpy(at, e.text, 8);  // a store, not a call
    } else {
      std::memcpy(at, e.text, e.len);
    }
    at += e.len;
    run = i + 1;
  }
#if defined(__SSE2__)
  void escapes(__m128i v, const char* p, std::size_t base, unsigned odd, std::size_t& run, std::size_t n) {
    // In locals: a store through char* could be to them, so as members they
    // would be stored and loaded again around each byte written.
    Writer w{at};
    std::size_t r = run;
    const unsigned rest = odd & (odd - 1);
    const bool roomy = base + 16 + 8 <= n;
    if (odd == 0xFFFFu && roomy && short_escapes(v) == 0) {
      // Sixteen six-byte escapes (a body of control bytes): each at a place
      // known ahead, not one that waits for the length of the one before.
      if (base > r) w.put(p + r, base - r);
      for (std::size_t k = 0; k < 16; ++k) std::memcpy(w.at + 6 * k, kOut[static_cast<unsigned char>(p[base + k])].text, 8);
      w.at += 96;
      r = base + 16;
    } else if ((rest & (rest - 1)) != 0 && roomy) {
      // Three escapes or more (a run of control bytes): every byte of the
      // block up to its last escape from the table, without a branch. (A
      // character the block leaves open stays in the run: it may yet turn
      // out invalid.)
      if (base > r) w.put(p + r, base - r);
      const std::size_t end = base + 32 - static_cast<std::size_t>(__builtin_clz(odd));
      for (std::size_t k = base; k < end; ++k) {
        const Out& e = kOut[static_cast<unsigned char>(p[k])];
        std::memcpy(w.at, e.text, 8);
        w.at += e.len;
      }
      r = end;
    } else {
      for (; odd; odd &= odd - 1) {
        const std::size_t i = base + static_cast<std::size_t>(__builtin_ctz(odd));
        w.escape(p, i, r, i + 8 <= n);
      }
    }
    at = w.at;
    run = r;
  }
#endif
};

template <class Sink>
void escape(std::string_view s, Sink& sink) {
  const char* p = s.data();
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const std::size_t n = s.size();
  std::size_t i = 0, run = 0;
  sink.put("\"", 1);
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while they are valid UTF-8: multi-byte
    // characters go through with the run, escapes are found by a mask.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), ctrl = _mm_set1_epi8(0x1F);
    i = utf8_block::blocks(u, i, n, [&](__m128i v, std::size_t at) {
      const __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, ctrl), v),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (const int bits = _mm_movemask_epi8(odd)) sink.escapes(v, p, at, static_cast<unsigned>(bits), run, n);
    });
#endif
    // At the end, or at a block with an invalid sequence: a byte at a time,
    // plain runs skipped, until well past the last invalid one.
    for (std::size_t stop = i + utf8_block::kWalkAfterInvalid; i < n && i < stop;) {
      i = plain_until(p, i, n);
      if (i >= n) break;
      const unsigned char c = u[i];
      if (c >= 0x80) {
        const int k = utf8_block::sequence_at(u, i, n);
        if (k > 0) {
          i += static_cast<std::size_t>(k);
          continue;
        }
        sink.put(p + run, i - run);
        sink.put("\xEF\xBF\xBD", 3);
        i += static_cast<std::size_t>(-k);
        run = i;
        stop = i + utf8_block::kWalkAfterInvalid;
        continue;
      }
      if (kOut[c].len > 1) sink.escape(p, i, run, i + 8 <= n);
      ++i;
    }
    if (i >= n) break;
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
