#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/helper_launch.h"
#include "platform/manual_scheduler.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"
#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/graphite_button.h"
#include "ui/settings/launch_at_login_control.h"
#include "ui/settings/launch_at_login_section.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using Status = LoginItemStatus;
using test::showOffscreen;

// A login-item service whose answers the test sets. Registration ends in `statusAfterRegister`
// or fails with `registerError`; unregistration is held back while `holdUnregister` is set.
class FakeLoginItems final : public LoginItemService {
 public:
  Status status() const override { return current; }
  std::optional<std::string> registerApplication() override {
    calls.push_back("register");
    if (registerError) return registerError;
    current = statusAfterRegister;
    return std::nullopt;
  }
  void unregisterApplication(Completion done) override {
    calls.push_back("unregister");
    auto finish = [this, done = std::move(done)] {
      if (!unregisterError) current = Status::notRegistered;
      done(unregisterError);
    };
    if (holdUnregister) {
      held = finish;
    } else {
      finish();
    }
  }
  void openSettings(Completion done) override {
    calls.push_back("openSettings");
    done(openError);
  }

  Status current = Status::notRegistered;
  Status statusAfterRegister = Status::enabled;
  std::optional<std::string> registerError;
  std::optional<std::string> unregisterError;
  std::optional<std::string> openError;
  bool holdUnregister = false;
  std::function<void()> held;
  std::vector<std::string> calls;
};

class LaunchAtLoginControlTest : public ::testing::Test {
 protected:
  // Runs `setEnabled` and returns its answer, when it came.
  std::optional<bool> set(LaunchAtLoginControl& control, bool enabled) {
    std::optional<bool> answer;
    control.setEnabled(enabled, [&answer](bool reached) { answer = reached; });
    return answer;
  }

  FakeLoginItems service;
};

TEST_F(LaunchAtLoginControlTest, StartsFromTheServicesStatus) {
  service.current = Status::enabled;
  LaunchAtLoginControl control(service);
  EXPECT_EQ(control.status(), Status::enabled);
  EXPECT_FALSE(control.isUpdating());
  EXPECT_EQ(control.errorMessage(), std::nullopt);
  EXPECT_TRUE(service.calls.empty());
}

TEST_F(LaunchAtLoginControlTest, EnablingWhatIsEnabledOrAwaitsApprovalAsksNothing) {
  service.current = Status::enabled;
  LaunchAtLoginControl enabled(service);
  EXPECT_EQ(set(enabled, true), true);
  service.current = Status::requiresApproval;
  LaunchAtLoginControl waiting(service);
  EXPECT_EQ(set(waiting, true), false);
  EXPECT_TRUE(service.calls.empty());
  EXPECT_FALSE(waiting.isUpdating());
}

TEST_F(LaunchAtLoginControlTest, ResultFollowsTheStatusReached) {
  struct Case {
    const char* description;
    bool enable;
    Status before;
    Status afterRegister;
    bool result;
    Status status;
  };
  const Case cases[] = {
      {"registered", true, Status::notRegistered, Status::enabled, true, Status::enabled},
      {"held for approval", true, Status::notRegistered, Status::requiresApproval, false,
       Status::requiresApproval},
      {"registered from not found", true, Status::notFound, Status::enabled, true,
       Status::enabled},
      {"unregistered", false, Status::enabled, Status::enabled, true, Status::notRegistered},
      {"unregistering what is off goes on", false, Status::notRegistered, Status::enabled, true,
       Status::notRegistered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    service.current = c.before;
    service.statusAfterRegister = c.afterRegister;
    service.calls.clear();
    LaunchAtLoginControl control(service);
    std::vector<std::pair<bool, Status>> seen;
    auto token = control.subscribe([&] { seen.emplace_back(control.isUpdating(), control.status()); });
    EXPECT_EQ(set(control, c.enable), c.result);
    EXPECT_EQ(service.calls, std::vector<std::string>{c.enable ? "register" : "unregister"});
    EXPECT_EQ(control.status(), c.status);
    EXPECT_FALSE(control.isUpdating());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.front().first) << "the change shows as under way first";
  }
}

TEST_F(LaunchAtLoginControlTest, AFailureLeavesTheStatusAndSaysWhy) {
  service.registerError = "cannot write /home/a/.config/autostart: Permission denied";
  LaunchAtLoginControl control(service);
  EXPECT_EQ(set(control, true), false);
  EXPECT_EQ(control.status(), Status::notRegistered);
  EXPECT_EQ(control.errorMessage(),
            "Could not update launch at login: cannot write /home/a/.config/autostart: Permission "
            "denied");
  EXPECT_FALSE(control.isUpdating());

  // Refreshing an unchanged status keeps the message; the next change starts without it.
  control.refresh();
  EXPECT_TRUE(control.errorMessage().has_value());
  service.holdUnregister = true;
  control.setEnabled(false);
  EXPECT_TRUE(control.isUpdating());
  EXPECT_EQ(control.errorMessage(), std::nullopt);
}

TEST_F(LaunchAtLoginControlTest, AStatusThatMovesClearsTheMessage) {
  service.registerError = "boom";
  LaunchAtLoginControl control(service);
  set(control, true);
  ASSERT_TRUE(control.errorMessage().has_value());
  service.current = Status::enabled;  // changed in the desktop's settings
  control.refresh();
  EXPECT_EQ(control.status(), Status::enabled);
  EXPECT_EQ(control.errorMessage(), std::nullopt);
}

TEST_F(LaunchAtLoginControlTest, ASecondChangeWhileOneRunsIsRefused) {
  service.current = Status::enabled;
  service.holdUnregister = true;
  LaunchAtLoginControl control(service);
  std::optional<bool> first;
  control.setEnabled(false, [&](bool reached) { first = reached; });
  EXPECT_TRUE(control.isUpdating());
  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(set(control, true), false);
  EXPECT_EQ(set(control, false), false);
  EXPECT_EQ(service.calls, std::vector<std::string>{"unregister"});

  service.held();
  EXPECT_EQ(first, true);
  EXPECT_FALSE(control.isUpdating());
  EXPECT_EQ(control.status(), Status::notRegistered);
}

TEST_F(LaunchAtLoginControlTest, AnAnswerAfterTheControlIsGoneDoesNothing) {
  service.current = Status::enabled;
  service.holdUnregister = true;
  bool answered = false;
  {
    LaunchAtLoginControl control(service);
    control.setEnabled(false, [&](bool) { answered = true; });
  }
  service.held();
  EXPECT_FALSE(answered);
}

TEST_F(LaunchAtLoginControlTest, OpensTheDesktopsSettingsOrSaysThatNothingCould) {
  LaunchAtLoginControl control(service);
  control.openLoginItems();
  EXPECT_EQ(service.calls, std::vector<std::string>{"openSettings"});
  EXPECT_EQ(control.errorMessage(), std::nullopt);

  service.openError = "xdg-open is not installed.";
  control.openLoginItems();
  EXPECT_EQ(control.errorMessage(), "Could not open Startup Applications.");
}

// --- The two views -------------------------------------------------------------------------------

TEST(LaunchAtLoginSectionTest, ContentByStatus) {
  using Content = LaunchAtLoginSection::Content;
  auto content = [](Status status, bool updating = false,
                    std::optional<std::string> error = std::nullopt) {
    return LaunchAtLoginSection::content(status, updating, error);
  };
  EXPECT_EQ(content(Status::notRegistered), (Content{false, true, false, std::nullopt, {}}));
  EXPECT_EQ(content(Status::enabled), (Content{true, true, false, std::nullopt, {}}));
  // An item waiting for approval counts as on, with a warning.
  EXPECT_EQ(content(Status::requiresApproval),
            (Content{true, true, false,
                     LaunchAtLoginNote{"Autostart is pending approval. Allow Quillmere in Startup "
                                       "Applications to finish enabling it.",
                                       Palette::warning},
                     {}}));
  EXPECT_EQ(content(Status::notFound),
            (Content{false, true, false,
                     LaunchAtLoginNote{"Launch at login is not registered yet. Turn it on to "
                                       "register this app with your desktop.",
                                       Palette::secondaryText},
                     {}}));
  EXPECT_EQ(content(Status::enabled, true, "Could not update launch at login: boom"),
            (Content{true, false, true, std::nullopt,
                     QStringLiteral("Could not update launch at login: boom")}));
}

TEST(LaunchAtLoginSetupSectionTest, ContentByStatus) {
  using Content = LaunchAtLoginSetupSection::Content;
  using Line = Content::Status;
  auto content = [](Status status, bool updating = false,
                    std::optional<std::string> error = std::nullopt) {
    return LaunchAtLoginSetupSection::content(status, updating, error);
  };
  EXPECT_EQ(content(Status::enabled), (Content{Line::enabled, false, {}, false, true}));
  EXPECT_EQ(content(Status::requiresApproval),
            (Content{Line::approvalNeeded, false, {}, false, true}));
  EXPECT_EQ(content(Status::notRegistered), (Content{Line::none, false, {}, true, true}));
  // Neither label with the program not found.
  EXPECT_EQ(content(Status::notFound), (Content{Line::none, false, {}, false, true}));
  EXPECT_EQ(content(Status::notRegistered, true), (Content{Line::none, true, {}, false, false}));
  EXPECT_EQ(content(Status::notRegistered, false, "Could not update launch at login: boom"),
            (Content{Line::none, false, QStringLiteral("Could not update launch at login: boom"),
                     false, true}));
}

class LaunchAtLoginViewTest : public test::UiTest {
 protected:
  FakeLoginItems service;
};

TEST_F(LaunchAtLoginViewTest, TheSwitchRegistersOnceTheClickIsOver) {
  LaunchAtLoginSection section(service);
  showOffscreen(section, QSize(360, 260));
  EXPECT_FALSE(section.launchSwitch()->isChecked());
  EXPECT_FALSE(section.progress()->isVisible());
  EXPECT_FALSE(section.statusNote()->isVisible());
  EXPECT_FALSE(section.errorLabel()->isVisible());
  EXPECT_EQ(section.openButton()->text(), "Open Startup Applications");

  QTest::mouseClick(section.launchSwitch(), Qt::LeftButton);
  EXPECT_TRUE(service.calls.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(service.calls, std::vector<std::string>{"register"});
  EXPECT_TRUE(section.launchSwitch()->isChecked());

  // A failed change puts the switch back and shows why.
  service.holdUnregister = true;
  service.unregisterError = "Permission denied";
  QTest::mouseClick(section.launchSwitch(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(section.progress()->isVisible());
  EXPECT_FALSE(section.launchSwitch()->isEnabled());
  service.current = Status::enabled;
  service.held();
  EXPECT_FALSE(section.progress()->isVisible());
  EXPECT_TRUE(section.launchSwitch()->isEnabled());
  EXPECT_TRUE(section.launchSwitch()->isChecked());
  EXPECT_TRUE(section.errorLabel()->isVisible());
  EXPECT_EQ(section.errorLabel()->text(), "Could not update launch at login: Permission denied");

  QTest::mouseClick(section.openButton(), Qt::LeftButton);
  EXPECT_EQ(service.calls.back(), "openSettings");
}

TEST_F(LaunchAtLoginViewTest, ActivationReadsTheStatusAgain) {
  LaunchAtLoginSection section(service);
  showOffscreen(section, QSize(360, 260));
  service.current = Status::notFound;
  emit static_cast<QGuiApplication*>(QCoreApplication::instance())
      ->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(section.control().status(), Status::notFound);
  EXPECT_TRUE(section.statusNote()->isVisible());
  EXPECT_FALSE(section.launchSwitch()->isChecked());
}

TEST_F(LaunchAtLoginViewTest, TheSetupStepReportsTheStatus) {
  LaunchAtLoginControl control(service);
  LaunchAtLoginSetupSection step(control);
  showOffscreen(step, QSize(380, 260));
  EXPECT_TRUE(step.offLabel()->isVisible());
  EXPECT_FALSE(step.enabledLabel()->isVisible());

  control.setEnabled(true);
  EXPECT_TRUE(step.enabledLabel()->isVisible());
  EXPECT_EQ(step.enabledLabel()->textLayout().text, "Launch at login is enabled");
  EXPECT_EQ(step.enabledLabel()->textLayout().symbol, "checkmark.circle.fill");
  EXPECT_FALSE(step.offLabel()->isVisible());

  service.holdUnregister = true;
  control.setEnabled(false);
  EXPECT_TRUE(step.progress()->isVisible());
  EXPECT_FALSE(step.settingsButton()->isEnabled());
  service.held();
  EXPECT_TRUE(step.settingsButton()->isEnabled());
  EXPECT_TRUE(step.offLabel()->isVisible());
  QTest::mouseClick(step.settingsButton(), Qt::LeftButton);
  EXPECT_EQ(service.calls.back(), "openSettings");
}

// The buttons over the real autostart entry and real helpers on its PATH: where no file manager
// exists `xdg-open` exits 3, and GNOME's startup applications started outside GNOME exit 1.
class StartupApplicationsButtonTest : public test::UiTest {
 protected:
  void install(const char* name, const std::string& body) {
    const auto path = directory / "bin" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  void press(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return helpers.watchedCount() == 0; }, 30.0));
    QCoreApplication::processEvents();
  }

  test::TemporaryDirectory directory;
  ManualScheduler scheduler;
  WatchedHelperLauncher helpers{scheduler};
  XdgAutostartLoginItem service{directory / "config", "com.vantlow.Quillmere",
                                XdgAutostartLoginItem::currentExecutable(),
                                (directory / "bin").string(), &helpers};
};

TEST_F(StartupApplicationsButtonTest, SettingsShowWhenNothingOpened) {
  install("xdg-open", "echo 'xdg-open: no method available for opening' >&2\nexit 3\n");
  LaunchAtLoginSection section(service);
  showOffscreen(section, QSize(360, 260));
  press(section.openButton());
  ASSERT_TRUE(section.errorLabel()->isVisible());
  EXPECT_EQ(section.errorLabel()->text(), "Could not open Startup Applications.");

  // Shown again, the page reports the present state.
  section.hide();
  section.show();
  EXPECT_FALSE(section.errorLabel()->isVisible());

  install("xdg-open", "exit 0\n");
  press(section.openButton());
  EXPECT_FALSE(section.errorLabel()->isVisible());
}

TEST_F(StartupApplicationsButtonTest, TheSetupStepShowsWhenNothingOpened) {
  install("gnome-session-properties", "exit 1\n");
  install("xdg-open", "exit 3\n");
  LaunchAtLoginControl control(service);
  auto step = std::make_unique<LaunchAtLoginSetupSection>(control);
  showOffscreen(*step, QSize(380, 260));
  press(step->settingsButton());
  ASSERT_TRUE(step->errorLabel()->isVisible());
  EXPECT_EQ(step->errorLabel()->text(), "Could not open Startup Applications.");

  // The step is built anew each time it is shown; the sheet's control stays.
  step = std::make_unique<LaunchAtLoginSetupSection>(control);
  showOffscreen(*step, QSize(380, 260));
  EXPECT_FALSE(step->errorLabel()->isVisible());

  install("gnome-session-properties", "exit 0\n");
  press(step->settingsButton());
  EXPECT_FALSE(step->errorLabel()->isVisible());
}

}  // namespace
}  // namespace qm
