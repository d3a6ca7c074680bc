/*
 * Checks how the guided setup moves between its seven steps, with a recording environment in place
 * of the application and a scheduler whose time moves only when a test advances it. Table tests
 * first pin down the fixed data of the steps and the functions that judge whether a browser is
 * ready. The other tests drive a SetupNavigation, which reads its state from the environment and
 * sends commands back; the commands land in one log, where their number and order are checked.
 * Refresh answers can be held back, so a test can change the state, or destroy the navigation,
 * between a question and its answer.
 */
#include "ui/setup/setup_navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/manual_scheduler.h"

namespace qm {
namespace {

using Kind = SafariSetupConnection::Kind;

// Records every call in order. Readiness and authorization refreshes answer at once unless
// `holdAnswers` is set; then their completions wait in `pendingAnswers`.
class RecordingSetupEnvironment final : public SetupFlowEnvironment {
 public:
  void startModel() override { calls.push_back("start"); }
  // Logged before the answer is given. The answer may run inside this call, and whatever it asks
  // for next then stands after this entry in the log.
  void refreshReadiness(std::function<void()> done) override {
    calls.push_back("refreshReadiness");
    answer(std::move(done));
  }
  void refreshSafariConnectionCheck() override { calls.push_back("refreshSafariCheck"); }
  void resetSafariConnectionCheck() override { calls.push_back("resetSafariCheck"); }
  // State queries and the requesting flag below are not logged, so an empty log means that no
  // command was sent, not that nothing was read.
  WebsiteStepState websiteStep() const override { return website; }
  bool notificationsRequesting() const override { return requesting; }
  void setNotificationsRequesting(bool value) override { requesting = value; }
  // Only logs. Nothing here clears the requesting flag, so a request counts as pending until a
  // test changes the flag itself.
  void requestNotificationAuthorization() override { calls.push_back("requestAuthorization"); }
  void refreshNotificationAuthorization(std::function<void()> done) override {
    calls.push_back("refreshAuthorization");
    answer(std::move(done));
  }
  void enableLaunchAtLogin() override { calls.push_back("enableLaunchAtLogin"); }
  bool loginItemUpdating() const override { return updating; }
  // Closing leaves the navigation alive, so its step can still be checked afterwards.
  void close() override { calls.push_back("close"); }

  int count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
  void answerPending() {
    // The list is emptied before the answers run. An answer that asks again while answers are held
    // adds to the fresh list, where it waits for the next call, and does not grow the vector being
    // looped over.
    auto answers = std::exchange(pendingAnswers, {});
    for (auto& done : answers) done();
  }

  std::vector<std::string> calls;
  // Safari exists here, so its step waits until the extension is set up.
  WebsiteStepState website = [] {
    // Everything but Safari's presence keeps its default value.
    WebsiteStepState state;
    state.safariAvailable = true;
    return state;
  }();
  bool requesting = false;
  bool updating = false;
  // Applies to refreshes asked from now on. Switching it off does not release answers that already
  // wait; answerPending does that.
  bool holdAnswers = false;
  std::vector<std::function<void()>> pendingAnswers;

 private:
  void answer(std::function<void()> done) {
    if (holdAnswers) {
      pendingAnswers.push_back(std::move(done));
    } else if (done) {
      // A refresh may come without a completion, and calling an empty std::function would throw.
      done();
    }
  }
};

class SetupNavigationTest : public ::testing::Test {
 protected:
  // Walks with the primary button from the first step to `step`, Safari being ready.
  void walkTo(SetupStep step) {
    // Set on each walk, because an earlier case in the same test may have left Safari switched
    // off.
    environment.website.safariEnabled = true;
    environment.website.safariConnection = Kind::verified;
    // Jumps straight to the step, so the steps in between are not visited and no button is
    // pressed.
    navigation.goTo(rawValue(step));
    ASSERT_EQ(navigation.step(), step);
    // The jump itself can log commands, such as the check's reset when it leaves the browsers
    // step. Clearing them lets a test count only what its own action causes.
    environment.calls.clear();
  }

  ManualScheduler scheduler;
  RecordingSetupEnvironment environment;
  // Declared last because it refers to the two members above: it is built after them and destroyed
  // before them.
  SetupNavigation navigation{environment, scheduler};
};

TEST(SetupStepTest, EachStepsNumberTitleButtonsAndStepLine) {
  struct Case {
    SetupStep step;
    int raw;
    const char* title;
    const char* primary;
    bool back;
    bool skip;
    const char* line;
  };
  // Raw values count from 0 and the step line from 1, so raw value 4 reads "Step 5 of 7".
  const Case cases[] = {
      {SetupStep::agents, 0, "Agent detection", "Continue", false, false, "Step 1 of 7"},
      {SetupStep::browsers, 1, "Set up website blocking", "Continue", true, false, "Step 2 of 7"},
      {SetupStep::websites, 2, "Your websites", "Next", true, false, "Step 3 of 7"},
      {SetupStep::apps, 3, "Block selected apps", "Next", true, false, "Step 4 of 7"},
      {SetupStep::mobile, 4, "Block apps on iPhone & iPad", "Next", true, true, "Step 5 of 7"},
      {SetupStep::notifications, 5, "Notifications · Optional", "Next", true, true, "Step 6 of 7"},
      {SetupStep::startup, 6, "Launch at login", "Done", true, false, "Step 7 of 7"},
  };
  // Keeps the index into kAllSetupSteps valid below, and makes a newly added step fail here until
  // it has a row.
  ASSERT_EQ(std::size(cases), kAllSetupSteps.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    EXPECT_EQ(kAllSetupSteps[i], c.step);
    EXPECT_EQ(rawValue(c.step), c.raw);
    EXPECT_EQ(setupStepFromRawValue(c.raw), c.step);
    EXPECT_EQ(setupStepTitle(c.step), c.title);
    EXPECT_EQ(setupPrimaryButtonTitle(c.step), c.primary);
    EXPECT_EQ(setupShowsBack(c.step), c.back);
    EXPECT_EQ(setupShowsSkip(c.step), c.skip);
    EXPECT_EQ(setupStepLine(c.step), c.line);
  }
  // -1 and 7 lie just outside the valid range 0 to 6. Such values give no step and are not clamped
  // to the nearest one.
  for (int outside : {-1, 7, 100}) EXPECT_EQ(setupStepFromRawValue(outside), std::nullopt);
}

TEST(SetupStepTest, SafariIsReadyWhenVerifiedOrWhenAConfiguredChromeIsConnected) {
  struct Case {
    std::optional<bool> enabled;
    Kind connection;
    bool chromeConfigured;
    bool chromeConnected;
    bool ready;
  };
  // Either browser is enough. Safari needs both the enabled extension and a verified connection,
  // and an unknown enabled state counts as not enabled; Chrome needs both the configured extension
  // and its connection.
  const Case cases[] = {
      {true, Kind::verified, false, false, true},
      {true, Kind::waiting, false, false, false},
      {true, Kind::checking, false, false, false},
      {true, Kind::failed, false, false, false},
      {false, Kind::verified, false, false, false},
      {std::nullopt, Kind::verified, false, false, false},
      {std::nullopt, Kind::waiting, true, true, true},
      {false, Kind::failed, true, true, true},
      {false, Kind::waiting, true, false, false},
      // A connection flag without a configured extension counts for nothing.
      {false, Kind::waiting, false, true, false},
  };
  for (const Case& c : cases) {
    // Where Safari is installed and Chrome too, something can always be set up.
    const WebsiteStepState state{.safariAvailable = true,
                                 .safariEnabled = c.enabled,
                                 .safariConnection = c.connection,
                                 .chromeConfigured = c.chromeConfigured,
                                 .chromeBrowserFound = true,
                                 .chromeConnected = c.chromeConnected};
    // Holds in each row, so a ready result below comes from a working connection and never from
    // having nothing to set up.
    EXPECT_TRUE(canSetUpBrowserExtension(state));
    EXPECT_EQ(canContinueFromBrowsers(state), c.ready)
        << "enabled " << c.enabled.value_or(-1) << " connection " << static_cast<int>(c.connection)
        << " chrome " << c.chromeConfigured << c.chromeConnected;
  }
}

TEST(SetupStepTest, WithoutSafariTheStepWaitsOnlyForAnExtensionThatCanBeSetUp) {
  struct Case {
    const char* name;
    bool chromeConfigured;
    bool browserFound;
    bool chromeConnected;
    bool canSetUp;
    bool ready;
  };
  // Something can be set up only with both an extension id and a browser. With an id but no
  // browser the step is ready although nothing is connected; once a browser is found, the same id
  // makes it wait for the connection.
  const Case cases[] = {
      // The build names no extension: nothing to wait for.
      {"no extension id", false, true, false, false, true},
      {"no extension id, no browser", false, false, false, false, true},
      // An id but neither Chrome nor Chromium installed.
      {"no browser", true, false, false, false, true},
      // An id and a browser: the extension is connected first.
      {"browser, not connected", true, true, false, true, false},
      {"browser, connected", true, true, true, true, true},
  };
  for (const Case& c : cases) {
    const WebsiteStepState state{.safariAvailable = false,
                                 .safariEnabled = false,
                                 .safariConnection = Kind::waiting,
                                 .chromeConfigured = c.chromeConfigured,
                                 .chromeBrowserFound = c.browserFound,
                                 .chromeConnected = c.chromeConnected};
    EXPECT_EQ(canSetUpBrowserExtension(state), c.canSetUp) << c.name;
    EXPECT_EQ(canContinueFromBrowsers(state), c.ready) << c.name;
  }
}

TEST_F(SetupNavigationTest, StartsOnTheFirstStepWithoutRegistering) {
  EXPECT_EQ(navigation.step(), SetupStep::agents);
  EXPECT_FALSE(navigation.attemptedLoginRegistration());
  // Constructing the navigation sends no command. Starting the model and polling wait for
  // appear().
  EXPECT_TRUE(environment.calls.empty());
}

TEST_F(SetupNavigationTest, ThePrimaryButtonIsDisabledExactlyOnAnUnreadyBrowsersStep) {
  for (SetupStep step : kAllSetupSteps) {
    for (bool ready : {false, true}) {
      environment.website.safariEnabled = ready;
      environment.website.safariConnection = ready ? Kind::verified : Kind::checking;
      navigation.goTo(rawValue(step));
      // For the browsers step the expected value is `ready` itself; for the other six steps the
      // right side is true whatever Safari's state.
      EXPECT_EQ(navigation.isPrimaryEnabled(), ready || step != SetupStep::browsers)
          << setupStepTitle(step) << " ready " << ready;
    }
  }
}

TEST_F(SetupNavigationTest, TheBarIsDisabledWhileLaunchAtLoginIsBeingChanged) {
  EXPECT_TRUE(navigation.isBarEnabled());
  // The navigation is not told about the change. It has to ask the environment each time and must
  // not keep a copy of the flag.
  environment.updating = true;
  EXPECT_FALSE(navigation.isBarEnabled());
  environment.updating = false;
  EXPECT_TRUE(navigation.isBarEnabled());
}

TEST_F(SetupNavigationTest, GoToOutsideTheStepsDoesNothing) {
  // Starts on the browsers step on purpose: leaving it would log a reset, so the empty log at the
  // end shows that a refused target has no side effects either.
  walkTo(SetupStep::browsers);
  for (int target : {-1, 7, -100, 1000}) {
    navigation.goTo(target);
    EXPECT_EQ(navigation.step(), SetupStep::browsers) << target;
  }
  EXPECT_TRUE(environment.calls.empty());
}

TEST_F(SetupNavigationTest, OnlyLeavingTheBrowsersStepResetsItsCheck) {
  struct Case {
    SetupStep from;
    std::function<void(SetupNavigation&)> move;
    SetupStep to;
    int resets;
  };
  // The first three rows leave the browsers step in three different ways, so the reset has to hang
  // on leaving the step and not on one button. The others arrive there or never touch it.
  const Case cases[] = {
      {SetupStep::browsers, [](SetupNavigation& n) { n.back(); }, SetupStep::agents, 1},
      {SetupStep::browsers, [](SetupNavigation& n) { n.advance(); }, SetupStep::websites, 1},
      {SetupStep::browsers, [](SetupNavigation& n) { n.goTo(6); }, SetupStep::startup, 1},
      {SetupStep::websites, [](SetupNavigation& n) { n.back(); }, SetupStep::browsers, 0},
      {SetupStep::agents, [](SetupNavigation& n) { n.advance(); }, SetupStep::browsers, 0},
      {SetupStep::mobile, [](SetupNavigation& n) { n.skip(); }, SetupStep::notifications, 0},
  };
  for (const Case& c : cases) {
    walkTo(c.from);
    // Answers are not held here, so even Continue on the browsers step, which refreshes first, has
    // finished moving when this returns.
    c.move(navigation);
    EXPECT_EQ(navigation.step(), c.to) << setupStepTitle(c.from);
    EXPECT_EQ(environment.count("resetSafariCheck"), c.resets) << setupStepTitle(c.from);
  }
}

TEST_F(SetupNavigationTest, ThePrimaryButtonMovesOnOneStepOrCloses) {
  struct Case {
    SetupStep from;
    std::optional<SetupStep> to;  // none: the setup closes
  };
  const Case cases[] = {
      {SetupStep::agents, SetupStep::browsers},
      {SetupStep::browsers, SetupStep::websites},
      {SetupStep::websites, SetupStep::apps},
      {SetupStep::apps, SetupStep::mobile},
      {SetupStep::mobile, SetupStep::notifications},
      {SetupStep::notifications, SetupStep::startup},
      {SetupStep::startup, std::nullopt},
  };
  for (const Case& c : cases) {
    walkTo(c.from);
    navigation.advance();
    // For the last step `to` is empty, so the expected step falls back to `from`: the navigation
    // stays on startup and the log holds one close. For the agents step it expects browsers and no
    // close.
    EXPECT_EQ(navigation.step(), c.to.value_or(c.from)) << setupStepTitle(c.from);
    EXPECT_EQ(environment.count("close"), c.to ? 0 : 1) << setupStepTitle(c.from);
  }
}

TEST_F(SetupNavigationTest, NextOnNotificationsStartsOneRequestAndMovesOnWithoutWaiting) {
  walkTo(SetupStep::notifications);
  navigation.advance();
  EXPECT_EQ(navigation.step(), SetupStep::startup);
  // The flag is raised and the step left while the request is still open; no answer is needed to
  // move on.
  EXPECT_TRUE(environment.requesting);
  EXPECT_EQ(environment.count("requestAuthorization"), 1);

  // A request still pending is not asked for a second time.
  navigation.back();
  // The flag is still raised from the first press, so this one moves on without a second request.
  navigation.advance();
  EXPECT_EQ(navigation.step(), SetupStep::startup);
  EXPECT_EQ(environment.count("requestAuthorization"), 1);
}

TEST_F(SetupNavigationTest, SkipOnNotificationsAsksNothing) {
  walkTo(SetupStep::notifications);
  navigation.skip();
  EXPECT_EQ(navigation.step(), SetupStep::startup);
  // Skip moves to the same step as Next but must neither raise the flag nor send the request.
  EXPECT_FALSE(environment.requesting);
  EXPECT_EQ(environment.count("requestAuthorization"), 0);
}

TEST_F(SetupNavigationTest, ContinueOnTheBrowsersStepMovesOnlyWhenTheRefreshFindsItReady) {
  struct Case {
    const char* name;
    bool readyAfterRefresh;
    SetupStep expected;
  };
  const Case cases[] = {
      {"still ready", true, SetupStep::websites},
      {"switched off meanwhile", false, SetupStep::browsers},
  };
  for (const Case& c : cases) {
    walkTo(SetupStep::browsers);
    // Holds the refresh open, so that the state can change between the press and the answer.
    environment.holdAnswers = true;
    navigation.advance();
    EXPECT_EQ(navigation.step(), SetupStep::browsers) << c.name;
    EXPECT_EQ(environment.count("refreshReadiness"), 1) << c.name;
    // Safari was ready when Continue was pressed. The move is decided by the state at the time of
    // the answer, so switching the extension off here keeps the setup on this step.
    environment.website.safariEnabled = c.readyAfterRefresh;
    environment.answerPending();
    environment.holdAnswers = false;
    EXPECT_EQ(navigation.step(), c.expected) << c.name;
  }
}

TEST_F(SetupNavigationTest, WithNothingToSetUpContinueMovesOnAfterTheRefresh) {
  // The default state has no Safari. With an extension id but no browser found, nothing can be set
  // up and the step counts as ready.
  environment.website = WebsiteStepState{};
  environment.website.chromeConfigured = true;
  navigation.goTo(rawValue(SetupStep::browsers));
  EXPECT_TRUE(navigation.isPrimaryEnabled());
  navigation.advance();
  EXPECT_EQ(navigation.step(), SetupStep::websites);

  // A browser installed meanwhile: now the extension is connected first.
  environment.website.chromeBrowserFound = true;
  navigation.back();
  EXPECT_FALSE(navigation.isPrimaryEnabled());
  // Called although the button is disabled: advance() has to keep the rule itself, since a caller
  // may reach it without the button.
  navigation.advance();
  EXPECT_EQ(navigation.step(), SetupStep::browsers);
  // Takes effect at the next question, without moving away from the step and back.
  environment.website.chromeConnected = true;
  EXPECT_TRUE(navigation.isPrimaryEnabled());
  navigation.advance();
  EXPECT_EQ(navigation.step(), SetupStep::websites);
}

TEST_F(SetupNavigationTest, ContinuePressedTwiceOnTheBrowsersStepMovesOneStep) {
  walkTo(SetupStep::browsers);
  environment.holdAnswers = true;
  navigation.advance();
  // Comes while the first refresh is still unanswered. However many answers wait, releasing them
  // may move only from browsers to websites and not on to apps.
  navigation.advance();
  environment.answerPending();
  EXPECT_EQ(navigation.step(), SetupStep::websites);
}

TEST_F(SetupNavigationTest, ASafariAnswerAfterTheSetupIsGoneIsDropped) {
  walkTo(SetupStep::browsers);
  environment.holdAnswers = true;
  // A second navigation on the same environment, because the fixture's own one has to live until
  // the end of the test.
  auto shortLived = std::make_unique<SetupNavigation>(environment, scheduler);
  shortLived->goTo(rawValue(SetupStep::browsers));
  shortLived->advance();
  // The completion now waits in the environment and outlives the navigation that asked, so it has
  // to notice by itself that its owner is gone.
  shortLived.reset();
  environment.answerPending();  // must not touch the destroyed navigation
  // There is no value to compare; the test passes by getting here without a crash.
  SUCCEED();
}

TEST_F(SetupNavigationTest, LaunchAtLoginIsTurnedOnOnceOnFirstArrivalAtTheLastStep) {
  walkTo(SetupStep::notifications);
  EXPECT_EQ(environment.count("enableLaunchAtLogin"), 0);
  // Skipping notifications arrives at the last step, and the arrival itself turns launch at login
  // on, before any button there is pressed.
  navigation.skip();
  EXPECT_TRUE(navigation.attemptedLoginRegistration());
  EXPECT_EQ(environment.count("enableLaunchAtLogin"), 1);

  navigation.back();
  // A second arrival, followed by a new appearance on the same step. The attempt is remembered for
  // the life of the navigation, so a user who turned the setting off meanwhile is not overruled.
  navigation.skip();
  navigation.appear();
  EXPECT_EQ(environment.count("enableLaunchAtLogin"), 1);
}

TEST_F(SetupNavigationTest, PollingRefreshesEveryTwoSecondsWhileShown) {
  walkTo(SetupStep::agents);
  navigation.appear();
  EXPECT_TRUE(navigation.isPolling());
  // The first round runs at once, without waiting for the interval, and leaves out the Safari
  // check because the agents step is shown.
  EXPECT_EQ(environment.calls,
            (std::vector<std::string>{"start", "refreshReadiness", "refreshAuthorization"}));

  // On the Safari step each round also advances the connection check.
  navigation.goTo(rawValue(SetupStep::browsers));
  environment.calls.clear();
  // Half a second short of the interval nothing may run; the remaining half second below makes the
  // round due exactly on time.
  scheduler.advance(SetupNavigation::kPollInterval - 0.5);
  EXPECT_TRUE(environment.calls.empty());
  scheduler.advance(0.5);
  EXPECT_EQ(environment.calls, (std::vector<std::string>{"refreshReadiness", "refreshSafariCheck",
                                                         "refreshAuthorization"}));

  // Appearing again does not start a second loop.
  navigation.appear();
  // Cleared after appearing again, so that only the timed round counts. Two loops would log two
  // readiness refreshes in one interval.
  environment.calls.clear();
  scheduler.advance(SetupNavigation::kPollInterval);
  EXPECT_EQ(environment.count("refreshReadiness"), 1);

  environment.calls.clear();
  navigation.disappear();
  EXPECT_FALSE(navigation.isPolling());
  // Disappearing on the browsers step resets its check just as leaving the step does, and sends
  // nothing else.
  EXPECT_EQ(environment.calls, (std::vector<std::string>{"resetSafariCheck"}));
  scheduler.advance(10 * SetupNavigation::kPollInterval);
  EXPECT_EQ(environment.count("refreshReadiness"), 0);
  // The loop's timer is gone from the scheduler, not merely firing without effect.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(SetupNavigationTest, ARoundAnsweredAfterDisappearingEndsTheLoop) {
  environment.holdAnswers = true;
  navigation.appear();
  // The first round's readiness refresh is still unanswered here, so there may be no timer to
  // cancel; the late answer itself has to see that polling has ended.
  navigation.disappear();
  // Switched off before the answer is released: a loop that went on would then run straight
  // through to its next timer, and both checks below would show it.
  environment.holdAnswers = false;
  environment.answerPending();
  EXPECT_EQ(environment.count("refreshAuthorization"), 0);
  EXPECT_EQ(scheduler.pendingCount(), 0u);

  // Shown again: a fresh loop.
  navigation.appear();
  // This single refresh comes from the new loop, as the old one stopped before reaching its own.
  EXPECT_EQ(environment.count("refreshAuthorization"), 1);
  // One timer waits for the next round, so the ended loop has left none behind.
  EXPECT_EQ(scheduler.pendingCount(), 1u);
}

}  // namespace
}  // namespace qm
