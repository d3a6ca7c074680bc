#include "ui/controls/window_placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/x11_frame_extents.h"

namespace qm {

namespace {

// A manager answers at once; one that lists the request but does not answer costs no more than
// this on opening.
constexpr std::chrono::milliseconds kFrameAnswerTimeout{200};

// The frame an X11 window manager announces for `window`, never shown yet, when asked: the native
// window is made for the question. Absent elsewhere, or without an answer.
std::optional<QMargins> announcedFrame(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
  const auto native = static_cast<std::uint32_t>(window.winId());
  const auto extents = x11RequestFrameExtents(x11->connection(), native, kFrameAnswerTimeout);
  if (!extents) return std::nullopt;
  return QMargins(extents->left, extents->top, extents->right, extents->bottom);
}

// Where the user is: the monitor under the pointer, else the primary one.
QScreen* screenInUse() {
  if (QScreen* pointed = QGuiApplication::screenAt(QCursor::pos())) return pointed;
  return QGuiApplication::primaryScreen();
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
  QScreen* screen = screenInUse();
  if (!screen) return;
  auto centred = [&](const QMargins& frame) {
    return centredWindowGeometry(window.size(), window.minimumSize(), frame,
                                 screen->availableGeometry());
  };
  // First by the frame's top left, whatever size the frame turns out to have, so that the title
  // bar stays inside the area: a position given before the native window exists is the frame's.
  const QRect unframed = centred({});
  if (unframed.size() != window.size()) window.resize(unframed.size());
  window.move(unframed.topLeft());
  // Then by the window's own area, once the manager has said which frame it will draw.
  if (const auto frame = announcedFrame(window)) window.setGeometry(centred(*frame));
}

}  // namespace qm
