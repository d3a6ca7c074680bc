// The application object in this process, over the desktop's real services in a temporary home:
// the alert of a failed session opening, the tray's update commands and the plain quit's key.

#include "app/quillmere_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_updater.h"
#include "policy/app_model.h"
#include "support/gui/gui_application.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "ui/content_view.h"
#include "ui/menu_bar_quit_controls.h"
#include "ui/qt_application_shell.h"

namespace qm {
namespace {

class QuillmereAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::guiApplication();
    auto set = [this](const char* name, std::optional<std::string> value) {
      environment_.push_back(std::make_unique<test::ScopedEnvironment>(name, std::move(value)));
    };
    set("HOME", home_.path().string());
    set("XDG_CONFIG_HOME", (home_ / ".config").string());
    set("XDG_DATA_HOME", (home_ / ".local/share").string());
    set("XDG_CACHE_HOME", (home_ / ".cache").string());
    set("XDG_STATE_HOME", (home_ / ".local/state").string());
    set("CLAUDE_CONFIG_DIR", std::nullopt);
    set("CODEX_HOME", std::nullopt);
    // No Bluetooth or logind: the application runs without them.
    set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home_ / "no-system-bus").string());
    app_ = std::make_unique<QuillmereApp>();
  }

  void TearDown() override {
    app_.reset();
    environment_.clear();
  }

  test::TemporaryDirectory home_;
  std::vector<std::unique_ptr<test::ScopedEnvironment>> environment_;
  std::unique_ptr<QuillmereApp> app_;
};

TEST_F(QuillmereAppTest, AFailedOpeningShowsItsAlertUntilOK) {
  AppModel& model = app_->model();
  int changes = 0;
  QObject::connect(&model, &AppModel::sessionOpenErrorChanged, [&] { ++changes; });
  model.openSession(std::nullopt);
  QMessageBox* alert = app_->sessionOpenAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), QStringLiteral("Could not open session"));
  EXPECT_EQ(alert->text().toStdString(), AppModel::kSessionUnavailableText);
  ASSERT_EQ(alert->buttons().size(), 1);
  EXPECT_EQ(alert->buttons().front()->text(), QStringLiteral("OK"));

  const int before = changes;
  alert->buttons().front()->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(model.sessionOpenError().has_value());
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(app_->sessionOpenAlert(), nullptr);

  // A new error brings it back.
  model.openSession(std::nullopt);
  ASSERT_NE(app_->sessionOpenAlert(), nullptr);
  app_->sessionOpenAlert()->buttons().front()->click();
  QCoreApplication::processEvents();
}

TEST_F(QuillmereAppTest, TheUpdateCommandsFollowTheUpdater) {
  app_->launch();
  QAction* available = app_->updateAvailableAction();
  QAction* check = app_->checkForUpdatesAction();
  ASSERT_NE(available, nullptr);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->text(), QStringLiteral("Check for Updates…"));
  // This build names no release feed, so nothing can be checked.
  EXPECT_FALSE(check->isEnabled());
  EXPECT_FALSE(available->isVisible());

  app_->updater().availableVersion.set("9.9");
  EXPECT_TRUE(available->isVisible());
  EXPECT_EQ(available->text(), QStringLiteral("Update Available…"));
  app_->updater().canCheckForUpdates.set(true);
  EXPECT_TRUE(check->isEnabled());
  app_->updater().availableVersion.set(std::nullopt);
  EXPECT_FALSE(available->isVisible());
}

// With a tray, Ctrl+Q closes the windows and keeps the application in the tray; without one
// (as on this test's bus, where no tray host runs) it asks the main window's quit confirmation,
// here the setup sheet's.
TEST_F(QuillmereAppTest, CtrlQIsThePlainQuitWithATrayAndAsksWithoutOne) {
  // A fresh home: the launch shows the main window with the guided setup.
  app_->launch();
  auto& shell = static_cast<QtApplicationShell&>(app_->shell());
  auto* main = qobject_cast<ContentView*>(shell.mainWindow());
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(test::runEventLoopUntil([&] {
    return main->setupSheet() && main->setupSheet()->isVisible();
  }));
  QPointer<QWidget> alive = main;
  QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
  QCoreApplication::processEvents();
  if (app_->hasTray()) {
    EXPECT_EQ(main->quitControls(), nullptr);
    EXPECT_TRUE(alive.isNull() || !alive->isVisible());
    EXPECT_EQ(shell.activationPolicy(), ActivationPolicy::accessory);
  } else {
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(main->isVisible());
    ASSERT_NE(main->quitControls(), nullptr);
    ASSERT_NE(main->setupSheet()->quitControls(), nullptr);
    EXPECT_TRUE(main->setupSheet()->quitControls()->showingConfirmation());
  }
  EXPECT_FALSE(app_->delegate().isFinishingTermination());
}

}  // namespace
}  // namespace qm
