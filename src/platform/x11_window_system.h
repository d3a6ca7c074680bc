#pragma once
// The window system of an X11 desktop with an EWMH window manager, and the input filters that
// grab a process's keyboard and mouse buttons on it.
//
// - Visible windows: the manager's stacking list (_NET_CLIENT_LIST_STACKING) reversed, viewable
//   windows only, without desktop and dock windows. A window's owner is its _NET_WM_PID when the
//   window comes from this machine (WM_CLIENT_MACHINE), else the X-Resource extension's client
//   pid; its rectangle is that of the manager's frame around it (the window's ancestor that is a
//   child of the root, border included).
// - What does not change while a window lives (owner, type, application id, WM_CLASS, frame) is
//   read once per window; the rectangles of all windows of a list are asked for before the first
//   answer is read, so they cost one round trip whatever the list's length.
// - Notices come from property changes on the root window (_NET_ACTIVE_WINDOW,
//   _NET_CURRENT_DESKTOP, _NET_CLIENT_LIST), read on the main thread's event loop; nothing polls.
//   The stacking list and the focus are read again only after the manager announced a change, so
//   a list with nothing new costs one round trip.
// - Moving, resizing and leaving full screen are requests to the manager, as a pager makes them
//   (source indication 2): _NET_MOVERESIZE_WINDOW with north-west gravity, so the position is the
//   frame's top-left corner, or a configure request where the manager does not support it; and a
//   _NET_WM_STATE change. The manager applies them after this returns. What the user may do with
//   a window is its _NET_WM_ALLOWED_ACTIONS.
// - The primary screen is the X11 screen's root window: X11 coordinates already start at its
//   top-left corner.
//
// Main thread only. Without a reachable display every list is empty and nothing is noticed.

#include <QObject>

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/handler_list.h"
#include "platform/input_filter.h"
#include "platform/window_system.h"
#include "platform/x11_connection.h"

class QSocketNotifier;

namespace qm {

class X11WindowSystem final : public QObject, public WindowSystem {
  Q_OBJECT

 public:
  // Connects to `displayName` (empty: $DISPLAY).
  explicit X11WindowSystem(const std::string& displayName = {}, QObject* parent = nullptr);
  ~X11WindowSystem() override;

  bool isConnected() const;

  std::vector<WindowListEntry> onscreenWindows() override;
  std::vector<ClientWindow> clientWindows() override;
  std::vector<ApplicationWindow> applicationWindows(pid_t pid) override;
  std::optional<bool> isFullScreen(WindowNumber window) override;
  std::optional<DisplayRect> primaryScreen() override;
  std::optional<WindowNumber> activeWindow() override;
  std::optional<pid_t> activeProcess() override;
  void activateWindow(WindowNumber window) override;
  std::optional<DisplayRect> windowFrame(WindowNumber window) override;
  WindowActions allowedActions(WindowNumber window) override;
  bool moveWindow(WindowNumber window, DisplayPoint origin) override;
  std::optional<DisplaySize> resizeWindow(WindowNumber window, DisplaySize size) override;
  bool setFullScreen(WindowNumber window, bool fullScreen) override;
  ObservationToken observe(std::function<void(WindowSystemEvent)> handler) override;

  // A filter of this display: it grabs every key but the modifiers and every mouse button, with
  // every modifier combination, on the top-level windows of the process it is installed for.
  std::unique_ptr<InputFilter> makeInputFilter();

  // The connection, for the filters and for benchmarks (its round-trip count); null without a
  // display.
  X11Connection* connection() { return connection_.get(); }

  // The managed windows of `pid` as last read (by a list, or by a change of the window list).
  std::vector<xcb_window_t> knownWindowsOf(pid_t pid) const;
  // The frames of known windows (their ancestor that is a child of the root: the manager's frame,
  // or the window itself), each once, as found when the window was first seen.
  std::vector<xcb_window_t> topLevelWindows(const std::vector<xcb_window_t>& windows);
  // The keycodes bound to modifiers (Shift, Control, Alt, …), read once per keyboard mapping.
  const std::set<std::uint8_t>& modifierKeycodes();

 private:
  struct WindowFacts {
    std::optional<pid_t> pid;
    bool listed = true;  // not a desktop or dock window
    std::optional<std::string> applicationID;
    std::optional<std::string> classInstance;
    std::optional<std::string> className;
    xcb_window_t frame = XCB_NONE;  // its ancestor that is a child of the root
  };
  struct FactRequests;
  struct FrameRequests;

  // The stacking list, bottom-most first; read again (one round trip) only after the manager
  // announced a change. Absent when it cannot be read.
  std::optional<std::vector<xcb_window_t>> readStacking();
  // Sends the requests for the facts of windows not yet known; `collect` reads their answers.
  FactRequests requestFacts(const std::vector<xcb_window_t>& windows);
  void collectFacts(FactRequests& requests);
  // Reads the facts and frames of the windows not known yet (a round trip, and one per level of
  // the way up to the root), forgetting those that went away meanwhile.
  void learn(const std::vector<xcb_window_t>& windows);
  // For each window its ancestor below the root, XCB_NONE for a window that went away.
  std::vector<xcb_window_t> frameWindows(const std::vector<xcb_window_t>& windows);
  FrameRequests requestFrames(const std::vector<xcb_window_t>& windows, bool withMapState);
  // The frame of window `i` of `requests`; absent when the window went away.
  std::optional<DisplayRect> collectFrame(FrameRequests& requests, std::size_t i,
                                          bool* viewable);
  // Keeps the facts of `windows` only, and remembers them as the current list.
  void rememberList(const std::vector<xcb_window_t>& bottomFirst);
  void readActiveWindow();
  // Whether the manager takes _NET_MOVERESIZE_WINDOW, read once until it announces another list
  // of what it supports.
  bool managerMovesAndResizes();
  // Asks for `window`'s frame to go to the position (`position`) or take the size (first,
  // second): from the manager where it takes such requests, else by configuring the window.
  void requestGeometry(WindowNumber window, bool position, std::uint32_t first,
                       std::uint32_t second);

  void readEvents();
  // Reads the events that arrived, without waiting, and keeps their notices for later.
  void catchUp();
  // Takes in what an event says; the notice to tell, if any.
  std::optional<WindowSystemEvent> absorb(const xcb_generic_event_t& event);
  // Events read while waiting for a reply stay in the connection's queue, where the socket
  // notifier does not see them; they are handled on the next turn of the event loop.
  void handleQueuedEventsLater();

  std::unique_ptr<X11Connection> connection_;
  QSocketNotifier* notifier_ = nullptr;
  bool queuedEventsPending_ = false;
  bool hasXRes_ = false;
  std::string hostName_;
  std::map<xcb_window_t, WindowFacts> facts_;
  std::vector<xcb_window_t> list_;  // the managed windows as last read, bottom-most first
  std::optional<std::vector<xcb_window_t>> stacking_;  // as last read, bottom-most first
  bool stackingChanged_ = true;
  xcb_window_t activeWindow_ = XCB_NONE;
  bool activeWindowChanged_ = true;
  std::vector<WindowSystemEvent> pendingNotices_;
  std::optional<std::set<std::uint8_t>> modifierKeycodes_;
  std::optional<bool> managerMovesAndResizes_;
  DisplayRect screen_;
  HandlerList<WindowSystemEvent> handlers_;
};

}  // namespace qm
