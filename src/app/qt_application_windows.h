#pragma once
// The application's windows on the desktop: Qt's shown top-level widgets. A window is at the
// normal level unless it is a popup, a tool or splash window, a tooltip, kept above the others or
// bypassing the window manager; it can take the focus unless it refuses it; a sheet is a
// window-modal dialog with a parent window. Main thread only.

#include "app/application_windows.h"

namespace qm {

class QtApplicationWindows final : public ApplicationWindows {
 public:
  std::vector<std::unique_ptr<OrdinaryWindow>> windows() const override;
  bool hasVisibleWindows() const override;
};

}  // namespace qm
