/*
 * Tests Canvas drawing by collecting the non-zero pixels of a 6 x 6 canvas after a single call and
 * comparing that set with the expected pixels.
 */
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "controls/Canvas.h"

using controls::Canvas;

namespace {

// Colour 0 counts as undrawn, so the tests draw in 0xFFFFFF to make every drawn pixel show.
std::set<std::pair<int, int>> drawn(const Canvas& c) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (c.pixelAt(x, y) != 0) out.insert({x, y});
  return out;
}

// The end point is never drawn, so a zero-length line draws nothing. From 0,0 to 4,1 the step in y
// comes at x 2, halfway along.
TEST(Canvas, LinesLeaveOutTheEndPointAndRoundTowardsIt) {
  struct Case {
    int x1, y1, x2, y2;
    std::set<std::pair<int, int>> pixels;
  };
  const Case cases[] = {
      {1, 2, 2, 0, {{1, 2}, {2, 1}}},
      {0, 0, 4, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {3, 3, 3, 0, {{3, 3}, {3, 2}, {3, 1}}},
      {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {2, 2, 2, 2, {}},
  };
  for (const auto& c : cases) {
    Canvas canvas;
    canvas.reset(6, 6);
    canvas.line(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF);
    EXPECT_EQ(drawn(canvas), c.pixels) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
  }
}

// With the frame-only flag, the border covers both corners 1,1 and 3,4, unlike a line, and the
// inside 2,2 to 2,3 stays empty.
TEST(Canvas, FrameOnlyRectangleDrawsItsBorderInside) {
  Canvas canvas;
  canvas.reset(6, 6);
  canvas.rectangle(1, 1, 3, 4, 0xFFFFFF, true);
  const std::set<std::pair<int, int>> expected = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2},
                                                  {1, 3}, {3, 3}, {1, 4}, {2, 4}, {3, 4}};
  EXPECT_EQ(drawn(canvas), expected);
}

}  // namespace
