// Splits one fuzz input into the pieces a target needs. Reads past the end
// answer zeros and empty texts, so every input is usable.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::fuzz {

// A broken invariant is a finding: say which and abort, so the fuzzer keeps
// the input as its reproducer.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : s_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return s_.empty(); }
  std::size_t left() const { return s_.size(); }

  std::uint8_t byte() {
    if (s_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(s_[0]);
    s_.remove_prefix(1);
    return b;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  bool flag() { return byte() & 1; }
  // A text whose length (up to `max`) comes from the next byte.
  std::string text(std::size_t max = 255) {
    return take(std::min<std::size_t>(byte(), max));
  }
  std::string take(std::size_t n) {
    n = std::min(n, s_.size());
    std::string out(s_.substr(0, n));
    s_.remove_prefix(n);
    return out;
  }
  std::string rest() { return take(s_.size()); }

 private:
  std::string_view s_;
};

}  // namespace velmora::fuzz
