#pragma once
// Where a window opens: centred in the available area of its screen, the screen less the edges
// the desktop's panels reserve, so that no panel covers its title bar. Left to itself the window
// manager puts a new window wherever it finds room, often against a panel.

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

// Places `window`, a top-level window about to be shown, centred in its screen's available
// area. The frame counted is the window's own where it has been shown before, else that of
// another of the application's framed windows; before any is shown it is unknown and counted as
// none, which still keeps the frame's top left inside the area.
void centreInAvailableArea(QWidget& window);

}  // namespace qm
