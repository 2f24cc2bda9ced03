// How much memory a large HTTP answer takes on its way to the page: every
// byte this process holds through operator new is counted, and the peak while
// a 10 MiB answer becomes the envelope text must stay at the body plus that
// text (the body as libcurl filled it, then the text the page gets). Its own
// program, since it replaces the global operator new.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <new>
#include <string>

#include "commands/system/http_bridge.h"
#include "fakes/http/fixture.h"
#include "host_core/reply.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void uncounted(void* p) {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace velmora {
namespace {

constexpr std::size_t kBody = 10 * 1024 * 1024;  // the largest body taken
constexpr std::size_t kSlack = 1024 * 1024;       // headers, the request, libcurl's small parts

std::string repeated(const std::string& unit, std::size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

TEST(LargeAnswer, HoldsTheBodyAndTheEnvelopeTextAtMost) {
  testing::HttpFixture fx;
  struct Case {
    const char* what;
    const char* hex;       // the body's repeated pattern
    std::string unit;      // the pattern
    std::string escaped;   // its form in the envelope text
  } cases[] = {
      {"ASCII", "61", "a", "a"},
      {"two-byte UTF-8", "d0b6", "\xD0\xB6", "\xD0\xB6"},
      {"control bytes (six characters each in the text)", "01", "\x01", "\\u0001"},
      {"invalid UTF-8 (each byte a U+FFFD)", "ff", "\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t times = kBody / c.unit.size();
    const std::string head = R"({"ok":true,"value":{"status":200,"body":")";
    const std::string tail = R"(","headers":{"content-type":"text/plain"}}})";
    const std::string want = head + repeated(c.escaped, times) + tail;
    const json input = {{"method", "GET"},
                        {"url", fx.http("/fill/" + std::to_string(kBody) + "?hex=" + c.hex)}};

    const auto held = [] {
      const struct mallinfo2 m = mallinfo2();  // libcurl's allocations too
      return m.uordblks + m.hblkhd;
    };
    const std::size_t held_before = held();
    const std::size_t before = g_live.load();
    g_peak.store(before);
    auto envelope = std::make_unique<std::string>(envelope_for(native_http_request(input)));
    const std::size_t peak = g_peak.load() - before;

    ASSERT_EQ(envelope->size(), want.size());
    EXPECT_TRUE(*envelope == want) << envelope->substr(0, 200);
    // The body's text: the body itself when valid, else its replacement (the
    // raw bytes are let go before the envelope is written).
    const std::size_t text = c.escaped == "\xEF\xBF\xBD" ? times * 3 : kBody;
    EXPECT_LE(peak, text + envelope->size() + kSlack)
        << "peak " << peak << " for a body of " << kBody << " and a text of " << envelope->size();
    // Once the page has the text, nothing of the answer is held any more.
    envelope.reset();
    EXPECT_LE(held(), held_before + kSlack);
  }
}

}  // namespace
}  // namespace velmora
