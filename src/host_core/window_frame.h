// The undecorated window's frame behaviour, kept free of GTK so it can be
// tested alone: which edge a pointer position resizes from, and when a
// title-bar press turns into a window move.
#pragma once
#include <optional>

namespace velmora {

// The eight resize edges, in GdkWindowEdge's order.
enum class FrameEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

struct EdgeZone {
  int border = 6;   // depth of the grab zone along each side
  int corner = 16;  // length of a corner zone along either side
};

// The edge a pointer at (x, y) inside a width x height view resizes from, or
// none in the inner area. Corners win over sides so that the short corner
// zones stay reachable.
std::optional<FrameEdge> edge_at(double x, double y, int width, int height, EdgeZone zone = {});

// The cursor name (CSS / GDK naming) shown over an edge.
const char* edge_cursor_name(FrameEdge edge);

// A title-bar press becomes a window move only once the pointer has travelled
// past the drag threshold while the button is still held. A press that stays
// put (the first half of a double click) leaves the pointer to the page.
class MoveGesture {
 public:
  explicit MoveGesture(int threshold) : threshold_(threshold) {}
  void press(double x_root, double y_root);
  void release();
  // The page asked for a move of the current press. True when the move must
  // start now (the pointer already travelled).
  bool request();
  // Pointer motion; true when the pending move must start now.
  bool motion(double x_root, double y_root);
  bool held() const { return held_; }

 private:
  bool beyond(double x, double y) const;
  int threshold_;
  bool held_ = false, requested_ = false, travelled_ = false;
  double x0_ = 0, y0_ = 0;
};

}  // namespace velmora
