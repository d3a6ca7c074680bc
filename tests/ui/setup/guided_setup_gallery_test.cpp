// The guided setup's steps and the menu-bar label's states as the gallery writes them, light and
// dark.

#include <QImage>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "support/temporary_directory.h"
#include "ui/setup/onboarding_view.h"
#include "ui/controls/palette.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::UiTest;

// Runs the gallery program as a child process and then reads back the PNG files it wrote: 17 names
// in two schemes, so 34 pictures.
TEST_F(UiTest, GalleryDrawsEverySetupStepAndMenuBarLabelInBothSchemes) {
  test::TemporaryDirectory directory;
  const QString folder = QString::fromStdString((directory / "shots").string());
  QProcess gallery;
  // The last two arguments are the beginnings of the picture names listed below.
  gallery.start(QStringLiteral(QM_UI_GALLERY),
                {QStringLiteral("--shot"), folder, QStringLiteral("guided-setup-"),
                 QStringLiteral("menu-bar-label-")});
  // The limit is two minutes. The wait also fails when the program could not be started. The exit
  // status is checked before the exit code, since the code means nothing after a crash.
  ASSERT_TRUE(gallery.waitForFinished(120000));
  ASSERT_EQ(gallery.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();

  struct Picture {
    const char* name;
    bool setupStep;
  };
  const Picture pictures[] = {
      {"guided-setup-agents", true},          {"guided-setup-safari", true},
      {"guided-setup-safari-with-extension", true},
      {"guided-setup-safari-with-extension-without-browser", true},
      {"guided-setup-websites", true},        {"guided-setup-apps", true},
      {"guided-setup-mobile", true},          {"guided-setup-notifications", true},
      {"guided-setup-startup", true},         {"guided-setup-startup-not-opened", true},
      {"guided-setup-quit-confirmation", true},
      {"menu-bar-label-inactive", false},
      {"menu-bar-label-paused", false},       {"menu-bar-label-blocked", false},
      {"menu-bar-label-idle", false},         {"menu-bar-label-working", false},
      {"menu-bar-label-needs-input", false},
  };
  for (const Picture& picture : pictures) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
      const QString suffix = scheme == ColorScheme::light ? "light" : "dark";
      // A missing or unreadable file gives a null image, so the loop stops there before it asks
      // for a pixel. The name is built as in "guided-setup-agents-dark.png".
      const QImage image(folder + "/" + picture.name + "-" + suffix + ".png");
      ASSERT_FALSE(image.isNull()) << picture.name << " " << suffix.toStdString();
      EXPECT_TRUE(test::colorsNear(image.pixelColor(2, 2), Palette::background.resolved(scheme)))
          << picture.name << " " << suffix.toStdString();
      // The sheet keeps its size whatever the step shows.
      if (picture.setupStep) {
        // These are lower bounds, so a picture larger than the sheet passes as well.
        EXPECT_GE(image.width(), OnboardingView::kSize.width()) << picture.name;
        EXPECT_GE(image.height(), OnboardingView::kSize.height()) << picture.name;
      }
    }
  }
}

}  // namespace
}  // namespace qm
