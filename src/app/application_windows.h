#pragma once
// The application's windows as a plain quit sees them: which are ordinary (at the normal level,
// able to take the keyboard focus, not a sheet themselves), which carry a sheet, and how they go.
// `QtApplicationWindows` is the desktop's; tests hand in fakes. Main thread only.

#include <memory>
#include <vector>

namespace qm {

class OrdinaryWindow {
 public:
  virtual ~OrdinaryWindow() = default;

  // At the ordinary stacking level: not a popup, a tool window or one kept above the others
  // (the tray's panel, the shields).
  virtual bool isNormalLevel() const = 0;
  // Able to take the keyboard focus (the shields never do).
  virtual bool canBecomeKey() const = 0;
  // A window-modal dialog attached to another window.
  virtual bool isSheet() const = 0;
  virtual bool hasAttachedSheet() const = 0;
  // Ends the attached sheet without an answer (the setup's sheet leaves setup unfinished).
  virtual void endAttachedSheet() = 0;
  // Takes the window off the screen, then closes it.
  virtual void orderOut() = 0;
  virtual void close() = 0;
};

class ApplicationWindows {
 public:
  virtual ~ApplicationWindows() = default;
  // The application's shown top-level windows.
  virtual std::vector<std::unique_ptr<OrdinaryWindow>> windows() const = 0;
  // Whether some ordinary window is shown.
  virtual bool hasVisibleWindows() const = 0;
};

}  // namespace qm
