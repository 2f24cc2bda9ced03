#include "host_core/window_frame.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora {
namespace {

TEST(WindowFrame, EdgeZonesOfAWindow) {
  using E = FrameEdge;
  struct Case {
    double x, y;
    std::optional<FrameEdge> edge;
  };
  // 1000 x 700 view, 6 px sides, 16 px corners.
  const Case cases[] = {
      {500, 350, std::nullopt},  {6, 350, std::nullopt},    {993, 350, std::nullopt},
      {0, 350, E::West},         {5, 350, E::West},         {999, 350, E::East},
      {994, 350, E::East},       {500, 0, E::North},        {500, 699, E::South},
      {0, 0, E::NorthWest},      {15, 2, E::NorthWest},     {2, 15, E::NorthWest},
      {16, 2, E::North},         {2, 16, E::West},          {999, 0, E::NorthEast},
      {984, 1, E::NorthEast},    {0, 699, E::SouthWest},    {999, 699, E::SouthEast},
      {990, 697, E::SouthEast},  {997, 690, E::SouthEast},  {983, 698, E::South},
      // Outside the view, or no view at all: nothing.
      {-1, 350, std::nullopt},   {1000, 350, std::nullopt}, {500, 700, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edge_at(c.x, c.y, 1000, 700), c.edge) << c.x << "," << c.y;
  }
  EXPECT_EQ(edge_at(0, 0, 0, 0), std::nullopt);
  // A view smaller than two corners: a corner still wins.
  EXPECT_EQ(edge_at(10, 0, 20, 20), FrameEdge::NorthWest);
  EXPECT_STREQ(edge_cursor_name(FrameEdge::SouthEast), "se-resize");
  EXPECT_STREQ(edge_cursor_name(FrameEdge::West), "w-resize");
}

TEST(WindowFrame, MoveStartsOnlyAfterTravel) {
  // Request first, then motion past the threshold.
  MoveGesture g(8);
  g.press(100, 100);
  EXPECT_FALSE(g.request());
  EXPECT_FALSE(g.motion(104, 103));  // within the threshold
  EXPECT_TRUE(g.motion(120, 100));
  EXPECT_FALSE(g.motion(140, 100)) << "starts once";
  EXPECT_FALSE(g.request());

  // Motion first (the page's request is late), then the request.
  g.press(0, 0);
  EXPECT_FALSE(g.motion(0, 30));
  EXPECT_TRUE(g.request());

  // A double click: two presses and releases without travel never move,
  // whatever the page requests.
  for (int i = 0; i < 2; ++i) {
    g.press(50, 50);
    EXPECT_FALSE(g.request());
    EXPECT_FALSE(g.motion(51, 50));
    g.release();
  }
  EXPECT_FALSE(g.motion(200, 200));

  // Released before the request arrived: a click, no move.
  g.press(10, 10);
  g.release();
  EXPECT_FALSE(g.request());
  EXPECT_FALSE(g.motion(100, 100));

  // Travel without any request (a press in the page, not the title bar).
  g.press(10, 10);
  EXPECT_FALSE(g.motion(100, 100));
  g.release();
  EXPECT_FALSE(g.request());
}

}  // namespace
}  // namespace velmora
