/*
 * Draws the window icon in code: a hexagon badge with a vertical blue to violet gradient and a
 * white disc in its centre. For each pixel, draw() counts how many of 16 sample points fall in the
 * hexagon and in the disc, then turns those counts into colour and alpha. default_window_icon()
 * draws on its first call and returns the same icon afterwards.
 */
#include "host/icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora {
namespace {

constexpr int kSize = 32;
constexpr int kSub = 4;                   // 4 x 4 samples per pixel for the edges
constexpr double kCentre = kSize / 2.0;
constexpr double kHexRadius = 12.75;       // centre to corner
constexpr double kDiscRadius = 5.5;

// Pointy-top regular hexagon: inside when within all three slab pairs.
bool in_hexagon(double x, double y) {
  const double dx = std::fabs(x - kCentre), dy = std::fabs(y - kCentre);
  const double apothem = kHexRadius * std::sqrt(3.0) / 2.0;
  if (dx > apothem) return false;
  // The slanted edge drops from the top corner by 1/sqrt(3) per unit of dx: at the apothem, about
  // 11.04, the limit is 12.75 - 6.375 = 6.375, half the radius.
  return dy <= kHexRadius - dx / std::sqrt(3.0);
}

bool in_disc(double x, double y) {
  const double dx = x - kCentre, dy = y - kCentre;
  return dx * dx + dy * dy <= kDiscRadius * kDiscRadius;
}

std::uint8_t mix(double a, double b, double t) {
  return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

WindowIcon draw() {
  WindowIcon icon;
  icon.width = kSize;
  icon.height = kSize;
  icon.rgba.assign(kSize * kSize * 4, 0);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      int hex = 0, disc = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double x = px + (sx + 0.5) / kSub, y = py + (sy + 0.5) / kSub;
          if (in_hexagon(x, y)) {
            ++hex;
            if (in_disc(x, y)) ++disc;
          }
        }
      }
      // Pixels wholly outside stay transparent black from the assign, and the division by hex
      // below never sees zero.
      if (hex == 0) continue;
      const double samples = kSub * kSub;
      // Blue at the top fading to violet at the bottom.
      const double t = std::clamp((py + 0.5) / kSize, 0.0, 1.0);
      const double badge_r = mix(0x4C, 0x8A, t), badge_g = mix(0x5B, 0x3F, t),
                   badge_b = mix(0xF0, 0xE8, t);
      const double w = disc / static_cast<double>(hex);  // share of white inside the badge
      std::uint8_t* p = &icon.rgba[(py * kSize + px) * 4];
      p[0] = mix(badge_r, 255, w);
      p[1] = mix(badge_g, 255, w);
      p[2] = mix(badge_b, 255, w);
      // Coverage goes into alpha alone, so edge colours are not darkened: 8 of 16 samples give
      // 127.5, rounded to 128.
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * hex / samples));
    }
  }
  return icon;
}

}  // namespace

const WindowIcon& default_window_icon() {
  static const WindowIcon icon = draw();
  return icon;
}

}  // namespace velmora
