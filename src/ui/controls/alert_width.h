#pragma once
// Alerts wide enough for their title. A message box takes the width of its text alone, and the
// window manager then cuts the title in its title bar ("Couldn… ession"); this widens the box so
// that the title fits beside the title bar's buttons. Call once the title is set.

class QMessageBox;

namespace qm {

// Room the title bar takes besides the title: its buttons and margins.
inline constexpr int kAlertTitleBarRoom = 160;

void fitAlertToTitle(QMessageBox& alert);

}  // namespace qm
