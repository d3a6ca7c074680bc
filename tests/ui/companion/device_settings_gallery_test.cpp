// The device settings', mobile step's, mobile blocking control's and notification settings'
// pictures as the gallery writes them, light and dark.

#include <QImage>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "support/temporary_directory.h"
#include "ui/controls/palette.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::UiTest;

// Runs the gallery program as a child process that writes its pictures into a temporary folder,
// then loads each expected picture by name and checks one pixel near its corner against the
// scheme's background. The content of the views is not compared, so a state that draws wrongly
// inside still passes.
TEST_F(UiTest, GalleryDrawsEveryDeviceAndNotificationSettingsStateInBothSchemes) {
  test::TemporaryDirectory directory;
  const QString folder = QString::fromStdString((directory / "shots").string());
  QProcess gallery;
  // Every name in the list below begins with one of the last three arguments, so a state named
  // otherwise needs its own argument here too.
  gallery.start(QStringLiteral(QM_UI_GALLERY),
                {QStringLiteral("--shot"), folder, QStringLiteral("devices-"),
                 QStringLiteral("mobile-"), QStringLiteral("notification-settings")});
  // Waits up to two minutes; a program that could not start fails here as well.
  ASSERT_TRUE(gallery.waitForFinished(120000));
  // Checked before the exit code, which means nothing after a crash.
  ASSERT_EQ(gallery.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();

  const char* controls[] = {
      "devices-settings-empty",        "devices-settings-devices",
      "devices-settings-no-bluetooth",
      "devices-settings-before-setup", "devices-rename-sheet",
      "devices-rename-sheet-failed",   "mobile-blocking-control-off",
      "mobile-blocking-control-on",    "mobile-blocking-control-armed",
      "mobile-blocking-control-paused", "mobile-blocking-control-paused-until-restart",
      "mobile-setup-empty",            "mobile-setup-devices-off",
      "mobile-setup-devices-armed",    "mobile-setup-pairing",
      "mobile-setup-without-store-link", "notification-settings",
      "notification-settings-undecided", "notification-settings-error",
      "notification-settings-setup",
  };
  for (const char* control : controls) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
      const QString suffix = scheme == ColorScheme::light ? "light" : "dark";
      // For example, devices-rename-sheet in the dark scheme is read from
      // devices-rename-sheet-dark.png.
      const QImage image(folder + "/" + control + "-" + suffix + ".png");
      // A missing or unreadable file gives a null image, which has no pixel to read, so the test
      // stops here.
      ASSERT_FALSE(image.isNull()) << control << " " << suffix.toStdString();
      // The window background of the scheme around the view.
      EXPECT_TRUE(test::colorsNear(image.pixelColor(2, 2), Palette::background.resolved(scheme)))
          << control << " " << suffix.toStdString();
    }
  }
}

}  // namespace
}  // namespace qm
