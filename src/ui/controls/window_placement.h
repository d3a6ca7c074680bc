#pragma once
// Where a window opens: centred in the available area of the monitor the user is on, the monitor
// less the edges the desktop's panels reserve, so that no panel covers its title bar. Left to
// itself the window manager puts a new window wherever it finds room, often against a panel. A
// dialog of a window (an alert, a sheet) opens centred over that window instead, on its monitor.

#include <QMargins>
#include <QRect>
#include <QSize>

#include <functional>

class QObject;
class QWidget;

namespace qm {

// The frame's place for a window of `size` (its own area, without the frame) with the window
// manager's `frame` around it, centred over `over` and then moved the least into `available`. A
// window too big for the area is shrunk to it, though not below `minimum`; what then still does
// not fit lies below and right of the area's top left, never above or left of it. The result is
// the window's own area.
QRect centredWindowGeometry(QSize size, QSize minimum, const QMargins& frame, const QRect& over,
                            const QRect& available);
// The same centred in `available` itself.
QRect centredWindowGeometry(QSize size, QSize minimum, const QMargins& frame,
                            const QRect& available);

// Places `window`, a new top-level window about to be shown, centred in the available area of the
// monitor the user is on: the one under the pointer, else the primary one. The frame counted is
// the one the window manager will give this window, as an X11 manager announces it when asked
// (which makes the native window). Where that stays unknown, the position given is the frame's
// top left, which keeps the whole frame inside the area whatever its size.
void centreInAvailableArea(QWidget& window);

// Places `window`, a dialog about to be shown over the window of `over`, with its frame centred
// over that window's frame, inside the available area of the monitor that window is on. Its frame
// is counted as above. The window of `over` must have been placed already (see whenPlaced): until
// the manager has placed it, where it will be is not known.
void centreOverWindow(QWidget& window, const QWidget& over);

// Runs `action` once the window of `widget` is on screen where the window manager placed it, a turn
// of the event loop after its exposure, when its place is known; at once when it is so already or
// is never shown on screen. A dialog of that window shown earlier would be placed and stacked by
// the manager as a window of its own, and centred over a place the window does not have yet. Left
// undone when `context` ends first, or the window does.
void whenPlaced(QWidget& widget, QObject& context, std::function<void()> action);

// Qt takes the place of a top-level window on X11 from each ConfigureNotify the server sends it,
// but not from the event's coordinates, which are relative to the window's parent: it asks the
// server where the window is when it gets to the event. A window configured before its mapping, as
// the placements above configure it, gets such an event while it is still a child of the root.
// When Qt gets to it after the window manager has reparented the window into its new frame, and
// before the manager has moved that frame into place (Openbox makes it at 0,0), Qt keeps that
// passing place as the window's. The manager then leaves the window where it asked to be and sends
// nothing that would correct it, so a dialog centred over the window went to the frame's first
// place, and the window's next move or resize took it there. From now until `owner` ends, such an
// event, sent before the window had a frame, is taken at its word: its coordinates are then the
// root's and exact.
void keepPlacesOfUnframedWindows(QObject& owner);

}  // namespace qm
