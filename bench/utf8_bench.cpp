// Times the UTF-8 scans and the JSON escape over 10 MiB bodies of one kind
// of character each: the steps a large native_http_request answer goes
// through before the bridge writes it. Prints the median of the rounds in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/utf8.h"

namespace {

// Adds whole units only, so a character is never cut in half: at 10485760 bytes a three-byte unit
// fits 3495253 times and the body is 10485759 bytes long. The unit must not be empty, or the loop
// would never end.
std::string body(const std::string& unit, std::size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() + unit.size() <= size) s += unit;
  return s;
}

// Each round is timed alone and the times are sorted, so a few slow rounds don't shift the result
// as they would a mean. With 15 rounds the answer is index 7, the eighth; an even count takes the
// upper of the two middle times.
template <class F>
double median_ms(int rounds, F&& f) {
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

volatile std::size_t g_sink;  // keeps the results alive

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::size_t size = 10u << 20;
  const struct {
    const char* name;
    std::string unit;
  } kinds[] = {
      {"ASCII text", "plain text, "},
      {"two-byte (U+0436)", "\xD0\xB6"},
      {"three-byte (U+4E2D)", "\xE4\xB8\xAD"},
      {"four-byte (U+1F600)", "\xF0\x9F\x98\x80"},
      {"mixed (text, U+0436, U+20AC, quote)", "ab \xD0\xB6\xE2\x82\xAC\"x"},
      {"control bytes (0x01)", "\x01"},
  };
  std::printf("| body (10 MiB) | is_valid_utf8 | utf16_units_if_plain | lossy_utf8 | json_string_size | "
              "write_json_string |\n|---|---|---|---|---|---|\n");
  for (const auto& k : kinds) {
    const std::string s = body(k.unit, size);
    // Allocated once, outside the timing, so the last column measures the writing alone. The
    // writer gets a bare pointer, so the buffer must already have the full escaped size.
    std::string out(velmora::json_string_size(s), '\0');
    const double valid = median_ms(rounds, [&] { g_sink = velmora::is_valid_utf8(s); });
    const double units = median_ms(rounds, [&] { g_sink = velmora::utf16_units_if_plain(s).value_or(0); });
    const double lossy = median_ms(rounds, [&] { g_sink = velmora::lossy_utf8(s).size(); });
    const double sized = median_ms(rounds, [&] { g_sink = velmora::json_string_size(s); });
    // The pointer returned, less the start, is the number of bytes written.
    const double written = median_ms(rounds, [&] { g_sink = velmora::write_json_string(out.data(), s) - out.data(); });
    std::printf("| %s | %.2f ms | %.2f ms | %.2f ms | %.2f ms | %.2f ms |\n", k.name, valid, units, lossy, sized,
                written);
  }
  return 0;
}
