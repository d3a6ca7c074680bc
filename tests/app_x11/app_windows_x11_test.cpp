// The application's own windows on a real X11 desktop, read back from the X server: a private
// Xvfb display managed by Openbox, with a panel along the top edge that reserves its strut, and
// the application object in this process over the desktop's real services in a temporary home.
// Where a case needs them, an XEmbed tray (trayer) and a shielded X11 application join.

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/linux_app_model_services.h"
#include "app/quillmere_app.h"
#include "app_x11/application_past_setup.h"
#include "appblock/app_blocking_controller.h"
#include "monitor/monitor_fixtures.h"
#include "platform/x11_connection.h"
#include "policy/app_blocking_rule.h"
#include "policy/blocking_channel.h"
#include "policy/app_model.h"
#include "support/gui/gui_application.h"
#include "support/gui/x11_window_frames.h"
#include "support/qt_application.h"
#include "support/application_environment.h"
#include "support/child_process.h"
#include "support/temporary_directory.h"
#include "support/x11_desktop.h"
#include "support/x11_test_client.h"
#include "ui/main_window/application_shell.h"
#include "ui/main_window/qt_application_shell.h"
#include "ui/settings/settings_view.h"

namespace qm::test {
namespace {

constexpr int kPanelHeight = 40;

// The test's own connection to the display: what the window manager says.
class Server {
 public:
  Server() : connection_(X11Connection::open()) {}

  xcb_connection_t* get() const { return connection_->get(); }
  X11Connection& connection() { return *connection_; }

  // Where `window` lies among the managed windows, bottom-most 0; absent while unmanaged.
  std::optional<std::size_t> stackingIndex(xcb_window_t window) {
    auto windows = clientListStacking(ewmh(), connection_->screenNumber());
    auto found = std::find(windows.begin(), windows.end(), window);
    if (found == windows.end()) return std::nullopt;
    return static_cast<std::size_t>(found - windows.begin());
  }

  // WM_TRANSIENT_FOR of `window`; XCB_NONE without one.
  xcb_window_t transientFor(xcb_window_t window) {
    X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        get(),
        xcb_get_property(get(), 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) return XCB_NONE;
    return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
  }

  // The window manager's work area: the screen less the panels' struts.
  std::optional<Area> workArea() {
    xcb_ewmh_get_workarea_reply_t reply{};
    if (!xcb_ewmh_get_workarea_reply(
            ewmh(), xcb_ewmh_get_workarea(ewmh(), connection_->screenNumber()), &reply,
            nullptr)) {
      return std::nullopt;
    }
    std::optional<Area> area;
    if (reply.workarea_len > 0) {
      const auto& first = reply.workarea[0];
      area = Area{static_cast<int>(first.x), static_cast<int>(first.y),
                  static_cast<int>(first.width), static_cast<int>(first.height)};
    }
    xcb_ewmh_get_workarea_reply_wipe(&reply);
    return area;
  }

  // A dock along the top edge that reserves its height, as a desktop's top panel does.
  void addTopPanel(int screenWidth) {
    xcb_connection_t* connection = get();
    panel_ = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, panel_, connection_->root(), 0, 0,
                      static_cast<std::uint16_t>(screenWidth), kPanelHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_atom_t dock = ewmh()->_NET_WM_WINDOW_TYPE_DOCK;
    xcb_ewmh_set_wm_window_type(ewmh(), panel_, 1, &dock);
    xcb_ewmh_wm_strut_partial_t strut{};
    strut.top = kPanelHeight;
    strut.top_start_x = 0;
    strut.top_end_x = static_cast<std::uint32_t>(screenWidth - 1);
    xcb_ewmh_set_wm_strut_partial(ewmh(), panel_, strut);
    xcb_ewmh_set_wm_strut(ewmh(), panel_, 0, 0, kPanelHeight, 0);
    xcb_map_window(connection, panel_);
    connection_->sync();
  }

 private:
  xcb_ewmh_connection_t* ewmh() { return connection_->ewmh(); }

  std::unique_ptr<X11Connection> connection_;
  xcb_window_t panel_ = XCB_NONE;
};

// One display, manager and panel for the whole test program: the Qt application connects to it
// once and cannot move to another.
class Desktop {
 public:
  static constexpr int kWidth = 1440;
  static constexpr int kHeight = 900;

  static Desktop& shared() {
    static Desktop desktop;
    return desktop;
  }
  Server& server() { return *x_; }
  const std::string& displayName() const { return server_.displayName(); }

 private:
  Desktop() : server_("1440x900x24"), openbox_(server_.displayName()) {
    useDisplayForQt(server_.displayName());
    x_ = std::make_unique<Server>();
    x_->addTopPanel(kWidth);
    guiApplication();
    // As in the program: closing the last window leaves it running.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  PrivateXServer server_;
  OpenboxSession openbox_;
  std::unique_ptr<Server> x_;
};

class AppWindowsX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OpenboxSession::isInstalled()) GTEST_SKIP() << "Openbox is not installed (scripts/setup)";
    Desktop::shared();
    environment_ = std::make_unique<ApplicationEnvironment>(home_.path());
    app_ = makeApplicationPastSetup();
    // The manager has taken the panel's strut into its work area, and Qt has heard of it.
    ASSERT_TRUE(waitOnDesktop([&] {
      auto area = server().workArea();
      return area && area->y == kPanelHeight &&
             QGuiApplication::primaryScreen()->availableGeometry().y() == kPanelHeight;
    })) << "work area " << (server().workArea() ? describe(*server().workArea()) : "none");
  }

  void TearDown() override {
    app_.reset();
    environment_.reset();
  }

  Server& server() { return Desktop::shared().server(); }
  QtApplicationShell& shell() { return static_cast<QtApplicationShell&>(app_->shell()); }

  // The window's framed place once the manager has framed and placed it.
  std::optional<Area> framed(QWidget& window) {
    return managedFrame(server().connection(), window);
  }

  // The window lies inside the work area, its frame centred in it.
  void expectCentred(const char* name, const Area& frame) {
    SCOPED_TRACE(name);
    expectCentredIn(*server().workArea(), frame);
  }

  TemporaryDirectory home_;
  std::unique_ptr<ApplicationEnvironment> environment_;
  std::unique_ptr<QuillmereApp> app_;
};

TEST_F(AppWindowsX11Test, SettingsAndTheMainWindowOpenCentredBelowThePanel) {
  // Settings first, with no other window open, then again beside the main window.
  app_->openSettings();
  QWidget* settings = app_->settingsWindow().view();
  ASSERT_NE(settings, nullptr);
  auto frame = framed(*settings);
  ASSERT_TRUE(frame);
  expectCentred("settings alone", *frame);
  settings->close();
  ASSERT_TRUE(waitOnDesktop([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return app_->settingsWindow().view() == nullptr;
  }));

  showMainWindow(shell());
  QWidget* main = shell().mainWindow();
  ASSERT_NE(main, nullptr);
  frame = framed(*main);
  ASSERT_TRUE(frame);
  expectCentred("main window", *frame);

  app_->openSettings();
  settings = app_->settingsWindow().view();
  ASSERT_NE(settings, nullptr);
  frame = framed(*settings);
  ASSERT_TRUE(frame);
  expectCentred("settings beside the main window", *frame);
}

TEST_F(AppWindowsX11Test, WithATrayIconAndAShieldEveryOpeningIsCentred) {
  if (!XEmbedTray::isInstalled()) GTEST_SKIP() << "trayer is not installed (scripts/setup)";
  XEmbedTray tray(Desktop::shared().displayName());
  // A blocked application, running.
  std::filesystem::create_directories(home_.path() / ".local/share/applications");
  std::ofstream(home_.path() / ".local/share/applications/org.example.Blocked.desktop")
      << "[Desktop Entry]\nType=Application\nName=Blocked\nExec=blocked\n"
         "StartupWMClass=QuillmereBlocked\n";
  X11TestClient blocked(QM_X11_INPUT_CLIENT, "quillmere-blocked", "QuillmereBlocked",
                        {"60,60,400x300"});
  app_->model().setAppRules({AppBlockingRule{"org.example.Blocked", "Blocked", true, {}}});
  app_->model().enableBlocking(BlockingChannel::apps);
  // An idle agent: no agent works, so the application is blocked.
  ChildProcess agent;
  monitor_test::writeRegistryEntry(
      home_.path() / ".claude", agent.pid(),
      monitor_test::registryEntry(agent.pid(), "0f8fad5b-d9cb-469f-a165-70867728950e", "cli",
                                  "idle"));

  // Launched with a tray: the icon goes into it, and the application is shielded.
  app_->launch();
  ASSERT_TRUE(waitOnDesktop([&] { return tray.holdsIconOf(::getpid()); }))
      << "the icon was not embedded";
  EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
  AppBlockingController& blocker = *app_->services().appBlocker();
  auto shieldShown = [&] {
    const auto& panels = blocker.panels();
    auto shield = panels.find(blocked.windows()[0]);
    return shield != panels.end() && shield->second->windowNumber() &&
           server().stackingIndex(static_cast<xcb_window_t>(*shield->second->windowNumber()));
  };
  ASSERT_TRUE(waitOnDesktop(shieldShown));
  EXPECT_EQ(shell().mainWindow(), nullptr);

  // The main window as the tray's overview, a shield's Open and "Finish Setup" bring it up.
  const std::vector<std::pair<const char*, std::function<void()>>> openings = {
      {"overview", [&] { app_->model().requestOverview(); }},
      {"shield's Open", [&] { blocker.openSession()("no-such-session"); }},
      {"finish setup", [&] { showMainWindow(shell()); }}};
  for (const auto& [name, open] : openings) {
    open();
    ASSERT_TRUE(waitOnDesktop([&] { return shell().mainWindow() != nullptr; })) << name;
    auto frame = framed(*shell().mainWindow());
    ASSERT_TRUE(frame) << name;
    expectCentred(name, *frame);
    if (QMessageBox* alert = app_->sessionOpenAlert()) alert->close();
    shell().mainWindow()->close();
    ASSERT_TRUE(waitOnDesktop([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return shell().mainWindow() == nullptr;
    }));
  }
  for (const char* name : {"settings", "settings again"}) {
    app_->openSettings();
    QWidget* settings = app_->settingsWindow().view();
    ASSERT_NE(settings, nullptr);
    auto frame = framed(*settings);
    ASSERT_TRUE(frame) << name;
    expectCentred(name, *frame);
    settings->close();
    ASSERT_TRUE(waitOnDesktop([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return app_->settingsWindow().view() == nullptr;
    }));
  }
  EXPECT_TRUE(shieldShown());
  EXPECT_TRUE(tray.holdsIconOf(::getpid()));
}

TEST_F(AppWindowsX11Test, TheShieldsOpenErrorStandsAboveTheMainWindowItBelongsTo) {
  // No tray on this desktop: the main window opens at launch; the user closes it.
  app_->launch();
  ASSERT_TRUE(waitOnDesktop([&] { return shell().mainWindow() != nullptr; }));
  shell().mainWindow()->close();
  ASSERT_TRUE(waitOnDesktop([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shell().mainWindow() == nullptr;
  }));

  // A shield's "Open" (what its button calls) for a session that is gone: the main window comes
  // up with the error.
  app_->services().appBlocker()->openSession()("no-such-session");
  ASSERT_TRUE(waitOnDesktop([&] {
    return shell().mainWindow() && shell().mainWindow()->isVisible() &&
           app_->sessionOpenAlert() && app_->sessionOpenAlert()->isVisible();
  }));
  QMessageBox* alert = app_->sessionOpenAlert();
  EXPECT_EQ(alert->windowTitle(), QString::fromUtf8("Couldn’t open session"));
  const auto main = static_cast<xcb_window_t>(shell().mainWindow()->winId());
  const auto box = static_cast<xcb_window_t>(alert->winId());

  EXPECT_EQ(server().transientFor(box), main);
  const auto mainFrame = framed(*shell().mainWindow());
  const auto boxFrame = framed(*alert);
  ASSERT_TRUE(mainFrame && boxFrame);
  expectCentred("main window", *mainFrame);
  expectCentredOver(*mainFrame, *boxFrame);
  std::optional<std::size_t> mainIndex, boxIndex;
  EXPECT_TRUE(waitOnDesktop([&] {
    mainIndex = server().stackingIndex(main);
    boxIndex = server().stackingIndex(box);
    return mainIndex && boxIndex && *boxIndex > *mainIndex;
  })) << "main window at " << (mainIndex ? std::to_string(*mainIndex) : "-") << ", alert at "
      << (boxIndex ? std::to_string(*boxIndex) : "-");
  alert->close();
}

// Which structure events of a window Qt has come to: each is seen here before Qt handles it.
class StructureEvents final : public QAbstractNativeEventFilter {
 public:
  explicit StructureEvents(xcb_window_t window) : window_(window) {
    qApp->installNativeEventFilter(this);
  }
  ~StructureEvents() override { qApp->removeNativeEventFilter(this); }

  bool reparented() const { return reparented_; }

  bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
    const auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY &&
        reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window == window_) {
      reparented_ = true;
    }
    return false;
  }

 private:
  xcb_window_t window_;
  bool reparented_ = false;
};

TEST_F(AppWindowsX11Test, QtKeepsTheWindowsPlaceWhenItReadsOfItsMoveOnlyOnceItIsFramed) {
  // A window moved before its mapping, as a placement moves it: the server tells Qt of the move
  // with an event that Qt reads later. (The display's real manager is bypassed: the window is
  // moved at once, and the test plays the manager.)
  auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint);
  window->resize(300, 200);
  const auto native = static_cast<xcb_window_t>(window->winId());
  QWindow* handle = window->windowHandle();
  ASSERT_NE(handle, nullptr);
  const QRect placed(400, 300, 300, 200);
  handle->setGeometry(placed);
  StructureEvents events(native);
  // The server has the move before the frame below is made.
  xcb_connection_t* qt = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  X11Reply<xcb_get_input_focus_reply_t> moved(
      xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));

  // Before Qt reads it, a window manager takes the window into a frame made at 0,0 ...
  xcb_connection_t* x = server().get();
  const xcb_window_t frame = xcb_generate_id(x);
  const std::uint32_t overrideRedirect = 1;
  xcb_create_window(x, XCB_COPY_FROM_PARENT, frame, server().connection().root(), 0, 0, 302, 225,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
  xcb_reparent_window(x, native, frame, 1, 20);
  server().connection().sync();
  // (Qt reads the move before the frame's: it came first.)
  ASSERT_TRUE(waitOnDesktop([&] { return events.reparented(); }));
  // ... which it then moves to where the window asked to be: the window is back in its place on
  // the root, and no one tells it of a move.
  const std::uint32_t origin[] = {399, 280};
  xcb_configure_window(x, frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, origin);
  server().connection().sync();
  X11Reply<xcb_translate_coordinates_reply_t> onRoot(xcb_translate_coordinates_reply(
      x, xcb_translate_coordinates(x, native, server().connection().root(), 0, 0), nullptr));
  ASSERT_TRUE(onRoot);
  EXPECT_EQ(QPoint(onRoot->dst_x, onRoot->dst_y), placed.topLeft());

  const QRect kept = handle->geometry();
  EXPECT_EQ(kept, placed) << describe({kept.x(), kept.y(), kept.width(), kept.height()});
  window.reset();
  xcb_destroy_window(x, frame);
  server().connection().sync();
}

// The keyboard, on a connection of its own: which window the X server gives the keys to, and
// keys pressed through XTEST as the user's keyboard would.
class Keyboard {
 public:
  // Keycodes of the server's default keymap.
  static constexpr std::uint8_t kReturn = 36;
  static constexpr std::uint8_t kEscape = 9;

  Keyboard() : connection_(X11Connection::open()) {}

  xcb_window_t focus() {
    X11Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(
        connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
    return reply ? reply->focus : XCB_NONE;
  }
  // Gives the keys to `window`, as the window manager does when it focuses a window.
  void giveTo(xcb_window_t window) {
    xcb_set_input_focus(connection_->get(), XCB_INPUT_FOCUS_POINTER_ROOT, window,
                        XCB_CURRENT_TIME);
    connection_->sync();
  }
  void press(std::uint8_t keycode) {
    for (std::uint8_t type : {std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{XCB_KEY_RELEASE}}) {
      xcb_test_fake_input(connection_->get(), type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    connection_->sync();
  }

 private:
  std::unique_ptr<X11Connection> connection_;
};

TEST_F(AppWindowsX11Test, TheShieldsOpenErrorAnswersReturnAndEscapeWithoutAClick) {
  struct Case {
    const char* name;
    bool mainWindowClosedFirst;
    // The window manager focuses the main window behind the alert, as it does when an activation
    // of the main window reaches it around the alert's mapping.
    bool managerFocusesMainWindow;
    std::uint8_t key;
  };
  const Case cases[] = {
      {"main window closed first, Return", true, false, Keyboard::kReturn},
      {"main window open, Escape", false, false, Keyboard::kEscape},
      {"main window closed first, focused behind the alert, Escape", true, true, Keyboard::kEscape},
      {"main window open, focused behind the alert, Return", false, true, Keyboard::kReturn},
  };
  // The fault came and went from one showing to the next: each case shows the alert a few times.
  constexpr int kShowings = 3;
  Keyboard keyboard;
  app_->launch();
  for (const Case& c : cases) {
    for (int showing = 1; showing <= kShowings; ++showing) {
      SCOPED_TRACE(std::string(c.name) + ", showing " + std::to_string(showing));
      if (c.mainWindowClosedFirst) {
        if (QWidget* main = shell().mainWindow()) main->close();
      } else {
        showMainWindow(shell());
      }
      ASSERT_TRUE(waitOnDesktop([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QWidget* main = shell().mainWindow();
        if (c.mainWindowClosedFirst) return !main;
        return main && main->isVisible() &&
               server().stackingIndex(static_cast<xcb_window_t>(main->winId()));
      }));

      app_->services().appBlocker()->openSession()("no-such-session");
      ASSERT_TRUE(waitOnDesktop([&] {
        return shell().mainWindow() && shell().mainWindow()->isVisible() &&
               app_->sessionOpenAlert() && app_->sessionOpenAlert()->isVisible();
      }));
      QPointer<QMessageBox> alert = app_->sessionOpenAlert();
      const auto box = static_cast<xcb_window_t>(alert->winId());
      ASSERT_TRUE(waitOnDesktop([&] { return keyboard.focus() == box; }))
          << "the keys go to " << keyboard.focus();
      if (c.managerFocusesMainWindow) {
        keyboard.giveTo(static_cast<xcb_window_t>(shell().mainWindow()->winId()));
        EXPECT_TRUE(waitOnDesktop([&] { return keyboard.focus() == box; }))
            << "the keys stay with the main window behind the alert";
      }

      keyboard.press(c.key);
      EXPECT_TRUE(waitOnDesktop([&] { return !alert || !alert->isVisible(); }))
          << "the alert ignored the key";
      if (alert) alert->close();
      ASSERT_TRUE(waitOnDesktop([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !app_->sessionOpenAlert();
      }));
    }
  }
}

}  // namespace
}  // namespace qm::test
