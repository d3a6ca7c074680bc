/*
 * Asks the window manager for a frame size over a short-lived connection of its own and waits for
 * the answer up to a deadline. The order matters: the owner's requests are settled first, then the
 * manager's support is checked, property events are selected, the request goes out, and the
 * announced value is read last.
 */
#include "platform/x11_frame_extents.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/x11_connection.h"

namespace qm {

namespace {

// An unreadable list counts as no support. Asking a manager that does not list the request would
// only use up the whole timeout.
bool managerSupports(X11Connection& x11, xcb_atom_t atom) {
  xcb_ewmh_get_atoms_reply_t supported{};
  if (!xcb_ewmh_get_supported_reply(x11.ewmh(),
                                    xcb_ewmh_get_supported(x11.ewmh(), x11.screenNumber()),
                                    &supported, nullptr)) {
    return false;
  }
  const bool listed =
      std::find(supported.atoms, supported.atoms + supported.atoms_len, atom) !=
      supported.atoms + supported.atoms_len;
  xcb_ewmh_get_atoms_reply_wipe(&supported);
  return listed;
}

// Reads what has arrived; true once the manager has set the window's frame extents.
bool extentsAnnounced(X11Connection& x11, xcb_window_t window) {
  bool announced = false;
  // Empties the queue even after a match, since each event has to be freed.
  while (xcb_generic_event_t* event = xcb_poll_for_event(x11.get())) {
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
      announced = announced || (change->window == window &&
                                change->atom == x11.ewmh()->_NET_FRAME_EXTENTS &&
                                change->state == XCB_PROPERTY_NEW_VALUE);
    }
    std::free(event);
  }
  return announced;
}

}  // namespace

std::optional<X11FrameExtents> x11RequestFrameExtents(xcb_connection_t* owner,
                                                      std::uint32_t window,
                                                      std::chrono::milliseconds timeout,
                                                      const std::string& displayName) {
  using Clock = std::chrono::steady_clock;
  // Taken before connecting, so the time spent on setup counts against the timeout too.
  const Clock::time_point deadline = Clock::now() + timeout;
  // The window is named from another connection: the server must have made it first.
  X11Reply<xcb_get_input_focus_reply_t> made(
      xcb_get_input_focus_reply(owner, xcb_get_input_focus(owner), nullptr));
  std::unique_ptr<X11Connection> x11 = X11Connection::open(displayName);
  if (!x11 || !managerSupports(*x11, x11->ewmh()->_NET_REQUEST_FRAME_EXTENTS)) {
    return std::nullopt;
  }
  // Each connection chooses the events it hears of a window; the application's own stay as
  // they are.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Selected before the request is sent, so that a quick answer cannot slip by unheard. The check
  // also ends the attempt when the window does not exist.
  X11Reply<xcb_generic_error_t> refused(xcb_request_check(
      x11->get(), xcb_change_window_attributes_checked(x11->get(), window, XCB_CW_EVENT_MASK,
                                                       &mask)));
  if (refused) return std::nullopt;
  xcb_ewmh_request_frame_extents(x11->ewmh(), x11->screenNumber(), window);
  xcb_flush(x11->get());

  // The queue is looked at before poll: an event that xcb already took off the socket would not
  // make it readable again.
  while (!extentsAnnounced(*x11, window)) {
    if (x11->hasError()) return std::nullopt;
    // Rounded up, so 0.4 ms left waits 1 ms instead of giving up early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd readable{xcb_get_file_descriptor(x11->get()), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left)) < 0 && errno != EINTR) return std::nullopt;
  }
  // The event only says that the property changed; its value takes a request of its own.
  xcb_ewmh_get_extents_reply_t extents{};
  if (!xcb_ewmh_get_frame_extents_reply(x11->ewmh(),
                                        xcb_ewmh_get_frame_extents(x11->ewmh(), window),
                                        &extents, nullptr)) {
    return std::nullopt;
  }
  return X11FrameExtents{static_cast<int>(extents.left), static_cast<int>(extents.right),
                         static_cast<int>(extents.top), static_cast<int>(extents.bottom)};
}

}  // namespace qm
