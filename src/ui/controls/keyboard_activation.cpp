#include "ui/controls/keyboard_activation.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QVariant>
#include <QString>
#include <QWidget>

#include <vector>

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

// Gives `holder` the focus when `control`, or a control inside it, has it: the window's focus
// widget, not the application's, since an inactive window's focus moves too.
bool holdFocus(QWidget& holder, const QWidget& control) {
  QWidget* focus = control.window()->focusWidget();
  if (!focus || (focus != &control && !control.isAncestorOf(focus))) return false;
  holder.setFocus(Qt::OtherFocusReason);
  return true;
}

// `control` inside `holder` is shown, or will be: a control added to a shown layout shows a
// moment later, unless hidden on purpose.
bool showsIn(const QWidget& holder, const QWidget& control) {
  for (const QWidget* widget = &control; widget && widget != &holder;
       widget = widget->parentWidget()) {
    if (widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
  }
  return true;
}

// Gives the focus `holder` holds to `control`, unless it went elsewhere meanwhile.
void returnHeldFocus(const QWidget& holder, QWidget& control) {
  if (holder.window()->focusWidget() == &holder) control.setFocus(Qt::OtherFocusReason);
}

// Shows now what of `control` inside `holder` waits to be shown (see showsIn). Qt gives a hidden
// control the focus only once it shows, and the window's focus stays with `holder` until then: a
// second rebuild meanwhile would find the focus on `holder` and no control to give it back to.
void showNow(const QWidget& holder, QWidget& control) {
  std::vector<QWidget*> waiting;
  for (QWidget* widget = &control; widget && widget != &holder; widget = widget->parentWidget()) {
    if (widget->isHidden()) waiting.push_back(widget);
  }
  for (auto widget = waiting.rbegin(); widget != waiting.rend(); ++widget) (*widget)->show();
}

}  // namespace

void activateWithReturn(QAbstractButton* button) {
  button->installEventFilter(new ReturnActivation(button));
}

void setEnabledKeepingFocus(QWidget* control, bool enabled) {
  QWidget* holder = control->parentWidget();
  if (!enabled && holder && holdFocus(*holder, *control)) control->setProperty(kFocusHeld, true);
  control->setEnabled(enabled);
  if (enabled && control->property(kFocusHeld).toBool()) {
    control->setProperty(kFocusHeld, false);
    if (holder) returnHeldFocus(*holder, *control);
  }
}

void rebuildKeepingFocus(QWidget& holder, const std::function<void()>& rebuild) {
  QWidget* focus = holder.window()->focusWidget();
  if (!focus || !holder.isAncestorOf(focus)) return rebuild();
  const QString name = focus->objectName();
  holdFocus(holder, *focus);
  rebuild();
  if (name.isEmpty()) return;
  for (QWidget* successor : holder.findChildren<QWidget*>(name)) {
    if (successor->isEnabled() && showsIn(holder, *successor)) {
      if (holder.isVisible()) showNow(holder, *successor);
      return returnHeldFocus(holder, *successor);
    }
  }
}

}  // namespace qm
