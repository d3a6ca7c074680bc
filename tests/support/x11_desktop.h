#pragma once
// A private X11 display for tests that raise windows: an Xvfb server of the test's own (so tests
// running side by side never share a root window) and a stand-in window manager on it, which
// publishes the managed windows (_NET_CLIENT_LIST) and collects the activation requests
// (_NET_ACTIVE_WINDOW messages) that clients send to the root window; or a real EWMH window
// manager (Openbox) on it, for tests of stacking and focus.

#include <sys/types.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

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
