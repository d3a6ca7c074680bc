/*
 * Finds the window-modal dialog that blocks a window by climbing from each visible candidate
 * towards that window, and redirects activation to it. The focus handler and the activation lookup
 * share this one search, so both pick the same dialog.
 */
#include "ui/controls/modal_dialog_focus.h"

#include <QGuiApplication>
#include <QWindow>

namespace qm {

namespace {

QWindow* windowAbove(const QWindow& window) {
  return window.parent() ? window.parent() : window.transientParent();
}

}  // namespace

QWindow* windowModalDialogOver(QWindow& window) {
  QWindow* innermost = nullptr;
  int innermostSteps = 0;
  for (QWindow* dialog : QGuiApplication::topLevelWindows()) {
    if (dialog == &window || !dialog->isVisible() || dialog->modality() != Qt::WindowModal) {
      continue;
    }
    // A dialog over another dialog over the window lies further from it, and holds the keyboard.
    int steps = 1;
    // With dialog A over the window and B over A, A reaches the window in 1 step and B in 2, so B
    // wins.
    for (QWindow* above = windowAbove(*dialog); above; above = windowAbove(*above), ++steps) {
      if (above != &window) continue;
      if (steps > innermostSteps) {
        innermost = dialog;
        innermostSteps = steps;
      }
      break;
    }
  }
  return innermost;
}

QWindow& activationTarget(QWindow& window) {
  QWindow* dialog = windowModalDialogOver(window);
  return dialog ? *dialog : window;
}

void passFocusToWindowModalDialogs(QObject& owner) {
  QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &owner, [](QWindow* focus) {
    if (!focus) return;
    if (QWindow* dialog = windowModalDialogOver(*focus)) dialog->requestActivate();
  });
}

}  // namespace qm
