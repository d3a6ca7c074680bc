#pragma once
// What Quillmere's GNOME Shell extension reports of the desktop, read from its answer (a JSON
// text): the user's normal windows front-most first, the focused one and the primary screen.
// Plain C++, so the reading and the mapping onto the window-system vocabulary are tested alone.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_system.h"

namespace qm {

// A shield's title: this prefix and its token. The extension recognises shields by it (with our
// application id) and places them, since a Wayland client cannot place its own windows.
inline constexpr std::string_view kShieldTitlePrefix = "quillmere-shield:";

struct ShellWindow {
  WindowNumber number = 0;
  std::optional<pid_t> pid;
  std::string wmClass;          // a Wayland window's application id; an X11 window's class
  std::string wmClassInstance;  // X11 only
  std::string gtkApplicationID;
  bool x11 = false;  // an XWayland window
  DisplayRect frame;
  bool fullScreen = false;
  bool minimized = false;
  bool showing = false;  // on the current workspace and not minimized
  WindowActions actions;
  std::optional<std::string> shieldToken;  // set on our own shields

  friend bool operator==(const ShellWindow&, const ShellWindow&) = default;
};

struct ShellWindowList {
  std::vector<ShellWindow> windows;  // front-most first
  std::optional<WindowNumber> focus;
  std::optional<DisplayRect> screen;
};

// Absent when `json` is not such an answer; entries without a valid id are left out.
std::optional<ShellWindowList> parseShellWindowList(std::string_view json);

// The window-system views of the list.
std::vector<WindowListEntry> shellOnscreenWindows(const ShellWindowList& list);
// The application id is the toolkit's (`gtk_application_id`), else a Wayland window's own
// application id (Qt's desktop file name); XWayland windows give their WM_CLASS as on X11.
std::vector<ClientWindow> shellClientWindows(const ShellWindowList& list);
std::vector<ApplicationWindow> shellApplicationWindows(const ShellWindowList& list, pid_t pid);
const ShellWindow* findShellWindow(const ShellWindowList& list, WindowNumber number);

}  // namespace qm
