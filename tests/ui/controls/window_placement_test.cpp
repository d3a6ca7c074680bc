// Where a window's frame goes: centred over a window or an area, inside the monitor's available
// area. The placements on a real window manager are tests/app_x11 and tests/app_x11_monitors.

#include "ui/controls/window_placement.h"

#include <gtest/gtest.h>

namespace qm::test {
namespace {

// Openbox's frame: a title bar of 20 px, a border of 1 px and a bottom grip of 5 px.
const QMargins kFrame(1, 20, 1, 5);
// The second of two monitors, less a panel of 40 px along its top.
const QRect kArea(1440, 40, 1280, 760);

struct Case {
  const char* name;
  QSize size;
  QRect over;
  QRect expected;  // the window's own area
};

TEST(WindowPlacementTest, TheFrameIsCentredOverItsWindowInsideTheArea) {
  const Case cases[] = {
      // A 330×120 alert over a 900×760 window's frame of 902×785 at 1630,28: the alert's frame of
      // 332×145 lies at 1915,348.
      {"over a window", {330, 120}, {1630, 28, 902, 785}, {1916, 368, 330, 120}},
      {"over a window reaching past the area's right edge",
       {330, 120},
       {2500, 300, 400, 300},
       {2720 - 331, 397, 330, 120}},
      {"over a window above and left of the area",
       {330, 120},
       {1200, -200, 100, 100},
       {1441, 60, 330, 120}},
      {"bigger than the window it is over",
       {600, 400},
       {2000, 300, 200, 100},
       {1800, 158, 600, 400}},
      {"bigger than the area, shrunk to it", {2000, 1000}, kArea, {1441, 60, 1278, 735}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centredWindowGeometry(c.size, {100, 100}, kFrame, c.over, kArea), c.expected);
  }
}

TEST(WindowPlacementTest, AWindowCentredInTheAreaIsCentredOverIt) {
  for (QSize size : {QSize(900, 760), QSize(2000, 1000), QSize(331, 121)}) {
    EXPECT_EQ(centredWindowGeometry(size, {100, 100}, kFrame, kArea),
              centredWindowGeometry(size, {100, 100}, kFrame, kArea, kArea));
  }
  // The frame of the main window, 902×785, in the area: centred but for the odd pixel.
  EXPECT_EQ(centredWindowGeometry({900, 735}, {720, 560}, kFrame, kArea),
            QRect(1440 + 189 + 1, 40 + 20, 900, 735));
}

TEST(WindowPlacementTest, AWindowThatCannotShrinkEnoughStartsAtTheAreasTopLeft) {
  EXPECT_EQ(centredWindowGeometry({2000, 1000}, {1500, 900}, kFrame, {0, 0, 100, 100}, kArea),
            QRect(1441, 60, 1500, 900));
}

}  // namespace
}  // namespace qm::test
