// The guided setup's launch-at-login step over a login-item service the test answers for, and
// over the real autostart entry with helpers that fail.

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/settings/launch_at_login_control.h"
#include "ui/settings/launch_at_login_test.h"
#include "ui/setup/launch_at_login_setup_section.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using Status = LoginItemStatus;
using test::FakeLoginItems;
using test::showOffscreen;
using test::StartupApplicationsButtonTest;

// Tests the mapping from status, updating flag and error to what the step displays, without
// building a widget. In order, the members are the status line, the progress, the general error,
// the off label, whether the button can be pressed, and the opener's error.
TEST(LaunchAtLoginSetupSectionTest, ContentByStatus) {
  using Content = LaunchAtLoginSetupSection::Content;
  using Line = Content::Status;
  auto content = [](Status status, bool updating = false,
                    std::optional<std::string> error = std::nullopt) {
    return LaunchAtLoginSetupSection::content(status, updating, error);
  };
  EXPECT_EQ(content(Status::enabled), (Content{Line::enabled, false, {}, false, true, {}}));
  EXPECT_EQ(content(Status::requiresApproval),
            (Content{Line::approvalNeeded, false, {}, false, true, {}}));
  EXPECT_EQ(content(Status::notRegistered), (Content{Line::none, false, {}, true, true, {}}));
  // Neither label with the program not found.
  EXPECT_EQ(content(Status::notFound), (Content{Line::none, false, {}, false, true, {}}));
  // An update in progress takes away both the off label and the use of the button, although the
  // status is still notRegistered.
  EXPECT_EQ(content(Status::notRegistered, true), (Content{Line::none, true, {}, false, false, {}}));
  EXPECT_EQ(content(Status::notRegistered, false, "Could not update launch at login: boom"),
            (Content{Line::none, false, QStringLiteral("Could not update launch at login: boom"),
                     false, true, {}}));
  // The opener's failure goes under the button; the status line stays.
  const QString openError = QStringLiteral("Could not open Startup Applications.");
  // Both kinds of failure arrive through the same argument, so the text decides. This one goes to
  // the last member and leaves the off label on, whereas "boom" above filled the third member and
  // turned the label off.
  EXPECT_EQ(content(Status::notRegistered, false, openError.toStdString()),
            (Content{Line::none, false, {}, true, true, openError}));
  EXPECT_EQ(content(Status::enabled, false, openError.toStdString()),
            (Content{Line::enabled, false, {}, false, true, openError}));
}

class LaunchAtLoginSetupViewTest : public test::UiTest {
 protected:
  FakeLoginItems service;
};

TEST_F(LaunchAtLoginSetupViewTest, TheSetupStepReportsTheStatus) {
  LaunchAtLoginControl control(service);
  LaunchAtLoginSetupSection step(control);
  showOffscreen(step, QSize(380, 260));
  EXPECT_TRUE(step.offLabel()->isVisible());
  EXPECT_FALSE(step.enabledLabel()->isVisible());

  // Only the control is told. The step has to follow it within the call, as no events are
  // processed before the checks.
  control.setEnabled(true);
  EXPECT_TRUE(step.enabledLabel()->isVisible());
  EXPECT_EQ(step.enabledLabel()->textLayout().text, "Launch at login is enabled");
  EXPECT_EQ(step.enabledLabel()->textLayout().symbol, "checkmark.circle.fill");
  EXPECT_FALSE(step.offLabel()->isVisible());

  // Keeps the request to unregister open so that the state in between can be seen. Calling held()
  // below lets it finish, and the button and the off label come back.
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

TEST_F(StartupApplicationsButtonTest, TheSetupStepShowsWhenNothingOpened) {
  // Both helpers fail here, each with its own exit code, so neither way of opening the settings
  // can succeed.
  install("gnome-session-properties", "exit 1\n");
  install("xdg-open", "exit 3\n");
  LaunchAtLoginControl control(service);
  auto step = std::make_unique<LaunchAtLoginSetupSection>(control);
  showOffscreen(*step, QSize(380, 260));
  press(step->settingsButton());
  ASSERT_TRUE(step->openErrorLabel()->isVisible());
  EXPECT_EQ(step->openErrorLabel()->text(), "Could not open Startup Applications.");
  EXPECT_FALSE(step->errorLabel()->isVisible());

  // The step is built anew each time it is shown; the sheet's control stays.
  step = std::make_unique<LaunchAtLoginSetupSection>(control);
  showOffscreen(*step, QSize(380, 260));
  // The control has just been through the failure, yet the new step must not show it: the message
  // belongs to the step that was pressed.
  EXPECT_FALSE(step->openErrorLabel()->isVisible());

  // Only the first helper is replaced and xdg-open still fails, so the absence of an error means
  // that one success is enough.
  install("gnome-session-properties", "exit 0\n");
  press(step->settingsButton());
  EXPECT_FALSE(step->openErrorLabel()->isVisible());
}

}  // namespace
}  // namespace qm
