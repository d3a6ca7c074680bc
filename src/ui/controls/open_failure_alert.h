#pragma once
// The alert "Couldn’t open session" that the views opening sessions show when the session
// launcher fails: the launcher's message as its text and one "OK" button. It is window-modal over
// its parent's window and deletes itself when closed.

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace qm {

inline constexpr const char* kOpenFailureAlertTitle = "Couldn’t open session";

// Shows the alert over `parent`; `closed` gets the alert once it is dismissed, however that
// happened.
QMessageBox* showOpenFailureAlert(QWidget* parent, const QString& message,
                                  std::function<void(QMessageBox*)> closed);

}  // namespace qm
