#pragma once
// The first form of a shield: a plain, borderless Qt window of one colour over the covered window.
// It never takes the keyboard focus, and it is a transient window of the one it covers, so the
// window manager keeps it directly above that window wherever the window goes (raised, moved to
// another workspace, minimised). A window manager may ignore where a restack request asks to put
// a window (Openbox raises or lowers instead), but keeps a transient above its parent: so "directly
// above the covered window" is asked for by lowering the shield, which stops right above it. The
// floating level is the "always on top" state; the front is a raise.

#include <memory>

#include "appblock/shield_panel.h"

namespace qm {

// Makes plain shields; they need a running QGuiApplication.
ShieldPanelFactory plainShieldPanels();

}  // namespace qm
