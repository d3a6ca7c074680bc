// The notification settings over the real notification center and the fake desktop notification
// center, in both embeddings.

#include <QLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "notify/session_notification_center.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "support/fake_user_notification_center.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/palette_label.h"
#include "ui/settings/notification_settings_section.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"

namespace qm {
namespace {

using A = NotificationAuthorization;
using Options = NotificationSettingsSection::Options;
using State = NotificationSettingsSection::State;
using Visibility = NotificationSettingsSection::Visibility;
using test::showOffscreen;
using test::showsText;

TEST(NotificationSettingsVisibilityTest, TheTwoEmbeddings) {
  // The first flag is the heading; the other two cover the test block and the permission request
  // made by a switch. Settings take those two without a heading, the setup takes the heading
  // alone.
  EXPECT_EQ(Options::settings(), (Options{false, true, true}));
  EXPECT_EQ(Options::setup(), (Options{true, false, false}));
}

TEST(NotificationSettingsVisibilityTest, ItemsByEmbeddingAndCenterState) {
  // Each state differs from a default one in a single field, so a row that changes points to the
  // field behind it.
  State undecided;
  undecided.canRequestAuthorization = true;
  State sending;
  sending.sendingTest = true;
  State answered;
  answered.testMessage = "Test notification sent.";
  State failed;
  failed.errorMessage = "Could not deliver the notification.";
  struct Case {
    const char* name;
    Options options;
    State state;
    Visibility shown;  // heading, test block, permission, test enabled, test result, error
  };
  // The fourth value, test enabled, follows the running test alone. It stays true in the setup
  // rows, where no test button is shown.
  const Case cases[] = {
      {"settings, nothing pending", Options::settings(), State{},
       {false, true, false, true, false, false}},
      {"settings, permission undecided", Options::settings(), undecided,
       {false, true, true, true, false, false}},
      {"settings, test being sent", Options::settings(), sending,
       {false, true, false, false, false, false}},
      {"settings, test answered", Options::settings(), answered,
       {false, true, false, true, true, false}},
      {"settings, error", Options::settings(), failed, {false, true, false, true, false, true}},
      {"setup, nothing pending", Options::setup(), State{},
       {true, false, false, true, false, false}},
      // Without the test block neither the permission button nor a test result shows …
      {"setup, permission undecided", Options::setup(), undecided,
       {true, false, false, true, false, false}},
      {"setup, test answered", Options::setup(), answered,
       {true, false, false, true, false, false}},
      // … but an error does.
      {"setup, error", Options::setup(), failed, {true, false, false, true, false, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotificationSettingsSection::visibility(c.options, c.state), c.shown) << c.name;
  }
}

class NotificationSettingsSectionTest : public test::UiTest {
 protected:
  // The section goes first, as it was built on the center and must not outlive it.
  void TearDown() override {
    section.reset();
    center.reset();
  }

  // The center with the switches as stored and the desktop answering `status`.
  void makeCenter(A status, bool needsInput = true, bool finishes = true, bool usageResets = true) {
    // The switches are stored before the center is built, so that it starts with them as it would
    // after a restart.
    defaults.set(SessionNotificationCenter::kNeedsInputKey, needsInput);
    defaults.set(SessionNotificationCenter::kFinishesKey, finishes);
    defaults.set(SessionNotificationCenter::kUsageResetsKey, usageResets);
    auto owned = std::make_unique<test::FakeUserNotificationCenter>();
    // The center takes ownership below, and this plain pointer stays behind to steer the fake. It
    // is good only until the center is reset or replaced, so a test that builds a second center
    // gets a new one here.
    fake = owned.get();
    fake->status = status;
    center = std::make_unique<SessionNotificationCenter>(
        defaults, false, std::move(owned), scheduler, scheduler.clock(), helpers);
  }
  NotificationSettingsSection& show(Options options) {
    section = std::make_unique<NotificationSettingsSection>(*center, options);
    showOffscreen(*section, QSize(520, 480));
    // Showing the section makes it ask for the permission again. Settling here means that a test
    // starts with the answer already taken in.
    settle();
    return *section;
  }
  // Runs the center's work and the desktop's answers until nothing is left.
  void settle() {
    // Work and answers feed each other: a task may ask the desktop something, and the answer may
    // queue another task. With one question open the loop runs the tasks, releases the answer,
    // runs the tasks it caused, finds nothing more to release and ends.
    do {
      scheduler.runPending();
    } while (fake->releaseOne());
    // What remains is Qt's own queue, which is emptied last so that the widgets show the final
    // state.
    QCoreApplication::processEvents();
  }

  // The order of these members matters. They are destroyed from the last to the first, so the
  // section goes before the center, and the center before the launcher, scheduler and defaults it
  // was given.
  InMemoryUserDefaults defaults;
  ManualScheduler scheduler;
  test::FakeUserNotificationCenter* fake = nullptr;
  WatchedHelperLauncher helpers{scheduler};
  std::unique_ptr<SessionNotificationCenter> center;
  std::unique_ptr<NotificationSettingsSection> section;
};

TEST_F(NotificationSettingsSectionTest, SettingsShowTheTestBlockWithoutHeading) {
  // One switch is stored as off between two that are on, so a section that mixed up the kinds
  // would show it.
  makeCenter(A::authorized, true, false, true);
  NotificationSettingsSection& view = show(Options::settings());
  // Left out in this embedding, so the accessor gives null and the layout begins with a switch.
  EXPECT_EQ(view.heading(), nullptr);
  auto* layout = view.layout();
  EXPECT_EQ(layout->itemAt(0)->widget(), view.needsInputSwitch());  // first item: a switch
  EXPECT_TRUE(view.needsInputSwitch()->isChecked());
  EXPECT_FALSE(view.finishesSwitch()->isChecked());
  EXPECT_TRUE(view.usageResetsSwitch()->isChecked());
  EXPECT_EQ(view.needsInputSwitch()->text(), "Notify when an agent needs input");
  EXPECT_EQ(view.finishesSwitch()->text(), "Notify when an agent finishes");
  EXPECT_EQ(view.usageResetsSwitch()->text(), "Notify when usage limits reset");
  EXPECT_TRUE(showsText(view, QString::fromStdString(center->authorizationDescription())));
  EXPECT_TRUE(showsText(view, QStringLiteral("Needs-input notifications come for Claude Code "
                                             "sessions, and for Codex desktop-app sessions where "
                                             "that app exists. Finished responses require a "
                                             "confirmed Codex Desktop turn. Codex CLI sessions "
                                             "show in Overview, the tray and shields, without "
                                             "notifications.")));
  ASSERT_NE(test::findButton(view, QStringLiteral("Open this computer’s notification settings")),
            nullptr);
  // isVisibleTo(&view) asks whether the widget would show within the section. It tells a hidden
  // widget apart whether or not the section itself is on screen.
  EXPECT_TRUE(view.testDivider()->isVisibleTo(&view));
  EXPECT_FALSE(view.permissionButton()->isVisibleTo(&view));  // decided on this desktop
  EXPECT_TRUE(view.testButton()->prominent());
  EXPECT_FALSE(view.settingsButton()->prominent());
  EXPECT_FALSE(view.testResultLabel()->isVisibleTo(&view));
  EXPECT_FALSE(view.errorLabel()->isVisibleTo(&view));

}

// Real settings programs on PATH: GNOME's, started outside GNOME, exits with an error at once,
// and then the line says nothing opened; one that opens leaves no line. A press's line is gone
// once the section is shown again.
TEST_F(NotificationSettingsSectionTest, TheOpenersLineFollowsWhatTheProgramDid) {
  makeCenter(A::authorized);
  NotificationSettingsSection& view = show(Options::settings());
  test::TemporaryDirectory bin;
  const auto program = bin.path() / "gnome-control-center";
  auto install = [&](const std::string& body) {
    std::ofstream(program) << "#!/bin/sh\n" << body;
    // A file written by a stream is not executable, and without this the launcher could not start
    // it.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  };
  // Replaces PATH as a whole, so that no settings program of the machine can be found in place of
  // the script. The scripts need nothing from it, as they name /bin/sh in full and use what the
  // shell has built in.
  test::ScopedEnvironment path("PATH", bin.path().string());
  auto press = [&] {
    view.settingsButton()->click();
    // The script is a real process, so its end takes real time and cannot be brought about by the
    // manual scheduler. The wait ends when the launcher watches nothing any more, or fails after
    // 30 seconds.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return helpers.watchedCount() == 0; }, 30.0));
    QCoreApplication::processEvents();
  };

  install("echo 'Running gnome-control-center is only supported under GNOME' >&2\nexit 1\n");
  press();
  ASSERT_TRUE(view.errorLabel()->isVisibleTo(&view));
  // The label has a sentence of its own; what the program wrote to stderr does not appear in it.
  EXPECT_EQ(view.errorLabel()->text(), "Could not open this computer’s notification settings.");

  view.hide();
  view.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.errorLabel()->isVisibleTo(&view));

  // The same file is written anew, so the second press finds a program that ends well, and the
  // line must stay away.
  install("exit 0\n");
  press();
  EXPECT_FALSE(view.errorLabel()->isVisibleTo(&view));
}

// "No notification service is running…" goes once the service is back, at the next refresh of
// the permission (the heartbeat's), while the section stays shown.
TEST_F(NotificationSettingsSectionTest, TheTestLineGoesWhenTheServiceComesBack) {
  makeCenter(A::unavailable);
  NotificationSettingsSection& view = show(Options::settings());
  view.sendTestNotification();
  settle();
  ASSERT_TRUE(view.testResultLabel()->isVisibleTo(&view));
  EXPECT_EQ(view.testResultLabel()->text(),
            "No notification service is running on this desktop, so the test could not be sent.");
  // This changes the desktop's side alone. The center learns of it at refreshAuthorization(), and
  // the section, which is never hidden here, then has to drop a line that no longer holds.
  fake->status = A::authorized;
  center->refreshAuthorization();
  settle();
  EXPECT_FALSE(view.testResultLabel()->isVisibleTo(&view));
}

TEST_F(NotificationSettingsSectionTest, SetupShowsTheHeadingAndNoTestBlock) {
  // All kinds are on and the permission is undecided, the state in which the settings would offer
  // their permission button. The setup has no such button even then: the accessor returns null.
  makeCenter(A::notDetermined);
  NotificationSettingsSection& view = show(Options::setup());
  ASSERT_NE(view.heading(), nullptr);
  EXPECT_EQ(view.heading()->text(), "Notifications");
  EXPECT_EQ(view.testDivider(), nullptr);
  EXPECT_EQ(view.permissionButton(), nullptr);
  EXPECT_EQ(view.testButton(), nullptr);
  EXPECT_TRUE(center->canRequestAuthorization());  // where the setup places its own hint
}

TEST_F(NotificationSettingsSectionTest, SwitchesReachTheCenterWithTheEmbeddingsPermissionChoice) {
  struct Case {
    Options options;
    bool asks;
  };
  for (const Case& c : {Case{Options::settings(), true}, Case{Options::setup(), false}}) {
    // Every kind starts switched off, so that each click below turns one on, and nothing has been
    // decided about the permission.
    makeCenter(A::notDetermined, false, false, false);
    NotificationSettingsSection& view = show(c.options);
    // Taken after the section is shown, so that requests made by then are not put down to the
    // click.
    const std::size_t requestsBefore = fake->count("requestAuthorization");

    view.needsInputSwitch()->click();
    settle();
    EXPECT_TRUE(center->needsInput().get());
    EXPECT_EQ(defaults.boolValue(SessionNotificationCenter::kNeedsInputKey), true);
    // The same click asks the desktop in the settings and stays silent in the setup. The stored
    // switch changes in both.
    EXPECT_EQ(fake->count("requestAuthorization") > requestsBefore, c.asks) << c.asks;

    // Both clicks come before the work is run, so two changes waiting together must both arrive.
    view.finishesSwitch()->click();
    view.usageResetsSwitch()->click();
    settle();
    EXPECT_TRUE(center->finishes().get());
    EXPECT_TRUE(center->usageResets().get());
    EXPECT_TRUE(view.finishesSwitch()->isChecked());

    // Off again: passed on the same way; no request follows a switch turned off.
    const std::size_t requestsNow = fake->count("requestAuthorization");
    view.usageResetsSwitch()->click();
    settle();
    EXPECT_FALSE(center->usageResets().get());
    EXPECT_FALSE(view.usageResetsSwitch()->isChecked());
    EXPECT_EQ(fake->count("requestAuthorization"), requestsNow);
    // Both are dropped before the next pass builds a new center. Replacing the center first would
    // leave the old section on a destroyed one.
    section.reset();
    center.reset();
  }
}

TEST_F(NotificationSettingsSectionTest, AllowNotificationsShowsWhileUndecidedAndAsksOnce) {
  makeCenter(A::notDetermined, false, false, false);
  NotificationSettingsSection& view = show(Options::settings());
  // Every kind off: nothing to ask for.
  EXPECT_FALSE(view.permissionButton()->isVisibleTo(&view));
  // The last argument keeps the center from asking on its own: the single request counted below
  // comes from the button. With one kind on and the permission undecided, the button has something
  // to ask for.
  center->setEnabled(true, SessionNotificationKind::finished, false);
  settle();
  ASSERT_TRUE(view.permissionButton()->isVisibleTo(&view));

  view.permissionButton()->click();
  // Nothing is settled between the two clicks, so the first request is still open and the second
  // must not start another.
  view.permissionButton()->click();  // while the first request runs
  EXPECT_TRUE(center->requesting());
  settle();
  EXPECT_EQ(fake->count("requestAuthorization"), 1u);
  EXPECT_FALSE(center->requesting());

  // Decided: the button goes away.
  fake->status = A::authorized;
  // The request alone does not tell this test how the user decided. The answer is set on the fake
  // and fetched by a refresh, after which the button has no purpose left.
  center->refreshAuthorization();
  settle();
  EXPECT_FALSE(view.permissionButton()->isVisibleTo(&view));
}

TEST_F(NotificationSettingsSectionTest, TheTestButtonWaitsForTheTestAndShowsItsResult) {
  makeCenter(A::authorized);
  NotificationSettingsSection& view = show(Options::settings());
  view.testButton()->click();
  // Handles Qt's events without running the scheduler, so the test notification stays under way
  // and the locked button can be seen. settle() then brings the answer.
  QCoreApplication::processEvents();
  EXPECT_TRUE(center->sendingTest().get());
  EXPECT_FALSE(view.testButton()->isEnabled());
  settle();
  EXPECT_TRUE(view.testButton()->isEnabled());
  // The message is dereferenced below, so the test has to stop here if there is none.
  ASSERT_TRUE(center->testMessage().get().has_value());
  EXPECT_TRUE(view.testResultLabel()->isVisibleTo(&view));
  EXPECT_TRUE(showsText(view, QString::fromStdString(*center->testMessage().get())));
  EXPECT_EQ(fake->count("add setup-test"), 1u);
}

TEST_F(NotificationSettingsSectionTest, AnErrorIsShownLastInTheWarningColourInBothEmbeddings) {
  for (Options options : {Options::settings(), Options::setup()}) {
    makeCenter(A::authorized);
    NotificationSettingsSection& view = show(options);
    // Sets the center's message directly, which shows that the label follows the value and needs
    // no failed delivery to appear.
    center->errorMessage().set(std::string("Notifications could not be delivered."));
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.errorLabel()->isVisibleTo(&view));
    EXPECT_EQ(view.errorLabel()->text(), "Notifications could not be delivered.");
    EXPECT_EQ(view.errorLabel()->color(), Palette::warning);
    // Below everything else.
    QLayout* layout = view.layout();
    // The last layout item is the error label in both embeddings, although the setup leaves out
    // the test block above it.
    EXPECT_EQ(layout->itemAt(layout->count() - 1)->widget(), view.errorLabel());
    center->errorMessage().set(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.errorLabel()->isVisibleTo(&view));
    section.reset();
    center.reset();
  }
}

TEST_F(NotificationSettingsSectionTest, ShowingTheSectionRefreshesThePermission) {
  makeCenter(A::authorized);
  // Counted before the section exists, so queries made by the center while it was built do not
  // enter the sums below.
  const std::size_t before = fake->count("authorization");
  NotificationSettingsSection& view = show(Options::settings());
  // One showing makes exactly one query. A section that asked both when built and when shown would
  // give two.
  EXPECT_EQ(fake->count("authorization"), before + 1);
  // The desktop's answer changed meanwhile: the next showing takes it in and redraws.
  view.hide();
  // The answer changes while the section is hidden, so it is the showing that has to fetch it. The
  // second query of the section brings the count to before + 2.
  fake->status = A::denied;
  view.show();
  settle();
  EXPECT_EQ(fake->count("authorization"), before + 2);
  EXPECT_TRUE(showsText(view, QString::fromStdString(center->authorizationDescription())));
  EXPECT_EQ(center->authorization().get(), A::denied);
}

TEST_F(NotificationSettingsSectionTest, WithoutANotificationServiceThePageAndTheTestSaySo) {
  makeCenter(A::unavailable);
  NotificationSettingsSection& view = show(Options::settings());
  EXPECT_EQ(view.authorizationLabel()->text(),
            QStringLiteral("No notification service is running on this desktop."));
  // The button can be pressed without a service as well. The press ends in an explanation and
  // nothing is handed to the desktop, as the count of zero shows.
  view.testButton()->click();
  settle();
  EXPECT_EQ(view.testResultLabel()->text(),
            QStringLiteral("No notification service is running on this desktop, so the test "
                           "could not be sent."));
  EXPECT_EQ(fake->count("add"), 0u);

  // A service starts: the next refresh brings the page back, and the test goes out.
  fake->status = A::authorized;
  center->refreshAuthorization();
  settle();
  EXPECT_EQ(view.authorizationLabel()->text(),
            QStringLiteral("Allowed by this computer. Do Not Disturb and your notification "
                           "settings control delivery."));
  view.testButton()->click();
  settle();
  // The total is one, so the earlier attempt was given up and not kept for later. Otherwise the
  // returning service would have received two.
  EXPECT_EQ(fake->count("add"), 1u);
}

}  // namespace
}  // namespace qm
