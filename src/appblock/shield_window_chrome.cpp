/*
 * Turns left-button drags on a shield's edges, corners and top strip into moves and resizes of the
 * covered window. A press is hit-tested to a handle and stored with the pointer and the window's
 * frame; each mouse move works out its request from that stored state, sends it to the window
 * system and has the shield realign itself; a release clears the state. The widget's mask, rebuilt
 * on every resize, confines input to the handle area. Hit test and mask share the same constants
 * and must keep covering the same points.
 */
#include "appblock/shield_window_chrome.h"

#include <QMouseEvent>
#include <QRegion>

#include <algorithm>

#include "appblock/shield_panel_window.h"

namespace qm {

ShieldWindowChrome::ShieldWindowChrome(WindowSystem& windowSystem, WindowNumber target,
                                       bool canMove, bool canResize, QWidget* parent)
    : QWidget(parent),
      windowSystem_(windowSystem),
      target_(target),
      canMove_(canMove),
      canResize_(canResize) {
  // Nothing of the chrome is drawn; it only takes presses on its handles.
  setAttribute(Qt::WA_NoSystemBackground);
  setMask(handleRegion(size(), canMove_, canResize_));
}

std::optional<ShieldWindowChrome::Handle> ShieldWindowChrome::handle(DisplayPoint point,
                                                                     DisplaySize size,
                                                                     bool canMove,
                                                                     bool canResize) {
  // Negated as a whole so that a NaN coordinate also counts as outside. The right and bottom
  // limits are exclusive.
  if (!(point.x >= 0 && point.y >= 0 && point.x < size.width && point.y < size.height)) {
    return std::nullopt;
  }
  const double l = point.x;
  const double t = point.y;
  const double r = size.width - l;
  const double b = size.height - t;
  Edges edges;
  if (canResize && canMove) {
    const bool nearTopOrBottom = t < kEdgeBand || b < kEdgeBand;
    const bool nearLeftOrRight = l < kEdgeBand || r < kEdgeBand;
    // In a 200 by 100 chrome, (12, 3) is 3 from the top, so the corner zone applies: 12 < 16 gives
    // left, then 3 < 8 gives top. At (12, 12) no band is near, so no edge is set and the move
    // strip takes the point.
    if (l < kEdgeBand || (l < kCornerZone && nearTopOrBottom)) {
      edges.insert(Edges::left);
    } else if (r < kEdgeBand || (r < kCornerZone && nearTopOrBottom)) {
      edges.insert(Edges::right);
    }
    if (t < kEdgeBand || (t < kCornerZone && nearLeftOrRight)) {
      edges.insert(Edges::top);
    } else if (b < kEdgeBand || (b < kCornerZone && nearLeftOrRight)) {
      edges.insert(Edges::bottom);
    }
  } else if (canResize) {
    // Dragging the left or top edge also has to move the window, so without `canMove` only these
    // two edges are offered. Both apply in the bottom right corner.
    if (r < kEdgeBand) edges.insert(Edges::right);
    if (b < kEdgeBand) edges.insert(Edges::bottom);
  }
  // Edges are tested before the strip, so the topmost 8 rows resize rather than move when both are
  // allowed.
  if (!edges.isEmpty()) return Handle::resize(edges);
  if (canMove && point.y < kMoveStripHeight) return Handle::move();
  return std::nullopt;
}

std::optional<ShieldWindowChrome::Handle> ShieldWindowChrome::handle(DisplayPoint point) const {
  return handle(point, {static_cast<double>(width()), static_cast<double>(height())}, canMove_,
                canResize_);
}

QRegion ShieldWindowChrome::handleRegion(QSize size, bool canMove, bool canResize) {
  // The corner zones lie inside the bands and the strip, so these rectangles cover every handle.
  const QRect bounds(QPoint(0, 0), size);
  const int band = static_cast<int>(kEdgeBand);
  QRegion region;
  if (canMove) {
    region += QRect(0, 0, size.width(), static_cast<int>(kMoveStripHeight));
  }
  if (canResize) {
    region += QRect(size.width() - band, 0, band, size.height());
    region += QRect(0, size.height() - band, size.width(), band);
    if (canMove) {
      region += QRect(0, 0, band, size.height());
      region += QRect(0, 0, size.width(), band);
    }
  }
  // Trims what sticks out of a small chrome, such as the 56 high strip when the height is 40.
  return region & bounds;
}

void ShieldWindowChrome::resizeTarget(WindowSystem& windowSystem, WindowNumber window, Edges edges,
                                      const DisplayRect& from, DisplayPoint offset) {
  const double widthChange = edges.contains(Edges::left)    ? -offset.x
                             : edges.contains(Edges::right) ? offset.x
                                                            : 0;
  const double heightChange = edges.contains(Edges::top)      ? -offset.y
                              : edges.contains(Edges::bottom) ? offset.y
                                                              : 0;
  const DisplaySize size{std::max(1.0, from.width + widthChange),
                         std::max(1.0, from.height + heightChange)};
  // The resize comes first because the new origin depends on the size it returns. For a left edge
  // with x 100 and width 400, an offset of -30 asks for 430; if the window takes 420, it moves to
  // 500 - 420 = 80.
  const auto actual = windowSystem.resizeWindow(window, size);
  if (!actual) return;
  const bool left = edges.contains(Edges::left);
  const bool top = edges.contains(Edges::top);
  if (!left && !top) return;
  // The application may have kept another size: the edge opposite the dragged one stays put.
  windowSystem.moveWindow(window, {left ? from.maxX() - actual->width : from.minX(),
                                   top ? from.maxY() - actual->height : from.minY()});
}

// Qt reports device-independent pixels; scaling by the ratio gives the units of the window frames,
// so 200 at a ratio of 1.5 becomes 300.
DisplayPoint ShieldWindowChrome::displayPointer(const QMouseEvent& event) const {
  const QPointF global = event.globalPosition() * devicePixelRatioF();
  return {global.x(), global.y()};
}

void ShieldWindowChrome::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const auto found = handle(DisplayPoint{event->position().x(), event->position().y()});
  // Without a known starting frame no drag begins, and the ignored press passes on to the parent
  // widget.
  const auto frame = found ? windowSystem_.windowFrame(target_) : std::nullopt;
  if (!found || !frame) {
    event->ignore();
    return;
  }
  drag_ = Drag{*found, displayPointer(*event), *frame};
  event->accept();
}

void ShieldWindowChrome::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_) {
    event->ignore();
    return;
  }
  // Every step starts from where the drag began, not from the step before.
  const DisplayPoint pointer = displayPointer(*event);
  // A pointer going from 100 to 130 and back to 120 yields offsets 30 and 20, so sizes the
  // application refused on the way leave no error behind.
  const DisplayPoint offset{pointer.x - drag_->pointer.x, pointer.y - drag_->pointer.y};
  if (drag_->handle.kind == Handle::Kind::move) {
    windowSystem_.moveWindow(target_, {drag_->frame.x + offset.x, drag_->frame.y + offset.y});
  } else {
    resizeTarget(windowSystem_, target_, drag_->handle.edges, drag_->frame, offset);
  }
  // Reads the frame back from the window system, so the shield follows where the window really
  // went, not what was requested.
  if (auto* panel = dynamic_cast<ShieldPanelWindow*>(window())) panel->alignToTarget();
  event->accept();
}

void ShieldWindowChrome::mouseReleaseEvent(QMouseEvent* event) {
  drag_.reset();
  event->accept();
}

void ShieldWindowChrome::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  setMask(handleRegion(size(), canMove_, canResize_));
}

}  // namespace qm
