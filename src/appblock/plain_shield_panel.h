#pragma once
// The first form of a shield: a plain, borderless Qt window of one colour over the covered window.
// It never takes the keyboard focus, and it is a transient window of the one it covers and of no
// window group, so the window manager keeps it above that window wherever the window goes
// (raised, moved to another workspace, minimised) and moves it alone. Restack requests relative to a sibling are not kept by every manager
// (Openbox turns them into a plain raise or lower, and lowering a transient lowers its parent
// with it), but every manager puts a transient that enters its layer right above its parent: so a
// shown shield is put back directly above the covered window by a trip through the "always on
// top" layer, and a new one is placed there when it is shown. The floating level is that layer;
// the front is a raise.

#include <memory>

#include "appblock/shield_panel.h"

namespace qm {

// Makes plain shields; they need a running QGuiApplication.
ShieldPanelFactory plainShieldPanels();

}  // namespace qm
