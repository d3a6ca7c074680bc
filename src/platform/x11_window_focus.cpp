#include "platform/x11_window_focus.h"

#include <optional>
#include <vector>

#include "platform/x11_connection.h"

namespace qm {

WindowFocusResult activateOnlyWindowOfProcess(pid_t pid, const std::string& displayName) {
  if (pid <= 0) return WindowFocusResult::noSingleWindow;
  auto display = X11Connection::open(displayName);
  if (!display) return WindowFocusResult::noDisplay;
  xcb_connection_t* connection = display->get();
  xcb_ewmh_connection_t* ewmh = display->ewmh();
  const int screen = display->screenNumber();

  xcb_ewmh_get_windows_reply_t clients{};
  if (!xcb_ewmh_get_client_list_reply(ewmh, xcb_ewmh_get_client_list(ewmh, screen), &clients,
                                      nullptr)) {
    return WindowFocusResult::noSingleWindow;
  }
  std::vector<xcb_window_t> windows(clients.windows, clients.windows + clients.windows_len);
  xcb_ewmh_get_windows_reply_wipe(&clients);

  // Ask for every window's facts first, then read the answers: one round trip, not one per window.
  std::vector<xcb_get_property_cookie_t> pidCookies, machineCookies;
  for (xcb_window_t window : windows) {
    pidCookies.push_back(xcb_ewmh_get_wm_pid(ewmh, window));
    machineCookies.push_back(x11RequestClientMachine(connection, window));
  }
  const std::string host = x11HostName();
  std::optional<xcb_window_t> found;
  int owned = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    std::uint32_t windowPid = 0;
    bool hasPid = xcb_ewmh_get_wm_pid_reply(ewmh, pidCookies[i], &windowPid, nullptr) != 0;
    auto machine = x11TextProperty(connection, machineCookies[i]);
    // A process id only means this process when the window comes from this machine.
    if (!hasPid || windowPid != static_cast<std::uint32_t>(pid)) continue;
    if (machine && *machine != host) continue;
    found = windows[i];
    ++owned;
  }
  if (owned != 1) return WindowFocusResult::noSingleWindow;

  // Source "other" (a pager or taskbar acting for the user), which managers honour without
  // applying focus-stealing prevention.
  xcb_ewmh_request_change_active_window(ewmh, screen, *found, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                        XCB_CURRENT_TIME, XCB_NONE);
  X11Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  if (!sync) return WindowFocusResult::noDisplay;
  return WindowFocusResult::activated;
}

}  // namespace qm
