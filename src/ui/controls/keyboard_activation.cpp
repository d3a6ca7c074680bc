#include "ui/controls/keyboard_activation.h"

#include <QAbstractButton>
#include <QKeyEvent>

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

}  // namespace

void activateWithReturn(QAbstractButton* button) {
  button->installEventFilter(new ReturnActivation(button));
}

}  // namespace qm
