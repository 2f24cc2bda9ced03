/*
 * Picks the unit by integer comparison, then scales by a power of two, which adds no rounding
 * before the decimal is cut.
 */
#include "common/rate_text.h"

#include <cmath>

#include "common/numfmt.h"

namespace velmora {

std::string format_speed(std::uint64_t n) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (n < kKiB) return to_dec(static_cast<unsigned long long>(n)) + " B/s";
  const double d = static_cast<double>(n);
  // 1536 gives "1.5 KB/s"; 1048575 is still under kMiB and reads "1024.0 KB/s".
  if (n < kMiB) return to_fixed(std::ldexp(d, -10), 1) + " KB/s";
  if (n < kGiB) return to_fixed(std::ldexp(d, -20), 1) + " MB/s";
  return to_fixed(std::ldexp(d, -30), 1) + " GB/s";
}

}  // namespace velmora
