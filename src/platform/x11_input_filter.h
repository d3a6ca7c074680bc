#pragma once
// The input filter of an X11 desktop. X11 has no per-process event tap; instead the filter holds
// passive grabs on each top-level window of the process (the manager's frame around each of its
// managed windows): every key that is not a modifier, with any modifiers held, and every mouse
// button, scroll wheel included, with each modifier combination. A grabbed press goes to this
// program instead of the application and is dropped; pointer moves and modifier keys are not
// grabbed and keep reaching it. Grabs on the frame take precedence over the manager's own grabs on
// the client window (a manager that replays clicks to the client after focusing it would
// otherwise hand them on); combinations another client already grabbed on the frame (the
// manager's Alt-drag, say) are left to it.
//
// The filter is interrupted when its grabs are lost: the process's set of managed windows
// changed (a window opened or went away), every grab on one of its windows was refused, or the
// display went away. The owner then replaces it, which grabs the windows as they are now.

#include <QPointer>

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/input_filter.h"

namespace qm {

class X11WindowSystem;

class X11InputFilter final : public InputFilter {
 public:
  explicit X11InputFilter(X11WindowSystem* windowSystem);
  ~X11InputFilter() override;

  bool install(pid_t pid) override;
  bool interrupted() const override;
  void invalidate() override;

 private:
  QPointer<X11WindowSystem> windowSystem_;
  std::optional<pid_t> pid_;
  std::vector<xcb_window_t> windows_;    // the managed windows grabbed for
  std::vector<xcb_window_t> topLevels_;  // where the grabs are held
  bool refused_ = false;
};

// The kind of an X11 input event (KeyPress, KeyRelease, ButtonPress, ButtonRelease or
// MotionNotify: its response type, detail and state), as the input filter decides on it. Keys
// bound to modifiers are modifier-flag changes; buttons 4 to 7 are the scroll wheel; the middle
// button and those from 8 up are "other" buttons. Absent for any other event.
std::optional<InputEventType> x11InputEventType(std::uint8_t responseType, std::uint8_t detail,
                                                std::uint16_t state, bool isModifierKey);

}  // namespace qm
