/*
 * Tests the blocking controls from their text and decision functions up to widgets driven by the
 * model. BlockingPauseControl shows either a checkbox or a paused button with a countdown, and
 * reports clicks and picker choices through callbacks; its tests record these in a log and push
 * new states back with setState(). BlockingControl joins that control to a channel of the model
 * and adds a status line and an issue link. There a click changes the model at once, and the
 * widgets catch up when the scheduler's pending work runs. Time comes from a manual scheduler, so
 * nothing waits on a real clock.
 */
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "policy/app_model_fixture.h"
#include "support/gui/gui_application.h"
#include "ui/blocking/blocking_checkbox.h"
#include "ui/blocking/blocking_control.h"
#include "ui/blocking/blocking_pause_control.h"
#include "ui/blocking/pause_duration_picker.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/link_button.h"
#include "ui/controls/palette_label.h"
#include "ui/settings/settings_blocking_columns.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using enum BlockingChannel;
using Kind = BlockingIssue::Kind;
using Content = BlockingPauseControl::Content;
using test::showOffscreen;

// --- Countdown, titles and the control's decision -------------------------------------------------

TEST(PausedBlockingButtonTest, CountdownFormsByTimeLeft) {
  // A fixed moment, passed in together with the end date, keeps the results independent of the
  // wall clock.
  const Date now = Date::fromSecondsSince1970(1'700'000'000);
  struct Case {
    double secondsLeft;
    const char* text;
  };
  // Time left is rounded up, so a pause never seems over too early: 59.01 s counts as 60 and reads
  // 1:00, and 0.2 s reads 0:01. Up to and including 3600 s the form is minutes and seconds, which
  // is why a full hour reads 60:00. Anything longer is given in whole hours, also rounded up:
  // 3600.5 s is already 2h, and 7201 s is 3h. A pause that ended 30 s ago stays at 0:00 instead of
  // going negative.
  const Case cases[] = {
      {3600, "60:00"},    {3599.2, "60:00"},  {3599, "59:59"}, {245, "4:05"},
      {59.01, "1:00"},    {0.2, "0:01"},      {0, "0:00"},     {-30, "0:00"},
      {3600.5, "2h"},     {3660, "2h"},       {7200, "2h"},    {7201, "3h"},
      {26 * 3600, "26h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PausedBlockingButton::countdownText(now.addingSeconds(c.secondsLeft), now, "en_US"),
              c.text)
        << c.secondsLeft << " s left";
  }
  // Hours come in the locale's narrow unit.
  EXPECT_EQ(PausedBlockingButton::countdownText(now.addingSeconds(7201), now, "de_DE"), "3 Std.");
}

TEST(PausedBlockingButtonTest, TitleCarriesTheCountdownOnlyForATimedPause) {
  // Unlike countdownText(), titleText() takes no locale argument, so the test fixes it through the
  // environment.
  test::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  const Date now = Date::fromSecondsSince1970(1'700'000'000);
  EXPECT_EQ(PausedBlockingButton::titleText(QStringLiteral("Apps paused"),
                                            ActiveBlockingPause::until(now.addingSeconds(245)), now),
            QStringLiteral("Apps paused · 4:05"));
  // A pause until restart has no end date to count towards, so the title stands alone, without the
  // separator.
  EXPECT_EQ(PausedBlockingButton::titleText(QStringLiteral("Sites paused"),
                                            ActiveBlockingPause::untilRestart(), now),
            QStringLiteral("Sites paused"));
}

TEST(BlockingPauseControlTest, DecisionByChannelStateAndPause) {
  const auto texts = BlockingControl::texts(websites);
  // content() is given no current time: what counts is that a pause is present, not when it ends.
  const auto pause = ActiveBlockingPause::until(Date::fromSecondsSince1970(1'800'000'000));
  struct Case {
    bool isEnabled;
    std::optional<ActiveBlockingPause> pause;
    Content content;
  };
  // The pause is looked at first. If there is one, the result is the paused button whatever
  // isEnabled says, and a click resumes. Without one, isEnabled decides: an unchecked box whose
  // click also means resume, or a checked box whose click opens the choice of a pause.
  const Case cases[] = {
      {false, std::nullopt,
       {Content::Kind::checkbox, false, QStringLiteral("Enable blocking"), Content::Click::resume}},
      {true, std::nullopt,
       {Content::Kind::checkbox, true, QStringLiteral("Choose a pause duration"),
        Content::Click::choosePause}},
      {true, pause,
       {Content::Kind::paused, false, QStringLiteral("Resume website blocking now"),
        Content::Click::resume}},
      // A paused channel that is also off still shows the paused button.
      {false, ActiveBlockingPause::untilRestart(),
       {Content::Kind::paused, false, QStringLiteral("Resume website blocking now"),
        Content::Click::resume}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockingPauseControl::content(c.isEnabled, c.pause, texts), c.content)
        << c.isEnabled << " " << c.pause.has_value();
  }
}

TEST(BlockingControlTest, TextsOfEachChannel) {
  // The four texts go to different places: title labels the checkbox, pausedTitle is the part
  // before the countdown, and resumeTitle becomes the hint of the paused button.
  auto site = BlockingControl::texts(websites);
  EXPECT_EQ(site.title, "Block Websites");
  EXPECT_EQ(site.pauseTitle, "Pause Website Blocking");
  EXPECT_EQ(site.pausedTitle, "Sites paused");
  EXPECT_EQ(site.resumeTitle, "Resume website blocking now");
  auto app = BlockingControl::texts(apps);
  EXPECT_EQ(app.title, "Block Apps");
  EXPECT_EQ(app.pauseTitle, "Pause App Blocking");
  EXPECT_EQ(app.pausedTitle, "Apps paused");
  EXPECT_EQ(app.resumeTitle, "Resume app blocking now");
}

TEST(BlockingControlTest, StatusLineAndLinkPerIssueAndChannel) {
  struct Case {
    std::optional<BlockingIssue> issue;
    const char* websiteLine;
    const char* appLine;
    const char* websiteLink;
    const char* appLink;
  };
  // Each row gives the line for websites and for apps, then the link for both. Only three kinds
  // differ by channel: disabled in its line, noRules and rulesDisabled in line and link. A pause
  // is worded by whether it has an end, so the date itself does not matter here.
  const Case cases[] = {
      {BlockingIssue::paused(ActiveBlockingPause::until(Date())), "Blocking is paused.",
       "Blocking is paused.", "Resume Now", "Resume Now"},
      {BlockingIssue::paused(ActiveBlockingPause::untilRestart()), "Paused until restart.",
       "Paused until restart.", "Resume Now", "Resume Now"},
      {BlockingIssue(Kind::setupRequired), "Finish setup to start blocking.",
       "Finish setup to start blocking.", "Finish Setup", "Finish Setup"},
      {BlockingIssue(Kind::disabled), "Website blocking is off.", "App blocking is off.", "Turn On",
       "Turn On"},
      {BlockingIssue(Kind::outsideWorkingHours), "Outside working hours.",
       "Outside working hours.", "Edit Schedule", "Edit Schedule"},
      {BlockingIssue(Kind::noRules), "No websites selected.", "No apps selected.",
       "Manage Websites", "Manage Apps"},
      {BlockingIssue(Kind::rulesDisabled), "All website rules are off.", "All app rules are off.",
       "Manage Websites", "Manage Apps"},
      {BlockingIssue(Kind::safariExtensionDisabled), "The Safari extension is off.",
       "The Safari extension is off.", "Open Safari Settings", "Open Safari Settings"},
      {BlockingIssue(Kind::safariBridgeUnavailable),
       "The browser extension can’t receive website rules.",
       "The browser extension can’t receive website rules.", "Open Browser Settings",
       "Open Browser Settings"},
      {BlockingIssue(Kind::accessibilityRequired), "Accessibility access is required.",
       "Accessibility access is required.", "Review Accessibility", "Review Accessibility"},
      {BlockingIssue(Kind::sessionStatusUncertain), "Session status is uncertain.",
       "Session status is uncertain.", "Open Overview", "Open Overview"},
      {BlockingIssue(Kind::browserExtensionDisconnected), "Connect a browser extension.",
       "Connect a browser extension.", "Set Up Browser Blocking", "Set Up Browser Blocking"},
  };
  // Passed in every row although it must not appear there: an issue takes precedence, and the
  // reason is shown only when there is none.
  const std::string reason = "Blocked: an agent needs your input.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.websiteLine);
    EXPECT_EQ(BlockingControl::statusLine(c.issue, websites, reason), QString(c.websiteLine));
    EXPECT_EQ(BlockingControl::statusLine(c.issue, apps, reason), QString(c.appLine));
    EXPECT_EQ(BlockingControl::linkTitle(c.issue, websites, true), QString(c.websiteLink));
    EXPECT_EQ(BlockingControl::linkTitle(c.issue, apps, true), QString(c.appLink));
    // In the settings there is no handler, so never a link.
    EXPECT_EQ(BlockingControl::linkTitle(c.issue, apps, false), std::nullopt);
  }
  EXPECT_EQ(BlockingControl::statusLine(std::nullopt, apps, reason), QString::fromStdString(reason));
  EXPECT_EQ(BlockingControl::linkTitle(std::nullopt, websites, true), std::nullopt);
}

// --- The pause control and its picker ------------------------------------------------------------

class PauseControlTest : public test::UiTest {
 protected:
  std::unique_ptr<BlockingPauseControl> make(bool isEnabled,
                                             std::optional<ActiveBlockingPause> pause) {
    // Clock and scheduler belong to the same ManualScheduler, so one advance() moves both the time
    // that the countdown reads and the ticks that redraw it. The callbacks capture the fixture,
    // which outlives the control held by the test body.
    auto control = std::make_unique<BlockingPauseControl>(
        BlockingControl::texts(websites), isEnabled, pause,
        [this] { log.push_back("resume"); },
        [this](BlockingPauseOption option) {
          // The picker is closed before the channel is paused.
          log.push_back(std::string("pauseFor") + (controlOpen() ? " while open" : ""));
          chosen.push_back(option);
        },
        scheduler.clock(), scheduler);
    showOffscreen(*control, QSize(280, control->sizeHint().height()));
    current = control.get();
    return control;
  }

  // Asked from inside the pause callback, to catch a wrong order: if the picker were still open
  // then, the log would read "pauseFor while open" and the comparison with "pauseFor" would fail.
  // Before a control is made, the answer is false.
  bool controlOpen() const { return current && current->choosingDuration(); }

  ManualScheduler scheduler;
  // Not owned. It points to the control made last and is valid only while the test holds that
  // control.
  BlockingPauseControl* current = nullptr;
  std::vector<std::string> log;
  std::vector<BlockingPauseOption> chosen;
};

TEST_F(PauseControlTest, AClickOnAnUncheckedBoxSwitchesTheChannelOn) {
  auto control = make(false, std::nullopt);
  ASSERT_TRUE(control->checkbox()->isVisible());
  EXPECT_FALSE(control->checkbox()->isOn());
  EXPECT_EQ(control->checkbox()->hint(), "Enable blocking");
  EXPECT_EQ(control->checkbox()->title(), "Block Websites");
  QTest::mouseClick(control->checkbox(), Qt::LeftButton);
  // Switching a channel on and ending its pause go through the same callback, so the log says
  // "resume" although nothing was paused.
  EXPECT_EQ(log, std::vector<std::string>{"resume"});
  EXPECT_FALSE(control->choosingDuration());
  // Only the model's change checks the box.
  EXPECT_FALSE(control->checkbox()->isOn());
  control->setState(true, std::nullopt);
  EXPECT_TRUE(control->checkbox()->isOn());
  EXPECT_EQ(control->checkbox()->hint(), "Choose a pause duration");
}

TEST_F(PauseControlTest, AClickOnACheckedBoxOffersAPauseAndAChoiceClosesFirst) {
  auto control = make(true, std::nullopt);
  QTest::mouseClick(control->checkbox(), Qt::LeftButton);
  ASSERT_TRUE(control->choosingDuration());
  PauseDurationPicker* picker = control->picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->isVisible());
  // Opening the picker is not yet a decision; nothing is reported until an option is clicked.
  EXPECT_TRUE(log.empty());

  picker->durationButtons()[1]->click();  // 10 min
  EXPECT_FALSE(control->choosingDuration());
  EXPECT_EQ(log, std::vector<std::string>{"pauseFor"});
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], BlockingPauseOption::duration(BlockingPause::ten));
}

TEST_F(PauseControlTest, CancelEscapeAndAClickOutsideChooseNothing) {
  auto control = make(true, std::nullopt);
  // Each way out closes the picker, so it is opened again before the next one is tried. None of
  // them may reach a callback, which the empty logs at the end confirm for all three together.
  control->setChoosingDuration(true);
  control->picker()->cancelButton()->click();
  EXPECT_FALSE(control->choosingDuration());

  control->setChoosingDuration(true);
  QTest::keyClick(control->picker(), Qt::Key_Escape);
  EXPECT_FALSE(control->choosingDuration());

  control->setChoosingDuration(true);
  // A separate top-level widget, so that the click lands outside both the control and its picker.
  QWidget elsewhere;
  showOffscreen(elsewhere, QSize(40, 40));
  QTest::mouseClick(&elsewhere, Qt::LeftButton);
  EXPECT_FALSE(control->choosingDuration());

  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(chosen.empty());
}

TEST_F(PauseControlTest, PickerOffersEveryOption) {
  std::vector<std::optional<BlockingPauseOption>> finished;
  // Built without a pause control around it, the picker reports each click and does not stop after
  // the first. One instance can therefore go through all its buttons.
  PauseDurationPicker picker(QStringLiteral("Pause App Blocking"),
                             [&](auto option) { finished.push_back(option); });
  EXPECT_EQ(picker.width(), PauseDurationPicker::kWidth);
  std::vector<QString> titles, names;
  for (GraphiteButton* button : picker.durationButtons()) {
    titles.push_back(button->text());
    names.push_back(button->accessibleName());
    button->click();
  }
  EXPECT_EQ(titles, (std::vector<QString>{"5 min", "10 min", "20 min", "30 min", "45 min",
                                          "60 min"}));
  EXPECT_EQ(names.front(), "5 minutes");
  EXPECT_EQ(names.back(), "60 minutes");
  picker.untilTomorrowButton()->click();
  picker.untilRestartButton()->click();
  picker.cancelButton()->click();
  // The order matters, since the buttons were clicked in this order: the six lengths, until
  // tomorrow, until restart, and last the cancel button, which is reported as an empty option.
  std::vector<std::optional<BlockingPauseOption>> expected;
  for (BlockingPause length : allBlockingPauses()) {
    expected.push_back(BlockingPauseOption::duration(length));
  }
  expected.push_back(BlockingPauseOption::untilTomorrow());
  expected.push_back(BlockingPauseOption::untilRestart());
  expected.push_back(std::nullopt);
  EXPECT_EQ(finished, expected);
}

TEST_F(PauseControlTest, APausedChannelCountsDownOnceASecondWhileShown) {
  test::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  // The end is counted from the manual clock, so 600 s are left exactly and the title starts at
  // 10:00.
  auto control = make(true, ActiveBlockingPause::until(scheduler.clock().now().addingSeconds(600)));
  PausedBlockingButton* paused = control->pausedButton();
  ASSERT_NE(paused, nullptr);
  EXPECT_FALSE(control->checkbox()->isVisible());
  EXPECT_EQ(paused->checkbox()->title(), "Sites paused · 10:00");
  EXPECT_FALSE(paused->checkbox()->isOn());
  EXPECT_EQ(paused->checkbox()->hint(), "Resume website blocking now");
  EXPECT_TRUE(paused->isTicking());

  scheduler.advance(1);
  EXPECT_EQ(paused->checkbox()->title(), "Sites paused · 9:59");
  // Together with the first second this makes 600, the very end of the pause.
  scheduler.advance(599);
  EXPECT_EQ(paused->checkbox()->title(), "Sites paused · 0:00");
  // Until the model drops the ended pause, the countdown stays at zero.
  scheduler.advance(2);
  EXPECT_EQ(paused->checkbox()->title(), "Sites paused · 0:00");

  // Not ticking while it cannot be seen.
  control->hide();
  EXPECT_FALSE(paused->isTicking());
  // Stopping must also take the next tick out of the scheduler; a hidden control would otherwise
  // go on waking up.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  control->show();
  EXPECT_TRUE(paused->isTicking());

  // A click resumes; the model's change turns the button back into the checkbox.
  QTest::mouseClick(paused->checkbox(), Qt::LeftButton);
  EXPECT_EQ(log, std::vector<std::string>{"resume"});
  control->setState(true, std::nullopt);
  // Deferred deletions are carried out by the event loop, which does not run in this test. They
  // are sent by hand so that the old button is gone before the checks below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(control->pausedButton(), nullptr);
  EXPECT_TRUE(control->checkbox()->isVisible());
  EXPECT_TRUE(control->checkbox()->isOn());
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(PauseControlTest, APauseUntilRestartHasNoCountdown) {
  // The channel is off as well, so this also shows in the widget that a pause wins over isEnabled.
  auto control = make(false, ActiveBlockingPause::untilRestart());
  ASSERT_NE(control->pausedButton(), nullptr);
  EXPECT_EQ(control->pausedButton()->checkbox()->title(), "Sites paused");
  EXPECT_FALSE(control->pausedButton()->isTicking());
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// --- Controls over the central model -------------------------------------------------------------

class BlockingControlModelTest : public app_model_test::PolicyModelTest {
 protected:
  void SetUp() override {
    // This fixture builds on the model's test class and not on UiTest, so it prepares the
    // application itself; Qt needs one before the first widget is created. The scheme is shared
    // with other tests and is set anew each time.
    test::guiApplication();
    AppearanceState::shared().setColorScheme(ColorScheme::light);
  }

  // Lets the controls redraw after the model changed.
  void settle() { scheduler.runPending(); }

  std::vector<Kind> actions;
};

TEST_F(BlockingControlModelTest, FollowsTheChannelAndShowsItsReason) {
  auto& m = startReady();
  deliver({});
  BlockingControl control(m, apps);
  showOffscreen(control, QSize(280, 120));
  EXPECT_TRUE(control.pauseControl()->checkbox()->isOn());
  EXPECT_EQ(control.statusLabel()->text(), "Blocked: no monitored agent is working.");
  EXPECT_FALSE(control.issueLink()->isVisible());

  QTest::mouseClick(control.pauseControl()->checkbox(), Qt::LeftButton);
  ASSERT_NE(control.pauseControl()->picker(), nullptr);
  // The first button is 5 min, so the pause has to end 5 × 60 = 300 s from now.
  control.pauseControl()->picker()->durationButtons()[0]->click();
  ASSERT_TRUE(m.activePause(apps).has_value());
  EXPECT_EQ(m.activePause(apps)->endDate(), now().addingSeconds(300));
  // The model has already changed, as the checks above show, but the control redraws later from
  // scheduled work. Checks on the widgets belong after settle(); those on the model do not need
  // it.
  settle();
  ASSERT_NE(control.pauseControl()->pausedButton(), nullptr);
  EXPECT_EQ(control.statusLabel()->text(), "Blocking is paused.");

  // The paused button resumes the channel.
  QTest::mouseClick(control.pauseControl()->pausedButton()->checkbox(), Qt::LeftButton);
  EXPECT_FALSE(m.activePause(apps).has_value());
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(control.pauseControl()->pausedButton(), nullptr);
  EXPECT_EQ(control.statusLabel()->text(), "Blocked: no monitored agent is working.");
}

TEST_F(BlockingControlModelTest, AClickOnAChannelThatIsOffSwitchesItOn) {
  auto& m = start();  // apps are off by default
  // With setup done, the switched-off channel is the issue that the status line reports.
  m.completeSetup();
  BlockingControl control(m, apps);
  showOffscreen(control, QSize(280, 120));
  EXPECT_FALSE(control.pauseControl()->checkbox()->isOn());
  EXPECT_EQ(control.statusLabel()->text(), "App blocking is off.");
  QTest::mouseClick(control.pauseControl()->checkbox(), Qt::LeftButton);
  EXPECT_TRUE(m.enabledChannels().contains(apps));
  // The box was unchecked, so the click must take the resume path and not open the picker.
  EXPECT_FALSE(control.pauseControl()->choosingDuration());
  settle();
  EXPECT_TRUE(control.pauseControl()->checkbox()->isOn());
}

TEST_F(BlockingControlModelTest, TheIssueLinkShowsOnlyWithAHandler) {
  auto& m = start();  // setup not complete
  // Both controls follow the same channel of the same model and differ only in the handler. The
  // status line is there either way; the link needs someone to act on it.
  BlockingControl menuBar(m, websites, [this](const BlockingIssue& issue) {
    actions.push_back(issue.kind());
  });
  BlockingControl settings(m, websites);
  showOffscreen(menuBar, QSize(280, 140));
  showOffscreen(settings, QSize(280, 140));
  EXPECT_EQ(menuBar.statusLabel()->text(), "Finish setup to start blocking.");
  EXPECT_TRUE(menuBar.issueLink()->isVisible());
  EXPECT_EQ(menuBar.issueLink()->text(), "Finish Setup");
  EXPECT_GE(menuBar.issueLink()->height(), BlockingControl::kLinkMinimumHeight);
  EXPECT_FALSE(settings.issueLink()->isVisible());
  QTest::mouseClick(menuBar.issueLink(), Qt::LeftButton);
  EXPECT_EQ(actions, std::vector<Kind>{Kind::setupRequired});

  // These steps clear the issues one after the other. With none left, the link goes even where a
  // handler exists, and the line falls back to the model's reason.
  m.completeSetup();
  connectChrome();
  deliver({});
  settle();
  EXPECT_FALSE(menuBar.issueLink()->isVisible());
  EXPECT_EQ(menuBar.statusLabel()->text(), "Blocked: no monitored agent is working.");
}

TEST_F(BlockingControlModelTest, SettingsColumnsHoldOneOrTwoChannels) {
  auto& m = startReady();
  // Without a second channel, a placeholder fills the other column, so a lone control does not
  // stretch over the full width.
  SettingsBlockingControls both(m, websites, apps);
  SettingsBlockingControls single(m, websites);
  showOffscreen(both, QSize(500, 120));
  showOffscreen(single, QSize(500, 120));
  ASSERT_NE(both.secondaryControl(), nullptr);
  EXPECT_EQ(both.primaryControl()->channel(), websites);
  EXPECT_EQ(both.secondaryControl()->channel(), apps);
  EXPECT_EQ(both.columns()->placeholder(), nullptr);
  EXPECT_EQ(single.secondaryControl(), nullptr);
  ASSERT_NE(single.columns()->placeholder(), nullptr);
  // A single control takes the first of two equal columns.
  EXPECT_EQ(single.primaryControl()->width(), both.primaryControl()->width());
  EXPECT_FALSE(single.primaryControl()->issueLink()->isVisible());
}

}  // namespace
}  // namespace qm
