#pragma once
// Whether app blocking may do its work on this desktop. A Mac asks whether the process is trusted
// for Accessibility; here the shields are X11 windows stacked above the covered ones and the input
// filter holds X11 grabs, so the question is whether an X11 display is reachable. A Wayland
// session counts as not trusted even where XWayland answers: its native windows cannot be covered
// or have their input held.

#include <string>

struct xcb_connection_t;

namespace qm {

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  // Asked on every policy pass that wants to shield apps, so it must be cheap.
  virtual bool isProcessTrusted() = 0;
  // Whether the missing trust comes by itself at the user's next login (our GNOME Shell
  // extension is installed but the shell has not loaded it yet). Asked only while not trusted.
  virtual bool grantedAtNextLogin() { return false; }
};

// Trusted when the session is not Wayland ($WAYLAND_DISPLAY empty or unset, $XDG_SESSION_TYPE not
// "wayland") and the X11 display named by $DISPLAY accepts a connection. The connection is kept
// between questions, so a pass costs no round trip; a connection the server closed, or a new
// $DISPLAY, is made again. Main thread only.
class X11AccessibilityTrust final : public AccessibilityTrust {
 public:
  X11AccessibilityTrust() = default;
  ~X11AccessibilityTrust() override;
  X11AccessibilityTrust(const X11AccessibilityTrust&) = delete;
  X11AccessibilityTrust& operator=(const X11AccessibilityTrust&) = delete;

  bool isProcessTrusted() override;

 private:
  void disconnect();

  xcb_connection_t* connection_ = nullptr;
  std::string displayName_;  // the $DISPLAY the connection was made to
};

}  // namespace qm
