#pragma once
// One connection to an X11 display with the EWMH atoms interned, and the small helpers every X11
// user of the program shares: replies freed by their owner, this machine's name and a window's
// WM_CLIENT_MACHINE (a window's _NET_WM_PID only names a process of ours when the window comes
// from this machine). Plain xcb, no event loop: whoever reads events brings its own.

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct X11ReplyFree {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using X11Reply = std::unique_ptr<T, X11ReplyFree>;

class X11Connection {
 public:
  // Connects to `displayName` (empty: $DISPLAY) and interns the EWMH atoms. Absent when the
  // display cannot be reached.
  static std::unique_ptr<X11Connection> open(const std::string& displayName = {});
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_ewmh_connection_t* ewmh() { return &ewmh_; }
  int screenNumber() const { return screenNumber_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  // The server closed the connection or refused a request it cannot recover from.
  bool hasError() const { return xcb_connection_has_error(connection_) != 0; }

  // The atom of `name`, interned once per connection; XCB_ATOM_NONE when the server refuses.
  xcb_atom_t atom(std::string_view name);

  // Waits until the server has handled every request sent so far.
  void sync();

  // How many times this connection waited for the server, for benchmarks; the code that sends a
  // batch of requests counts one wait per batch.
  std::uint64_t roundTrips = 0;

 private:
  X11Connection() = default;

  xcb_connection_t* connection_ = nullptr;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmhReady_ = false;
  int screenNumber_ = 0;
  xcb_screen_t* screen_ = nullptr;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;  // beyond the EWMH set
};

// This machine's name as X11 clients write it into WM_CLIENT_MACHINE; empty when unknown.
std::string x11HostName();

// The text of an 8-bit property (the cookie of its GetProperty), without trailing NULs; absent
// when the window does not have it.
std::optional<std::string> x11TextProperty(xcb_connection_t* connection,
                                           xcb_get_property_cookie_t cookie);

// Takes `window` out of its window group (the group flag of WM_HINTS), so that the window manager
// stacks it on its own: managers move the transient windows of one group together, which would
// lift every shield whenever one of them is restacked. Waits for the server's answer.
void x11LeaveWindowGroup(xcb_connection_t* connection, xcb_window_t window);

// Whether a compositing manager runs on screen `screenNumber`: someone owns the selection
// `_NET_WM_CM_S<screenNumber>`. Without one, translucent parts of a window show black. Waits for
// the server's answer.
bool x11CompositingManagerRunning(xcb_connection_t* connection, int screenNumber);

// The screen number that `displayName` (empty: $DISPLAY) names, 0 when it names none.
int x11ScreenNumber(const std::string& displayName = {});

// The GetProperty request of WM_CLIENT_MACHINE (type STRING), long enough for any host name.
xcb_get_property_cookie_t x11RequestClientMachine(xcb_connection_t* connection,
                                                  xcb_window_t window);

}  // namespace qm
