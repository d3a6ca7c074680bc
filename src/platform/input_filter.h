#pragma once
// A per-process input filter: while installed, the keyboard, scroll-wheel and mouse-button events
// meant for one process are swallowed; pointer moves and modifier-key changes still reach it, and
// every other process is untouched. The app blocker keeps one per running blocked application.
// The filter never repairs itself: when the desktop takes it away (a grab refused or lost) it
// reports `interrupted`, and its owner replaces it.
//
// Plain C++; `X11InputFilter` is the X11 one.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace qm {

// The kinds of input events a filter decides on. The values number the kinds as the filter's
// event mask does (one bit per kind); the two largest values are the notices that the desktop
// disabled the filter.
enum class InputEventType : std::uint32_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
  disabledByTimeout = 0xFFFFFFFE,
  disabledByUserInput = 0xFFFFFFFF,
};

// The filtered kinds, one bit (1 << value) each: keys, scroll wheel, and the down, up and dragged
// events of the left, right and other buttons.
std::uint64_t inputFilterEventMask();

enum class InputFilterAction {
  pass,       // the event reaches the application
  swallow,    // the event is dropped
  interrupt,  // the desktop disabled the filter: it passes the event on and marks itself
};

// What a filter does with an event of `type` (any 32-bit value, as events arrive).
InputFilterAction inputFilterAction(std::uint32_t type);

class InputFilter {
 public:
  virtual ~InputFilter() = default;

  // Starts filtering the input of `pid`; whether the filter is now in place. A filter is
  // installed at most once.
  virtual bool install(pid_t pid) = 0;
  // The desktop has taken the filter away, wholly or in part; it filters no more and must be
  // replaced.
  virtual bool interrupted() const = 0;
  // Stops filtering; the owner calls it before letting the filter go.
  virtual void invalidate() = 0;
};

}  // namespace qm
