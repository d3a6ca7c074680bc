/*
 * Wraps an XCB connection with its screen, EWMH atoms and an atom cache, and adds helpers for
 * window properties, compositor detection and display and host names. open() hands out a
 * connection only when the screen and the EWMH atoms are ready, so the other methods do not check
 * again. Calls that need an answer block for the server's reply, except x11RequestClientMachine(),
 * which only sends and leaves the waiting to x11TextProperty().
 */
#include "platform/x11_connection.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace qm {

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
  // Owned from the start, so each early return below runs the destructor and frees what was set up
  // so far.
  std::unique_ptr<X11Connection> result(new X11Connection);
  int screenNumber = 0;
  result->connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(),
                                    &screenNumber);
  if (xcb_connection_has_error(result->connection_) != 0) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(result->connection_));
  // XCB offers the screens only as an iterator, so the default screen is reached by stepping:
  // number 1 takes one step.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0 || !screens.data) return nullptr;
  result->screenNumber_ = screenNumber;
  result->screen_ = screens.data;
  xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(result->connection_, &result->ewmh_);
  // The flag tells the destructor whether there are atoms to wipe.
  result->ewmhReady_ =
      cookies != nullptr && xcb_ewmh_init_atoms_replies(&result->ewmh_, cookies, nullptr) != 0;
  if (!result->ewmhReady_) return nullptr;
  return result;
}

X11Connection::~X11Connection() {
  if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
  // xcb_connect returns an error object rather than null on failure; it must be freed too.
  if (connection_) xcb_disconnect(connection_);
}

xcb_atom_t X11Connection::atom(std::string_view name) {
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  X11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  // Cached names return above and are not counted. A failed request is counted but not cached, so
  // the next call asks again.
  ++roundTrips;
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  if (reply) atoms_.emplace(std::string(name), atom);
  return atom;
}

// The server handles a connection's requests in order, so once this reply arrives the earlier ones
// have been processed. The focus itself is ignored.
void X11Connection::sync() {
  X11Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  ++roundTrips;
}

void x11LeaveWindowGroup(xcb_connection_t* connection, xcb_window_t window) {
  constexpr std::uint32_t kHintFields = 9;        // flags, input, … , window group
  constexpr std::uint32_t kWindowGroupHint = 1u << 6;
  X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintFields),
      nullptr));
  if (!reply || reply->format != 32 || reply->value_len == 0) return;
  std::uint32_t hints[kHintFields] = {};
  // A property may hold fewer fields than asked for: with 8, 32 bytes are copied and the ninth
  // field stays zero. The upper bound keeps the copy inside the array.
  const std::uint32_t length = std::min(reply->value_len, kHintFields);
  std::memcpy(hints, xcb_get_property_value(reply.get()), length * sizeof(std::uint32_t));
  if ((hints[0] & kWindowGroupHint) == 0) return;
  // Clears just this flag; the other hints are written back as they were read.
  hints[0] &= ~kWindowGroupHint;
  hints[8] = XCB_NONE;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                      XCB_ATOM_WM_HINTS, 32, kHintFields, hints);
  xcb_flush(connection);
}

bool x11CompositingManagerRunning(xcb_connection_t* connection, int screenNumber) {
  // Each screen has its own selection, "_NET_WM_CM_S0" for screen 0; a compositing manager shows
  // itself by owning it.
  const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
  // Only an existing atom can name an owned selection.
  X11Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  X11Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
  return owner && owner->owner != XCB_NONE;
}

int x11ScreenNumber(const std::string& displayName) {
  const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  // The host string is allocated only when parsing succeeds, so it is freed only past this point.
  // ":0.1" gives screen 1, ":0" gives 0.
  if (!name || !xcb_parse_display(name, &host, &display, &screen)) return 0;
  std::free(host);
  return screen;
}

std::string x11HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // A truncated name may come back without a terminator; the zeroed last byte, kept out of the
  // size passed, supplies it.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

xcb_get_property_cookie_t x11RequestClientMachine(xcb_connection_t* connection,
                                                  xcb_window_t window) {
  // The length counts four-byte units, so this leaves room for more than the longest host name.
  return xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0,
                          HOST_NAME_MAX + 1);
}

std::optional<std::string> x11TextProperty(xcb_connection_t* connection,
                                           xcb_get_property_cookie_t cookie) {
  X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
  // A missing property has type none and gives no value, whereas an existing but empty one gives
  // an empty string.
  if (!reply || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  std::string text(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace qm
