/*
 * Wraps the shown top-level Qt widgets so that a quit can sort them, end their sheets and close
 * them. The list is a snapshot, but each wrapper asks its widget afresh and tracks its deletion:
 * once the widget is gone, questions answer false and actions do nothing.
 */
#include "app/qt_application_windows.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace qm {

namespace {

bool isSheetWidget(const QWidget& widget) {
  if (widget.windowType() == Qt::Sheet) return true;
  // All three conditions count: a dialog without a parent, or one modal to the whole application,
  // is no sheet.
  return qobject_cast<const QDialog*>(&widget) != nullptr &&
         widget.windowModality() == Qt::WindowModal && widget.parentWidget() != nullptr;
}

// The shown sheet attached to `window`, if any.
QWidget* attachedSheet(const QWidget& window) {
  for (QWidget* candidate : QApplication::topLevelWidgets()) {
    if (candidate == &window || !candidate->isVisible() || !isSheetWidget(*candidate)) continue;
    // A sheet's parent may be a widget deep inside the window, so the comparison uses the parent's
    // top-level window.
    if (candidate->parentWidget()->window() == &window) return candidate;
  }
  return nullptr;
}

class QtApplicationWindow final : public OrdinaryWindow {
 public:
  explicit QtApplicationWindow(QWidget* widget) : widget_(widget) {}

  bool isNormalLevel() const override {
    if (!widget_) return false;
    // Popups, tool windows and other types end in the default branch.
    switch (widget_->windowType()) {
      case Qt::Window:
      case Qt::Dialog:
      case Qt::Sheet:
        break;
      default:
        return false;
    }
    const Qt::WindowFlags flags = widget_->windowFlags();
    return !flags.testFlag(Qt::WindowStaysOnTopHint) &&
           !flags.testFlag(Qt::X11BypassWindowManagerHint);
  }
  bool canBecomeKey() const override {
    return widget_ && !widget_->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
           !widget_->testAttribute(Qt::WA_ShowWithoutActivating);
  }
  bool isSheet() const override { return widget_ && isSheetWidget(*widget_); }
  bool hasAttachedSheet() const override { return widget_ && attachedSheet(*widget_); }
  void endAttachedSheet() override {
    if (!widget_) return;
    QWidget* sheet = attachedSheet(*widget_);
    // With no sheet the cast gives null, and the second test then leaves nothing to do.
    if (auto* dialog = qobject_cast<QDialog*>(sheet)) {
      // `done` hides the dialog even where its own reject refuses to (the setup's sheet).
      dialog->done(QDialog::Rejected);
    } else if (sheet) {
      sheet->hide();
    }
  }
  void orderOut() override {
    if (widget_) widget_->hide();
  }
  void close() override {
    if (widget_) widget_->close();
  }

 private:
  // A window may delete itself when it closes.
  QPointer<QWidget> widget_;
};

}  // namespace

std::vector<std::unique_ptr<OrdinaryWindow>> QtApplicationWindows::windows() const {
  std::vector<std::unique_ptr<OrdinaryWindow>> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) windows.push_back(std::make_unique<QtApplicationWindow>(widget));
  }
  return windows;
}

bool QtApplicationWindows::hasVisibleWindows() const {
  for (const auto& window : windows()) {
    // A sheet alone does not count, but the window carrying it does.
    if (window->isNormalLevel() && window->canBecomeKey() && !window->isSheet()) return true;
  }
  return false;
}

}  // namespace qm
