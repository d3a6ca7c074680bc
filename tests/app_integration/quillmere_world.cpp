#include "app_integration/quillmere_world.h"

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "platform/bundle_info.h"
#include "platform/scheduler.h"

namespace qm::app_test {

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return found;
}

std::optional<std::string> property(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t name, xcb_atom_t type) {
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

}  // namespace

std::vector<TopLevelWindow> topLevelWindows(const std::string& displayName) {
  std::vector<TopLevelWindow> windows;
  xcb_connection_t* connection = xcb_connect(displayName.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return windows;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
  xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
  xcb_atom_t netPid = atom(connection, "_NET_WM_PID");
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  if (tree) {
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      TopLevelWindow window;
      auto* attributes = xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, children[i]), nullptr);
      window.mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      window.title =
          property(connection, children[i], netName, utf8)
              .value_or(property(connection, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING)
                            .value_or(""));
      if (auto pid = property(connection, children[i], netPid, XCB_ATOM_CARDINAL);
          pid && pid->size() == sizeof(std::uint32_t)) {
        std::uint32_t value = 0;
        std::memcpy(&value, pid->data(), sizeof value);
        window.pid = static_cast<pid_t>(value);
      }
      windows.push_back(std::move(window));
    }
    std::free(tree);
  }
  xcb_disconnect(connection);
  return windows;
}

bool eventually(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string processStartTicks(pid_t pid) {
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  auto end = stat.rfind(')');
  if (end == std::string::npos) return {};
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  // The fields after the command start with the third, the state; the start time is the 22nd.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
  }
  return field;
}

QuillmereWorld::QuillmereWorld() {
  display_ = std::make_unique<test::PrivateXServer>("1280x800x24");
  bus_ = std::make_unique<test::PrivateBus>();
  home_ = std::make_unique<test::TemporaryDirectory>();
  std::filesystem::path runtime = home() / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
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

QuillmereWorld::~QuillmereWorld() {
  processes_.clear();
  trayHost_.reset();
  environment_.clear();
  home_.reset();
  bus_.reset();
  display_.reset();
}

std::filesystem::path QuillmereWorld::policyFile() const {
  return dataHome() / BundleInfo::appGroup().value_or("group.com.vantlow.Quillmere") /
         "browsing-policy.json";
}

bool QuillmereWorld::startTrayHost() {
  trayHost_ = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{QM_PYTHON3, QM_STATUS_NOTIFIER_WATCHER},
      test::ChildProcess::Options{.standardOutput = home() / "tray-host.txt"});
  return eventually([&] { return readText(home() / "tray-host.txt").starts_with("ready"); });
}

std::vector<std::string> QuillmereWorld::trayItems() const {
  std::vector<std::string> items;
  std::istringstream lines(readText(home() / "tray-host.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line != "ready") items.push_back(line);
  }
  return items;
}

std::string QuillmereWorld::trayItemProperty(const std::string& item,
                                             const std::string& name) const {
  std::filesystem::path out = home() / "tray-property.txt";
  test::ChildProcess call({"dbus-send", "--session", "--print-reply", "--dest=" + item,
                           "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                           "string:org.kde.StatusNotifierItem", "string:" + name},
                          {.standardOutput = out});
  if (!call.waitFor(10)) return {};
  return readText(out);
}

test::ChildProcess& QuillmereWorld::launch(std::vector<std::string> arguments,
                                           std::filesystem::path executable) {
  std::vector<std::string> argv{executable.empty() ? std::string(QM_QUILLMERE_EXECUTABLE)
                                                   : executable.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::filesystem::path err = home() / ("quillmere-" + std::to_string(processes_.size()) + ".log");
  processes_.push_back(std::make_unique<test::ChildProcess>(
      argv, test::ChildProcess::Options{.standardError = err}));
  return *processes_.back();
}

std::string QuillmereWorld::log(std::size_t index) const {
  return readText(home() / ("quillmere-" + std::to_string(index) + ".log"));
}

bool QuillmereWorld::showsWindow(pid_t process, const std::string& title) const {
  for (const auto& window : topLevelWindows(display_->displayName())) {
    if (window.pid == process && window.mapped && window.title == title) return true;
  }
  return false;
}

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
  std::ofstream(temporary) << entry.dump();
  std::filesystem::rename(temporary, name);
}

}  // namespace qm::app_test
