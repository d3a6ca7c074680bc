/*
 * Tries the window list on real Qt widgets, first through the delegate's quit and then directly.
 * The first test shows which windows a quit closes and which it leaves alone; the second shows
 * that a sheet can be ended while its parent is still visible.
 */
#include "app/qt_application_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/app_delegate_world.h"
#include "support/gui/gui_application.h"

namespace qm {
namespace {

class QtApplicationWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::guiApplication(); }

  static QWidget* shown(QWidget* widget) {
    // With this attribute Qt treats the widget as visible without putting it on the screen, so
    // `isVisible` can be tested.
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->show();
    return widget;
  }
};

// A window-modal dialog that refuses Escape, like the guided setup's sheet.
class StubbornSheet final : public QDialog {
 public:
  using QDialog::QDialog;
  // Qt's dialog turns both Escape and a close request into `reject`, so neither gets rid of this
  // sheet; it has to be ended another way, such as `done`.
  void reject() override {}
};

TEST_F(QtApplicationWindowsTest, APlainQuitClosesOrdinaryWindowsAndEndsTheirSheets) {
  auto* main = shown(new QWidget);
  main->setObjectName("main");
  // The window deletes itself on closing, so it is held by a raw pointer, not a `unique_ptr` that
  // would delete it twice. The `QPointer` turns null when it goes.
  main->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QWidget> mainAlive = main;
  auto* sheet = new StubbornSheet(main);
  sheet->setWindowModality(Qt::WindowModal);
  shown(sheet);
  std::unique_ptr<QWidget> settings(shown(new QWidget));
  // This window and the next two each depart from an ordinary one in a single respect: a tool
  // window, one that stays on top, and one that takes no focus. The quit must leave them open.
  std::unique_ptr<QWidget> panel(
      shown(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)));
  std::unique_ptr<QWidget> onTop(
      shown(new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint)));
  std::unique_ptr<QWidget> shield(
      shown(new QWidget(nullptr, Qt::Window | Qt::WindowDoesNotAcceptFocus)));
  std::unique_ptr<QWidget> hidden(new QWidget);

  QtApplicationWindows windows;
  EXPECT_TRUE(windows.hasVisibleWindows());

  test::AppDelegateWorld world;
  // The real windows in place of the fakes: the delegate sees the desktop's.
  QuillmereAppDelegate delegate(
      world.model, world.updater,
      {world.shell, windows, world.teardown, world.scheduler, world.clock, {}, {}, {}});
  // The quit is answered with cancel: the ordinary windows close and the process stays on under
  // the accessory policy checked below.
  EXPECT_EQ(delegate.applicationShouldTerminate(), TerminateReply::cancel);
  QCoreApplication::processEvents();
  // `processEvents` does not deliver deferred deletions, so they are sent explicitly; otherwise
  // `mainAlive` could still be set.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  EXPECT_TRUE(mainAlive.isNull()) << "the main window deletes itself when closed";
  EXPECT_FALSE(settings->isVisible());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(onTop->isVisible());
  EXPECT_TRUE(shield->isVisible());
  // Three windows are still visible, yet the answer is false, since only ordinary ones count.
  EXPECT_FALSE(windows.hasVisibleWindows());
  EXPECT_EQ(world.shell.policy, ActivationPolicy::accessory);
}

TEST_F(QtApplicationWindowsTest, TheSheetIsEndedBeforeItsWindowCloses) {
  std::unique_ptr<QWidget> main(shown(new QWidget));
  auto* sheet = new StubbornSheet(main.get());
  sheet->setWindowModality(Qt::WindowModal);
  shown(sheet);
  // -1 is neither `Rejected` (0) nor `Accepted` (1), so a changed value proves that `finished` was
  // emitted.
  int sheetResult = -1;
  bool mainVisibleWhenSheetEnded = false;
  QObject::connect(sheet, &QDialog::finished, [&](int result) {
    sheetResult = result;
    mainVisibleWhenSheetEnded = main->isVisible();
  });

  QtApplicationWindows windows;
  auto list = windows.windows();
  int ordinary = 0;
  for (auto& window : list) {
    // The sheet can appear in the list as a window itself; only its parent is examined here.
    if (window->isSheet()) continue;
    ++ordinary;
    ASSERT_TRUE(window->hasAttachedSheet());
    window->endAttachedSheet();
    EXPECT_FALSE(window->hasAttachedSheet());
  }
  // Shows that the checks in the loop really ran, and for one window only.
  EXPECT_EQ(ordinary, 1);
  EXPECT_EQ(sheetResult, QDialog::Rejected);
  EXPECT_TRUE(mainVisibleWhenSheetEnded);
  EXPECT_FALSE(sheet->isVisible());
}

}  // namespace
}  // namespace qm
