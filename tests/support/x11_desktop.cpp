#include "support/x11_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/child_process.h"

namespace qm::test {

namespace {

// Xvfb needs a moment to start; this only bounds a server that never comes up.
constexpr int kStartTimeoutMilliseconds = 30'000;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) throw std::runtime_error(std::string("cannot intern ") + name);
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

PrivateXServer::PrivateXServer(const std::string& screen) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  detail::SpawnSetup setup;
  setup.standardOutput = ready[1];  // -displayfd 1: the display number arrives here when ready
  setup.standardError = -1;
  try {
    // -noreset: the server would otherwise restart, refusing clients for a moment, whenever its
    // last client leaves.
    pid_ = detail::spawnProcess({"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", screen},
                                setup);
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
      detail::killAndReap(pid_);
      throw std::runtime_error("Xvfb did not report a display");
    }
    number.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  number.pop_back();
  displayName_ = ":" + number;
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

  const char* previous = std::getenv("DISPLAY");
  const std::string saved = previous ? previous : "";
  ::setenv("DISPLAY", displayName.c_str(), 1);
  detail::SpawnSetup setup;
  setup.standardError = -1;  // its notices would only clutter the test's output
  try {
    pid_ = detail::spawnProcess({"/usr/bin/openbox", "--sm-disable"}, setup);
  } catch (...) {
    previous ? ::setenv("DISPLAY", saved.c_str(), 1) : ::unsetenv("DISPLAY");
    xcb_disconnect(connection);
    throw;
  }
  previous ? ::setenv("DISPLAY", saved.c_str(), 1) : ::unsetenv("DISPLAY");

  // The manager announces itself by setting a property of the root window: wait for that
  // change rather than looking again and again.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  auto hasCheckWindow = [&] {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool set = reply && reply->value_len == 1;
    std::free(reply);
    return set;
  };
  bool ready = hasCheckWindow();
  while (!ready) {
    pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
    if (::poll(&wait, 1, kStartTimeoutMilliseconds) <= 0) break;
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      changed = changed || (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
      std::free(event);
    }
    if (xcb_connection_has_error(connection)) break;
    if (changed) ready = hasCheckWindow();
  }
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
