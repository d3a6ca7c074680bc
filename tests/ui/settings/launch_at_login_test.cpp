/*
 * Checks launch at login from the control up to the widget. A change runs from the switch through
 * the control to the login item service, and its answer comes back as a status or an error
 * message. The fake service answers at once or, with holdUnregister set, when the test calls
 * held(), which leaves time to look at the state in between. The content function is tested on
 * plain values, and the last test runs a shell script in place of the desktop's opener.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/settings/launch_at_login_control.h"
#include "ui/settings/launch_at_login_section.h"
#include "ui/settings/launch_at_login_test.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using Status = LoginItemStatus;
using test::FakeLoginItems;
using test::showOffscreen;
using test::StartupApplicationsButtonTest;

class LaunchAtLoginControlTest : public ::testing::Test {
 protected:
  // Runs `setEnabled` and returns its answer, when it came.
  std::optional<bool> set(LaunchAtLoginControl& control, bool enabled) {
    std::optional<bool> answer;
    // The callback writes to a local variable, so this helper suits changes answered before
    // setEnabled returns, refused ones included. Tests that hold the answer back pass a callback
    // of their own. An empty result means that no answer came.
    control.setEnabled(enabled, [&answer](bool reached) { answer = reached; });
    return answer;
  }

  FakeLoginItems service;
};

TEST_F(LaunchAtLoginControlTest, StartsFromTheServicesStatus) {
  // The status is set before the control is built, because the control reads it while it is
  // constructed. Reading is not recorded in calls, so the list stays empty.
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
  // The answer says whether the wanted state is reached. An enabled item gives true, one still
  // waiting for approval gives false, and neither case bothers the service.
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
    // Matters for the rows that register. The fake ignores it when unregistering, where a success
    // always ends in notRegistered.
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
    // One service is used for all rows, so the calls of the row before have to go. The control is
    // built anew and starts from this row's status.
    service.calls.clear();
    LaunchAtLoginControl control(service);
    std::vector<std::pair<bool, Status>> seen;
    // Notes the state at each notification. Even a change answered at once has to report itself as
    // running first, otherwise a view would have no moment to lock its switch.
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
  // With registerError set, the fake returns before it touches its status, so the control finds
  // notRegistered again and puts the service's reason behind its own words.
  EXPECT_EQ(set(control, true), false);
  EXPECT_EQ(control.status(), Status::notRegistered);
  EXPECT_EQ(control.errorMessage(),
            "Could not update launch at login: cannot write /home/a/.config/autostart: Permission "
            "denied");
  EXPECT_FALSE(control.isUpdating());

  // Refreshing an unchanged status keeps the message; the next change starts without it.
  control.refresh();
  EXPECT_TRUE(control.errorMessage().has_value());
  // Holding the answer keeps the change running, which shows that the old message goes when a
  // change starts and not when it ends.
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
  // The service moves without the control being asked. refresh() then finds another status than
  // the failed attempt left, and a message about that attempt no longer fits.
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
  // A refused change is answered with false at once, in either direction, and is not queued: the
  // service still has its single call, and the first change ends in its own result.
  EXPECT_EQ(set(control, true), false);
  EXPECT_EQ(set(control, false), false);
  EXPECT_EQ(service.calls, std::vector<std::string>{"unregister"});

  // Runs the completion the fake kept, as a slow service would. It has to be called after
  // setEnabled, which is what fills it.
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
    // The inner scope destroys the control while the service still holds its completion. The late
    // answer must neither reach the destroyed control nor call the callback, not even with false.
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
  // The message is a fixed sentence and leaves out the service's reason, unlike a failed
  // registration, which quotes it.
  EXPECT_EQ(control.errorMessage(), "Could not open Startup Applications.");
}

// --- The Settings block ---------------------------------------------------------------------------

TEST(LaunchAtLoginSectionTest, ContentByStatus) {
  using Content = LaunchAtLoginSection::Content;
  auto content = [](Status status, bool updating = false,
                    std::optional<std::string> error = std::nullopt) {
    return LaunchAtLoginSection::content(status, updating, error);
  };
  // The values are, in order: switch on, switch usable, progress shown, note, error.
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
  // A running change locks the switch and shows the progress but leaves the switch position to the
  // status. An error passed in is shown along with it.
  EXPECT_EQ(content(Status::enabled, true, "Could not update launch at login: boom"),
            (Content{true, false, true, std::nullopt,
                     QStringLiteral("Could not update launch at login: boom")}));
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
  // The click only queues the change; the service is called in the next turn of the event loop. A
  // handler that called it directly would fail here.
  EXPECT_TRUE(service.calls.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(service.calls, std::vector<std::string>{"register"});
  EXPECT_TRUE(section.launchSwitch()->isChecked());

  // A failed change puts the switch back and shows why.
  service.holdUnregister = true;
  // With an error set, the fake leaves its status at enabled, so the switch has to return to on
  // although the click turned it off.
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

// The switch is off while a change runs, as a switch Qt turns off hands its focus on: it has
// the focus again once the change is over, however long it took.
TEST_F(LaunchAtLoginViewTest, TheSwitchKeepsTheFocusThroughAChange) {
  LaunchAtLoginSection section(service);
  showOffscreen(section, QSize(360, 260));
  CheckboxToggle* toggle = section.launchSwitch();
  toggle->setFocus(Qt::TabFocusReason);
  // focusWidget() on the section names the child that last took the focus, so the test does not
  // depend on the window being active.
  ASSERT_EQ(section.focusWidget(), toggle);

  QTest::keyClick(toggle, Qt::Key_Space);
  QCoreApplication::processEvents();
  ASSERT_EQ(service.calls, std::vector<std::string>{"register"});
  EXPECT_EQ(section.focusWidget(), toggle) << "after a change answered at once";

  service.holdUnregister = true;
  QTest::keyClick(toggle, Qt::Key_Space);
  QCoreApplication::processEvents();
  ASSERT_FALSE(toggle->isEnabled());
  // The open button must not inherit the focus, or the next press of the space bar would open the
  // desktop's settings instead of moving the switch.
  EXPECT_NE(section.focusWidget(), section.openButton()) << "while the change runs";
  service.held();
  EXPECT_EQ(section.focusWidget(), toggle) << "after a change answered later";
  // No unregisterError is set here, so the held change succeeds and the switch ends up off.
  EXPECT_FALSE(toggle->isChecked());
}

TEST_F(LaunchAtLoginViewTest, ActivationReadsTheStatusAgain) {
  LaunchAtLoginSection section(service);
  showOffscreen(section, QSize(360, 260));
  service.current = Status::notFound;
  // Emits Qt's own signal by hand, standing in for a user who comes back from the desktop's
  // settings. The section has to read the status without any call to refresh() here.
  emit static_cast<QGuiApplication*>(QCoreApplication::instance())
      ->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(section.control().status(), Status::notFound);
  EXPECT_TRUE(section.statusNote()->isVisible());
  EXPECT_FALSE(section.launchSwitch()->isChecked());
}

// --- Over the real autostart entry ----------------------------------------------------------------

TEST_F(StartupApplicationsButtonTest, SettingsShowWhenNothingOpened) {
  // The script fails the way xdg-open does when it finds nothing to open with. Its text on stderr
  // is not what the label shows.
  install("xdg-open", "echo 'xdg-open: no method available for opening' >&2\nexit 3\n");
  LaunchAtLoginSection section(service);
  showOffscreen(section, QSize(360, 260));
  // press() returns once the helper has ended and its result is handled, so the label can be read
  // straight away.
  press(section.openButton());
  ASSERT_TRUE(section.errorLabel()->isVisible());
  EXPECT_EQ(section.errorLabel()->text(), "Could not open Startup Applications.");

  // Shown again, the page reports the present state.
  section.hide();
  section.show();
  EXPECT_FALSE(section.errorLabel()->isVisible());

  // Overwrites the script at the same path, so the second press runs the one that succeeds.
  install("xdg-open", "exit 0\n");
  press(section.openButton());
  EXPECT_FALSE(section.errorLabel()->isVisible());
}


}  // namespace
}  // namespace qm
