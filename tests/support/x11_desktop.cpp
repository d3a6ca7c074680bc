#include "support/x11_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <tuple>

#include "platform/x11_connection.h"
#include "support/child_process.h"

namespace qm::test {

namespace {

// Xvfb needs a moment to start, longer on a busy machine; this only bounds a server (or a manager,
// a tray) that never comes up.
constexpr int kStartTimeoutMilliseconds = 60'000;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) throw std::runtime_error(std::string("cannot intern ") + name);
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Starts an X server whose `argv` asks it to report its display number on its standard output
// (-displayfd 1) once it accepts clients, and waits for that. Its pid, and ":<number>".
std::pair<pid_t, std::string> startReportingServer(const std::vector<std::string>& argv) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  detail::SpawnSetup setup;
  setup.standardOutput = ready[1];
  setup.standardError = -1;
  pid_t pid = -1;
  try {
    pid = detail::spawnProcess(argv, setup);
  } catch (...) {
    ::close(ready[0]);
    ::close(ready[1]);
    throw;
  }
  ::close(ready[1]);
  std::string number;
  while (number.empty() || number.back() != '\n') {
    pollfd wait{ready[0], POLLIN, 0};
    int polled = ::poll(&wait, 1, kStartTimeoutMilliseconds);
    if (polled < 0 && errno == EINTR) continue;
    char chunk[32];
    ssize_t n = polled > 0 ? ::read(ready[0], chunk, sizeof chunk) : 0;
    if (n <= 0) {
      ::close(ready[0]);
      detail::killAndReap(pid);
      throw std::runtime_error(argv.front() + " did not report a display");
    }
    number.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  number.pop_back();
  return {pid, ":" + number};
}

// Asks a server to end (it then removes its lock file and socket), and kills it when it does not.
void terminateServer(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int waited = 0; waited < kStartTimeoutMilliseconds; waited += 10) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(10'000);
  }
  detail::killAndReap(pid);
}

// Starts `argv` with DISPLAY naming `displayName`, its notices (standard error) dropped.
pid_t spawnOnDisplay(const std::vector<std::string>& argv, const std::string& displayName) {
  const char* previous = std::getenv("DISPLAY");
  const std::string saved = previous ? previous : "";
  ::setenv("DISPLAY", displayName.c_str(), 1);
  detail::SpawnSetup setup;
  setup.standardError = -1;
  pid_t pid = -1;
  try {
    pid = detail::spawnProcess(argv, setup);
  } catch (...) {
    previous ? ::setenv("DISPLAY", saved.c_str(), 1) : ::unsetenv("DISPLAY");
    throw;
  }
  previous ? ::setenv("DISPLAY", saved.c_str(), 1) : ::unsetenv("DISPLAY");
  return pid;
}

// Checks `done` now and again after each batch of events `connection` receives, until it holds;
// false when the start timeout passes first or the connection breaks. Waiting for a reply reads
// all that has arrived into xcb's own queue, events that came right after the reply too, where
// polling the socket does not see them: they are taken first, or a change announced just after
// `done` looked would be waited for in vain.
bool waitUntil(xcb_connection_t* connection, const std::function<bool()>& done) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(kStartTimeoutMilliseconds);
  while (!done()) {
    if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(connection)) {
      std::free(queued);
    } else {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) std::free(event);
    if (xcb_connection_has_error(connection)) return false;
  }
  return true;
}

}  // namespace

PrivateXServer::PrivateXServer(const std::string& screen) {
  // -noreset: the server would otherwise restart, refusing clients for a moment, whenever its
  // last client leaves.
  std::tie(pid_, displayName_) = startReportingServer(
      {"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", screen});
}

PrivateXServer::~PrivateXServer() {
  if (pid_ > 0) detail::killAndReap(pid_);
}

void useDisplayForQt(const std::string& displayName) {
  ::setenv("DISPLAY", displayName.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
}

std::vector<xcb_window_t> clientListStacking(xcb_ewmh_connection_t* ewmh, int screenNumber) {
  xcb_ewmh_get_windows_reply_t reply{};
  std::vector<xcb_window_t> windows;
  if (xcb_ewmh_get_client_list_stacking_reply(
          ewmh, xcb_ewmh_get_client_list_stacking(ewmh, screenNumber), &reply, nullptr)) {
    windows.assign(reply.windows, reply.windows + reply.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&reply);
  }
  return windows;
}

std::string describe(const Area& area) {
  return std::to_string(area.x) + "," + std::to_string(area.y) + " " +
         std::to_string(area.width) + "x" + std::to_string(area.height);
}

std::optional<Area> framedArea(X11Connection& connection, xcb_window_t window) {
  xcb_ewmh_get_extents_reply_t extents{};
  if (!xcb_ewmh_get_frame_extents_reply(connection.ewmh(),
                                        xcb_ewmh_get_frame_extents(connection.ewmh(), window),
                                        &extents, nullptr)) {
    return std::nullopt;
  }
  xcb_connection_t* x = connection.get();
  X11Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr));
  X11Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      x, xcb_translate_coordinates(x, window, connection.root(), 0, 0), nullptr));
  if (!geometry || !origin) return std::nullopt;
  const auto left = static_cast<int>(extents.left), top = static_cast<int>(extents.top);
  return Area{origin->dst_x - left, origin->dst_y - top,
              geometry->width + left + static_cast<int>(extents.right),
              geometry->height + top + static_cast<int>(extents.bottom)};
}

TwoMonitorXServer::TwoMonitorXServer() {
  if (::access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0) {
    throw std::runtime_error("Xorg's dummy video driver is not installed "
                             "(xserver-xorg-video-dummy, scripts/setup)");
  }
  if (::access("/usr/bin/Xorg", X_OK) != 0 || ::access("/usr/bin/xrandr", X_OK) != 0) {
    throw std::runtime_error("Xorg or xrandr is not installed (scripts/setup)");
  }
  if (::geteuid() != 0) {
    throw std::runtime_error("Xorg takes a configuration file at an absolute path only from root");
  }
  // No input devices of its own (XTest's remain), no terminal switching; a screen wide enough
  // for both monitors side by side.
  std::ofstream(folder_ / "xorg.conf") << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2720 900
  EndSubSection
EndSection
)";
  std::tie(pid_, displayName_) = startReportingServer(
      {"/usr/bin/Xorg", "-displayfd", "1", "-config", (folder_ / "xorg.conf").string(),
       "-logfile", (folder_ / "xorg.log").string(), "-noreset", "-nolisten", "tcp", "-sharevts",
       "-novtswitch"});
  // The dummy driver's outputs DUMMY0 and DUMMY1 turned on at the monitors' sizes and places.
  const std::vector<std::vector<std::string>> commands = {
      {"--newmode", "1440x900_60", "106.50", "1440", "1528", "1672", "1904", "900", "903", "909",
       "934", "-hsync", "+vsync"},
      {"--addmode", "DUMMY0", "1440x900_60"},
      {"--addmode", "DUMMY1", "1280x800"},
      {"--output", "DUMMY0", "--mode", "1440x900_60", "--pos", "0x0", "--primary", "--output",
       "DUMMY1", "--mode", "1280x800", "--pos", "1440x0"}};
  for (const auto& arguments : commands) {
    std::vector<std::string> argv{"/usr/bin/xrandr", "-display", displayName_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    detail::SpawnSetup setup;
    setup.standardError = -1;
    const int status = detail::reap(detail::spawnProcess(argv, setup));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      terminateServer(pid_);
      throw std::runtime_error("xrandr " + arguments.front() + " failed on " + displayName_);
    }
  }
}

TwoMonitorXServer::~TwoMonitorXServer() { terminateServer(pid_); }

bool OpenboxSession::isInstalled() { return ::access("/usr/bin/openbox", X_OK) == 0; }

OpenboxSession::OpenboxSession(const std::string& displayName) {
  if (!isInstalled()) throw std::runtime_error("Openbox is not installed");
  xcb_connection_t* connection = xcb_connect(displayName.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    throw std::runtime_error("cannot connect to " + displayName);
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t check = internAtom(connection, "_NET_SUPPORTING_WM_CHECK");

  try {
    pid_ = spawnOnDisplay({"/usr/bin/openbox", "--sm-disable"}, displayName);
  } catch (...) {
    xcb_disconnect(connection);
    throw;
  }

  // The manager announces itself by setting a property of the root window: wait for that
  // change rather than looking again and again.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  bool ready = waitUntil(connection, [&] {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool set = reply && reply->value_len == 1;
    std::free(reply);
    return set;
  });
  // The check window is set early in the manager's start, and a window mapped before it has
  // finished starting may be passed over: only a window it has mapped shows it at work. Such a
  // probe is mapped again while no answer comes.
  if (ready) {
    ready = false;
    const xcb_window_t probe = xcb_generate_id(connection);
    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &structure);
    for (int attempt = 0; attempt < kStartTimeoutMilliseconds / 500 && !ready; ++attempt) {
      xcb_unmap_window(connection, probe);
      xcb_map_window(connection, probe);
      xcb_flush(connection);
      pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
      while (!ready && ::poll(&wait, 1, 500) > 0) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
          ready = ready || (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
          std::free(event);
        }
        if (xcb_connection_has_error(connection)) break;
      }
    }
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
  if (!ready) {
    detail::killAndReap(pid_);
    throw std::runtime_error("Openbox did not take the display");
  }
}

OpenboxSession::~OpenboxSession() {
  if (pid_ > 0) detail::killAndReap(pid_);
}

bool XEmbedTray::isInstalled() { return ::access("/usr/bin/trayer", X_OK) == 0; }

XEmbedTray::XEmbedTray(const std::string& displayName)
    : connection_(X11Connection::open(displayName)) {
  if (!isInstalled()) throw std::runtime_error("trayer is not installed (scripts/setup)");
  if (!connection_) throw std::runtime_error("cannot connect to " + displayName);
  xcb_connection_t* x = connection_->get();
  const xcb_atom_t selection =
      connection_->atom("_NET_SYSTEM_TRAY_S" + std::to_string(connection_->screenNumber()));
  // A tray announces itself to the root window's structure listeners once it holds the selection.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, connection_->root(), XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);
  pid_ = spawnOnDisplay({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                         "request", "--height", "24", "--transparent", "false"},
                        displayName);
  const bool held = waitUntil(x, [&] {
    X11Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
  });
  if (!held) {
    detail::killAndReap(pid_);
    throw std::runtime_error("trayer did not take the tray selection");
  }
}

XEmbedTray::~XEmbedTray() {
  if (pid_ > 0) detail::killAndReap(pid_);
}

bool XEmbedTray::holdsIconOf(pid_t pid) {
  xcb_connection_t* x = connection_->get();
  const xcb_atom_t wmPid = connection_->ewmh()->_NET_WM_PID;
  auto pidOf = [&](xcb_window_t window) {
    X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return pid_t{0};
    return static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(reply.get())));
  };
  // Depth first through the whole tree: whether a window of `pid` lies under a window of the
  // tray's process.
  std::function<bool(xcb_window_t, bool)> search = [&](xcb_window_t window, bool insideTray) {
    const pid_t owner = pidOf(window);
    if (insideTray && owner == pid) return true;
    insideTray = insideTray || owner == pid_;
    X11Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      if (search(children[i], insideTray)) return true;
    }
    return false;
  };
  return search(connection_->root(), false);
}

FakeWindowManager::FakeWindowManager(const std::string& displayName) {
  int screenNumber = 0;
  connection_ = xcb_connect(displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot connect to " + displayName);
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
  clientList_ = internAtom(connection_, "_NET_CLIENT_LIST");
  activeWindow_ = internAtom(connection_, "_NET_ACTIVE_WINDOW");
  wmPid_ = internAtom(connection_, "_NET_WM_PID");
  // Client messages to the root are sent with the substructure masks; notify is enough to hear
  // them without taking the redirect a real manager holds.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  publishClientList();
}

FakeWindowManager::~FakeWindowManager() { xcb_disconnect(connection_); }

xcb_window_t FakeWindowManager::addWindow(pid_t pid, std::optional<std::string> machine) {
  xcb_window_t window = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  const auto cardinal = static_cast<std::uint32_t>(pid);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmPid_, XCB_ATOM_CARDINAL, 32, 1,
                      &cardinal);
  if (!machine) {
    char host[HOST_NAME_MAX + 1] = {};
    ::gethostname(host, sizeof host - 1);
    machine = host;
  }
  if (!machine->empty()) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(machine->size()),
                        machine->data());
  }
  windows_.push_back(window);
  publishClientList();
  return window;
}

std::vector<FakeWindowManager::Activation> FakeWindowManager::activations() {
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (message->type == activeWindow_) {
        activations_.push_back({message->window, message->data.data32[0]});
      }
    }
    std::free(event);
  }
  return activations_;
}

void FakeWindowManager::publishClientList() {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, clientList_, XCB_ATOM_WINDOW, 32,
                      static_cast<std::uint32_t>(windows_.size()), windows_.data());
  xcb_flush(connection_);
}

}  // namespace qm::test
