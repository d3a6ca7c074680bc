// The application's own windows on a desk of two monitors, read back from the X server: Xorg with
// the dummy video driver showing two RandR monitors side by side, managed by Openbox, and the
// application object in this process over the desktop's real services in a temporary home.

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "app/linux_app_model_services.h"
#include "app/quillmere_app.h"
#include "appblock/app_blocking_controller.h"
#include "app_x11/application_past_setup.h"
#include "platform/x11_connection.h"
#include "support/application_environment.h"
#include "support/gui/gui_application.h"
#include "support/gui/x11_window_frames.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"
#include "support/x11_desktop.h"
#include "ui/main_window/application_shell.h"
#include "ui/main_window/qt_application_shell.h"
#include "ui/settings/settings_view.h"

namespace qm::test {
namespace {

// One display and manager for the whole test program: the Qt application connects to it once and
// cannot move to another.
class Desktop {
 public:
  // Throws std::runtime_error saying why when the display cannot be had here.
  static Desktop& shared() {
    static Desktop desktop;
    return desktop;
  }
  X11Connection& connection() { return *connection_; }

  // Puts the pointer at `x`,`y` of the root window, as the user's mouse would.
  void pointTo(int x, int y) {
    xcb_warp_pointer(connection_->get(), XCB_NONE, connection_->root(), 0, 0, 0, 0,
                     static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    connection_->sync();
  }

 private:
  Desktop() : openbox_(server_.displayName()) {
    useDisplayForQt(server_.displayName());
    connection_ = X11Connection::open();
    if (!connection_) throw std::runtime_error("cannot connect to " + server_.displayName());
    guiApplication();
    QApplication::setQuitOnLastWindowClosed(false);
  }
  TwoMonitorXServer server_;
  OpenboxSession openbox_;
  std::unique_ptr<X11Connection> connection_;
};

struct Monitor {
  const char* name;
  Area area;
};

void PrintTo(const Monitor& monitor, std::ostream* out) { *out << monitor.name; }

class AppWindowsMonitorsTest : public ::testing::TestWithParam<Monitor> {
 protected:
  void SetUp() override {
    if (!OpenboxSession::isInstalled()) GTEST_SKIP() << "Openbox is not installed (scripts/setup)";
    try {
      Desktop::shared();
    } catch (const std::runtime_error& error) {
      GTEST_SKIP() << "no display of two monitors here: " << error.what();
    }
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "Qt does not see both monitors";
    environment_ = std::make_unique<ApplicationEnvironment>(home_.path());
    app_ = makeApplicationPastSetup();
  }

  void TearDown() override {
    app_.reset();
    environment_.reset();
  }

  TemporaryDirectory home_;
  std::unique_ptr<ApplicationEnvironment> environment_;
  std::unique_ptr<QuillmereApp> app_;
};

TEST_P(AppWindowsMonitorsTest, TheMainWindowAndSettingsOpenCentredOnTheMonitorUnderThePointer) {
  const Area& monitor = GetParam().area;
  Desktop::shared().pointTo(monitor.centreX(), monitor.centreY());

  showMainWindow(app_->shell());
  QWidget* main = static_cast<QtApplicationShell&>(app_->shell()).mainWindow();
  ASSERT_NE(main, nullptr);
  auto frame = managedFrame(Desktop::shared().connection(), *main);
  ASSERT_TRUE(frame);
  {
    SCOPED_TRACE("main window");
    expectCentredIn(monitor, *frame);
  }

  app_->openSettings();
  QWidget* settings = app_->settingsWindow().view();
  ASSERT_NE(settings, nullptr);
  frame = managedFrame(Desktop::shared().connection(), *settings);
  ASSERT_TRUE(frame);
  SCOPED_TRACE("settings");
  expectCentredIn(monitor, *frame);
}

TEST_P(AppWindowsMonitorsTest, TheShieldsOpenErrorOpensCentredOverItsMainWindow) {
  const Area& monitor = GetParam().area;
  Desktop::shared().pointTo(monitor.centreX(), monitor.centreY());
  auto& shell = static_cast<QtApplicationShell&>(app_->shell());
  // No tray on this desktop: the main window opens at launch; the user closes it.
  app_->launch();
  ASSERT_TRUE(waitOnDesktop([&] { return shell.mainWindow() != nullptr; }));
  shell.mainWindow()->close();
  ASSERT_TRUE(waitOnDesktop([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shell.mainWindow() == nullptr;
  }));

  // A shield's "Open" (what its button calls) for a session that is gone: the main window comes
  // up with the error.
  app_->services().appBlocker()->openSession()("no-such-session");
  ASSERT_TRUE(waitOnDesktop([&] {
    return shell.mainWindow() && shell.mainWindow()->isVisible() && app_->sessionOpenAlert() &&
           app_->sessionOpenAlert()->isVisible();
  }));
  const auto main = managedFrame(Desktop::shared().connection(), *shell.mainWindow());
  const auto alert = managedFrame(Desktop::shared().connection(), *app_->sessionOpenAlert());
  ASSERT_TRUE(main && alert);
  {
    SCOPED_TRACE("main window");
    expectCentredIn(monitor, *main);
  }
  EXPECT_TRUE(monitor.contains(*alert)) << describe(*alert) << " in " << describe(monitor);
  expectCentredOver(*main, *alert);
  app_->sessionOpenAlert()->close();
}

INSTANTIATE_TEST_SUITE_P(Monitors, AppWindowsMonitorsTest,
                         ::testing::Values(Monitor{"primary", TwoMonitorXServer::kPrimary},
                                           Monitor{"second", TwoMonitorXServer::kSecond}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::test
