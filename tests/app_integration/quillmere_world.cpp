/*
 * Builds the closed environment the program is tested in and reads back what the program did
 * there. The constructor starts the display and bus, makes the home folder and then points the
 * process environment at them, so a program launched afterwards inherits all three. Effects are
 * read by polling: window queries open a fresh connection each time, while logs, tray items and
 * tray properties come from text files that child processes write into the home folder. Input goes
 * the other way, through fake X events and a session entry file. Failed reads give empty or zero
 * values, which lets callers simply try again until their condition holds.
 */
#include "app_integration/quillmere_world.h"

#include <sys/stat.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include "base/json.h"
#include "platform/bundle_info.h"
#include "platform/scheduler.h"

namespace qm::app_test {

namespace {

// Asks the server for the number behind a name, creating it if no client has used it yet, since
// the only-if-exists flag is 0. A failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return found;
}

// Gives the raw bytes of a property, or nullopt when the request fails or the window lacks it. A
// property stored under a type other than `type` exists but yields no bytes, so it comes back as
// an empty string rather than nullopt.
std::optional<std::string> property(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t name, xcb_atom_t type) {
  // The length counts 4-byte units, so at most 4096 bytes are read, enough for 1024 window ids;
  // anything beyond that is cut off.
  auto cookie = xcb_get_property(connection, 0, window, name, type, 0, 1024);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  std::optional<std::string> value;
  if (reply && reply->type != XCB_ATOM_NONE) {
    const char* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    value = std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  std::free(reply);
  return value;
}

// A window's title (_NET_WM_NAME, else WM_NAME) and its _NET_WM_PID (0 without one).
std::pair<std::string, pid_t> titleAndPid(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
  std::string title =
      property(connection, window, netName, atom(connection, "UTF8_STRING"))
          .value_or(property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING).value_or(""));
  pid_t pid = 0;
  // Only a value of exactly four bytes is taken as a pid. It is copied out with memcpy because the
  // string's buffer is plain characters, not an aligned integer.
  if (auto value = property(connection, window, atom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
      value && value->size() == sizeof(std::uint32_t)) {
    std::uint32_t number = 0;
    std::memcpy(&number, value->data(), sizeof number);
    pid = static_cast<pid_t>(number);
  }
  return {std::move(title), pid};
}

// Runs `read` over a new connection to `displayName` and its root window; nothing when the display
// cannot be reached.
void withDisplay(const std::string& displayName,
                 const std::function<void(xcb_connection_t*, xcb_window_t root)>& read) {
  // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
  // object is released on both paths.
  xcb_connection_t* connection = xcb_connect(displayName.c_str(), nullptr);
  if (!xcb_connection_has_error(connection)) {
    read(connection, xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root);
  }
  xcb_disconnect(connection);
}

}  // namespace

std::vector<TopLevelWindow> topLevelWindows(const std::string& displayName) {
  std::vector<TopLevelWindow> windows;
  // Only direct children of the root are listed. Under a window manager that reparents, those are
  // its frames and not the clients inside them; managedWindows finds the clients.
  withDisplay(displayName, [&](xcb_connection_t* connection, xcb_window_t root) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) return;
    // The ids lie inside the reply's own memory, so `tree` is freed only after the loop.
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      TopLevelWindow window;
      auto* attributes = xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, children[i]), nullptr);
      // A window can vanish between the tree query and this one. Its attributes are then null and
      // it counts as not mapped.
      window.mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      std::tie(window.title, window.pid) = titleAndPid(connection, children[i]);
      windows.push_back(std::move(window));
    }
    std::free(tree);
  });
  return windows;
}

// The list is kept by a window manager, so without one the property is missing and the result is
// empty.
std::vector<ManagedWindow> managedWindows(const std::string& displayName) {
  std::vector<ManagedWindow> windows;
  withDisplay(displayName, [&](xcb_connection_t* connection, xcb_window_t root) {
    auto list = property(connection, root, atom(connection, "_NET_CLIENT_LIST_STACKING"),
                         XCB_ATOM_WINDOW);
    // Each id takes four bytes, so a 12-byte value gives three ids. A missing list gives none, and
    // the check below then keeps `list` from being dereferenced.
    std::vector<xcb_window_t> ids(list ? list->size() / sizeof(xcb_window_t) : 0);
    if (!ids.empty()) std::memcpy(ids.data(), list->data(), ids.size() * sizeof(xcb_window_t));
    for (xcb_window_t id : ids) {
      ManagedWindow window;
      window.id = id;
      std::tie(window.title, window.pid) = titleAndPid(connection, id);
      auto* geometry =
          xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
      // The geometry's own x and y are relative to the parent, which may be the manager's frame.
      // Translating the window's corner (0, 0) to the root gives its place on the screen.
      auto* origin = xcb_translate_coordinates_reply(
          connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
      // If the window is gone by now, its place and size stay zero but it is still listed.
      if (geometry && origin) {
        window.x = origin->dst_x;
        window.y = origin->dst_y;
        window.width = geometry->width;
        window.height = geometry->height;
      }
      std::free(geometry);
      std::free(origin);
      windows.push_back(std::move(window));
    }
  });
  return windows;
}

std::uint32_t activeWindow(const std::string& displayName) {
  std::uint32_t active = 0;
  // `active` stays 0 when the display cannot be reached or the property is missing or too short.
  withDisplay(displayName, [&](xcb_connection_t* connection, xcb_window_t root) {
    auto value = property(connection, root, atom(connection, "_NET_ACTIVE_WINDOW"),
                          XCB_ATOM_WINDOW);
    if (value && value->size() >= sizeof(xcb_window_t)) {
      std::memcpy(&active, value->data(), sizeof(xcb_window_t));
    }
  });
  return active;
}

QImage trayIconPixmap(const std::string& reply) {
  // struct { int32 <width> int32 <height> array of bytes [ <hex> … ] }
  static const std::regex image(
      R"(int32 (\d+)\s+int32 (\d+)\s+array of bytes \[([0-9a-f\s]*)\])");
  std::smatch match;
  // The search stops at the first match, so further sizes in the same reply are ignored.
  if (!std::regex_search(reply, match, image)) return {};
  const int width = std::stoi(match[1]);
  const int height = std::stoi(match[2]);
  std::vector<std::uint8_t> bytes;
  std::istringstream hex(match[3].str());
  std::string byte;
  while (hex >> byte) bytes.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
  // Four bytes are needed per pixel: a 2 by 1 image must have exactly 8. The check also keeps the
  // pixel loop inside `bytes`.
  if (width <= 0 || height <= 0 || bytes.size() != static_cast<std::size_t>(width * height * 4)) {
    return {};
  }
  QImage result(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Network byte order puts alpha first, so the bytes ff 10 20 30 become red 10, green 20,
      // blue 30 and alpha ff.
      const std::uint8_t* p = &bytes[static_cast<std::size_t>((y * width + x) * 4)];
      result.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
    }
  }
  return result;
}

// The condition is tested before the clock, so it runs at least once even with zero seconds, and
// once more after the last sleep. A slow `done` can therefore carry the wait past the limit.
bool eventually(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A file that cannot be opened reads as empty text, so callers may poll for one that does not
// exist yet.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty when the process has no readable stat file.
std::string processStartTicks(pid_t pid) {
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or parentheses, so counting
  // starts after the last one. In "42 (a) b) S 1", the first field read is S.
  auto end = stat.rfind(')');
  if (end == std::string::npos) return {};
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  // The fields after the command start with the third, the state; the start time is the 22nd.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
  }
  return field;
}

// The display, bus and home must exist before the environment is set, since the values are taken
// from them. Options already in LSAN_OPTIONS are kept, with the suppressions joined on by a colon:
// "verbosity=1" becomes "verbosity=1:suppressions=" and the path.
QuillmereWorld::QuillmereWorld() {
  display_ = std::make_unique<test::PrivateXServer>("1280x800x24");
  bus_ = std::make_unique<test::PrivateBus>();
  home_ = std::make_unique<test::TemporaryDirectory>();
  // The runtime folder is made for its owner alone, as the XDG base directory specification
  // demands of XDG_RUNTIME_DIR.
  std::filesystem::path runtime = home() / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  // The overrides are held in `environment_` so that they last as long as the world, not just this
  // constructor.
  auto set = [this](const char* name, std::optional<std::string> value) {
    environment_.push_back(std::make_unique<test::ScopedEnvironment>(name, std::move(value)));
  };
  set("HOME", home().string());
  set("XDG_CONFIG_HOME", configHome().string());
  set("XDG_DATA_HOME", dataHome().string());
  set("XDG_CACHE_HOME", (home() / ".cache").string());
  set("XDG_STATE_HOME", (home() / ".local/state").string());
  set("XDG_RUNTIME_DIR", runtime.string());
  set("DISPLAY", display_->displayName());
  set("DBUS_SESSION_BUS_ADDRESS", bus_->address().toStdString());
  // No system bus: no Bluetooth, no logind; the program goes on without them.
  set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home() / "no-system-bus").string());
  set("QT_QPA_PLATFORM", "xcb");
  set("XDG_SESSION_TYPE", "x11");
  set("WAYLAND_DISPLAY", std::nullopt);
  set("XDG_CURRENT_DESKTOP", std::nullopt);
  set("CLAUDE_CONFIG_DIR", std::nullopt);
  set("CODEX_HOME", std::nullopt);
  // Where Claude Code or Codex are installed, their usage would be probed; the world here has
  // neither.
  set("PATH", "/usr/bin:/bin");
  // A leak of the program fails its exit status; the system libraries' own are not its.
  const char* leakOptions = std::getenv("LSAN_OPTIONS");
  set("LSAN_OPTIONS", std::string(leakOptions && *leakOptions ? leakOptions : "") +
                          (leakOptions && *leakOptions ? ":" : "") +
                          "suppressions=" QM_LEAK_SUPPRESSIONS);
}

// The order matters: launched programs go first, while the display, bus and home they use still
// exist, then the tray host and window manager, and the servers last.
QuillmereWorld::~QuillmereWorld() {
  processes_.clear();
  trayHost_.reset();
  windowManager_.reset();
  environment_.clear();
  home_.reset();
  bus_.reset();
  display_.reset();
}

// The folder is named after the app group, with a fixed name when the bundle information has none.
// It lies under the same data home that XDG_DATA_HOME gives the program.
std::filesystem::path QuillmereWorld::policyFile() const {
  return dataHome() / BundleInfo::appGroup().value_or("group.com.vantlow.Quillmere") /
         "browsing-policy.json";
}

// The host's output file serves twice: its opening "ready" shows that the host is up, and
// trayItems later reads the item names from it.
bool QuillmereWorld::startTrayHost() {
  trayHost_ = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{QM_PYTHON3, QM_STATUS_NOTIFIER_WATCHER},
      test::ChildProcess::Options{.standardOutput = home() / "tray-host.txt"});
  return eventually([&] { return readText(home() / "tray-host.txt").starts_with("ready"); });
}

void QuillmereWorld::startWindowManager() {
  windowManager_ = std::make_unique<test::OpenboxSession>(displayName());
}

namespace {

// Sends fake input events on a connection of its own and waits until the server has them.
void fakeInput(const std::string& displayName,
               const std::vector<std::tuple<std::uint8_t, std::uint8_t, int, int>>& events) {
  withDisplay(displayName, [&](xcb_connection_t* connection, xcb_window_t root) {
    for (const auto& [type, detail, x, y] : events) {
      // Only motion needs the root window, against which x and y are absolute because its detail
      // is 0. Keys and buttons act wherever focus and pointer are.
      xcb_test_fake_input(connection, type, detail, XCB_CURRENT_TIME,
                          type == XCB_MOTION_NOTIFY ? root : XCB_NONE,
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    }
    // Requests are buffered on the client side, and disconnecting does not send them. Waiting for
    // any reply flushes them and proves the server has handled the earlier ones.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  });
}

}  // namespace

// Modifiers go down in the given order and come up in reverse around the key. Modifiers {37, 50}
// with key 38 give 37, 50, 38 down, then 38, 50, 37 up, so nothing stays held for the next call.
void QuillmereWorld::pressKey(std::uint8_t keycode, const std::vector<std::uint8_t>& modifiers) {
  std::vector<std::tuple<std::uint8_t, std::uint8_t, int, int>> events;
  for (std::uint8_t modifier : modifiers) events.emplace_back(XCB_KEY_PRESS, modifier, 0, 0);
  events.emplace_back(XCB_KEY_PRESS, keycode, 0, 0);
  events.emplace_back(XCB_KEY_RELEASE, keycode, 0, 0);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    events.emplace_back(XCB_KEY_RELEASE, *it, 0, 0);
  }
  fakeInput(displayName(), events);
}

// The pointer is moved first because a button event happens at its current position; the zeros in
// the button events are unused.
void QuillmereWorld::click(int x, int y) {
  fakeInput(displayName(), {{XCB_MOTION_NOTIFY, 0, x, y},
                            {XCB_BUTTON_PRESS, 1, 0, 0},
                            {XCB_BUTTON_RELEASE, 1, 0, 0}});
}

std::vector<std::string> QuillmereWorld::trayItems() const {
  std::vector<std::string> items;
  std::istringstream lines(readText(home() / "tray-host.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    // The "ready" line is the host's own signal, not an item.
    if (!line.empty() && line != "ready") items.push_back(line);
  }
  return items;
}

std::string QuillmereWorld::trayItemProperty(const std::string& item,
                                             const std::string& name) const {
  // Each call writes to this same file, so calls must not overlap.
  std::filesystem::path out = home() / "tray-property.txt";
  test::ChildProcess call({"dbus-send", "--session", "--print-reply", "--dest=" + item,
                           "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                           "string:org.kde.StatusNotifierItem", "string:" + name},
                          {.standardOutput = out});
  // A call without an answer in ten seconds gives empty text. dbus-send reports errors on standard
  // error, which is not captured here.
  if (!call.waitFor(10)) return {};
  return readText(out);
}

test::ChildProcess& QuillmereWorld::launch(std::vector<std::string> arguments,
                                           std::filesystem::path executable) {
  std::vector<std::string> argv{executable.empty() ? std::string(QM_QUILLMERE_EXECUTABLE)
                                                   : executable.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The number is taken before the process is added, so the first launch logs to quillmere-0.log,
  // which is what log(0) reads.
  std::filesystem::path err = home() / ("quillmere-" + std::to_string(processes_.size()) + ".log");
  processes_.push_back(std::make_unique<test::ChildProcess>(
      argv, test::ChildProcess::Options{.standardError = err}));
  // The reference stays good after later launches: the vector may move its pointers, but not the
  // processes they own.
  return *processes_.back();
}

std::string QuillmereWorld::log(std::size_t index) const {
  return readText(home() / ("quillmere-" + std::to_string(index) + ".log"));
}

bool QuillmereWorld::showsWindow(pid_t process, const std::string& title) const {
  for (const auto& window : topLevelWindows(display_->displayName())) {
    // The title must match in full, so "Quillmere" is not satisfied by "Quillmere Settings".
    if (window.pid == process && window.mapped && window.title == title) return true;
  }
  return false;
}

// The agent must be running at the time of the call, because its start ticks are read from /proc.
// Writing again for the same pid replaces the entry, which is how a test turns "busy" into "idle";
// all three times then move to the new moment.
void QuillmereWorld::writeClaudeEntry(pid_t agent, const std::string& sessionID,
                                      const std::string& status) {
  std::filesystem::path registry = home() / ".claude/sessions";
  std::filesystem::create_directories(registry);
  double now = SystemClock::shared().now().millisecondsSince1970();
  Json entry{{"pid", agent},
             {"sessionId", sessionID},
             {"cwd", home().string()},
             {"startedAt", now},
             {"procStart", processStartTicks(agent)},
             {"kind", "interactive"},
             {"entrypoint", "cli"},
             {"name", "quill"},
             {"status", status},
             {"updatedAt", now},
             {"statusUpdatedAt", now}};
  std::filesystem::path name = registry / (std::to_string(agent) + ".json");
  std::filesystem::path temporary = name;
  temporary += ".tmp";
  // The unnamed stream closes at the end of this statement, so the text is complete before the
  // rename. Both names are in one folder, so a reader finds either the old entry or the whole new
  // one.
  std::ofstream(temporary) << entry.dump();
  std::filesystem::rename(temporary, name);
}

}  // namespace qm::app_test
