#pragma once
// Buttons reached with Tab are pressed with Space (Qt's own) and with Return or Enter, as on the
// desktops our users come from; Qt's plain buttons ignore Return.

class QAbstractButton;

namespace qm {

// From now on Return and Enter click `button` while it has the focus and is enabled.
void activateWithReturn(QAbstractButton* button);

}  // namespace qm
