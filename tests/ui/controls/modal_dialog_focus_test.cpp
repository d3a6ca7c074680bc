// Which dialog holds a window's keyboard, and the activation passed on to it, on Qt's offscreen
// platform (the X11 path is tests/app_x11).

#include "ui/controls/modal_dialog_focus.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/gui/gui_application.h"
#include "support/qt_application.h"

namespace qm::test {
namespace {

// A main window and a Settings window, with dialogs made over them as a case asks.
class ModalDialogFocusTest : public ::testing::Test {
 public:  // the cases below make their dialogs through it
  void SetUp() override {
    main_.show();
    settings_.show();
  }
  void TearDown() override { closeDialogs(); }

  // Innermost first: a dialog over another is that one's child.
  void closeDialogs() {
    while (!dialogs_.empty()) dialogs_.pop_back();
  }

  QDialog& dialog(QWidget& over, Qt::WindowModality modality) {
    auto& made = dialogs_.emplace_back(std::make_unique<QDialog>(&over));
    made->setWindowModality(modality);
    made->show();
    return *made;
  }

  static QWindow* handle(QWidget& widget) { return widget.windowHandle(); }

  QApplication& application_ = guiApplication();  // before the widgets
  QWidget main_;
  QWidget settings_;
  std::vector<std::unique_ptr<QDialog>> dialogs_;
};

TEST_F(ModalDialogFocusTest, TheInnermostShownWindowModalDialogHoldsTheKeyboard) {
  enum class Expect { none, first, second };
  struct Case {
    const char* name;
    void (*make)(ModalDialogFocusTest&);
    Expect expect;
  };
  // Each case makes at most two dialogs; `first` and `second` name them in that order.
  const Case cases[] = {
      {"no dialog", [](ModalDialogFocusTest&) {}, Expect::none},
      {"an alert over the window",
       [](ModalDialogFocusTest& t) { t.dialog(t.main_, Qt::WindowModal); }, Expect::first},
      {"an alert over an alert over the window",
       [](ModalDialogFocusTest& t) {
         t.dialog(t.dialog(t.main_, Qt::WindowModal), Qt::WindowModal);
       },
       Expect::second},
      {"a closed alert",
       [](ModalDialogFocusTest& t) { t.dialog(t.main_, Qt::WindowModal).hide(); }, Expect::none},
      {"an alert over another window",
       [](ModalDialogFocusTest& t) { t.dialog(t.settings_, Qt::WindowModal); }, Expect::none},
      // Qt passes this one's keyboard on by itself.
      {"an application-modal dialog",
       [](ModalDialogFocusTest& t) { t.dialog(t.main_, Qt::ApplicationModal); }, Expect::none},
      {"a modeless dialog",
       [](ModalDialogFocusTest& t) { t.dialog(t.main_, Qt::NonModal); }, Expect::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeDialogs();
    c.make(*this);
    QWindow* expected = nullptr;
    if (c.expect == Expect::first) expected = handle(*dialogs_.at(0));
    if (c.expect == Expect::second) expected = handle(*dialogs_.at(1));
    EXPECT_EQ(windowModalDialogOver(*handle(main_)), expected);
  }
}

// Activates `window` and returns the focus window once the window system has delivered the
// activation and what it set off.
QWindow* focusAfterActivating(QWidget& window) {
  QCoreApplication::processEvents();  // activations still on their way
  QWindow* before = QGuiApplication::focusWindow();
  window.windowHandle()->requestActivate();
  runEventLoopUntil([&] { return QGuiApplication::focusWindow() != before; });
  QCoreApplication::processEvents();
  return QGuiApplication::focusWindow();
}

TEST_F(ModalDialogFocusTest, AWindowThatTakesTheFocusUnderAnAlertPassesItOn) {
  auto owner = std::make_unique<QObject>();
  passFocusToWindowModalDialogs(*owner);
  QDialog& alert = dialog(main_, Qt::WindowModal);
  ASSERT_EQ(focusAfterActivating(settings_), handle(settings_));

  EXPECT_EQ(focusAfterActivating(main_), handle(alert));
  // A window without a dialog over it keeps the focus.
  EXPECT_EQ(focusAfterActivating(settings_), handle(settings_));
  // So does the window once the owner has ended.
  owner.reset();
  EXPECT_EQ(focusAfterActivating(main_), handle(main_));
}

}  // namespace
}  // namespace qm::test
