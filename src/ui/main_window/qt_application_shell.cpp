/*
 * Finds, creates, shows and activates the application's main window through Qt. No pointer to the
 * window is stored: the methods look it up again by object name among the top-level widgets, so a
 * window deleted in between is simply not found. Opening shows and raises the window but does not
 * request activation, so a caller that also wants the keyboard has to ask for that separately.
 * Where no window exists, the methods that act on one do nothing, except for opening, which tries
 * to make it.
 */
#include "ui/main_window/qt_application_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <utility>

#include "platform/window_system.h"
#include "ui/controls/modal_dialog_focus.h"
#include "ui/controls/window_placement.h"

namespace qm {

namespace {

constexpr const char* kMainWindowName = "main";

}  // namespace

QtApplicationShell::QtApplicationShell(std::function<QWidget*()> makeMainWindow,
                                       WindowSystem* windowSystem, QObject* parent)
    : QObject(parent), makeMainWindow_(std::move(makeMainWindow)), windowSystem_(windowSystem) {}

QWidget* QtApplicationShell::mainWindow() const {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String(kMainWindowName)) return widget;
  }
  return nullptr;
}

void QtApplicationShell::openMainWindow() {
  QWidget* window = mainWindow();
  if (!window && makeMainWindow_) {
    window = makeMainWindow_();
    if (window) {
      // The name is what `mainWindow()` searches for, so without it the next opening would make a
      // second window.
      window->setObjectName(QString::fromLatin1(kMainWindowName));
      centreInAvailableArea(*window);
    }
  }
  if (!window) return;
  if (window->isMinimized()) {
    window->showNormal();
  } else {
    window->show();
  }
  window->raise();
}

void QtApplicationShell::activate() {
  // A dialog or other window of ours that is already active keeps precedence over the main window.
  QWidget* window = QApplication::activeWindow() ? QApplication::activeWindow() : mainWindow();
  if (!window) return;
  // A widget has no `QWindow` until its native window is created, hence the fallback to the
  // widget's own request.
  QWindow* handle = window->windowHandle();
  if (!handle) {
    window->activateWindow();
    return;
  }
  activationTarget(*handle).requestActivate();
}

bool QtApplicationShell::isActive() const {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void QtApplicationShell::reopen(std::function<void()> done) {
  // With `this` as the timer's context, the completion is dropped if the shell is destroyed before
  // the event loop turns.
  QTimer::singleShot(0, this, std::move(done));
}

bool QtApplicationShell::isMainWindowMinimized() const {
  QWidget* window = mainWindow();
  return window && window->isMinimized();
}

void QtApplicationShell::restoreMainWindow() {
  if (QWidget* window = mainWindow()) {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->showNormal();
  }
}

void QtApplicationShell::focusMainWindow() {
  QWidget* window = mainWindow();
  if (!window) return;
  window->show();
  window->raise();
  QWindow* handle = window->windowHandle();
  if (!handle) {
    window->activateWindow();
    return;
  }
  // An alert or a sheet over the window takes the activation, and with it the keyboard.
  QWindow& target = activationTarget(*handle);
  target.requestActivate();
  // The window manager's own activation request, which also switches to the window's workspace.
  if (windowSystem_ && QGuiApplication::platformName() == QLatin1String("xcb")) {
    windowSystem_->activateWindow(static_cast<WindowNumber>(target.winId()));
  }
}

void QtApplicationShell::raiseMainWindow() {
  if (QWidget* window = mainWindow()) window->raise();
}

void QtApplicationShell::requestAttention() {
  if (QWidget* window = mainWindow()) QApplication::alert(window, kAttentionMilliseconds);
}

}  // namespace qm
