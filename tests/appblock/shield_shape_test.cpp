// The shield's window shape without a compositor: the whole rectangle but its rounded-off corners,
// as a region Qt can compute with (it clips every repaint of the window to it).

#include <QRegion>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "appblock/shield_panel_window.h"

namespace qm {
namespace {

// Whether the pixel at (x, y) of a `size` rectangle has its centre outside the circle of one of
// the rounded corners.
bool cutOff(QSize size, int radius, int x, int y) {
  const double cx = x + 0.5;
  const double cy = y + 0.5;
  const double nearestX = std::clamp(cx, double(radius), double(size.width() - radius));
  const double nearestY = std::clamp(cy, double(radius), double(size.height() - radius));
  const double dx = cx - nearestX;
  const double dy = cy - nearestY;
  // Within half a pixel of the circle either way counts as on it: the shape rounds each row.
  return std::sqrt(dx * dx + dy * dy) > radius + 0.5;
}

struct ShapeCase {
  int width;
  int height;
  int radius;
};

class RoundedCornerRegionTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RoundedCornerRegionTest, TheRectangleMinusTheShapeIsExactlyTheCornerPixels) {
  const auto [width, height, askedRadius] = GetParam();
  const QSize size(width, height);
  const QRegion shape = roundedCornerRegion(size, askedRadius);
  // No corner takes more than half a side.
  const int radius = std::min({askedRadius, width / 2, height / 2});
  const QRegion cut = QRegion(0, 0, width, height) - shape;

  // Region arithmetic agrees with the shape pixel by pixel: what is cut lies in the corners only,
  // each corner's pixels clear of the circle are cut, and the two regions add up to the rectangle.
  QRegion corners;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool inShape = shape.contains(QPoint(x, y));
      ASSERT_NE(inShape, cut.contains(QPoint(x, y))) << x << "," << y;
      if (!inShape) corners += QRect(x, y, 1, 1);
      if (cutOff(size, radius, x, y)) {
        ASSERT_FALSE(inShape) << x << "," << y << " lies outside the rounding";
      }
      const bool inCornerSquare = (x < radius || x >= width - radius) &&
                                  (y < radius || y >= height - radius);
      if (!inCornerSquare) {
        ASSERT_TRUE(inShape) << x << "," << y << " is no corner pixel";
      }
    }
  }
  // Compared as areas: equal regions may be split into rectangles differently.
  EXPECT_TRUE((cut ^ corners).isEmpty());
  EXPECT_TRUE(((shape + cut) ^ QRegion(0, 0, width, height)).isEmpty());
  EXPECT_TRUE((shape & cut).isEmpty());
  EXPECT_EQ(shape.boundingRect(), QRect(0, 0, width, height));
  // Each corner loses the same number of pixels; a radius of 17 cuts 61 from each.
  qint64 area = 0;
  for (const QRect& r : cut) area += qint64(r.width()) * r.height();
  EXPECT_EQ(area % 4, 0);
  if (radius == 17) {
    EXPECT_EQ(area, 244);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundedCornerRegionTest,
                         ::testing::Values(ShapeCase{200, 150, 17}, ShapeCase{1024, 768, 17},
                                           ShapeCase{34, 34, 17}, ShapeCase{60, 20, 17},
                                           ShapeCase{3, 3, 17}));

TEST(RoundedCornerRegionEdgeTest, NoRadiusKeepsTheRectangleAndNoSizeGivesNothing) {
  EXPECT_EQ(roundedCornerRegion(QSize(40, 30), 0), QRegion(0, 0, 40, 30));
  EXPECT_TRUE(roundedCornerRegion(QSize(0, 30), 17).isEmpty());
  EXPECT_TRUE(roundedCornerRegion(QSize(40, -1), 17).isEmpty());
}

}  // namespace
}  // namespace qm
