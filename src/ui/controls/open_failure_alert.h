#pragma once
// The alert "Couldn’t open session" shown wherever opening a session fails (a session row, a
// usage card's sessions, and the main window for a shield's or a notification's opening): the
// launcher's message as its text and one "OK" button. It is window-modal over its parent's window,
// which the window manager keeps it above, opens centred over that window's frame on its monitor
// (alone, on the monitor under the pointer), and deletes itself when closed.

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace qm {

inline constexpr const char* kOpenFailureAlertTitle = "Couldn’t open session";

// Shows the alert over `parent` (alone when null), once the window manager has placed the
// parent's window: a window just opened for it waits that long. `closed` gets the alert once it
// is dismissed, however that happened.
QMessageBox* showOpenFailureAlert(QWidget* parent, const QString& message,
                                  std::function<void(QMessageBox*)> closed);
// Replaces the message of a shown alert.
void setOpenFailureMessage(QMessageBox& alert, const QString& message);

}  // namespace qm
