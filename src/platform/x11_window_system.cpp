/*
 * Answers questions about the windows of an X11 desktop from cached facts, and sends moves,
 * resizes and state changes through the window manager. Queries send a batch of requests first and
 * read the replies afterwards, so a batch costs one wait rather than one per window. Events on the
 * root window mark cached values as stale, and the next query that needs them reads them again.
 * Waiting for a reply can pull events off the socket into xcb's own queue, where the socket
 * notifier does not see them; methods that wait therefore schedule a later pass over that queue,
 * which also tells the observers.
 */
#include "platform/x11_window_system.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <xcb/res.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "platform/window_size_hints.h"
#include "platform/x11_input_filter.h"

namespace qm {

namespace {

// Longest texts read from a window's properties, in 32-bit units; application ids and class
// names are short, and a longer property is cut rather than read whole.
constexpr std::uint32_t kMaxTextPropertyLength = 256;

// A text property that is present and not empty.
std::optional<std::string> textProperty(xcb_connection_t* connection,
                                        xcb_get_property_cookie_t cookie) {
  auto text = x11TextProperty(connection, cookie);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// WM_NORMAL_HINTS holds 18 fields of 32 bits.
constexpr std::uint32_t kSizeHintsLength = 18;

// Requests to the manager come from a pager acting for the user, as a click on the shield is.
constexpr auto kUserSource = XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER;

// The answers still to read for the facts of windows seen for the first time.
struct X11WindowSystem::FactRequests {
  // Parallel lists: index i in each belongs to windows[i]. clientPID is filled only when the
  // server has the X-Resource extension, so it must not be indexed otherwise.
  std::vector<xcb_window_t> windows;
  std::vector<xcb_get_property_cookie_t> pid, machine, type, applicationID, windowClass;
  std::vector<xcb_res_query_client_ids_cookie_t> clientPID;
};

// The answers still to read for the rectangles of windows: the frame's geometry (a child of the
// root, so its position is in root coordinates), and for a window without a frame its position
// in the root as well.
struct X11WindowSystem::FrameRequests {
  // Parallel lists as well, except that attributes stays empty unless the map state was asked for.
  // An origin entry is absent for a window that has a frame.
  std::vector<xcb_window_t> windows;
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_get_geometry_cookie_t> geometry;
  std::vector<std::optional<xcb_translate_coordinates_cookie_t>> origin;
};

// When the display cannot be reached the object still exists, with no connection and no notifier;
// the queries then return empty or absent results through their isConnected checks.
X11WindowSystem::X11WindowSystem(const std::string& displayName, QObject* parent)
    : QObject(parent), connection_(X11Connection::open(displayName)) {
  if (!connection_) return;
  xcb_connection_t* connection = connection_->get();
  hostName_ = x11HostName();
  // The reply belongs to xcb's extension cache and must not be freed.
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(connection, &xcb_res_id);
  hasXRes_ = res != nullptr && res->present != 0;
  screen_ = DisplayRect{0, 0, static_cast<double>(connection_->screen()->width_in_pixels),
                        static_cast<double>(connection_->screen()->height_in_pixels)};

  // Property changes of the root carry the manager's notices; structure changes its new size.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Events are selected before the active window is read. A change between the two steps then
  // arrives as a notice instead of going unseen.
  xcb_change_window_attributes(connection, connection_->root(), XCB_CW_EVENT_MASK, &mask);
  readActiveWindow();

  notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read,
                                  this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
  xcb_flush(connection);
}

X11WindowSystem::~X11WindowSystem() = default;

// An xcb connection error is permanent, so once this turns false for a connected object it stays
// false.
bool X11WindowSystem::isConnected() const { return connection_ && !connection_->hasError(); }

std::optional<std::vector<xcb_window_t>> X11WindowSystem::readStacking() {
  if (!isConnected()) return std::nullopt;
  // The manager announces every change of the order; while none came, the last list holds.
  catchUp();
  // Without a notice since the last read, this answers without waiting for the server.
  if (stacking_ && !stackingChanged_) return stacking_;
  // A notice that arrives during the wait below stays queued and raises the flag again once it is
  // absorbed, so the next call reads a fresh list.
  stackingChanged_ = false;
  xcb_ewmh_connection_t* ewmh = connection_->ewmh();
  xcb_ewmh_get_windows_reply_t stacking{};
  const bool read = xcb_ewmh_get_client_list_stacking_reply(
                        ewmh, xcb_ewmh_get_client_list_stacking(ewmh, connection_->screenNumber()),
                        &stacking, nullptr) != 0;
  ++connection_->roundTrips;
  handleQueuedEventsLater();
  if (!read) {
    // Dropping the old list makes the next call ask again, although the changed flag is already
    // cleared.
    stacking_.reset();
    return std::nullopt;
  }
  // The windows are copied because the array belongs to the reply, which is wiped next.
  stacking_.emplace(stacking.windows, stacking.windows + stacking.windows_len);
  xcb_ewmh_get_windows_reply_wipe(&stacking);
  return stacking_;
}

// Only sends requests, and only for windows without cached facts; collectFacts reads the replies
// in the same order. The one possible wait here is for the application id atom, the first time it
// is interned.
X11WindowSystem::FactRequests X11WindowSystem::requestFacts(
    const std::vector<xcb_window_t>& windows) {
  FactRequests requests;
  xcb_connection_t* connection = connection_->get();
  xcb_ewmh_connection_t* ewmh = connection_->ewmh();
  const xcb_atom_t applicationIDAtom = connection_->atom("_GTK_APPLICATION_ID");
  for (xcb_window_t window : windows) {
    if (facts_.contains(window)) continue;
    requests.windows.push_back(window);
    requests.pid.push_back(xcb_ewmh_get_wm_pid(ewmh, window));
    requests.machine.push_back(x11RequestClientMachine(connection, window));
    requests.type.push_back(xcb_ewmh_get_wm_window_type(ewmh, window));
    requests.applicationID.push_back(xcb_get_property(connection, 0, window, applicationIDAtom,
                                                      ewmh->UTF8_STRING, 0,
                                                      kMaxTextPropertyLength));
    requests.windowClass.push_back(xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS,
                                                    XCB_ATOM_STRING, 0, kMaxTextPropertyLength));
    if (hasXRes_) {
      // The process that made the window, for windows that do not name it themselves; the
      // server knows it only for clients on this machine.
      xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      requests.clientPID.push_back(xcb_res_query_client_ids(connection, 1, &spec));
    }
  }
  return requests;
}

// Must be given the requests of requestFacts once, since a reply can be read only once. The
// entries it stores have no frame yet: learn fills that in or removes the entry again.
void X11WindowSystem::collectFacts(FactRequests& requests) {
  xcb_connection_t* connection = connection_->get();
  xcb_ewmh_connection_t* ewmh = connection_->ewmh();
  for (std::size_t i = 0; i < requests.windows.size(); ++i) {
    WindowFacts facts;
    std::uint32_t wmPid = 0;
    const bool hasWmPid = xcb_ewmh_get_wm_pid_reply(ewmh, requests.pid[i], &wmPid, nullptr) != 0;
    const auto machine = x11TextProperty(connection, requests.machine[i]);
    // A window that does not name its machine is taken as local.
    const bool local = !machine || *machine == hostName_;
    if (hasWmPid && local && wmPid > 0) facts.pid = static_cast<pid_t>(wmPid);

    xcb_ewmh_get_atoms_reply_t types{};
    if (xcb_ewmh_get_wm_window_type_reply(ewmh, requests.type[i], &types, nullptr) != 0) {
      for (std::uint32_t t = 0; t < types.atoms_len; ++t) {
        if (types.atoms[t] == ewmh->_NET_WM_WINDOW_TYPE_DESKTOP ||
            types.atoms[t] == ewmh->_NET_WM_WINDOW_TYPE_DOCK) {
          // One such type among several is enough: desktops and docks stay out of the lists of
          // windows, though their facts are still cached.
          facts.listed = false;
        }
      }
      xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    facts.applicationID = textProperty(connection, requests.applicationID[i]);
    if (auto windowClass = textProperty(connection, requests.windowClass[i])) {
      // Two texts, each ended by a NUL: the instance, then the class.
      const std::size_t end = windowClass->find('\0');
      // For "term", NUL, "Term" the NUL is at 4, so the instance is characters 0 to 3 and the
      // class starts at 5. With no NUL the whole text is the instance and the class stays absent;
      // with a NUL at 0 only the class is set.
      if (end != 0) facts.classInstance = windowClass->substr(0, end);
      if (end != std::string::npos && end + 1 < windowClass->size()) {
        facts.className = windowClass->substr(end + 1);
      }
    }
    if (hasXRes_) {
      // Read even when the process is already known, because xcb would otherwise keep the
      // unclaimed reply in memory.
      X11Reply<xcb_res_query_client_ids_reply_t> ids(
          xcb_res_query_client_ids_reply(connection, requests.clientPID[i], nullptr));
      // A window of another machine reaches the server through a local relay (ssh), whose
      // process is not the application's.
      if (ids && !facts.pid && local) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
          // The length is in bytes, and a process id takes four of them; a shorter value must not
          // be read as one.
          if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
              it.data->length >= 4) {
            const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
            if (pid > 0) facts.pid = static_cast<pid_t>(pid);
          }
        }
      }
    }
    facts_[requests.windows[i]] = std::move(facts);
  }
}

// Expects each window to have facts with its frame filled in: the lookup below would otherwise
// insert an empty entry. Callers filter their windows through facts_ first.
X11WindowSystem::FrameRequests X11WindowSystem::requestFrames(
    const std::vector<xcb_window_t>& windows, bool withMapState) {
  FrameRequests requests;
  requests.windows = windows;
  xcb_connection_t* connection = connection_->get();
  for (xcb_window_t window : windows) {
    if (withMapState) requests.attributes.push_back(xcb_get_window_attributes(connection, window));
    const xcb_window_t frame = facts_[window].frame;
    requests.geometry.push_back(xcb_get_geometry(connection, frame));
    // A window that is its own frame gets its position translated to root coordinates; for a real
    // frame the geometry reply alone is enough.
    requests.origin.push_back(
        frame == window ? std::optional(xcb_translate_coordinates(connection, window,
                                                                  connection_->root(), 0, 0))
                        : std::nullopt);
  }
  return requests;
}

// Reads the replies for index i, so it must be called once for each index. Pass viewable only when
// the requests were made with the map state; otherwise there is no attributes cookie to read. May
// erase the window's entry in facts_, which invalidates iterators to it.
std::optional<DisplayRect> X11WindowSystem::collectFrame(FrameRequests& requests, std::size_t i,
                                                         bool* viewable) {
  xcb_connection_t* connection = connection_->get();
  if (viewable) {
    X11Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, requests.attributes[i], nullptr));
    *viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }
  X11Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, requests.geometry[i], nullptr));
  X11Reply<xcb_translate_coordinates_reply_t> origin(
      requests.origin[i] ? xcb_translate_coordinates_reply(connection, *requests.origin[i], nullptr)
                         : nullptr);
  if (!geometry || (requests.origin[i] && !origin)) {
    // The frame went away (a restarted manager makes new ones): found again next time.
    facts_.erase(requests.windows[i]);
    return std::nullopt;
  }
  // X11 sizes leave out the border, which is drawn on both sides: a width of 800 with a border of
  // 1 covers 802.
  const double border = 2.0 * geometry->border_width;
  return DisplayRect{static_cast<double>(origin ? origin->dst_x : geometry->x),
                     static_cast<double>(origin ? origin->dst_y : geometry->y),
                     static_cast<double>(geometry->width) + border,
                     static_cast<double>(geometry->height) + border};
}

// Keeps the order for knownWindowsOf and forgets the facts of windows that left the list. That
// bounds the cache and keeps old facts from being applied to a new window that reuses the id.
// Windows whose facts could not be learned remain in the list, so readers of it still have to look
// in facts_.
void X11WindowSystem::rememberList(const std::vector<xcb_window_t>& bottomFirst) {
  list_ = bottomFirst;
  const std::set<xcb_window_t> present(bottomFirst.begin(), bottomFirst.end());
  std::erase_if(facts_, [&](const auto& entry) { return !present.contains(entry.first); });
}

// Fills the cache for windows not seen before: one wait for their facts, then a walk up the window
// tree for their frames. Callers must check facts_ afterwards, since a window that vanished on the
// way has no entry. Known windows are not asked about again, so a process id or class changed
// later goes unnoticed while the entry lives.
void X11WindowSystem::learn(const std::vector<xcb_window_t>& windows) {
  FactRequests facts = requestFacts(windows);
  if (facts.windows.empty()) return;
  collectFacts(facts);
  ++connection_->roundTrips;
  const std::vector<xcb_window_t> frames = frameWindows(facts.windows);
  for (std::size_t i = 0; i < facts.windows.size(); ++i) {
    if (frames[i] == XCB_NONE) {
      facts_.erase(facts.windows[i]);  // it went away meanwhile
    } else {
      facts_[facts.windows[i]].frame = frames[i];
    }
  }
}

// Lists the viewable windows front-most first, although the server's order runs from the bottom
// up. New windows are learned before their frames are requested, because the geometry is asked of
// the frame and not of the client window.
std::vector<WindowListEntry> X11WindowSystem::onscreenWindows() {
  auto stacking = readStacking();
  if (!stacking) return {};
  learn(*stacking);
  rememberList(*stacking);
  std::vector<xcb_window_t> known;
  known.reserve(stacking->size());
  for (xcb_window_t window : *stacking) {
    // Drops windows that vanished while being learned, which keeps the precondition of
    // requestFrames.
    if (facts_.contains(window)) known.push_back(window);
  }
  FrameRequests frames = requestFrames(known, true);
  if (!known.empty()) ++connection_->roundTrips;

  std::vector<WindowListEntry> entries;
  entries.reserve(known.size());
  for (std::size_t i = 0; i < known.size(); ++i) {
    const auto facts = facts_.find(known[i]);
    // Copied before collectFrame runs, because that may erase the entry the iterator points to.
    const std::optional<pid_t> pid = facts->second.pid;
    const bool listed = facts->second.listed;
    bool viewable = false;
    auto frame = collectFrame(frames, i, &viewable);
    // Tested only after collectFrame, so that the replies for skipped windows are read too. A
    // viewable window whose geometry could not be read is still listed, with an absent frame.
    if (!viewable || !listed) continue;
    entries.push_back(WindowListEntry{known[i], pid, frame});
  }
  handleQueuedEventsLater();
  std::reverse(entries.begin(), entries.end());
  return entries;
}

// Unlike onscreenWindows this does not ask for the map state, so minimized windows are included,
// and the order stays bottom first.
std::vector<ClientWindow> X11WindowSystem::clientWindows() {
  auto stacking = readStacking();
  if (!stacking) return {};
  learn(*stacking);
  rememberList(*stacking);
  handleQueuedEventsLater();

  std::vector<ClientWindow> windows;
  for (xcb_window_t window : *stacking) {
    auto known = facts_.find(window);
    if (known == facts_.end() || !known->second.listed) continue;
    windows.push_back(ClientWindow{window, known->second.pid, known->second.applicationID,
                                   known->second.classInstance, known->second.className});
  }
  return windows;
}

// Works from the cache alone and sends nothing, so it is as recent as the last call of
// onscreenWindows or clientWindows, and empty before the first. The order is bottom first. Windows
// without a known process match no pid.
std::vector<xcb_window_t> X11WindowSystem::knownWindowsOf(pid_t pid) const {
  std::vector<xcb_window_t> windows;
  for (xcb_window_t window : list_) {
    auto it = facts_.find(window);
    if (it != facts_.end() && it->second.listed && it->second.pid == pid) {
      windows.push_back(window);
    }
  }
  return windows;
}

// Takes the set of windows from the cached list but reads their frames afresh. A window that went
// away since then is still returned, with an absent frame, and loses its cached facts.
std::vector<ApplicationWindow> X11WindowSystem::applicationWindows(pid_t pid) {
  if (!isConnected()) return {};
  std::vector<xcb_window_t> windows = knownWindowsOf(pid);
  std::reverse(windows.begin(), windows.end());  // front-most first
  FrameRequests frames = requestFrames(windows, false);
  std::vector<ApplicationWindow> result;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    result.push_back(ApplicationWindow{windows[i], collectFrame(frames, i, nullptr)});
  }
  if (!windows.empty()) ++connection_->roundTrips;
  handleQueuedEventsLater();
  return result;
}

// Absent means that the window is gone or the display is unreachable, while false means that it
// exists without the state. Telling these apart costs a second wait when the state cannot be read.
std::optional<bool> X11WindowSystem::isFullScreen(WindowNumber window) {
  if (!isConnected()) return std::nullopt;
  xcb_ewmh_connection_t* ewmh = connection_->ewmh();
  xcb_ewmh_get_atoms_reply_t states{};
  const bool read =
      xcb_ewmh_get_wm_state_reply(ewmh, xcb_ewmh_get_wm_state(ewmh, window), &states, nullptr) !=
      0;
  ++connection_->roundTrips;
  handleQueuedEventsLater();
  if (!read) {
    // A window that never had a state has none of them; one that went away has no answer.
    X11Reply<xcb_get_window_attributes_reply_t> exists(xcb_get_window_attributes_reply(
        connection_->get(), xcb_get_window_attributes(connection_->get(), window), nullptr));
    ++connection_->roundTrips;
    if (!exists) return std::nullopt;
    return false;
  }
  const bool fullScreen =
      std::find(states.atoms, states.atoms + states.atoms_len, ewmh->_NET_WM_STATE_FULLSCREEN) !=
      states.atoms + states.atoms_len;
  xcb_ewmh_get_atoms_reply_wipe(&states);
  return fullScreen;
}

// The whole root window, with several monitors counted as one area. absorb updates it when the
// root changes size, so no request is needed here.
std::optional<DisplayRect> X11WindowSystem::primaryScreen() {
  if (!isConnected()) return std::nullopt;
  return screen_;
}

// Takes in the notices that have already arrived, then asks the server only if one of them
// reported a change.
std::optional<WindowNumber> X11WindowSystem::activeWindow() {
  if (!isConnected()) return std::nullopt;
  catchUp();
  if (activeWindowChanged_) readActiveWindow();
  if (activeWindow_ == XCB_NONE) return std::nullopt;
  return activeWindow_;
}

std::optional<pid_t> X11WindowSystem::activeProcess() {
  // Called for its side effect as well: it brings activeWindow_ up to date for the lines below.
  if (!activeWindow()) return std::nullopt;
  if (!facts_.contains(activeWindow_)) {
    // The active window may be missing from the last list, for example when it has just opened.
    // Facts learned here last until rememberList sees a list without it.
    learn({activeWindow_});
    handleQueuedEventsLater();
  }
  auto known = facts_.find(activeWindow_);
  if (known == facts_.end()) return std::nullopt;
  return known->second.pid;
}

void X11WindowSystem::activateWindow(WindowNumber window) {
  if (!isConnected()) return;
  // Source "other", as a task bar acting for the user: managers honour it without applying
  // focus-stealing prevention.
  xcb_ewmh_request_change_active_window(connection_->ewmh(), connection_->screenNumber(), window,
                                        XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                        XCB_NONE);
  // Nothing waits for an answer here, so the request would otherwise stay in xcb's output buffer.
  // The manager's decision shows up later as an active window notice.
  xcb_flush(connection_->get());
}

std::optional<DisplayRect> X11WindowSystem::windowFrame(WindowNumber window) {
  if (!isConnected()) return std::nullopt;
  if (!facts_.contains(window)) learn({window});
  // Looked up again because learn leaves no entry for a window that has gone.
  if (!facts_.contains(window)) {
    handleQueuedEventsLater();
    return std::nullopt;
  }
  FrameRequests frames = requestFrames({window}, false);
  auto frame = collectFrame(frames, 0, nullptr);
  ++connection_->roundTrips;
  handleQueuedEventsLater();
  return frame;
}

// A window without the property, or one that is gone, gives the default result, the same as when
// the display is unreachable.
WindowActions X11WindowSystem::allowedActions(WindowNumber window) {
  if (!isConnected()) return {};
  xcb_ewmh_connection_t* ewmh = connection_->ewmh();
  xcb_ewmh_get_atoms_reply_t actions{};
  const bool read = xcb_ewmh_get_wm_allowed_actions_reply(
                        ewmh, xcb_ewmh_get_wm_allowed_actions(ewmh, window), &actions, nullptr) != 0;
  ++connection_->roundTrips;
  handleQueuedEventsLater();
  if (!read) return {};
  WindowActions result;
  for (std::uint32_t i = 0; i < actions.atoms_len; ++i) {
    if (actions.atoms[i] == ewmh->_NET_WM_ACTION_MOVE) result.canMove = true;
    if (actions.atoms[i] == ewmh->_NET_WM_ACTION_RESIZE) result.canResize = true;
  }
  xcb_ewmh_get_atoms_reply_wipe(&actions);
  return result;
}

// Asks once and remembers the answer, a failed read counting as no, until the manager changes
// _NET_SUPPORTED. It leaves the queued events to its callers: moveWindow schedules them after
// requestGeometry and resizeWindow before it, which works because the scheduled pass runs only on
// a later turn of the event loop.
bool X11WindowSystem::managerMovesAndResizes() {
  if (managerMovesAndResizes_) return *managerMovesAndResizes_;
  xcb_ewmh_connection_t* ewmh = connection_->ewmh();
  xcb_ewmh_get_atoms_reply_t supported{};
  bool found = false;
  if (xcb_ewmh_get_supported_reply(ewmh, xcb_ewmh_get_supported(ewmh, connection_->screenNumber()),
                                   &supported, nullptr) != 0) {
    found = std::find(supported.atoms, supported.atoms + supported.atoms_len,
                      ewmh->_NET_MOVERESIZE_WINDOW) != supported.atoms + supported.atoms_len;
    xcb_ewmh_get_atoms_reply_wipe(&supported);
  }
  ++connection_->roundTrips;
  managerMovesAndResizes_ = found;
  return found;
}

// The two values are x and y when position is true, and width and height otherwise. The caller
// must have checked the connection.
void X11WindowSystem::requestGeometry(WindowNumber window, bool position, std::uint32_t first,
                                      std::uint32_t second) {
  xcb_connection_t* connection = connection_->get();
  if (managerMovesAndResizes()) {
    // The flags name the two fields that count; the manager leaves the others alone, so the zeros
    // passed for them do not move or shrink the window.
    const auto fields = static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
        position ? XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y
                 : XCB_EWMH_MOVERESIZE_WINDOW_WIDTH | XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT);
    xcb_ewmh_request_moveresize_window(connection_->ewmh(), connection_->screenNumber(), window,
                                       XCB_GRAVITY_NORTH_WEST, kUserSource, fields,
                                       position ? first : 0, position ? second : 0,
                                       position ? 0 : first, position ? 0 : second);
  } else {
    // A manager that reparents places the frame's top-left corner at a requested position for a
    // window of the default (north-west) gravity; without one the window itself goes there.
    const std::uint32_t values[] = {first, second};
    xcb_configure_window(connection, window,
                         position ? XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y
                                  : XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
  }
  xcb_flush(connection);
}

// True means that the request was sent, not that the manager obeyed. Coordinates are rounded to
// whole pixels and may be negative on the way: -20 is sent as 0xFFFFFFEC.
bool X11WindowSystem::moveWindow(WindowNumber window, DisplayPoint origin) {
  if (!isConnected()) return false;
  // Signed positions travel as their 32-bit pattern.
  requestGeometry(window, true, static_cast<std::uint32_t>(std::lround(origin.x)),
                  static_cast<std::uint32_t>(std::lround(origin.y)));
  handleQueuedEventsLater();
  return true;
}

// Takes and returns the size of the whole frame. With a frame of 810 by 640 around a client of 800
// by 600, the decoration is 10 by 40; a wish for 1010 by 740 asks for a client of 1000 by 700,
// unless the size hints alter that. The result is the size asked for, not one confirmed by the
// manager.
std::optional<DisplaySize> X11WindowSystem::resizeWindow(WindowNumber window, DisplaySize size) {
  const auto frame = windowFrame(window);
  if (!frame) return std::nullopt;
  xcb_connection_t* connection = connection_->get();
  // Both requests go out before either reply is read, which makes this a single wait.
  const auto geometryCookie = xcb_get_geometry(connection, window);
  const auto hintsCookie = xcb_get_property(connection, 0, window, XCB_ATOM_WM_NORMAL_HINTS,
                                            XCB_ATOM_WM_SIZE_HINTS, 0, kSizeHintsLength);
  X11Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, geometryCookie, nullptr));
  X11Reply<xcb_get_property_reply_t> hintsReply(
      xcb_get_property_reply(connection, hintsCookie, nullptr));
  ++connection_->roundTrips;
  handleQueuedEventsLater();
  if (!geometry) return std::nullopt;

  // The manager's decoration around the window keeps its size: the window itself takes the rest.
  const double extraWidth = frame->width - geometry->width;
  const double extraHeight = frame->height - geometry->height;
  WindowSizeHints hints;
  // A missing property still yields a reply, but with format 0; the hints then keep their
  // defaults. With format 32, value_len counts 32-bit fields, so a shorter property gives a
  // shorter span.
  if (hintsReply && hintsReply->format == 32) {
    const auto* fields = static_cast<const std::uint32_t*>(xcb_get_property_value(hintsReply.get()));
    hints = WindowSizeHints::fromProperty(
        std::span(fields, static_cast<std::size_t>(hintsReply->value_len)));
  }
  // A wish smaller than the decoration would turn negative: a width of 5 with 10 of decoration
  // gives -5, raised to 1 because X11 has no empty windows.
  const WindowSizeHints::Size client = hints.constrain(
      {std::max<std::int64_t>(1, std::llround(size.width - extraWidth)),
       std::max<std::int64_t>(1, std::llround(size.height - extraHeight))});
  // X11 window sizes are 16 bits wide. The cap comes before the return value is computed, so the
  // caller learns the capped size.
  const auto width = static_cast<std::uint32_t>(std::min<std::int64_t>(client.width, 0xFFFF));
  const auto height = static_cast<std::uint32_t>(std::min<std::int64_t>(client.height, 0xFFFF));
  requestGeometry(window, false, width, height);
  return DisplaySize{width + extraWidth, height + extraHeight};
}

// Only sends the request: true says nothing about the outcome, which isFullScreen can tell later.
// Adding a state the window already has, or removing one it lacks, changes nothing.
bool X11WindowSystem::setFullScreen(WindowNumber window, bool fullScreen) {
  if (!isConnected()) return false;
  xcb_ewmh_connection_t* ewmh = connection_->ewmh();
  xcb_ewmh_request_change_wm_state(ewmh, connection_->screenNumber(), window,
                                   fullScreen ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
                                   ewmh->_NET_WM_STATE_FULLSCREEN, XCB_NONE, kUserSource);
  xcb_flush(connection_->get());
  return true;
}

// Handlers run from the event loop, through readEvents or the scheduled pass, and not from within
// a query that happens to find a notice.
ObservationToken X11WindowSystem::observe(std::function<void(WindowSystemEvent)> handler) {
  return handlers_.add(std::move(handler));
}

std::unique_ptr<InputFilter> X11WindowSystem::makeInputFilter() {
  // The filter keeps a QPointer to this object, which turns null if this object is destroyed
  // first.
  return std::make_unique<X11InputFilter>(this);
}

// Gives for each window its ancestor directly below the root, at the same index, or the window
// itself when it has no frame. XCB_NONE stands for a window that went away or whose top was not
// reached.
std::vector<xcb_window_t> X11WindowSystem::frameWindows(const std::vector<xcb_window_t>& windows) {
  xcb_connection_t* connection = connection_->get();
  // Walk up one level for every window at once: a reparenting manager puts a client one or two
  // windows below the root, so this takes that many round trips, not one per window.
  std::vector<xcb_window_t> current = windows;
  std::vector<bool> done(windows.size(), false);
  // For a client in a frame, the first pass steps up to the frame and the second finds the root
  // above it and marks it done. The limit of eight passes ends the walk even if the tree keeps
  // changing.
  for (int depth = 0; depth < 8; ++depth) {
    std::vector<std::size_t> asked;
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (done[i] || current[i] == XCB_NONE) continue;
      asked.push_back(i);
      cookies.push_back(xcb_query_tree(connection, current[i]));
    }
    if (asked.empty()) break;
    ++connection_->roundTrips;
    for (std::size_t k = 0; k < asked.size(); ++k) {
      const std::size_t i = asked[k];
      X11Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, cookies[k], nullptr));
      if (!tree) {
        current[i] = XCB_NONE;  // the window went away
      } else if (tree->parent == tree->root || tree->parent == XCB_NONE) {
        done[i] = true;
      } else {
        current[i] = tree->parent;
      }
    }
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    // A window still on its way up after the last pass holds some middle ancestor, which must not
    // be taken for the frame.
    if (!done[i]) current[i] = XCB_NONE;
  }
  return current;
}

// Uses the cached frames without asking the server. Unknown windows are skipped and windows that
// share a frame yield it once, so the result can be shorter than the input.
std::vector<xcb_window_t> X11WindowSystem::topLevelWindows(
    const std::vector<xcb_window_t>& windows) {
  std::vector<xcb_window_t> result;
  if (!isConnected()) return result;
  for (xcb_window_t window : windows) {
    auto known = facts_.find(window);
    if (known == facts_.end()) continue;
    if (std::find(result.begin(), result.end(), known->second.frame) == result.end()) {
      result.push_back(known->second.frame);
    }
  }
  return result;
}

// The set is kept until the keyboard mapping changes. The returned reference is valid only until
// absorb handles such a change, so it must not be held across turns of the event loop.
const std::set<std::uint8_t>& X11WindowSystem::modifierKeycodes() {
  if (modifierKeycodes_) return *modifierKeycodes_;
  // Created before the checks, so a failed read leaves an empty set that is not asked for again
  // until the next mapping change.
  modifierKeycodes_.emplace();
  if (!isConnected()) return *modifierKeycodes_;
  xcb_connection_t* connection = connection_->get();
  X11Reply<xcb_get_modifier_mapping_reply_t> mapping(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
  ++connection_->roundTrips;
  handleQueuedEventsLater();
  if (mapping) {
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int count = xcb_get_modifier_mapping_keycodes_length(mapping.get());
    for (int i = 0; i < count; ++i) {
      // The server pads unused places in the table with keycode 0.
      if (keycodes[i] != 0) modifierKeycodes_->insert(keycodes[i]);
    }
  }
  return *modifierKeycodes_;
}

// Clears the flag first; a change that arrives during the wait is still in the queue and sets it
// again when absorbed. A failed read is treated as no active window.
void X11WindowSystem::readActiveWindow() {
  activeWindowChanged_ = false;
  xcb_ewmh_connection_t* ewmh = connection_->ewmh();
  xcb_window_t active = XCB_NONE;
  if (!xcb_ewmh_get_active_window_reply(
          ewmh, xcb_ewmh_get_active_window(ewmh, connection_->screenNumber()), &active, nullptr)) {
    active = XCB_NONE;
  }
  ++connection_->roundTrips;
  activeWindow_ = active;
  handleQueuedEventsLater();
}

// Runs when the socket becomes readable. Handlers are told at once here, as no query of this
// object is in progress when the event loop calls it.
void X11WindowSystem::readEvents() {
  if (!connection_) return;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get())) {
    X11Reply<xcb_generic_event_t> owned(event);
    if (auto notice = absorb(*event)) handlers_.notify(*notice);
  }
  // The socket of a broken connection stays readable, so the notifier would otherwise fire without
  // end.
  if (connection_->hasError() && notifier_) notifier_->setEnabled(false);
}

void X11WindowSystem::catchUp() {
  // Reading without waiting costs one system call; notices found here are told on the next turn
  // of the event loop, not in the middle of the caller's work.
  bool found = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get())) {
    X11Reply<xcb_generic_event_t> owned(event);
    if (auto notice = absorb(*event)) {
      // The cached state is already marked stale at this point; only telling the observers is put
      // off.
      pendingNotices_.push_back(*notice);
      found = true;
    }
  }
  if (found) handleQueuedEventsLater();
}

// Needed after a wait for a reply, since events read along with it no longer make the socket
// readable and would lie unnoticed until the next traffic. The flag lets many calls within one
// turn share a single pass.
void X11WindowSystem::handleQueuedEventsLater() {
  if (queuedEventsPending_ || !connection_) return;
  queuedEventsPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the handlers run, so that a query made by one of them can schedule
        // another pass.
        queuedEventsPending_ = false;
        // Emptied before the handlers run, for the same reason. These notices were read earlier,
        // so they come before those still in the queue.
        std::vector<WindowSystemEvent> notices = std::exchange(pendingNotices_, {});
        // Takes only what xcb has already read; data still on the socket wakes the notifier by
        // itself.
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_->get())) {
          X11Reply<xcb_generic_event_t> owned(event);
          if (auto notice = absorb(*event)) notices.push_back(*notice);
        }
        // Told only after the whole queue has been absorbed, so a handler that asks back does not
        // get an answer from values the queue has already made stale.
        for (WindowSystemEvent notice : notices) handlers_.notify(notice);
      },
      Qt::QueuedConnection);
}

// Updates the cached state for one event and returns what observers should hear, if anything. It
// sends no requests and calls no handlers, which is why catchUp can use it in the middle of a
// query.
std::optional<WindowSystemEvent> X11WindowSystem::absorb(const xcb_generic_event_t& event) {
  // Key and button events arrive here through the input filters' grabs: dropping them is the
  // filtering. Errors of requests whose answer nobody waits for (ungrabbing a window that went
  // away) are dropped as well.
  switch (event.response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
      const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (property.window != connection_->root()) return std::nullopt;
      xcb_ewmh_connection_t* ewmh = connection_->ewmh();
      if (property.atom == ewmh->_NET_ACTIVE_WINDOW) {
        // Only marks the value as stale; activeWindow reads it when someone asks, so a burst of
        // changes costs one read.
        activeWindowChanged_ = true;
        return WindowSystemEvent::activeWindowChanged;
      }
      if (property.atom == ewmh->_NET_CURRENT_DESKTOP) {
        return WindowSystemEvent::currentDesktopChanged;
      }
      // A manager that has just started writes this list anew and may support other requests.
      if (property.atom == ewmh->_NET_SUPPORTED) managerMovesAndResizes_.reset();
      if (property.atom == ewmh->_NET_CLIENT_LIST_STACKING) {
        // A mere restacking makes the cached list stale without a notice to observers; they hear
        // only of changes to the client list.
        stackingChanged_ = true;
      } else if (property.atom == ewmh->_NET_CLIENT_LIST) {
        // Windows that come or go alter the stacking list too, so it is read again even if its own
        // notice has not arrived yet.
        stackingChanged_ = true;
        return WindowSystemEvent::windowListChanged;
      }
      return std::nullopt;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (configure.window == connection_->root()) {
        // The event carries the new size, for instance after a change of resolution, so no request
        // is needed.
        screen_ = DisplayRect{0, 0, static_cast<double>(configure.width),
                              static_cast<double>(configure.height)};
      }
      return std::nullopt;
    }
    case XCB_MAPPING_NOTIFY:
      // The server sends this event to clients without being asked. The next call of
      // modifierKeycodes reads the new mapping.
      modifierKeycodes_.reset();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace qm
