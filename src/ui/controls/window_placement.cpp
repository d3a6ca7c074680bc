#include "ui/controls/window_placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace qm {

namespace {

QMargins frameOf(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect inner = window.geometry();
  return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
          frame.bottom() - inner.bottom()};
}

// The window manager draws the same frame around every normal window: one already framed tells
// the frame a new window will get.
QMargins expectedFrame(const QWidget& window) {
  if (window.isVisible()) return frameOf(window);
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == &window || !other->isVisible() || other->windowType() != Qt::Window) continue;
    const QMargins frame = frameOf(*other);
    if (!frame.isNull()) return frame;
  }
  return {};
}

}  // namespace

QRect centredWindowGeometry(QSize size, QSize minimum, const QMargins& frame,
                            const QRect& available) {
  const int horizontal = frame.left() + frame.right();
  const int vertical = frame.top() + frame.bottom();
  const QSize fitted(std::max(std::min(size.width(), available.width() - horizontal),
                              minimum.width()),
                     std::max(std::min(size.height(), available.height() - vertical),
                               minimum.height()));
  const int frameWidth = fitted.width() + horizontal;
  const int frameHeight = fitted.height() + vertical;
  const int x = available.x() + std::max(0, (available.width() - frameWidth) / 2);
  const int y = available.y() + std::max(0, (available.height() - frameHeight) / 2);
  return {QPoint(x + frame.left(), y + frame.top()), fitted};
}

void centreInAvailableArea(QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QMargins frame = expectedFrame(window);
  const QRect placed = centredWindowGeometry(window.size(), window.minimumSize(), frame,
                                             screen->availableGeometry());
  if (!frame.isNull()) {
    // The window's own area, wherever Qt would put the frame.
    window.setGeometry(placed);
    return;
  }
  // A frame not known yet: the position given is the frame's, whatever its size turns out to be,
  // so the title bar stays inside the area.
  if (placed.size() != window.size()) window.resize(placed.size());
  window.move(placed.topLeft());
}

}  // namespace qm
