#pragma once
// The application as the windows that frame it see it: whether it shows in the task bar, which
// window is the main one, and the calls that bring that window to the user. `QtApplicationShell`
// is the desktop's; tests use a fake that records the calls in order.
//
// The routines below are the paths that show the main window: an overview request (from the
// menu-bar label), "Finish Setup" and the main window's own appearance while setup is unfinished.
// Main thread only.

#include <functional>
#include <optional>

#include "base/uuid.h"

namespace qm {

// Regular: the application has a window in the task bar; accessory: only its menu-bar item.
enum class ActivationPolicy { regular, accessory };

class ApplicationShell {
 public:
  virtual ~ApplicationShell() = default;

  virtual ActivationPolicy activationPolicy() const = 0;
  virtual void setActivationPolicy(ActivationPolicy policy) = 0;
  // Shows the application's hidden windows again without activating it.
  virtual void unhide() = 0;
  // Opens the main window, or brings the open one forward; there is never a second one.
  virtual void openMainWindow() = 0;
  // Makes the application the active one.
  virtual void activate() = 0;
  virtual bool isActive() const = 0;
  // Asks the desktop to open the application once more, which lets it take the focus where the
  // desktop would refuse it; `done` runs afterwards on the main thread.
  virtual void reopen(std::function<void()> done) = 0;

  // The main window, when one exists.
  virtual bool hasMainWindow() const = 0;
  virtual bool isMainWindowMinimized() const = 0;
  virtual void restoreMainWindow() = 0;
  // Raises the main window and gives it the keyboard focus.
  virtual void focusMainWindow() = 0;
  // Raises the main window even while another application keeps the focus.
  virtual void raiseMainWindow() = 0;
  // Asks for the user's attention once (a task bar flash or bounce).
  virtual void requestAttention() = 0;
};

// Regular unless it already is.
void ensureRegularPolicy(ApplicationShell& shell);

// "Finish Setup" and the setup's own presentation: regular, the main window, activation.
void showMainWindow(ApplicationShell& shell);

// Brings the main window to the front: restored when minimized, raised with the focus, and
// when the application is still not active, raised regardless with one request for attention.
// Nothing without a main window.
void bringMainWindowToFront(ApplicationShell& shell);

// A new overview request (none is ignored): unhide, regular, the main window, activation, then
// the desktop's reopen, after which the window is brought to the front.
void showOverview(ApplicationShell& shell, const std::optional<Uuid>& request);

}  // namespace qm
