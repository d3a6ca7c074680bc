#include "ui/controls/keyboard_activation.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QVariant>
#include <QWidget>

namespace qm {

namespace {

class ReturnActivation : public QObject {
 public:
  explicit ReturnActivation(QAbstractButton* button) : QObject(button), button_(button) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (!button_->isEnabled()) return false;
    button_->click();
    return true;
  }

 private:
  QAbstractButton* button_;
};

// Set on a control while its parent holds the focus for it.
constexpr char kFocusHeld[] = "qmFocusHeld";

}  // namespace

void activateWithReturn(QAbstractButton* button) {
  button->installEventFilter(new ReturnActivation(button));
}

void setEnabledKeepingFocus(QWidget* control, bool enabled) {
  QWidget* holder = control->parentWidget();
  // The window's focus widget, not the application's: an inactive window's focus moves too.
  if (!enabled && holder && control->window()->focusWidget() == control) {
    holder->setFocus(Qt::OtherFocusReason);
    control->setProperty(kFocusHeld, true);
  }
  control->setEnabled(enabled);
  if (enabled && control->property(kFocusHeld).toBool()) {
    control->setProperty(kFocusHeld, false);
    if (holder && control->window()->focusWidget() == holder) {
      control->setFocus(Qt::OtherFocusReason);
    }
  }
}

}  // namespace qm
