#pragma once
// Where a window opens: centred in the available area of the monitor the user is on, the monitor
// less the edges the desktop's panels reserve, so that no panel covers its title bar. Left to
// itself the window manager puts a new window wherever it finds room, often against a panel.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace qm {

// The frame's place for a window of `size` (its own area, without the frame) with the window
// manager's `frame` around it, centred in `available`. A window too big for the area is shrunk to
// it, though not below `minimum`; what then still does not fit lies below and right of the area's
// top left, never above or left of it. The result is the window's own area.
QRect centredWindowGeometry(QSize size, QSize minimum, const QMargins& frame,
                            const QRect& available);

// Places `window`, a new top-level window about to be shown, centred in the available area of the
// monitor the user is on: the one under the pointer, else the primary one. The frame counted is
// the one the window manager will give this window, as an X11 manager announces it when asked
// (which makes the native window). Where that stays unknown, the position given is the frame's
// top left, which keeps the whole frame inside the area whatever its size.
void centreInAvailableArea(QWidget& window);

}  // namespace qm
