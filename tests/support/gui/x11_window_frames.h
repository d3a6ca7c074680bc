#pragma once
// The application's own top-level windows as the X server shows them once the window manager has
// placed them, and the check that a window opened centred.

#include <optional>
#include <utility>

#include "support/qt_application.h"
#include "support/x11_desktop.h"

class QWidget;

namespace qm {
class X11Connection;
}

namespace qm::test {

// How long the window tests wait for what a window manager, a tray or the X server does: long,
// since they answer late while every core is busy, and a wait ends as soon as what it waits for
// holds.
inline constexpr double kDesktopWaitSeconds = 60;

// Runs the Qt event loop until `done` holds, for at most kDesktopWaitSeconds; whether it holds.
template <typename Predicate>
bool waitOnDesktop(Predicate done) {
  return runEventLoopUntil(std::move(done), kDesktopWaitSeconds);
}

// The framed place of `window` once it is shown, managed (listed in _NET_CLIENT_LIST_STACKING),
// framed and viewable, read through `connection`; the Qt event loop runs meanwhile. Absent when that does
// not happen within kDesktopWaitSeconds.
std::optional<Area> managedFrame(X11Connection& connection, QWidget& window);

// Expects `frame` inside `area` and centred in it, to the pixel that halving an odd size leaves.
void expectCentredIn(const Area& area, const Area& frame);

// Expects the frame of a dialog centred over the frame of its window, within a few pixels.
void expectCentredOver(const Area& window, const Area& dialog);

}  // namespace qm::test
