#include "host_core/icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora {
namespace {

// The design is laid out on a 32-pixel grid and scaled to the size asked for.
constexpr double kGrid = 32.0;
constexpr int kSub = 4;                   // 4 x 4 samples per pixel for the edges
constexpr double kHexRadius = 12.75;      // centre to corner, on the grid
constexpr double kDiscRadius = 5.5;

struct Shape {
  double centre, hex_radius, disc_radius;
};

// Pointy-top regular hexagon: inside when within all three slab pairs.
bool in_hexagon(const Shape& s, double x, double y) {
  const double dx = std::fabs(x - s.centre), dy = std::fabs(y - s.centre);
  const double apothem = s.hex_radius * std::sqrt(3.0) / 2.0;
  if (dx > apothem) return false;
  return dy <= s.hex_radius - dx / std::sqrt(3.0);
}

bool in_disc(const Shape& s, double x, double y) {
  const double dx = x - s.centre, dy = y - s.centre;
  return dx * dx + dy * dy <= s.disc_radius * s.disc_radius;
}

std::uint8_t mix(double a, double b, double t) {
  return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

WindowIcon draw(int size) {
  WindowIcon icon;
  if (size < 1) {
    icon.width = icon.height = 0;
    return icon;
  }
  icon.width = size;
  icon.height = size;
  icon.rgba.assign(static_cast<std::size_t>(size) * size * 4, 0);
  // At 32 the scale is exactly 1, so the default icon's pixels stay as drawn.
  const Shape s{size / 2.0, kHexRadius * size / kGrid, kDiscRadius * size / kGrid};
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int hex = 0, disc = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double x = px + (sx + 0.5) / kSub, y = py + (sy + 0.5) / kSub;
          if (in_hexagon(s, x, y)) {
            ++hex;
            if (in_disc(s, x, y)) ++disc;
          }
        }
      }
      if (hex == 0) continue;
      const double samples = kSub * kSub;
      // Blue at the top fading to violet at the bottom.
      const double t = std::clamp((py + 0.5) / size, 0.0, 1.0);
      const double badge_r = mix(0x4C, 0x8A, t), badge_g = mix(0x5B, 0x3F, t),
                   badge_b = mix(0xF0, 0xE8, t);
      const double w = disc / static_cast<double>(hex);  // share of white inside the badge
      std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      p[0] = mix(badge_r, 255, w);
      p[1] = mix(badge_g, 255, w);
      p[2] = mix(badge_b, 255, w);
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * hex / samples));
    }
  }
  return icon;
}

}  // namespace

WindowIcon draw_app_icon(int size) { return draw(size); }

const WindowIcon& default_window_icon() {
  static const WindowIcon icon = draw(32);
  return icon;
}

}  // namespace velmora
