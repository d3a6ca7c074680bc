#pragma once
// A private X11 display for tests that raise windows: an Xvfb server of the test's own (so tests
// running side by side never share a root window) and a stand-in window manager on it, which
// publishes the managed windows (_NET_CLIENT_LIST) and collects the activation requests
// (_NET_ACTIVE_WINDOW messages) that clients send to the root window; or a real EWMH window
// manager (Openbox) on it, for tests of stacking and focus. Also a display of two monitors (Xorg),
// an XEmbed tray panel, and windows' framed places read back from the server.

#include <sys/types.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temporary_directory.h"

namespace qm {
class X11Connection;
}

namespace qm::test {

// A rectangle on the root window.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
  bool contains(const Area& other) const {
    return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
           other.y + other.height <= y + height;
  }
};

// "<x>,<y> <width>x<height>", for failure messages.
std::string describe(const Area& area);

// The window's place with its manager's frame around it (_NET_FRAME_EXTENTS), read from the
// server; absent until the manager has framed it.
std::optional<Area> framedArea(X11Connection& connection, xcb_window_t window);

class PrivateXServer {
 public:
  // Starts Xvfb on a free display with one screen of `screen` ("<width>x<height>x<depth>") and
  // waits until it accepts clients. Throws std::runtime_error when it cannot be started.
  explicit PrivateXServer(const std::string& screen = "320x240x24");
  ~PrivateXServer();  // kills and reaps the server
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":<number>", the value for DISPLAY.
  const std::string& displayName() const { return displayName_; }

 private:
  pid_t pid_ = -1;
  std::string displayName_;
};

// Xorg with the dummy video driver: one screen of 2720x900 that RandR shows as two monitors, as a
// desk with two displays. (Xvfb and Xephyr show one monitor whatever xrandr asks.)
class TwoMonitorXServer {
 public:
  static constexpr Area kPrimary{0, 0, 1440, 900};
  static constexpr Area kSecond{1440, 0, 1280, 800};

  // Starts it on a free display and sets up the monitors with xrandr. Throws std::runtime_error
  // saying why when it cannot: Xorg, its dummy driver or xrandr missing, or this process not
  // root (Xorg takes a configuration file at an absolute path only from root).
  TwoMonitorXServer();
  ~TwoMonitorXServer();  // ends and reaps the server
  TwoMonitorXServer(const TwoMonitorXServer&) = delete;
  TwoMonitorXServer& operator=(const TwoMonitorXServer&) = delete;

  const std::string& displayName() const { return displayName_; }

 private:
  TemporaryDirectory folder_;  // its configuration and log
  pid_t pid_ = -1;
  std::string displayName_;
};

// Openbox with its default configuration, managing `displayName` until the object ends.
// Points Qt in this process at `displayName` through its xcb platform, away from any Wayland
// session. Call before the QApplication is made.
void useDisplayForQt(const std::string& displayName);

// The windows a window manager manages, in its stacking order (_NET_CLIENT_LIST_STACKING),
// bottom-most first.
std::vector<xcb_window_t> clientListStacking(xcb_ewmh_connection_t* ewmh, int screenNumber);

class OpenboxSession {
 public:
  // Starts it and waits until it has taken the display (its _NET_SUPPORTING_WM_CHECK window is
  // set). Throws std::runtime_error when Openbox is not installed or does not come up.
  explicit OpenboxSession(const std::string& displayName);
  ~OpenboxSession();  // kills and reaps it
  OpenboxSession(const OpenboxSession&) = delete;
  OpenboxSession& operator=(const OpenboxSession&) = delete;

  // Whether Openbox is installed here.
  static bool isInstalled();

 private:
  pid_t pid_ = -1;
};

// trayer, an XEmbed tray panel along the top edge, on `displayName` until the object ends.
class XEmbedTray {
 public:
  // Starts it and waits until it holds the tray selection (_NET_SYSTEM_TRAY_S<screen>). Throws
  // std::runtime_error when trayer is not installed or does not come up.
  explicit XEmbedTray(const std::string& displayName);
  ~XEmbedTray();  // kills and reaps it
  XEmbedTray(const XEmbedTray&) = delete;
  XEmbedTray& operator=(const XEmbedTray&) = delete;

  static bool isInstalled();

  // Whether a window that says it belongs to process `pid` (_NET_WM_PID) lies inside the panel:
  // an icon the tray has embedded.
  bool holdsIconOf(pid_t pid);

 private:
  pid_t pid_ = -1;
  std::unique_ptr<X11Connection> connection_;
};

class FakeWindowManager {
 public:
  struct Activation {
    xcb_window_t window = 0;
    std::uint32_t source = 0;  // 1 application, 2 pager or other tool
  };

  // Connects to `displayName` and listens on the root window. Throws std::runtime_error when the
  // display cannot be reached.
  explicit FakeWindowManager(const std::string& displayName);
  ~FakeWindowManager();
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

  // Creates a top-level window that says it belongs to process `pid` on `machine` (this
  // machine's name when absent; an empty text leaves WM_CLIENT_MACHINE unset), and lists it as
  // managed.
  xcb_window_t addWindow(pid_t pid, std::optional<std::string> machine = std::nullopt);

  // The activation requests received so far, after a round trip to the server, so every
  // request a client had sent before it asked us is included.
  std::vector<Activation> activations();

 private:
  void publishClientList();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t clientList_ = 0, activeWindow_ = 0, wmPid_ = 0;
  std::vector<xcb_window_t> windows_;
  std::vector<Activation> activations_;
};

}  // namespace qm::test
