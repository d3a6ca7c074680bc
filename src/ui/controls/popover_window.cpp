/*
 * Wraps a content widget in a bordered window that can be dismissed once. present() sizes, places,
 * shows and focuses it; after that Escape, an outside press or deactivation calls dismiss(), while
 * hiding it directly ends in hideEvent(). Both paths share dismissed_, which is never reset, so
 * the signal comes once in the window's life and the application filter is idle afterwards.
 */
#include "ui/controls/popover_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/controls/palette.h"

namespace qm {

namespace {

// Whether `widget` lies inside `ancestor`, across window boundaries.
bool isWithin(const QWidget* widget, const QWidget* ancestor) {
  for (; widget; widget = widget->parentWidget()) {
    if (widget == ancestor) return true;
  }
  return false;
}

}  // namespace

PopoverWindow::PopoverWindow(QWidget* anchor, QWidget* content, QWidget* owner)
    : QWidget(owner ? owner : anchor, Qt::Tool | Qt::FramelessWindowHint), anchor_(anchor), content_(content) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  // The border is drawn inside the window's edge.
  layout->setContentsMargins(1, 1, 1, 1);
  // The window follows its content's size hint, so growing content resizes it; place() must then
  // be called to centre it again.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(content);
  qApp->installEventFilter(this);
}

PopoverWindow::~PopoverWindow() { qApp->removeEventFilter(this); }

void PopoverWindow::present() {
  adjustSize();
  place();
  show();
  activateWindow();
  content_->setFocus(Qt::PopupFocusReason);
}

void PopoverWindow::place() {
  if (!anchor_) return;
  // The layout may not have applied a new hint yet, so the larger value counts in each direction:
  // a hint of 300x200 over a current 280x220 gives 300x220.
  QSize size = sizeHint().expandedTo(this->size());
  QPoint below = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
  QPoint topLeft(below.x() - size.width() / 2, below.y());
  if (QScreen* display = anchor_->screen()) {
    QRect available = display->availableGeometry();
    topLeft.setX(std::clamp(topLeft.x(), available.left(),
                            std::max(available.left(), available.right() + 1 - size.width())));
  }
  move(topLeft);
}

void PopoverWindow::dismiss() {
  hide();
  // A window that was never shown hears no hide event.
  if (!dismissed_) {
    dismissed_ = true;
    emit dismissed();
  }
}

void PopoverWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
  painter.setPen(QPen(Palette::border(), 1));
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Escape arrives here only when the focused child has not accepted the key itself.
void PopoverWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PopoverWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // hide() from dismiss() lands here first and sets the flag, so the check in dismiss() then finds
  // nothing left to tell.
  if (!dismissed_) {
    dismissed_ = true;
    emit dismissed();
  }
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
  if (dismissed_ || !isVisible()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      // Must come before the anchor test: without a separate owner this window is a child of the
      // anchor, and a press inside it would count as one on the anchor.
      if (!widget || isWithin(widget, this)) return false;
      // Taken before dismiss(), whose listeners may change the widgets. A true result swallows the
      // press; presses elsewhere still reach their target.
      bool onAnchor = anchor_ && isWithin(widget, anchor_);
      dismiss();
      return onAnchor;
    }
    case QEvent::ApplicationDeactivate: dismiss(); break;
    default: break;
  }
  return false;
}

}  // namespace qm
