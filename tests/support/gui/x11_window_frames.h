#pragma once
// The application's own top-level windows as the X server shows them once the window manager has
// placed them, and the check that a window opened centred.

#include <optional>

#include "support/x11_desktop.h"

class QWidget;

namespace qm {
class X11Connection;
}

namespace qm::test {

// The framed place of `window` once it is shown, managed (listed in _NET_CLIENT_LIST_STACKING),
// framed and viewable, read through `connection`; the Qt event loop runs meanwhile. Absent when that does
// not happen within the usual wait.
std::optional<Area> managedFrame(X11Connection& connection, QWidget& window);

// Expects `frame` inside `area` and centred in it, to the pixel that halving an odd size leaves.
void expectCentredIn(const Area& area, const Area& frame);

}  // namespace qm::test
