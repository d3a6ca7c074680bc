/*
 * Checks the geometry by which a shield's chrome stands in for the covered window's own edges and
 * title strip. One half asks which handle lies at a point, first through a table of points and
 * then pixel by pixel against the input region, which must agree with it. The other half applies a
 * drag to a window in a fake window system and compares both the requests sent, in order, and the
 * frame that results. Coordinates are in points from the top left, with y growing downwards.
 */
#include "appblock/shield_window_chrome.h"

#include <QRegion>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_window_system.h"

namespace qm {
namespace {

using Edges = ShieldWindowChrome::Edges;
using Handle = ShieldWindowChrome::Handle;

constexpr Edges kLeft = Edges::left;
constexpr Edges kRight = Edges::right;
constexpr Edges kTop = Edges::top;
constexpr Edges kBottom = Edges::bottom;

// Turns a handle into text so that a failed comparison can be read and a missing handle compares
// like the others. The edges show as their raw sum: left and top give "resize 5".
std::string describe(const std::optional<Handle>& handle) {
  if (!handle) return "none";
  if (handle->kind == Handle::Kind::move) return "move";
  return "resize " + std::to_string(handle->edges.rawValue);
}

TEST(ShieldWindowChromeEdgesTest, AreFlagsWithTheSetOperations) {
  EXPECT_EQ(kLeft.rawValue, 1);
  EXPECT_EQ(kRight.rawValue, 2);
  EXPECT_EQ(kTop.rawValue, 4);
  EXPECT_EQ(kBottom.rawValue, 8);
  Edges corner{kLeft, kTop};
  EXPECT_EQ(corner.rawValue, 5);
  EXPECT_TRUE(corner.contains(kLeft));
  // contains asks for every edge given, not just one of them: the corner has left but not right,
  // so the pair is not contained.
  EXPECT_FALSE(corner.contains(kLeft | kRight));
  EXPECT_EQ((corner & Edges{kTop, kBottom}), kTop);
  EXPECT_EQ(corner - kTop, kLeft);
  corner.insert(kBottom);
  corner.remove(kLeft);
  // From 5, inserting bottom (8) gives 13 and removing left (1) leaves 12, which is top and
  // bottom.
  EXPECT_EQ(corner, kTop | kBottom);
  EXPECT_TRUE(Edges().isEmpty());
}

struct HandleCase {
  double x, y;
  bool canMove, canResize;
  std::optional<Handle> expected;
};

class ShieldWindowChromeHandleTest : public ::testing::TestWithParam<HandleCase> {};

TEST_P(ShieldWindowChromeHandleTest, FindsTheHandleAtAPoint) {
  const HandleCase& c = GetParam();
  // A window of 400 by 300 pt.
  const auto found = ShieldWindowChrome::handle({c.x, c.y}, {400, 300}, c.canMove, c.canResize);
  EXPECT_EQ(describe(found), describe(c.expected)) << "at " << c.x << "," << c.y;
}

// Names for the table's two flags: kFixed is a window that cannot be moved, kFixedSize one that
// cannot be resized.
constexpr bool kMove = true, kFixed = false, kResize = true, kFixedSize = false;

// Each row is a point, the two permissions and the expected handle. A corner needs the point in
// one edge's band and within the longer corner reach of the other: (12, 4) is 4 from the top and
// 12 from the left, so it resizes both, while (12, 12) is in neither band and falls through to the
// move strip. Without moving there is no such reach, so (388, 296), 12 from the right, gives the
// bottom alone.
INSTANTIATE_TEST_SUITE_P(
    Bands, ShieldWindowChromeHandleTest,
    ::testing::Values(
        // The bands and corners of a movable, resizable window.
        HandleCase{4, 4, kMove, kResize, Handle::resize(kLeft | kTop)},
        HandleCase{12, 4, kMove, kResize, Handle::resize(kLeft | kTop)},
        HandleCase{4, 12, kMove, kResize, Handle::resize(kLeft | kTop)},
        HandleCase{12, 12, kMove, kResize, Handle::move()},
        HandleCase{200, 4, kMove, kResize, Handle::resize(kTop)},
        HandleCase{200, 40, kMove, kResize, Handle::move()},
        HandleCase{200, 60, kMove, kResize, std::nullopt},
        HandleCase{396, 296, kMove, kResize, Handle::resize(kRight | kBottom)},
        HandleCase{388, 296, kMove, kResize, Handle::resize(kRight | kBottom)},
        HandleCase{4, 150, kMove, kResize, Handle::resize(kLeft)},
        HandleCase{396, 150, kMove, kResize, Handle::resize(kRight)},
        HandleCase{200, 296, kMove, kResize, Handle::resize(kBottom)},
        HandleCase{396, 4, kMove, kResize, Handle::resize(kRight | kTop)},
        HandleCase{4, 296, kMove, kResize, Handle::resize(kLeft | kBottom)},
        // Strict comparisons: exactly 8 pt from an edge is off it, exactly 16 pt from a corner is
        // outside the corner zone, y exactly 56 is below the move strip.
        HandleCase{8, 150, kMove, kResize, std::nullopt},
        HandleCase{392, 150, kMove, kResize, std::nullopt},
        HandleCase{200, 292, kMove, kResize, std::nullopt},
        HandleCase{16, 4, kMove, kResize, Handle::resize(kTop)},
        HandleCase{16, 296, kMove, kResize, Handle::resize(kBottom)},
        HandleCase{384, 296, kMove, kResize, Handle::resize(kBottom)},
        HandleCase{4, 284, kMove, kResize, Handle::resize(kLeft)},
        HandleCase{200, 55.9, kMove, kResize, Handle::move()},
        HandleCase{200, 56, kMove, kResize, std::nullopt},
        // Outside the bounds nothing.
        HandleCase{-1, 10, kMove, kResize, std::nullopt},
        HandleCase{400, 10, kMove, kResize, std::nullopt},
        HandleCase{200, 300, kMove, kResize, std::nullopt},
        // Resizable only: the right and bottom bands, no corner zones, no left or top, no move.
        HandleCase{396, 150, kFixed, kResize, Handle::resize(kRight)},
        HandleCase{200, 296, kFixed, kResize, Handle::resize(kBottom)},
        HandleCase{396, 296, kFixed, kResize, Handle::resize(kRight | kBottom)},
        HandleCase{388, 296, kFixed, kResize, Handle::resize(kBottom)},
        HandleCase{4, 150, kFixed, kResize, std::nullopt},
        HandleCase{200, 4, kFixed, kResize, std::nullopt},
        HandleCase{200, 40, kFixed, kResize, std::nullopt},
        // Movable only: the strip alone.
        HandleCase{4, 4, kMove, kFixedSize, Handle::move()},
        HandleCase{396, 40, kMove, kFixedSize, Handle::move()},
        HandleCase{396, 150, kMove, kFixedSize, std::nullopt},
        HandleCase{200, 296, kMove, kFixedSize, std::nullopt},
        // Neither: nothing anywhere.
        HandleCase{4, 4, kFixed, kFixedSize, std::nullopt},
        HandleCase{200, 40, kFixed, kFixedSize, std::nullopt}));

TEST(ShieldWindowChromeHandleSmallTest, LeftWinsOverRightAndTopOverBottom) {
  // So small that both opposite bands apply everywhere.
  EXPECT_EQ(ShieldWindowChrome::handle({7, 7}, {14, 14}, true, true),
            Handle::resize(kLeft | kTop));
  // This point is 4 from the right and bottom but 10 from the left and top, beyond their 8 pt
  // bands and inside their 16 pt corner reach. Left and top win all the same, so nearness does not
  // decide.
  EXPECT_EQ(ShieldWindowChrome::handle({10, 10}, {14, 14}, true, true),
            Handle::resize(kLeft | kTop));
}

TEST(ShieldWindowChromeRegionTest, TakesInputExactlyWhereThereIsAHandle) {
  // Large enough to leave a middle without a handle below the move strip and between the side
  // bands, so the region is checked for its gaps as well as its bands.
  const QSize size(120, 90);
  for (bool canMove : {false, true}) {
    for (bool canResize : {false, true}) {
      const QRegion region = ShieldWindowChrome::handleRegion(size, canMove, canResize);
      for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
          // A pixel is judged by its centre. That keeps opposite bands equally wide: column 7 lies
          // 7.5 from the left and column 112 lies 7.5 from the right, both inside, while columns 8
          // and 111 are at 8.5 and outside.
          const bool handled =
              ShieldWindowChrome::handle({x + 0.5, y + 0.5},
                                         {static_cast<double>(size.width()),
                                          static_cast<double>(size.height())},
                                         canMove, canResize)
                  .has_value();
          ASSERT_EQ(region.contains(QPoint(x, y)), handled)
              << x << "," << y << " move " << canMove << " resize " << canResize;
        }
      }
    }
  }
}

// Gives a window with a known frame to each test. A drag's offset counts from that starting frame,
// which is passed along with it, and not from where the window is at the moment.
class ResizeTargetTest : public ::testing::Test {
 protected:
  static constexpr WindowNumber kWindow = 7;
  ResizeTargetTest() { windows.frames[kWindow] = start; }

  void drag(Edges edges, DisplayPoint offset) {
    ShieldWindowChrome::resizeTarget(windows, kWindow, edges, start, offset);
  }

  const DisplayRect start{100, 200, 400, 300};
  test::FakeWindowSystem windows;
};

TEST_F(ResizeTargetTest, RightAndBottomEdgesChangeTheSizeOnly) {
  drag(kRight | kBottom, {30, -20});
  // 400 + 30 by 300 - 20. The origin does not change, so no move request may follow.
  EXPECT_EQ(windows.requests, (std::vector<std::string>{"resize 7 430x280"}));
  EXPECT_EQ(windows.frames[kWindow], (DisplayRect{100, 200, 430, 280}));
}

TEST_F(ResizeTargetTest, TheLeftEdgeKeepsTheRightEdgeWhereItWas) {
  drag(kLeft, {50, 17});
  // The left edge moves 50 to the right, so the width is 350 and x becomes 500 - 350 = 150. The
  // vertical 17 is ignored, as neither top nor bottom is dragged.
  EXPECT_EQ(windows.requests, (std::vector<std::string>{"resize 7 350x300", "move 7 150,200"}));
  EXPECT_EQ(windows.frames[kWindow].maxX(), start.maxX());
}

TEST_F(ResizeTargetTest, TheTopEdgeKeepsTheBottomEdgeWhereItWas) {
  drag(kTop | kRight, {10, -40});
  // Going up by 40 makes the height 340, and y becomes 500 - 340 = 160. The right edge only adds
  // 10 to the width, so x stays 100.
  EXPECT_EQ(windows.requests, (std::vector<std::string>{"resize 7 410x340", "move 7 100,160"}));
  EXPECT_EQ(windows.frames[kWindow].maxY(), start.maxY());
}

TEST_F(ResizeTargetTest, ASizeTheWindowRefusesStillPinsTheOppositeEdge) {
  // The application keeps at least 380 by 290 pt.
  windows.minimumSizes[kWindow] = {380, 290};
  drag(kLeft | kTop, {50, 50});
  // The resize must come first, because the move is worked out from the size the window really
  // took: 500 - 380 = 120 and 500 - 290 = 210. Taken from the 350 by 250 asked for, the origin
  // would be 150, 250 and the right and bottom edges would shift by 30 and 40.
  EXPECT_EQ(windows.requests, (std::vector<std::string>{"resize 7 350x250", "move 7 120,210"}));
  EXPECT_EQ(windows.frames[kWindow], (DisplayRect{120, 210, 380, 290}));
}

TEST_F(ResizeTargetTest, TheSizeNeverDropsBelowOnePoint) {
  drag(kLeft | kBottom, {1000, -1000});
  // Both sides would be negative, 400 - 1000 and 300 - 1000, and are held at 1. The right edge
  // stays at 500, so x is 499; y stays 200 because the top is not dragged.
  EXPECT_EQ(windows.requests, (std::vector<std::string>{"resize 7 1x1", "move 7 499,200"}));
}

// A move after a refused resize would shift the whole window, as its width would still be 400.
TEST_F(ResizeTargetTest, ARefusedResizeMovesNothing) {
  windows.acceptsRequests = false;
  drag(kLeft, {50, 0});
  EXPECT_TRUE(windows.requests.empty());
  EXPECT_EQ(windows.frames[kWindow], start);
}

}  // namespace
}  // namespace qm
