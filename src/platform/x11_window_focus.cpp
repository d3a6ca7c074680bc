#include "platform/x11_window_focus.h"

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct ReplyFree {
  void operator()(void* reply) const { std::free(reply); }
};
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, ReplyFree>;

class Ewmh {
 public:
  explicit Ewmh(xcb_connection_t* connection) {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection, &ewmh_);
    ready_ = cookies != nullptr && xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr) != 0;
  }
  ~Ewmh() {
    if (ready_) xcb_ewmh_connection_wipe(&ewmh_);
  }
  Ewmh(const Ewmh&) = delete;
  Ewmh& operator=(const Ewmh&) = delete;

  bool ready() const { return ready_; }
  xcb_ewmh_connection_t* get() { return &ewmh_; }

 private:
  xcb_ewmh_connection_t ewmh_{};
  bool ready_ = false;
};

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// WM_CLIENT_MACHINE as a text; absent when the window does not say.
std::optional<std::string> clientMachine(xcb_connection_t* connection,
                                         xcb_get_property_cookie_t cookie) {
  PropertyReply reply(xcb_get_property_reply(connection, cookie, nullptr));
  if (!reply || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  std::string text(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

WindowFocusResult activateOnlyWindowOfProcess(pid_t pid, const std::string& displayName) {
  if (pid <= 0) return WindowFocusResult::noSingleWindow;
  int screen = 0;
  std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen));
  if (!connection || xcb_connection_has_error(connection.get())) {
    return WindowFocusResult::noDisplay;
  }
  Ewmh ewmh(connection.get());
  if (!ewmh.ready()) return WindowFocusResult::noDisplay;

  xcb_ewmh_get_windows_reply_t clients{};
  if (!xcb_ewmh_get_client_list_reply(ewmh.get(), xcb_ewmh_get_client_list(ewmh.get(), screen),
                                      &clients, nullptr)) {
    return WindowFocusResult::noSingleWindow;
  }
  std::vector<xcb_window_t> windows(clients.windows, clients.windows + clients.windows_len);
  xcb_ewmh_get_windows_reply_wipe(&clients);

  // Ask for every window's facts first, then read the answers: one round trip, not one per window.
  std::vector<xcb_get_property_cookie_t> pidCookies, machineCookies;
  for (xcb_window_t window : windows) {
    pidCookies.push_back(xcb_ewmh_get_wm_pid(ewmh.get(), window));
    machineCookies.push_back(xcb_get_property(connection.get(), 0, window,
                                              XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0,
                                              HOST_NAME_MAX + 1));
  }
  const std::string host = hostName();
  std::optional<xcb_window_t> found;
  int owned = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    std::uint32_t windowPid = 0;
    bool hasPid = xcb_ewmh_get_wm_pid_reply(ewmh.get(), pidCookies[i], &windowPid, nullptr) != 0;
    auto machine = clientMachine(connection.get(), machineCookies[i]);
    // A process id only means this process when the window comes from this machine.
    if (!hasPid || windowPid != static_cast<std::uint32_t>(pid)) continue;
    if (machine && *machine != host) continue;
    found = windows[i];
    ++owned;
  }
  if (owned != 1) return WindowFocusResult::noSingleWindow;

  // Source "other" (a pager or taskbar acting for the user), which managers honour without
  // applying focus-stealing prevention.
  xcb_ewmh_request_change_active_window(
      ewmh.get(), screen, *found, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME, XCB_NONE);
  std::unique_ptr<xcb_get_input_focus_reply_t, ReplyFree> sync(
      xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
  if (!sync) return WindowFocusResult::noDisplay;
  return WindowFocusResult::activated;
}

}  // namespace qm
