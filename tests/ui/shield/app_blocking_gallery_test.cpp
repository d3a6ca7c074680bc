// The shield overlay's pictures as the gallery writes them: compact and wide in a window, and in
// full screen, light and dark, each on the gallery's 16-pixel frame.

#include <QImage>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "support/temporary_directory.h"
#include "ui/shield/app_blocking_overlay.h"
#include "ui/controls/palette.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::UiTest;

constexpr int kFrame = 16;  // the gallery's margin around each control

// Whether some pixel of `image` is within `tolerance` of `color`.
bool contains(const QImage& image, const QColor& color, int tolerance = 2) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (test::colorsNear(image.pixelColor(x, y), color, tolerance)) return true;
    }
  }
  return false;
}

TEST_F(UiTest, GalleryDrawsTheShieldOverlayInEveryFormAndScheme) {
  test::TemporaryDirectory directory;
  const QString folder = QString::fromStdString((directory / "shots").string());
  QProcess gallery;
  gallery.start(QStringLiteral(QM_UI_GALLERY),
                {QStringLiteral("--shot"), folder, QStringLiteral("app-blocking-overlay")});
  ASSERT_TRUE(gallery.waitForFinished(120000));
  ASSERT_EQ(gallery.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();

  struct Shot {
    const char* name;
    QSize overlay;
    bool fullScreen;
  };
  const Shot shots[] = {{"app-blocking-overlay-wide", {760, 1180}, false},
                        {"app-blocking-overlay-compact", {480, 1420}, false},
                        {"app-blocking-overlay-full-screen", {1024, 1180}, true}};
  for (const Shot& shot : shots) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
      const char* suffix = scheme == ColorScheme::light ? "light" : "dark";
      const std::string name = std::string(shot.name) + "-" + suffix;
      const QImage image(folder + "/" + shot.name + "-" + suffix + ".png");
      ASSERT_FALSE(image.isNull()) << name;
      EXPECT_EQ(image.size(), shot.overlay + QSize(2 * kFrame, 2 * kFrame)) << name;

      const QColor glow = ShieldColors::glow.resolved(scheme);
      const QColor background = Palette::background.resolved(scheme);
      const int centre = kFrame + shot.overlay.width() / 2;
      const int bottom = kFrame + shot.overlay.height() - 1;
      // Past the glow's end, in a bottom corner: the background colour.
      EXPECT_TRUE(test::colorsNear(image.pixelColor(kFrame + 2, bottom - 2), background)) << name;
      if (shot.fullScreen) {
        // Square corners, and the glow's inner colour at the middle of the top edge.
        EXPECT_TRUE(test::colorsNear(image.pixelColor(kFrame, kFrame),
                                     image.pixelColor(kFrame + 1, kFrame + 1), 4))
            << name;
        EXPECT_TRUE(test::colorsNear(image.pixelColor(centre, kFrame), glow, 3)) << name;
      } else {
        // The rounded corner shows the window behind it; the title bar darkens the glow by 12 %.
        EXPECT_TRUE(test::colorsNear(image.pixelColor(kFrame, kFrame), background)) << name;
        EXPECT_TRUE(test::colorsNear(image.pixelColor(centre, kFrame + 3),
                                     test::composite(test::withAlpha(Qt::black, 0.12), glow), 3))
            << name;
      }
      // The needs-input section's header in the warning colour, the open buttons' arrows in the
      // link colour.
      EXPECT_TRUE(contains(image, Palette::warning.resolved(scheme), 8)) << name;
      EXPECT_TRUE(contains(image, Palette::link.resolved(scheme), 8)) << name;
    }
  }
}

}  // namespace
}  // namespace qm
