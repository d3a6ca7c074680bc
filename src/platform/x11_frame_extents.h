#pragma once
// The frame an X11 window manager will draw around a window of ours, asked for before the window
// is shown: the EWMH _NET_REQUEST_FRAME_EXTENTS message, which the manager answers by setting
// _NET_FRAME_EXTENTS on the still unmapped window. A window placed by its own area needs its
// frame to be centred; any other window's frame may differ (a tray icon, a frameless shield).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace qm {

struct X11FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;

  friend bool operator==(const X11FrameExtents&, const X11FrameExtents&) = default;
};

// Asks the window manager of `displayName` (empty: $DISPLAY) which frame it will give `window`, a
// top-level window that `owner` (the application's own connection to that display) created and
// has not mapped yet, with its type and decoration hints set. Waits at most `timeout` for the
// answer. Absent when no manager lists the request in _NET_SUPPORTED, the display cannot be
// reached or no answer comes in time.
std::optional<X11FrameExtents> x11RequestFrameExtents(xcb_connection_t* owner,
                                                      std::uint32_t window,
                                                      std::chrono::milliseconds timeout,
                                                      const std::string& displayName = {});

}  // namespace qm
