// The rate text shared by the throughput monitor and the proxy-core traffic
// figures: four 1024-based tiers, locale-independent.
#pragma once
#include <cstdint>
#include <string>

namespace velmora {

// "512 B/s", "1.2 KB/s", "3.4 MB/s", "1.0 GB/s". The tier is chosen on the
// integer; the quotient is rounded to one decimal like printf("%.1f") in the
// C locale (nearest, ties to even on the exact binary value).
std::string format_speed(std::uint64_t bytes_per_second);

}  // namespace velmora
