/*
 * Maps pointer positions to resize edges and tells when a title-bar press has become a window
 * move. The edge functions keep no state. MoveGesture waits for two events that may come in either
 * order, the page's request and travel past the threshold; whichever comes second returns true and
 * ends the hold, so a press starts at most one move.
 */
#include "host_core/window_frame.h"

#include <cmath>

namespace velmora {

std::optional<FrameEdge> edge_at(double x, double y, int width, int height, EdgeZone zone) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < zone.border, right = x >= width - zone.border;
  const bool top = y < zone.border, bottom = y >= height - zone.border;
  const bool left_c = x < zone.corner, right_c = x >= width - zone.corner;
  const bool top_c = y < zone.corner, bottom_c = y >= height - zone.corner;
  // A corner is an L of border depth, not a square: with the default zone (10, 2) is NorthWest,
  // while (10, 10) lies in neither border and gives none.
  if ((top && left_c) || (left && top_c)) return FrameEdge::NorthWest;
  if ((top && right_c) || (right && top_c)) return FrameEdge::NorthEast;
  if ((bottom && left_c) || (left && bottom_c)) return FrameEdge::SouthWest;
  if ((bottom && right_c) || (right && bottom_c)) return FrameEdge::SouthEast;
  if (top) return FrameEdge::North;
  if (bottom) return FrameEdge::South;
  if (left) return FrameEdge::West;
  if (right) return FrameEdge::East;
  return std::nullopt;
}

const char* edge_cursor_name(FrameEdge edge) {
  switch (edge) {
    case FrameEdge::NorthWest: return "nw-resize";
    case FrameEdge::North: return "n-resize";
    case FrameEdge::NorthEast: return "ne-resize";
    case FrameEdge::West: return "w-resize";
    case FrameEdge::East: return "e-resize";
    case FrameEdge::SouthWest: return "sw-resize";
    case FrameEdge::South: return "s-resize";
    case FrameEdge::SouthEast: return "se-resize";
  }
  return "default";
}

void MoveGesture::press(double x_root, double y_root) {
  held_ = true;
  requested_ = travelled_ = false;
  x0_ = x_root;
  y0_ = y_root;
}

void MoveGesture::release() { held_ = requested_ = travelled_ = false; }

bool MoveGesture::beyond(double x, double y) const {
  // Exactly the threshold is not enough: with 5, an offset of (3, 4) has length 5 and stays a
  // click.
  return std::hypot(x - x0_, y - y0_) > static_cast<double>(threshold_);
}

bool MoveGesture::request() {
  if (!held_) return false;  // released before the page's request arrived: a click
  if (travelled_) {
    held_ = false;
    return true;
  }
  requested_ = true;
  return false;
}

bool MoveGesture::motion(double x_root, double y_root) {
  if (!held_ || travelled_) return false;
  if (!beyond(x_root, y_root)) return false;
  // Travel is remembered until the next press or release, so moving back towards the start does
  // not undo it.
  travelled_ = true;
  if (!requested_) return false;  // the request may still come
  held_ = false;
  return true;
}

}  // namespace velmora
