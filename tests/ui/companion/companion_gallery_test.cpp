// The companion views' pictures as the gallery writes them: every pairing phase as the sheet and
// inline, and every phase of the blocking test, light and dark.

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

TEST_F(UiTest, GalleryDrawsEveryPairingAndTestPhaseInBothSchemes) {
  test::TemporaryDirectory directory;
  const QString folder = QString::fromStdString((directory / "shots").string());
  QProcess gallery;
  // The gallery runs as its own process, so a crash while drawing reaches this test as an exit
  // status instead of ending the test program. The last argument is the text that every name
  // collected below starts with.
  gallery.start(QStringLiteral(QM_UI_GALLERY),
                {QStringLiteral("--shot"), folder, QStringLiteral("companion-")});
  // False also when the program could not be started, not just after two minutes. The exit code
  // means something only after a normal exit, hence the order of the three checks.
  ASSERT_TRUE(gallery.waitForFinished(120000));
  ASSERT_EQ(gallery.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();

  // Ten pairing phases in two layouts and fourteen test phases give 34 names; each is looked up in
  // two schemes, 68 pictures in all.
  QStringList controls;
  for (const char* phase : {"code", "approval", "approval-error", "waiting", "expired",
                            "expired-waiting", "bluetooth-off", "bluetooth-unauthorized",
                            "bluetooth-unsupported", "added"}) {
    controls << QStringLiteral("companion-pairing-sheet-") + phase
             << QStringLiteral("companion-pairing-inline-") + phase;
  }
  for (const char* phase :
       {"checking-automatic", "confirming-automatic-shield", "preparing", "instructions",
        "starting", "blocking", "blocking-shield-seen", "ending", "verifying", "finishing",
        "passed", "failed", "failed-connection", "unavailable"}) {
    controls << QStringLiteral("companion-test-sheet-") + phase;
  }
  for (const QString& control : controls) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
      const QString suffix = scheme == ColorScheme::light ? "light" : "dark";
      const QImage image(folder + "/" + control + "-" + suffix + ".png");
      // A null image means that the file is missing or unreadable. The check is fatal because a
      // pixel of a null image would say nothing about the background.
      ASSERT_FALSE(image.isNull()) << control.toStdString() << " " << suffix.toStdString();
      // The window background of the scheme around the view.
      EXPECT_TRUE(test::colorsNear(image.pixelColor(2, 2), Palette::background.resolved(scheme)))
          << control.toStdString();
    }
  }
}

}  // namespace
}  // namespace qm
