#pragma once
// The keyboard of a window that a window-modal dialog blocks belongs to the dialog. Qt hands it on
// for an application-modal dialog, but for a window-modal one (the program's alerts and sheets
// over their windows) it lets the blocked window itself become the focus window when the window
// manager focuses it, and then drops every key sent to it: Return and Escape do nothing until the
// user clicks into the dialog. A window manager focuses that window when an activation of it
// arrives around the dialog's mapping, and some do when the user picks it in a task bar.

class QObject;
class QWindow;

namespace qm {

// The innermost shown window-modal dialog over `window` (one whose chain of transient parents
// reaches it); null when none is.
QWindow* windowModalDialogOver(QWindow& window);

// The window to activate for `window`: the innermost shown window-modal dialog over it, else the
// window itself. Activating a window under such a dialog hands the keyboard to the dialog only
// after a round through the window manager, and the keys typed meanwhile are dropped.
QWindow& activationTarget(QWindow& window);

// From now until `owner` ends, a window that becomes the focus window while a window-modal
// dialog is shown over it asks for the dialog's activation instead.
void passFocusToWindowModalDialogs(QObject& owner);

}  // namespace qm
