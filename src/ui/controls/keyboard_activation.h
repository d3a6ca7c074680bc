#pragma once
// Buttons reached with Tab are pressed with Space (Qt's own) and with Return or Enter, as on the
// desktops our users come from; Qt's plain buttons ignore Return.

#include <functional>

class QAbstractButton;
class QWidget;

namespace qm {

// From now on Return and Enter click `button` while it has the focus and is enabled.
void activateWithReturn(QAbstractButton* button);

// Turns `control` on or off without sending the keyboard focus away. Qt hands the focus of a
// control it turns off to the next one in the window, which may lie in another part of it (from
// the settings' last button to the sidebar): a button turned off while its own press works would
// lose the focus for good. While `control` is off its parent holds the focus, and the focus comes
// back when it is turned on, unless it went elsewhere meanwhile.
void setEnabledKeepingFocus(QWidget* control, bool enabled);

// Runs `rebuild`, which replaces the controls inside `holder`, without sending the keyboard focus
// away. Qt hands the focus of a control it hides to the next one in the window (from a page's last
// button to the sidebar, whose next Space switches the page): while the controls are replaced
// `holder` holds the focus, and the control that had it gives it to its successor, the new
// control of the same object name, shown at once so that a rebuild right after finds it with the
// focus. Without one the focus stays with `holder`.
void rebuildKeepingFocus(QWidget& holder, const std::function<void()>& rebuild);

}  // namespace qm
