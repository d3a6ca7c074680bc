/*
 * Pins down the tray mark: which badge a session status gets, which icons statuses share, how the
 * mark is drawn and whether it stays legible on light and dark panels. The drawing tests go
 * through expectSamples, which renders the mask image once per badge and reads single pixels by
 * way of inkAt. One test samples the parts common to the four badges, another the shape of each
 * badge. Sample points use the 24 × 16 canvas, so they stay the same whatever scale is rendered.
 */
#include "ui/tray/tray_mark.h"

#include <gtest/gtest.h>

#include "support/gui/icon_contrast.h"
#include "ui/tray/tray_icon.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using Status = ObservedSessionSummary::MenuBarStatus;
using test::UiTest;

// Six statuses map to four badges: inactive shares the pause with paused, and idle shares the
// cross with blocked. The icon test below relies on these pairs.
TEST(TrayMarkTest, EachStatusShowsItsBadge) {
  EXPECT_EQ(trayBadge(Status::working), TrayBadge::check);
  EXPECT_EQ(trayBadge(Status::inactive), TrayBadge::pause);
  EXPECT_EQ(trayBadge(Status::paused), TrayBadge::pause);
  EXPECT_EQ(trayBadge(Status::blocked), TrayBadge::cross);
  EXPECT_EQ(trayBadge(Status::idle), TrayBadge::cross);
  EXPECT_EQ(trayBadge(Status::needsInput), TrayBadge::alert);
}

// Copies of a QIcon share one cache key, so equal keys show that statuses with the same badge get
// one stored icon, not two that merely look alike. A mask icon leaves the colour to the platform,
// which takes only the coverage from the image.
TEST_F(UiTest, TrayMarkIconsAreSharedMaskImagesAtOneAndTwoTimes) {
  QIcon paused = TrayMark{Status::paused}.icon();
  EXPECT_TRUE(paused.isMask());
  EXPECT_EQ(paused.cacheKey(), TrayMark{Status::inactive}.icon().cacheKey());
  EXPECT_EQ(TrayMark{Status::blocked}.icon().cacheKey(), TrayMark{Status::idle}.icon().cacheKey());
  EXPECT_NE(paused.cacheKey(), TrayMark{Status::working}.icon().cacheKey());
  QList<QSize> sizes = paused.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(24, 16)));
  EXPECT_TRUE(sizes.contains(QSize(48, 32)));

  // The scale multiplies the pixels, while the device pixel ratio of 2 keeps the logical size of
  // the larger image at 24 × 16.
  QImage one = trayMaskImage(TrayBadge::check, 1);
  QImage two = trayMaskImage(TrayBadge::check, 2);
  EXPECT_EQ(one.size(), QSize(24, 16));
  EXPECT_EQ(two.size(), QSize(48, 32));
  EXPECT_EQ(two.devicePixelRatio(), 2.0);
}

// Panels of the common desktops: light ones (KDE Plasma's Breeze) and dark ones (GNOME Shell's
// top bar, dark themes).
constexpr QRgb kLightPanel = qRgb(0xf0, 0xf0, 0xf0);
constexpr QRgb kDarkPanel = qRgb(0x20, 0x20, 0x20);

// The edged style has to pass on both panels because it is the fallback when the panel is unknown.
// The light style is measured on the dark panel alone, where it is meant to be used.
TEST_F(UiTest, TheTrayGlyphStandsOutOnThePanelsItMayMeet) {
  for (TrayBadge badge : {TrayBadge::check, TrayBadge::pause, TrayBadge::cross, TrayBadge::alert}) {
    for (int scale : {1, 2}) {
      // Unknown panel: light or dark.
      QImage edged = trayMarkImage(badge, TrayGlyphStyle::darkWithEdge, scale);
      EXPECT_GE(test::inkContrast(edged, kLightPanel), 3.0) << int(badge) << " " << scale;
      EXPECT_GE(test::inkContrast(edged, kDarkPanel), 3.0) << int(badge) << " " << scale;
      // A dark desktop: dark panels.
      QImage light = trayMarkImage(badge, TrayGlyphStyle::light, scale);
      EXPECT_GE(test::inkContrast(light, kDarkPanel), 3.0) << int(badge) << " " << scale;
    }
  }
}

// Of the values tried, only 1 gives the light glyph; 0, 2 and no value give the edged one.
TEST(TrayGlyphTest, FollowsTheDesktopsSchemeAndRecoloursOnlyWhereTheHostDoes) {
  EXPECT_EQ(trayGlyphStyle(1u), TrayGlyphStyle::light);
  EXPECT_EQ(trayGlyphStyle(2u), TrayGlyphStyle::darkWithEdge);
  EXPECT_EQ(trayGlyphStyle(0u), TrayGlyphStyle::darkWithEdge);
  EXPECT_EQ(trayGlyphStyle(std::nullopt), TrayGlyphStyle::darkWithEdge);

  // The desktop may be a list separated by colons, in which one known name is enough: GNOME is
  // found after "ubuntu:".
  EXPECT_TRUE(TrayIcon::recoloursSymbolicIcons("KDE"));
  EXPECT_TRUE(TrayIcon::recoloursSymbolicIcons("ubuntu:GNOME"));
  EXPECT_FALSE(TrayIcon::recoloursSymbolicIcons("XFCE"));
  EXPECT_FALSE(TrayIcon::recoloursSymbolicIcons(""));
  EXPECT_EQ(traySymbolicIconName("com.vantlow.Quillmere", TrayBadge::alert),
            "com.vantlow.Quillmere-alert-symbolic");
}

// A point in canvas units, y growing downwards, and whether the mark must cover it.
struct Sample {
  double x;
  double y;
  bool inked;
};

// Ink at a point of the 24 × 16 canvas, read from the 2× image.
int inkAt(const QImage& image, double x, double y) {
  // The cast drops the fraction left after doubling: (15.75, 8.4) reads pixel (31, 16). Points
  // must lie within the canvas, since QImage::pixel has no valid result outside the image.
  return qAlpha(image.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2)));
}

// The limits leave a gap, so an alpha of 120 on a smoothed edge fails as ink and as background
// alike. Choose points well inside or well outside a stroke.
void expectSamples(TrayBadge badge, std::initializer_list<Sample> samples) {
  QImage image = trayMaskImage(badge, 2);
  for (const Sample& sample : samples) {
    int ink = inkAt(image, sample.x, sample.y);
    if (sample.inked) {
      EXPECT_GT(ink, 200) << "at " << sample.x << "," << sample.y;
    } else {
      EXPECT_LT(ink, 40) << "at " << sample.x << "," << sample.y;
    }
    // Only coverage counts: the ink is black.
    EXPECT_EQ(qRed(image.pixel(static_cast<int>(sample.x * 2), static_cast<int>(sample.y * 2))), 0);
  }
}

TEST_F(UiTest, EveryImageHoldsTheMark) {
  for (TrayBadge badge : {TrayBadge::check, TrayBadge::pause, TrayBadge::cross, TrayBadge::alert}) {
    expectSamples(badge, {
                             {1.6, 8, true},     // left upright
                             {22.4, 8, true},    // right upright
                             {3.6, 1.6, true},   // left bracket's top arm
                             {20.4, 14.4, true},  // right bracket's bottom arm
                             {4, 8, false},      // inside the frame
                             {6.5, 10, true},    // the letter's stem
                             {11, 11, true},     // its right leg
                             {8.8, 11, false},   // between the legs
                             {16, 12.25, true},  // cursor bar
                             {16, 14, false},    // below it
                         });
  }
}

// Besides its strokes, each badge has a clear point that tells its shape: pause has ink at x 15
// and 18 but none at 16.5, and alert has ink at y 6 and 10.1 but none at 8.7.
TEST_F(UiTest, EachBadgeCoversItsOwnShape) {
  expectSamples(TrayBadge::check, {{15.75, 8.4, true}, {17.5, 6.5, true}, {16.5, 5, false}});
  expectSamples(TrayBadge::pause,
                {{15, 6.4, true}, {18, 6.4, true}, {16.5, 6.4, false}, {15, 10, false}});
  expectSamples(TrayBadge::cross,
                {{16.25, 6.4, true}, {14.6, 4.9, true}, {17.9, 7.9, true}, {16.25, 4.3, false}});
  expectSamples(TrayBadge::alert,
                {{16.25, 6, true}, {16.25, 10.1, true}, {16.25, 8.7, false}, {14.5, 6, false}});
}

}  // namespace
}  // namespace qm
