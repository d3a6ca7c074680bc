#pragma once
// The built `quillmere` run as a user would run it, in a world of the test's own: a private X11
// display, a private session bus (optionally with a tray host on it), a temporary home folder
// with its XDG folders, and no system bus. What the program does is read from its effects: its
// top-level windows on the display, the files it writes, the lines it logs and its tray item's
// properties on the bus.

#include <QImage>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "support/x11_desktop.h"

namespace qm::app_test {

// A top-level window of the display.
struct TopLevelWindow {
  std::string title;
  pid_t pid = 0;  // from _NET_WM_PID; 0 without one
  bool mapped = false;
};

// Every child of the root window, in stacking order.
std::vector<TopLevelWindow> topLevelWindows(const std::string& displayName);

// A window a window manager manages, with its place on the screen (its own area, without the
// manager's frame).
struct ManagedWindow {
  std::uint32_t id = 0;
  std::string title;
  pid_t pid = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The managed windows in the manager's stacking order (_NET_CLIENT_LIST_STACKING), bottom-most
// first.
std::vector<ManagedWindow> managedWindows(const std::string& displayName);

// The window the manager holds active (_NET_ACTIVE_WINDOW); 0 when none.
std::uint32_t activeWindow(const std::string& displayName);

// The first image of a tray item's IconPixmap as dbus-send prints it (ARGB32 in network byte
// order, "array of bytes [ … ]"); a null image when there is none.
QImage trayIconPixmap(const std::string& dbusSendReply);

// Polls `done` every 50 ms for at most `seconds` (the program under test runs on its own).
bool eventually(const std::function<bool()>& done, double seconds = 30);

std::string readText(const std::filesystem::path& path);

// The kernel's start tick count of `pid`, as Claude Code records it in "procStart".
std::string processStartTicks(pid_t pid);

class QuillmereWorld {
 public:
  // Throws std::runtime_error when the display or the bus cannot be started.
  QuillmereWorld();
  ~QuillmereWorld();
  QuillmereWorld(const QuillmereWorld&) = delete;
  QuillmereWorld& operator=(const QuillmereWorld&) = delete;

  const std::string& displayName() const { return display_->displayName(); }
  const std::filesystem::path& home() const { return home_->path(); }
  std::filesystem::path configHome() const { return home() / ".config"; }
  std::filesystem::path dataHome() const { return home() / ".local/share"; }
  std::filesystem::path policyFile() const;
  std::filesystem::path defaultsFile() const { return configHome() / "quillmere/defaults.json"; }

  // Starts a tray host on the bus, where the program shows its item; false when it did not come
  // up.
  bool startTrayHost();
  // Starts Openbox on the display, for tests of stacking and focus. Throws std::runtime_error
  // when it does not come up.
  void startWindowManager();

  // What a user does at the keyboard and pointer, sent with XTest: a key with modifiers held
  // (keycodes of the server's default map), a left click at a point of the screen.
  void pressKey(std::uint8_t keycode, const std::vector<std::uint8_t>& modifiers = {});
  void click(int x, int y);
  // The bus names of the tray items registered so far.
  std::vector<std::string> trayItems() const;
  // A property of the tray item, as dbus-send prints it; empty when it cannot be read.
  std::string trayItemProperty(const std::string& item, const std::string& property) const;

  // Starts `executable` (the built program when empty) with `arguments`; its standard error is
  // kept in a file of its own.
  test::ChildProcess& launch(std::vector<std::string> arguments = {},
                             std::filesystem::path executable = {});
  // What the `index`th launched process logged so far.
  std::string log(std::size_t index = 0) const;

  // Whether `process` shows a mapped top-level window with this title.
  bool showsWindow(pid_t process, const std::string& title) const;

  // A Claude Code registry entry of `agent`, a live process, with `status`; written atomically.
  void writeClaudeEntry(pid_t agent, const std::string& sessionID, const std::string& status);

 private:
  std::unique_ptr<test::PrivateXServer> display_;
  std::unique_ptr<test::OpenboxSession> windowManager_;
  std::unique_ptr<test::PrivateBus> bus_;
  std::unique_ptr<test::TemporaryDirectory> home_;
  std::vector<std::unique_ptr<test::ScopedEnvironment>> environment_;
  std::unique_ptr<test::ChildProcess> trayHost_;
  std::vector<std::unique_ptr<test::ChildProcess>> processes_;
};

}  // namespace qm::app_test
