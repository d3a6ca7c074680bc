/*
 * Keeps at most one popover under an anchor and watches application events to decide when it ends.
 * show() takes the popover over, sizes it, places it and starts the filters; the events that
 * dismiss it lead to close(), which undoes this and then tells the listeners. popover_ is the
 * shared state: while it is null, closing, placing and filtering do nothing.
 */
#include "ui/controls/popover_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>

namespace qm {

bool isWithinWidget(const QWidget* widget, const QWidget* ancestor) {
  for (const QWidget* current = widget; current; current = current->parentWidget()) {
    if (current == ancestor) return true;
  }
  return false;
}

PopoverHost::PopoverHost(QWidget* anchor) : QObject(anchor), anchor_(anchor) {}

// No closed() is emitted from here. The pointer is cleared and both filters are removed before the
// delete, so events sent while the popover dies do not reach a host that is going too.
PopoverHost::~PopoverHost() {
  if (!popover_) return;
  qApp->removeEventFilter(this);
  // Deleted now: the anchor, its parent, is going too.
  QWidget* popover = popover_;
  popover_ = nullptr;
  popover->removeEventFilter(this);
  delete popover;
}

void PopoverHost::show(QWidget* popover) {
  close();
  popover->setParent(anchor_, Qt::Tool | Qt::FramelessWindowHint);
  popover->setAttribute(Qt::WA_DeleteOnClose, false);
  popover_ = popover;
  popover->installEventFilter(this);
  qApp->installEventFilter(this);
  // place() centres by the current size, so the size must be settled first.
  popover->adjustSize();
  place();
  popover->show();
  popover->activateWindow();
}

void PopoverHost::close() {
  if (!popover_) return;
  // Clearing popover_ and removing the filters before hide() keeps the resulting hide event from
  // closing a second time.
  QPointer<QWidget> popover = popover_;
  popover_ = nullptr;
  qApp->removeEventFilter(this);
  popover->removeEventFilter(this);
  popover->hide();
  // A click inside it may still be on the stack.
  popover->deleteLater();
  emit closed();
}

void PopoverHost::place() {
  if (!popover_) return;
  QSize size = popover_->size();
  QPoint anchor = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
  QPoint topLeft(anchor.x() - size.width() / 2, anchor.y());
  if (QScreen* display = anchor_->screen()) {
    QRect available = display->availableGeometry();
    // With a screen from 0 to 1919 and a popover 300 wide, a left edge of 1750 becomes 1620. The
    // inner max keeps the bounds in order when the popover is wider than the screen, which then
    // starts at the left edge.
    topLeft.setX(std::clamp(topLeft.x(), available.left(),
                            std::max(available.left(), available.right() + 1 - size.width())));
  }
  popover_->move(topLeft);
}

bool PopoverHost::eventFilter(QObject* watched, QEvent* event) {
  if (!popover_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      // The popover is a window of the anchor's, so a press inside it lies within the anchor too.
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && !isWithinWidget(widget, anchor_)) close();
      break;
    }
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Escape pressed elsewhere in the application passes through untouched.
        if (widget && isWithinWidget(widget, popover_)) {
          close();
          return true;
        }
      }
      break;
    case QEvent::Hide:
      if (watched == popover_.data()) close();
      break;
    case QEvent::ApplicationDeactivate: close(); break;
    default: break;
  }
  return false;
}

}  // namespace qm
