/*
 * Combines the shell's single calls into ordered sequences, keeping no state: showOverview opens
 * the window at once and leaves bringMainWindowToFront to the reopen callback.
 */
#include "ui/main_window/application_shell.h"

namespace qm {

void ensureRegularPolicy(ApplicationShell& shell) {
  if (shell.activationPolicy() == ActivationPolicy::accessory) {
    shell.setActivationPolicy(ActivationPolicy::regular);
  }
}

void showMainWindow(ApplicationShell& shell) {
  ensureRegularPolicy(shell);
  shell.openMainWindow();
  shell.activate();
}

void bringMainWindowToFront(ApplicationShell& shell) {
  // The reopen callback runs later, when the window may be gone.
  if (!shell.hasMainWindow()) return;
  if (shell.isMainWindowMinimized()) shell.restoreMainWindow();
  shell.focusMainWindow();
  // Read after the focus call, so attention is requested only if the application is still
  // inactive.
  if (!shell.isActive()) {
    shell.raiseMainWindow();
    shell.requestAttention();
  }
}

void showOverview(ApplicationShell& shell, const std::optional<Uuid>& request) {
  if (!request) return;
  shell.unhide();
  showMainWindow(shell);
  // The shell outlives every window and label that asks it.
  shell.reopen([&shell] { bringMainWindowToFront(shell); });
}

}  // namespace qm
