/*
 * Runs the gallery program as a separate process and checks the pictures it writes and the exit
 * code it gives for an argument it does not know.
 */
#include <QImage>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "support/temporary_directory.h"
#include "ui_test.h"

namespace qm {
namespace {

using test::UiTest;

TEST_F(UiTest, GalleryWritesEveryControlInLightAndDark) {
  test::TemporaryDirectory directory;
  QString folder = QString::fromStdString((directory / "shots").string());
  QProcess gallery;
  gallery.start(QStringLiteral(QM_UI_GALLERY), {QStringLiteral("--shot"), folder});
  // The limit is in milliseconds, two minutes here. A false result covers a program that did not
  // start as well as one that did not end in time.
  ASSERT_TRUE(gallery.waitForFinished(120000));
  // Checked before the exit code, which means nothing after a crash.
  ASSERT_EQ(gallery.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();

  // Each entry is the stem of two files, such as symbols-light.png and symbols-dark.png. The test
  // looks for these names alone, so a picture of a new control goes unchecked until its stem is
  // added.
  const QStringList controls = {"graphite-button",
                                 "graphite-divider",
                                 "section-caption",
                                 "brand-icon",
                                 "provider-app-icon",
                                 "status-badge",
                                 "session-group-expansion-button",
                                 "blocking-checkbox",
                                 "overlay-scroll-view",
                                 "menu-bar-mark",
                                 "session-row-metadata",
                                 "settings-blocking-columns",
                                 "browser-setup-status-row",
                                 "privacy-notice",
                                 "symbols",
                                 "update-window-new-version",
                                 "update-window-up-to-date",
                                 "update-window-failed",
                                 "menu-bar-quit-row",
                                 "menu-bar-quit-confirmation",
                                 "menu-bar-setup-quit-confirmation",
                                 "menu-bar-update-row",
                                 "menu-bar-window",
                                 "menu-bar-window-quit-confirmation",
                                 "menu-bar-tray-icons"};
  for (const QString& control : controls) {
    QImage light(folder + "/" + control + "-light.png");
    QImage dark(folder + "/" + control + "-dark.png");
    // QImage stays null when a file is absent or cannot be decoded; stopping here names the
    // control instead of going on to compare empty images.
    ASSERT_FALSE(light.isNull()) << control.toStdString();
    ASSERT_FALSE(dark.isNull()) << control.toStdString();
    EXPECT_EQ(light.size(), dark.size()) << control.toStdString();
    // The window background of each scheme.
    EXPECT_EQ(light.pixelColor(2, 2), QColor(0xF3, 0xF5, 0xFA)) << control.toStdString();
    EXPECT_EQ(dark.pixelColor(2, 2), QColor(0x13, 0x14, 0x1C)) << control.toStdString();
  }
}

TEST_F(UiTest, GalleryRefusesUnknownArguments) {
  QProcess gallery;
  gallery.start(QStringLiteral(QM_UI_GALLERY), {QStringLiteral("--unknown")});
  ASSERT_TRUE(gallery.waitForFinished(60000));
  EXPECT_EQ(gallery.exitCode(), 2);
}

}  // namespace
}  // namespace qm
