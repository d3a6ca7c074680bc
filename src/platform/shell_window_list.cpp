/*
 * Turns the JSON text describing the desktop's windows into a ShellWindowList and derives from it
 * the views the window-system code works with. parseShellWindowList is lenient about single
 * entries and fields but strict about the outer shape, and it keeps the windows in the order
 * given. The view functions only read the list and preserve that order; they differ in which
 * windows they leave out.
 */
#include "platform/shell_window_list.h"

#include <limits>

#include "base/json.h"

namespace qm {

namespace {

// All or nothing: anything but exactly four numbers gives no rectangle, so a half-read one cannot
// reach the callers.
std::optional<DisplayRect> readRect(const Json* value) {
  const Json* array = jsonArray(value);
  if (!array || array->size() != 4) return std::nullopt;
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = jsonNumber(&(*array)[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return DisplayRect{v[0], v[1], v[2], v[3]};
}

// Only a bad id drops the window; other fields that are missing or mistyped fall back to empty,
// false or absent.
std::optional<ShellWindow> readWindow(const Json& entry) {
  auto id = jsonInteger(entry, "id");
  if (!id || *id <= 0 || *id > std::numeric_limits<WindowNumber>::max()) return std::nullopt;
  ShellWindow window;
  window.number = static_cast<WindowNumber>(*id);
  // The range is checked before narrowing: on a 32-bit pid_t, 4294967297 would otherwise turn into
  // pid 1.
  if (auto pid = jsonInteger(entry, "pid"); pid && *pid > 0 &&
                                            *pid <= std::numeric_limits<pid_t>::max()) {
    window.pid = static_cast<pid_t>(*pid);
  }
  window.wmClass = jsonString(entry, "wm_class").value_or("");
  window.wmClassInstance = jsonString(entry, "wm_class_instance").value_or("");
  window.gtkApplicationID = jsonString(entry, "gtk_application_id").value_or("");
  window.x11 = jsonBool(entry, "x11").value_or(false);
  window.frame = readRect(jsonMember(entry, "frame")).value_or(DisplayRect{});
  window.fullScreen = jsonBool(entry, "full_screen").value_or(false);
  window.minimized = jsonBool(entry, "minimized").value_or(false);
  window.showing = jsonBool(entry, "showing").value_or(false);
  window.actions.canMove = jsonBool(entry, "can_move").value_or(false);
  window.actions.canResize = jsonBool(entry, "can_resize").value_or(false);
  window.shieldToken = jsonString(entry, "shield");
  return window;
}

// Undoes readWindow's "" for missing text, so that views report an unknown name as absent.
std::optional<std::string> nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<ShellWindowList> parseShellWindowList(std::string_view json) {
  auto value = parseJsonValue(json);
  if (!value || !value->is_object()) return std::nullopt;
  const Json* windows = jsonArray(*value, "windows");
  // An empty array is a valid answer with no windows; a missing one makes the whole answer
  // unusable.
  if (!windows) return std::nullopt;
  ShellWindowList list;
  for (const Json& entry : *windows) {
    if (!entry.is_object()) continue;
    if (auto window = readWindow(entry)) list.windows.push_back(std::move(*window));
  }
  // The focus is not matched against the windows read above, so looking it up with findShellWindow
  // can give null.
  if (auto focus = jsonInteger(*value, "focus");
      focus && *focus > 0 && *focus <= std::numeric_limits<WindowNumber>::max()) {
    list.focus = static_cast<WindowNumber>(*focus);
  }
  if (auto screen = readRect(jsonMember(*value, "screen")); screen && !screen->isEmpty()) {
    list.screen = screen;
  }
  return list;
}

// Shields stay in this view, unlike in the two below.
std::vector<WindowListEntry> shellOnscreenWindows(const ShellWindowList& list) {
  std::vector<WindowListEntry> entries;
  for (const ShellWindow& window : list.windows) {
    if (!window.showing) continue;
    entries.push_back({window.number, window.pid, window.frame});
  }
  return entries;
}

std::vector<ClientWindow> shellClientWindows(const ShellWindowList& list) {
  std::vector<ClientWindow> clients;
  for (const ShellWindow& window : list.windows) {
    // Tests that a token is present, not what it holds: an empty token still marks a shield.
    if (window.shieldToken) continue;
    ClientWindow client{window.number, window.pid};
    client.applicationID = nonEmpty(window.gtkApplicationID);
    if (window.x11) {
      client.classInstance = nonEmpty(window.wmClassInstance);
      client.className = nonEmpty(window.wmClass);
    } else if (!client.applicationID) {
      client.applicationID = nonEmpty(window.wmClass);
    }
    clients.push_back(std::move(client));
  }
  return clients;
}

std::vector<ApplicationWindow> shellApplicationWindows(const ShellWindowList& list, pid_t pid) {
  std::vector<ApplicationWindow> windows;
  for (const ShellWindow& window : list.windows) {
    // A window with an absent pid compares unequal to every pid, so it is left out here.
    if (window.pid != pid || window.shieldToken) continue;
    windows.push_back({window.number, window.frame});
  }
  return windows;
}

// The pointer refers into `list` and lasts only while its windows are neither changed nor
// destroyed. Parsing does not remove duplicate numbers; the front-most match wins.
const ShellWindow* findShellWindow(const ShellWindowList& list, WindowNumber number) {
  for (const ShellWindow& window : list.windows) {
    if (window.number == number) return &window;
  }
  return nullptr;
}

}  // namespace qm
