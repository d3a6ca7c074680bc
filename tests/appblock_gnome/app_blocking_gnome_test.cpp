// App blocking in a GNOME Wayland session: a headless GNOME Shell with Quillmere's extension,
// clients started as child processes (a Qt Wayland window, an XWayland window, a GTK window), and
// shields that are this test's own Qt Wayland windows, placed by the extension.
//
// One shell runs at a time (CTest's "gnome_shell" resource lock): each case is a program of its
// own that boots its shell. Each case has one generous deadline for all its waits, its shell's
// start included, and a wait that runs out names the phase it was waiting for.

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "appblock/app_blocking_controller.h"
#include "appblock/shield_panel_window.h"
#include "platform/desktop_running_applications.h"
#include "platform/gnome_shell_window_system.h"
#include "platform/manual_scheduler.h"
#include "platform/process_table.h"
#include "policy/blocking_issue.h"
#include "support/app_blocking_settling.h"
#include "support/child_process.h"
#include "support/gnome_shell_session.h"
#include "support/gui/gui_application.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "support/x11_test_client.h"

// The Wayland client library keeps a few allocations of the display's proxies to the end of the
// program; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libwayland-client.so\nleak:libQt6WaylandClient.so\n";
}

namespace qm::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUUID = kShellExtensionUUID;
// For everything one case waits for, on a machine busy with other builds and tests.
constexpr double kCaseSeconds = 240;

double monotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The one deadline of a case, started with it.
class Deadline {
 public:
  explicit Deadline(double seconds) : seconds_(seconds), end_(monotonicSeconds() + seconds) {}
  double remaining() const { return std::max(0.0, end_ - monotonicSeconds()); }
  // Runs the event loop until `done` holds; a failure names `phase`.
  template <class Predicate>
  ::testing::AssertionResult until(const std::string& phase, Predicate done) const {
    if (runEventLoopUntil(done, remaining())) return ::testing::AssertionSuccess();
    return timedOut(phase);
  }
  ::testing::AssertionResult timedOut(const std::string& phase) const {
    return ::testing::AssertionFailure()
           << "the case's " << int(seconds_) << " s ran out while waiting for " << phase;
  }

 private:
  double seconds_;
  double end_;
};

// The extension's form for the installed shell: before 45 the legacy one.
fs::path extensionFolder() {
  int major = 0;
  if (FILE* pipe = ::popen("gnome-shell --version 2>/dev/null", "r")) {
    std::fscanf(pipe, "GNOME Shell %d", &major);
    ::pclose(pipe);
  }
  return fs::path(QM_SHELL_EXTENSION_DIR) / (major > 0 && major < 45 ? "legacy" : "module");
}

// One shell for the whole program: the Qt application connects to its Wayland display once and
// cannot move to another. Made by the first case, within that case's deadline.
class Desktop {
 public:
  static Desktop& shared(double startSeconds = kCaseSeconds) {
    static Desktop desktop(startSeconds);
    return desktop;
  }
  // Why the shell could not start here; empty when it runs.
  const std::string& failure() const { return failure_; }
  // The start ran out of time (a failure), rather than finding the shell unable to run here.
  bool timedOut() const { return timedOut_; }
  GnomeShellSession& session() { return *session_; }

 private:
  explicit Desktop(double startSeconds) {
    try {
      session_ = std::make_unique<GnomeShellSession>(extensionFolder(), kUUID,
                                                     kShellExtensionBusName, startSeconds);
    } catch (const GnomeShellSession::StartTimeout& error) {
      failure_ = error.what();
      timedOut_ = true;
      return;
    } catch (const std::exception& error) {
      failure_ = error.what();
      return;
    }
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                             "DISPLAY", "XAUTHORITY"}) {
      auto it = session_->environment().find(name);
      if (it != session_->environment().end()) ::setenv(name, it->second.c_str(), 1);
    }
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    // Shields draw in shared memory. Without this Qt loads Mesa's EGL driver, which leaves an
    // allocation behind when it unloads, where the leak checker can no longer name its module.
    ::setenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none", 1);
    guiApplication();
    // Our shields carry our application id, by which the extension knows them.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.vantlow.Quillmere"));
  }
  std::unique_ptr<GnomeShellSession> session_;
  std::string failure_;
  bool timedOut_ = false;
};

// A client started in the shell's session, whose report goes to a file.
class Client {
 public:
  Client(const std::vector<std::string>& argv, const fs::path& report)
      : report_(report),
        process_(Desktop::shared().session().command(argv), ChildProcess::Options{report}) {}
  pid_t pid() const { return process_.pid(); }
  int count(const std::string& line) {
    std::ifstream file(report_);
    int n = 0;
    for (std::string text; std::getline(file, text);) n += text == line;
    return n;
  }

 private:
  fs::path report_;
  ChildProcess process_;
};

class AppBlockingGnomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = GnomeShellSession::unavailableReason()) {
      GTEST_SKIP() << reason->c_str() << " (scripts/setup)";
    }
    const Desktop& desktop = Desktop::shared(deadline_.remaining());
    if (desktop.timedOut()) FAIL() << desktop.failure();
    if (!desktop.failure().empty()) {
      GTEST_SKIP() << "GNOME Shell cannot start here: " << desktop.failure();
    }
    // The blocked applications' desktop entries and the unblocked one's: the test's own folders.
    const fs::path applications = data_ / "home" / "applications";
    fs::create_directories(applications);
    fs::create_directories(data_ / "system");
    auto entry = [&](const std::string& id, const std::string& extra) {
      std::ofstream(applications / (id + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << id << "\n" << extra;
    };
    entry("org.example.BlockedQt", "");
    entry("org.example.BlockedX", "StartupWMClass=QuillmereBlocked\n");
    entry("org.example.Plain", "");
    dataHome_.emplace("XDG_DATA_HOME", (data_ / "home").string());
    dataDirs_.emplace("XDG_DATA_DIRS", (data_ / "system").string());
    launched_.emplace("GIO_LAUNCHED_DESKTOP_FILE", std::nullopt);
    windows_ = std::make_unique<GnomeShellWindowSystem>();
    ASSERT_TRUE(deadline_.until("the extension's name on this test's bus connection",
                                [&] { return windows_->isAvailable(); }));
    trust_ = std::make_unique<GnomeShellAccessibilityTrust>(*windows_);
  }

  void TearDown() override {
    controller_.reset();
    running_.reset();
    // Let the shells' removal reach the extension before the next case starts.
    runEventLoopUntil([] { return false; }, 0.2);
  }

  void start() {
    running_ = std::make_unique<DesktopRunningApplications>(*windows_, ProcessTable::system());
    controller_ = std::make_unique<AppBlockingController>(AppBlockingController::Services{
        *windows_,
        *running_,
        *trust_,
        [this] { return windows_->makeInputFilter(); },
        shieldPanels(*windows_, nullptr),
        scheduler_,
        scheduler_.clock(),
        nullptr,
    });
  }

  std::unique_ptr<Client> qtClient(const std::string& id) {
    return std::make_unique<Client>(
        std::vector<std::string>{QM_WAYLAND_WINDOW_CLIENT, id, "420x300"},
        data_ / (id + ".report"));
  }
  std::unique_ptr<Client> gtkClient(const std::string& id) {
    return std::make_unique<Client>(
        std::vector<std::string>{QM_GTK_WINDOW_CLIENT, id, "400x280"}, data_ / (id + ".report"));
  }

  // The window of `pid` once it has a frame of its own.
  std::optional<ShellWindow> windowOf(pid_t pid) {
    for (const ShellWindow& window : windows_->list().windows) {
      if (window.pid == pid && !window.shieldToken && !window.frame.isEmpty()) return window;
    }
    return std::nullopt;
  }
  // The window of `pid` once it has a frame; the failure names `client`.
  ::testing::AssertionResult waitForWindowOf(pid_t pid, const std::string& client,
                                             std::optional<ShellWindow>& found) {
    return deadline_.until(client + "'s window",
                           [&] { return (found = windowOf(pid)).has_value(); });
  }

  // Settles the controller's passes until `done` holds; a failure names `phase`.
  template <class Predicate>
  ::testing::AssertionResult settle(const std::string& phase, Predicate done) {
    if (settleAppBlocking(scheduler_, *controller_, done, deadline_.remaining())) {
      return ::testing::AssertionSuccess();
    }
    return deadline_.timedOut(phase);
  }

  std::optional<WindowNumber> shieldOver(WindowNumber window) {
    auto it = controller_->panels().find(window);
    if (it == controller_->panels().end()) return std::nullopt;
    return it->second->windowNumber();
  }

  // Whether the shield over `window` lies exactly on it and directly above it.
  bool shieldCovers(WindowNumber window) {
    auto shield = shieldOver(window);
    if (!shield) return false;
    const auto& list = windows_->list().windows;
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i].number == window) {
        return list[i - 1].number == *shield && list[i - 1].frame == list[i].frame;
      }
    }
    return false;
  }

  std::string describe() {
    std::ostringstream text;
    for (const ShellWindow& w : windows_->list().windows) {
      text << w.number << " pid " << w.pid.value_or(0) << " " << w.frame.x << "," << w.frame.y
           << " " << w.frame.width << "x" << w.frame.height
           << (w.shieldToken ? " shield" : "") << (w.showing ? "" : " hidden") << "; ";
    }
    text << "focus " << windows_->list().focus.value_or(0);
    if (controller_) {
      text << "; running " << controller_->runningTargets().size() << ", filters";
      for (const auto& [pid, filter] : controller_->filters()) {
        text << " " << pid << (filter->interrupted() ? " (interrupted)" : "");
      }
    }
    return text.str();
  }

  // Sets the shell's list of turned-on extensions, as the Extensions app's switches do.
  static void setEnabledExtensions(const std::string& value) {
    ChildProcess dconf(Desktop::shared().session().command(
        {"dconf", "write", "/org/gnome/shell/enabled-extensions", value}));
    dconf.wait();
  }
  static std::string onlyOurs() { return std::string("['") + kUUID + "']"; }
  // Sets the Extensions app's main switch: off, the shell runs none of the user's extensions.
  static void setUserExtensionsDisabled(bool disabled) {
    ChildProcess dconf(Desktop::shared().session().command(
        {"dconf", "write", "/org/gnome/shell/disable-user-extensions",
         disabled ? "true" : "false"}));
    dconf.wait();
  }

  static AppBlockingPresentation presentation() {
    AppBlockingPresentation result;
    result.reason = "noAgentWorking";
    return result;
  }

  Deadline deadline_{kCaseSeconds};
  TemporaryDirectory data_;
  std::optional<ScopedEnvironment> dataHome_, dataDirs_, launched_;
  std::unique_ptr<GnomeShellWindowSystem> windows_;
  std::unique_ptr<GnomeShellAccessibilityTrust> trust_;
  ManualScheduler scheduler_;
  std::unique_ptr<DesktopRunningApplications> running_;
  std::unique_ptr<AppBlockingController> controller_;
};

TEST_F(AppBlockingGnomeTest, TheExtensionListsTheUsersWindowsWithWhatNamesTheirApplications) {
  auto qt = qtClient("org.example.BlockedQt");
  auto gtk = gtkClient("org.example.Plain");
  std::optional<ShellWindow> qtWindow, gtkWindow;
  ASSERT_TRUE(waitForWindowOf(qt->pid(), "the Qt client", qtWindow)) << describe();
  ASSERT_TRUE(waitForWindowOf(gtk->pid(), "the GTK client", gtkWindow)) << describe();
  EXPECT_FALSE(qtWindow->x11);
  // Qt draws its own title bar on GNOME, inside the frame.
  EXPECT_GE(qtWindow->frame.width, 420);
  EXPECT_GE(qtWindow->frame.height, 300);
  EXPECT_TRUE(qtWindow->showing);

  std::map<pid_t, ClientWindow> clients;
  for (const ClientWindow& client : windows_->clientWindows()) {
    if (client.ownerPID) clients.emplace(*client.ownerPID, client);
  }
  EXPECT_EQ(clients[qt->pid()].applicationID, "org.example.BlockedQt");  // its desktop file name
  EXPECT_EQ(clients[gtk->pid()].applicationID, "org.example.Plain");     // its GTK id
  EXPECT_TRUE(windows_->primaryScreen().has_value());

  // Moves take effect in the shell, and the list reports them.
  ASSERT_TRUE(windows_->moveWindow(qtWindow->number, {200, 150}));
  EXPECT_TRUE(deadline_.until("the moved window's frame in the list", [&] {
    auto frame = windows_->windowFrame(qtWindow->number);
    return frame && frame->x == 200 && frame->y == 150;
  })) << describe();
}

TEST_F(AppBlockingGnomeTest, ShieldsCoverBlockedWindowsFollowThemAndKeepTheKeyboardOff) {
  auto qt = qtClient("org.example.BlockedQt");
  auto gtk = gtkClient("org.example.Plain");
  X11TestClient x11(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                    {"700,300,400x300"});
  std::optional<ShellWindow> qtWindow, gtkWindow, x11Window;
  ASSERT_TRUE(waitForWindowOf(qt->pid(), "the Qt client", qtWindow)) << describe();
  ASSERT_TRUE(waitForWindowOf(gtk->pid(), "the GTK client", gtkWindow)) << describe();
  ASSERT_TRUE(waitForWindowOf(x11.pid(), "the X11 client", x11Window)) << describe();
  EXPECT_TRUE(x11Window->x11);

  // The unblocked application is in front and has the keyboard.
  windows_->activateWindow(gtkWindow->number);
  ASSERT_TRUE(deadline_.until("the GTK window's focus",
                              [&] { return windows_->activeWindow() == gtkWindow->number; }))
      << describe();
  const DisplayRect gtkFrame = windowOf(gtk->pid())->frame;

  start();
  controller_->update({"org.example.BlockedQt", "org.example.BlockedX"}, presentation());
  ASSERT_TRUE(settle("a shield directly above each blocked window", [&] {
    return shieldCovers(qtWindow->number) && shieldCovers(x11Window->number);
  })) << describe();
  EXPECT_EQ(controller_->panels().size(), 2u);
  EXPECT_EQ(controller_->filters().size(), 2u);
  EXPECT_EQ(windows_->activeWindow(), gtkWindow->number) << "a shield took the focus";

  // A shield follows its window when it moves.
  ASSERT_TRUE(windows_->moveWindow(qtWindow->number, {60, 380}));
  EXPECT_TRUE(settle("the shield to follow its moved window", [&] {
    auto frame = windows_->windowFrame(qtWindow->number);
    return frame && frame->x == 60 && frame->y == 380 && shieldCovers(qtWindow->number);
  })) << describe();

  // The keyboard does not stay on a blocked window: its shield takes it.
  for (WindowNumber blocked : {qtWindow->number, x11Window->number}) {
    windows_->activateWindow(blocked);
    EXPECT_TRUE(settle("the shield of window " + std::to_string(blocked) + " to take its focus",
                       [&] {
                         auto active = windows_->activeWindow();
                         return active && *active == shieldOver(blocked);
                       }))
        << describe();
  }
  EXPECT_EQ(qt->count("key-press"), 0);

  // The unblocked application is untouched: not covered, not moved, and it keeps the keyboard.
  EXPECT_FALSE(controller_->panels().contains(gtkWindow->number));
  EXPECT_EQ(windowOf(gtk->pid())->frame, gtkFrame);
  windows_->activateWindow(gtkWindow->number);
  EXPECT_TRUE(settle("the unblocked GTK window's focus",
                     [&] { return windows_->activeWindow() == gtkWindow->number; }))
      << describe();

  // Without blocked ids every shield and filter goes.
  controller_->update({}, presentation());
  EXPECT_TRUE(controller_->panels().empty());
  EXPECT_TRUE(controller_->filters().empty());
  EXPECT_TRUE(deadline_.until("the shields to leave the list", [&] {
    return std::ranges::none_of(windows_->list().windows,
                                [](const ShellWindow& w) { return w.shieldToken.has_value(); });
  })) << describe();
  windows_->activateWindow(qtWindow->number);
  EXPECT_TRUE(deadline_.until("the unblocked Qt window's focus",
                              [&] { return windows_->activeWindow() == qtWindow->number; }))
      << describe();
}

TEST_F(AppBlockingGnomeTest, TheExtensionGoingAwayInterruptsTheFilterAndTheNextPassReplacesIt) {
  auto qt = qtClient("org.example.BlockedQt");
  std::optional<ShellWindow> qtWindow;
  ASSERT_TRUE(waitForWindowOf(qt->pid(), "the Qt client", qtWindow)) << describe();
  start();
  controller_->update({"org.example.BlockedQt"}, presentation());
  ASSERT_TRUE(settle("the input filter of the blocked process",
                     [&] { return controller_->filters().contains(qt->pid()); }))
      << describe();
  const InputFilter* first = controller_->filters().at(qt->pid()).get();

  setEnabledExtensions("@as []");
  ASSERT_TRUE(deadline_.until("the disabled extension to leave the bus",
                              [&] { return !windows_->isAvailable(); }));
  EXPECT_TRUE(first->interrupted());

  setEnabledExtensions(onlyOurs());
  ASSERT_TRUE(deadline_.until("the enabled extension to come back on the bus",
                              [&] { return windows_->isAvailable(); }));
  // An interrupted filter stays interrupted, so one that is not is its replacement.
  EXPECT_TRUE(settle("a new filter and shield over the blocked window", [&] {
    auto it = controller_->filters().find(qt->pid());
    return it != controller_->filters().end() && !it->second->interrupted() &&
           shieldCovers(qtWindow->number);
  })) << describe();
}

// The user switched our extension off in Extensions: the shell still knows it, so the app
// channel says it is turned off, not that the next login finishes anything; turning it on (the
// shell's `EnableExtension`, as the access button does) brings app blocking back.
TEST_F(AppBlockingGnomeTest, ATurnedOffExtensionIsSaidAsSuchAndTurnedOnAgain) {
  // The extension's folder as the shell has it: installed, with its metadata.
  ScopedEnvironment dataHome("XDG_DATA_HOME",
                             Desktop::shared().session().environment().at("XDG_DATA_HOME"));
  ASSERT_TRUE(fs::exists(userShellExtensionFolder() / "metadata.json"));
  int changes = 0;
  trust_->setChangeHandler([&] { ++changes; });
  // Turned on again for the next case, and the handler that counts into this frame dropped
  // first: the shell's notices of that arrive after the case has returned.
  struct Restore {
    GnomeShellAccessibilityTrust& trust;
    ~Restore() {
      trust.setChangeHandler({});
      setEnabledExtensions(onlyOurs());
    }
  } restore{*trust_};
  setEnabledExtensions("@as []");
  ASSERT_TRUE(deadline_.until("the shell's word that the extension is off", [&] {
    return !trust_->isProcessTrusted() &&
           trust_->missingAccess() == MissingAccess::extensionDisabled;
  })) << "reported state " << trust_->reportedState().value_or(-1);
  EXPECT_GE(changes, 1);
  const BlockingIssue issue = BlockingIssue::accessibility(trust_->missingAccess());
  EXPECT_EQ(issue.message(BlockingChannel::apps),
            "Quillmere’s extension is turned off in Extensions. Turn it on to use app blocking.");
  EXPECT_NE(issue.message(BlockingChannel::apps), kAppBlockingAtNextLoginText);

  ASSERT_TRUE(trust_->turnOnAccess());
  EXPECT_TRUE(deadline_.until("the extension turned on again",
                              [&] { return trust_->isProcessTrusted(); }));
}

// The user turned off every extension in Extensions (its main switch) and ours with it: the
// shell keeps ours off even when asked to turn it on, so the app channel names the switch, and
// turning access on (the access button) turns both on.
TEST_F(AppBlockingGnomeTest, ExtensionsTurnedOffInGnomeAreSaidAsSuchAndTurnedOnWithOurs) {
  ScopedEnvironment dataHome("XDG_DATA_HOME",
                             Desktop::shared().session().environment().at("XDG_DATA_HOME"));
  // Both turned on again for the next case, and the trust's handler dropped first.
  struct Restore {
    GnomeShellAccessibilityTrust& trust;
    ~Restore() {
      trust.setChangeHandler({});
      setUserExtensionsDisabled(false);
      setEnabledExtensions(onlyOurs());
    }
  } restore{*trust_};
  int changes = 0;
  trust_->setChangeHandler([&] { ++changes; });
  setEnabledExtensions("@as []");
  setUserExtensionsDisabled(true);
  ASSERT_TRUE(deadline_.until("the shell's word that extensions are off", [&] {
    return !trust_->isProcessTrusted() &&
           trust_->missingAccess() == MissingAccess::userExtensionsDisabled;
  })) << "reported state " << trust_->reportedState().value_or(-1) << ", switch "
      << (trust_->userExtensionsEnabled() ? int(*trust_->userExtensionsEnabled()) : -1);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(BlockingIssue::accessibility(trust_->missingAccess()).message(BlockingChannel::apps),
            "Extensions are turned off in GNOME. Turn them on to use app blocking.");

  // Neither call alone would do: the switch keeps a listed extension off, and switched on the
  // shell runs only the listed ones.
  ASSERT_TRUE(trust_->turnOnAccess());
  EXPECT_TRUE(deadline_.until("the extension turned on with the switch",
                              [&] { return trust_->isProcessTrusted(); }));
  EXPECT_TRUE(deadline_.until("the shell's word that the switch is on",
                              [&] { return trust_->userExtensionsEnabled() == true; }));
}

}  // namespace
}  // namespace qm::test
