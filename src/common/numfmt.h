// Number texts that leave the process: locale-independent (std::to_chars).
#pragma once
#include <charconv>
#include <cstdint>
#include <string>

namespace velmora {

inline std::string to_dec(long long v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
inline std::string to_dec(unsigned long long v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
inline std::string to_dec(int v) { return to_dec(static_cast<long long>(v)); }
inline std::string to_dec(unsigned v) { return to_dec(static_cast<unsigned long long>(v)); }
inline std::string to_dec(long v) { return to_dec(static_cast<long long>(v)); }
inline std::string to_dec(unsigned long v) { return to_dec(static_cast<unsigned long long>(v)); }

// Fixed notation with `digits` decimals ("12.5").
inline std::string to_fixed(double v, int digits) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// Shortest text that reads back as the same double.
inline std::string to_shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace velmora
