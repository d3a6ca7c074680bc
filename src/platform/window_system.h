#pragma once
// The desktop's top-level windows as app blocking sees them: which windows are visible, in which
// order from front to back, which process owns each, where each lies, and the notices of changes.
// An interface in plain C++, free of any windowing system's types, so that a desktop other than
// X11 can stand behind it; `X11WindowSystem` is the X11 one.
//
// Coordinates are display pixels with the origin at the top-left corner of the whole desktop (the
// X11 root window), y growing downwards.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/observable.h"

namespace qm {

// A window's number on its desktop (an X11 window id).
using WindowNumber = std::uint32_t;

struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }

  friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

struct DisplayPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const DisplayPoint&, const DisplayPoint&) = default;
};

struct DisplaySize {
  double width = 0;
  double height = 0;

  friend bool operator==(const DisplaySize&, const DisplaySize&) = default;
};

// What the window manager lets the user do with a window.
struct WindowActions {
  bool canMove = false;
  bool canResize = false;

  friend bool operator==(const WindowActions&, const WindowActions&) = default;
};

// One entry of the list of visible windows, as the desktop reports it; fields it could not tell
// are absent.
struct WindowListEntry {
  WindowNumber number = 0;
  std::optional<pid_t> ownerPID = {};
  std::optional<DisplayRect> bounds = {};  // the window with its frame

  friend bool operator==(const WindowListEntry&, const WindowListEntry&) = default;
};

// A managed top-level window of an application, visible or not, with what it says about the
// application it belongs to.
struct ClientWindow {
  WindowNumber number = 0;
  std::optional<pid_t> ownerPID = {};
  std::optional<std::string> applicationID = {};  // the toolkit's id (_GTK_APPLICATION_ID)
  std::optional<std::string> classInstance = {};  // WM_CLASS, first part ("firefox")
  std::optional<std::string> className = {};      // WM_CLASS, second part ("Firefox")

  friend bool operator==(const ClientWindow&, const ClientWindow&) = default;
};

// A window of one application as the application's own list gives it, with its frame when the
// desktop could tell it.
struct ApplicationWindow {
  WindowNumber number = 0;
  std::optional<DisplayRect> frame = {};

  friend bool operator==(const ApplicationWindow&, const ApplicationWindow&) = default;
};

enum class WindowSystemEvent {
  activeWindowChanged,    // another window has the focus
  currentDesktopChanged,  // the user switched to another workspace
  windowListChanged,      // a managed window appeared or went away
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The visible windows, front-most first, without the desktop's own background and panels.
  virtual std::vector<WindowListEntry> onscreenWindows() = 0;
  // Every managed top-level window, visible or not.
  virtual std::vector<ClientWindow> clientWindows() = 0;
  // The top-level windows of `pid`, front-most first as far as the desktop knows.
  virtual std::vector<ApplicationWindow> applicationWindows(pid_t pid) = 0;
  // Whether the window is in full screen; absent when that cannot be read.
  virtual std::optional<bool> isFullScreen(WindowNumber window) = 0;
  // The primary screen's rectangle; absent without any screen.
  virtual std::optional<DisplayRect> primaryScreen() = 0;
  // The window that has the focus; absent when none has.
  virtual std::optional<WindowNumber> activeWindow() = 0;
  // The process owning the window that has the focus; absent when none or not known.
  virtual std::optional<pid_t> activeProcess() = 0;
  // Asks the desktop to raise `window` and give it the focus, as a task bar would.
  virtual void activateWindow(WindowNumber window) = 0;

  // Where `window` lies now, its frame included; absent when that cannot be read.
  virtual std::optional<DisplayRect> windowFrame(WindowNumber window) = 0;
  // Whether the user may move and resize `window`; none of it when that cannot be read.
  virtual WindowActions allowedActions(WindowNumber window) = 0;
  // Asks to move `window` so that its frame's top-left corner lies at `origin`. False when the
  // request could not be made.
  virtual bool moveWindow(WindowNumber window, DisplayPoint origin) = 0;
  // Asks to resize `window`'s frame to `size`, its top-left corner staying where it is. The size
  // the window takes within its own limits (minimum, maximum, size steps), which may differ from
  // `size`; absent when the request could not be made.
  virtual std::optional<DisplaySize> resizeWindow(WindowNumber window, DisplaySize size) = 0;
  // Asks to put `window` into or out of full screen. False when the request could not be made.
  virtual bool setFullScreen(WindowNumber window, bool fullScreen) = 0;

  // Calls `handler` on the main thread with each change, until the token goes.
  virtual ObservationToken observe(std::function<void(WindowSystemEvent)> handler) = 0;

  // Where a client can neither place nor stack its own windows (Wayland), the desktop does it
  // for the shields, each known by a token in its title; elsewhere the shields do it themselves.
  virtual bool placesShields() const { return false; }
  // Keeps the shield `token` on `target`'s frame, directly above it, or above every window while
  // `floating`; `front` also raises it there now.
  virtual void placeShield(const std::string& /*token*/, WindowNumber /*target*/,
                           bool /*floating*/, bool /*front*/) {}
  virtual void removeShield(const std::string& /*token*/) {}
  // The shield's own window number, once the desktop knows its window.
  virtual std::optional<WindowNumber> shieldWindow(const std::string& /*token*/) { return {}; }
};

}  // namespace qm
