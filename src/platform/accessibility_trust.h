#pragma once
// Whether app blocking may do its work on this desktop. A Mac asks whether the process is trusted
// for Accessibility; here the shields are X11 windows stacked above the covered ones and the input
// filter holds X11 grabs, so the question is whether an X11 display is reachable. A Wayland
// session counts as not trusted even where XWayland answers: its native windows cannot be covered
// or have their input held.

#include <functional>
#include <string>

struct xcb_connection_t;

namespace qm {

// Why app blocking lacks the trust, where the desktop tells more than "not trusted": our GNOME
// Shell extension, which does the work on GNOME's Wayland session, as the running shell knows it.
enum class MissingAccess {
  required,                // nothing more is known: this desktop cannot block apps
  atNextLogin,             // installed, but the running shell does not know it yet: the next login
  extensionDisabled,       // the shell knows it and it is turned off
  userExtensionsDisabled,  // as above, and the shell runs none of the user's extensions at all
  extensionFailed,         // the shell could not run it (an error, or made for another GNOME)
};

// Whether the desktop can turn on what is missing (`AccessibilityTrust::turnOnAccess`): what the
// user turned off.
inline bool turnsOnAccess(MissingAccess missing) {
  return missing == MissingAccess::extensionDisabled ||
         missing == MissingAccess::userExtensionsDisabled;
}

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  // Asked on every policy pass that wants to shield apps, so it must be cheap.
  virtual bool isProcessTrusted() = 0;
  // Why the trust is missing. Asked only while not trusted; as cheap as the question above.
  virtual MissingAccess missingAccess() { return MissingAccess::required; }
  // Asks the desktop to turn on what the user turned off (`extensionDisabled`,
  // `userExtensionsDisabled`); false where there is nothing to turn on. The answer comes later,
  // through the change handler.
  virtual bool turnOnAccess() { return false; }
  // Called when the answers above may have changed without a question (the extension came, went
  // or changed state). One handler; a new one replaces the last.
  virtual void setChangeHandler(std::function<void()> handler) { (void)handler; }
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
