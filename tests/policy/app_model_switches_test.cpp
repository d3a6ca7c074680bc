// Turning channels on, pausing them, completing the setup, ignoring working sessions and asking
// Safari again about its extension.

#include "policy/app_model_fixture.h"
#include "policy/app_model_settings.h"
#include "policy/policy_fixtures.h"

namespace qm::app_model_test {
namespace {

using S = AppModelSettings;
using enum BlockingChannel;

// The keys are written out here, so a changed key in the model, which would lose pauses already
// stored, fails these tests.
const std::string kAppPauseKey = "blockingPauseUntil.apps";
const std::string kWebsitePauseKey = "blockingPauseUntil.websites";

BlockingPauseOption minutes(BlockingPause length) { return BlockingPauseOption::duration(length); }

// These tests drive the channel switches and pauses and compare the model's state with the stored
// values and the number of policy passes. In a fresh store websites are on and apps are off, so a
// test that pauses apps through pauseBlocking() has to enable them first.
class AppModelSwitchesTest : public AppModelTest {
 protected:
  // The expected end times are computed from the scheduler's clock and compared exactly, so they
  // must not come from the real time.
  Date now() { return scheduler.clock().now(); }
};

TEST_F(AppModelSwitchesTest, PausingAChannelThatIsOffDoesNothing) {
  auto& m = start();
  m.pauseBlocking(apps, minutes(BlockingPause::five));
  EXPECT_FALSE(m.activePause(apps));
  EXPECT_EQ(m.passes, 0);

  // Enabling also stores the switch and runs a pass of its own, so the pause after it makes the
  // second pass.
  m.enableBlocking(apps);
  EXPECT_EQ(m.passes, 1);
  EXPECT_EQ(defaults.boolValue(S::kAutomaticAppBlockingKey), true);
  m.pauseBlocking(apps, minutes(BlockingPause::five));
  // Five minutes are 300 seconds from now, and the stored date must be the same moment as the one
  // the model holds.
  EXPECT_EQ(m.activePause(apps), ActiveBlockingPause::until(now().addingSeconds(300)));
  EXPECT_EQ(defaults.dateValue(kAppPauseKey), now().addingSeconds(300));
  EXPECT_EQ(m.passes, 2);
}

TEST_F(AppModelSwitchesTest, ARunningPauseIsNeitherReplacedNorExtended) {
  auto& m = start();
  const Date started = now();
  m.pauseBlocking(websites, minutes(BlockingPause::five));
  // The second request is dropped whole: the end stays 300 s after the start and no pass runs for
  // it.
  m.pauseBlocking(websites, minutes(BlockingPause::ten));
  EXPECT_EQ(m.activePause(websites), ActiveBlockingPause::until(started.addingSeconds(300)));
  EXPECT_EQ(m.passes, 1);

  // Over, though no policy pass has removed it yet.
  scheduler.clock().advance(300);
  // The clock stands exactly at the old end, and a pause that ends now counts as over. A new one
  // is therefore accepted and runs for 600 s from this moment.
  m.pauseBlocking(websites, minutes(BlockingPause::ten));
  EXPECT_EQ(m.activePause(websites), ActiveBlockingPause::until(now().addingSeconds(600)));
  EXPECT_EQ(m.passes, 2);

  // A pause until restart does not replace a running timed pause either.
  m.pauseBlocking(websites, BlockingPauseOption::untilRestart());
  EXPECT_EQ(m.activePause(websites), ActiveBlockingPause::until(now().addingSeconds(600)));
}

TEST_F(AppModelSwitchesTest, APauseUntilRestartIsNeverStored) {
  auto& m = start();
  int& changes = countSignal(&AppModel::blockingPausesChanged);
  m.pauseBlocking(websites, BlockingPauseOption::untilRestart());
  EXPECT_EQ(m.activePause(websites), ActiveBlockingPause::untilRestart());
  // A stored value would survive the restart that is meant to end this pause.
  EXPECT_FALSE(defaults.value(kWebsitePauseKey));
  EXPECT_EQ(changes, 1);
  // The rule holds in the other direction as well: a timed pause cannot replace one that lasts
  // until restart.
  m.pauseBlocking(websites, minutes(BlockingPause::sixty));
  EXPECT_EQ(m.activePause(websites), ActiveBlockingPause::untilRestart());

  EXPECT_FALSE(start().activePause(websites)) << "after a restart";
}

TEST_F(AppModelSwitchesTest, APauseUntilTomorrowEndsAtTheNextLocalMidnight) {
  // Tuesday 22:13:20 UTC.
  start().pauseBlocking(websites, BlockingPauseOption::untilTomorrow());
  // The clock reads 22:13:20 on 14 November 2023, so the pause lasts 6400 seconds. The expected
  // value is midnight UTC, so the test needs UTC as its local time zone.
  const Date midnight = *parseISO8601("2023-11-15T00:00:00Z");
  EXPECT_EQ(defaults.dateValue(kWebsitePauseKey), midnight);
  EXPECT_EQ(start().activePause(websites), ActiveBlockingPause::until(midnight));
}

TEST_F(AppModelSwitchesTest, StoredPausesAreRestoredRemovedOrIgnored) {
  struct Case {
    const char* description;
    DefaultsValue stored;
    std::optional<ActiveBlockingPause> restored;
    bool keptInStore;
  };
  const Date current = now();
  // An end equal to the current time is already over, so its key is removed like that of an older
  // one. A value of another type, here a plain number, gives no pause but is left in the store.
  const Case cases[] = {
      {"ends later", current.addingSeconds(1), ActiveBlockingPause::until(current.addingSeconds(1)),
       true},
      {"ends now", current, std::nullopt, false},
      {"ended", current.addingSeconds(-600), std::nullopt, false},
      {"not a date", current.secondsSince1970(), std::nullopt, true},
  };
  for (const auto& c : cases) {
    defaults.set(kAppPauseKey, c.stored);
    // The call needs no model but can change the store, since it removes an ended pause. It
    // returns the channel together with the pause, the same pairing that blockingPauses() uses.
    auto restored = AppModel::restoredPause(apps, defaults, current);
    EXPECT_EQ(restored ? std::optional(restored->second) : std::nullopt, c.restored)
        << c.description;
    if (restored) {
      EXPECT_EQ(restored->first, apps);
    }
    EXPECT_EQ(defaults.value(kAppPauseKey).has_value(), c.keptInStore) << c.description;
  }
  defaults.remove(kAppPauseKey);
  EXPECT_FALSE(AppModel::restoredPause(apps, defaults, current));

  // Construction restores both channels the same way.
  defaults.set(kWebsitePauseKey, current.addingSeconds(60));
  // One channel gets a pause that is still running and the other an ended one, so construction
  // must keep the first and clean up the second.
  defaults.set(kAppPauseKey, current.addingSeconds(-60));
  auto& m = start();
  EXPECT_EQ(m.blockingPauses(),
            (std::map<BlockingChannel, ActiveBlockingPause>{
                {websites, ActiveBlockingPause::until(current.addingSeconds(60))}}));
  EXPECT_FALSE(defaults.value(kAppPauseKey));
}

TEST_F(AppModelSwitchesTest, ResumingRemovesTheStoredPauseAndRunsAPass) {
  defaults.set(kWebsitePauseKey, now().addingSeconds(600));
  auto& m = start();
  ASSERT_TRUE(m.activePause(websites));
  // The same call turns a channel on and ends its pause. The stored date has to go as well, or the
  // next start would restore the pause.
  m.enableBlocking(websites);
  EXPECT_FALSE(m.activePause(websites));
  EXPECT_FALSE(defaults.value(kWebsitePauseKey));
  EXPECT_EQ(defaults.boolValue(S::kAutomaticWebsiteBlockingKey), true);
  EXPECT_EQ(m.passes, 1);
}

TEST_F(AppModelSwitchesTest, SetPauseStoresOnlyTimedPausesAndRunsNoPass) {
  auto& m = start();
  // Apps are off here, and still setPause() accepts the pause. The check for an enabled channel
  // and the refusal to replace a running pause belong to pauseBlocking(), not to this call.
  m.setPause(ActiveBlockingPause::until(now().addingSeconds(5)), apps);
  EXPECT_EQ(defaults.dateValue(kAppPauseKey), now().addingSeconds(5));
  m.setPause(ActiveBlockingPause::untilRestart(), apps);
  // The date of the earlier timed pause must be removed, or a restart would bring that pause back.
  EXPECT_FALSE(defaults.value(kAppPauseKey));
  EXPECT_EQ(m.activePause(apps), ActiveBlockingPause::untilRestart());
  m.setPause(std::nullopt, apps);
  EXPECT_FALSE(m.activePause(apps));
  EXPECT_EQ(m.passes, 0);
}

// Completing the setup may turn on app blocking, depending on two stored things: whether an app
// rule is enabled and whether the switch was ever set. The tests vary these two and count how
// often the companion is told.
class AppModelSetupTest : public AppModelSwitchesTest {
 protected:
  // This has to run before start(), because the model is expected to hold the rule when the setup
  // is completed.
  void storeEnabledAppRule() {
    AppBlockingRule::save({{"org.example.Player", "Player", true, std::nullopt}}, defaults);
  }
  long completions() const { return std::count(log.begin(), log.end(), "companion.completeSetup"); }
};

TEST_F(AppModelSetupTest, CompletingTheSetupTurnsAppsOnWhenTheUserNeverChose) {
  // The automatic switch is deliberately left unstored, since a missing value is what counts as
  // never having chosen.
  storeEnabledAppRule();
  auto& m = start();
  int& changes = countSignal(&AppModel::isSetupCompleteChanged);
  m.completeSetup();
  EXPECT_TRUE(m.isSetupComplete());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(defaults.intValue(S::kSetupIntroductionVersionKey), 1);
  EXPECT_TRUE(m.enabledChannels().contains(apps));
  EXPECT_EQ(defaults.boolValue(S::kAutomaticAppBlockingKey), true);
  EXPECT_EQ(m.passes, 1);
  EXPECT_EQ(completions(), 1);

  // A second call must do nothing, so neither the pass count nor the companion count moves.
  m.completeSetup();
  EXPECT_EQ(m.passes, 1);
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(start().isSetupComplete());
}

TEST_F(AppModelSetupTest, AStoredAppSwitchStandsAtSetupCompletion) {
  storeEnabledAppRule();
  // A stored false is a choice and is kept, unlike a missing value. The setup itself still
  // completes, and the companion is still told.
  defaults.set(S::kAutomaticAppBlockingKey, false);
  auto& m = start();
  m.completeSetup();
  EXPECT_FALSE(m.enabledChannels().contains(apps));
  EXPECT_EQ(defaults.boolValue(S::kAutomaticAppBlockingKey), false);
  EXPECT_EQ(completions(), 1);
}

TEST_F(AppModelSetupTest, WithoutAnEnabledAppRuleAppsStayOff) {
  // The rule exists but is switched off, which is not enough to turn the channel on. The switch
  // stays unstored, so no choice is recorded on the user's behalf.
  AppBlockingRule::save({{"org.example.Player", "Player", false, std::nullopt}}, defaults);
  auto& m = start();
  m.completeSetup();
  EXPECT_FALSE(m.enabledChannels().contains(apps));
  EXPECT_FALSE(defaults.value(S::kAutomaticAppBlockingKey));
}

TEST_F(AppModelSetupTest, ACompletedSetupIsNotCompletedAgain) {
  // With version 1 stored, the model is already set up when it is built, so completeSetup()
  // neither runs a pass nor tells the companion.
  defaults.set(S::kSetupIntroductionVersionKey, 1);
  auto& m = start();
  m.completeSetup();
  EXPECT_EQ(m.passes, 0);
  EXPECT_EQ(completions(), 0);
}

class AppModelIgnoreTest : public AppModelSwitchesTest {
 protected:
  // The sessions arrive through the monitor here, not through a direct receive() call.
  void observe(std::vector<AgentSession> sessions) {
    model->updateMonitoring();
    services->monitor->publish({policy_fixtures::makeObservation("Claude", std::move(sessions))});
    // Publishing may run passes of its own. Clearing the count leaves only those caused by the
    // toggles that follow.
    model->passes = 0;
  }
};

TEST_F(AppModelIgnoreTest, OnlyAWorkingSessionIsIgnoredAndAnyIgnoredOneIsReleased) {
  using policy_fixtures::makeSession;
  auto& m = start();
  observe({makeSession("claude:a", SessionStatus::working),
           makeSession("claude:b", SessionStatus::needsAttention)});

  // The caller passes idle, but the model has seen claude:a working, so the session is ignored.
  m.toggleIgnoredSession(makeSession("claude:a", SessionStatus::idle));
  EXPECT_EQ(m.ignoredWorkingSessionIDs(), std::set<std::string>{"claude:a"});
  EXPECT_EQ(defaults.arrayValue(S::kIgnoredWorkingSessionIDsKey), DefaultsArray{"claude:a"});
  EXPECT_EQ(m.passes, 1);

  // The model's view of the session decides, not the status the caller passes.
  m.toggleIgnoredSession(makeSession("claude:b", SessionStatus::working));
  // Neither toggle may add an id: the model sees claude:b as needing attention and does not know
  // claude:gone at all.
  m.toggleIgnoredSession(makeSession("claude:gone", SessionStatus::working));
  EXPECT_EQ(m.ignoredWorkingSessionIDs(), std::set<std::string>{"claude:a"});
  EXPECT_EQ(m.passes, 1);

  // The session disappears, but its id stays in the ignored set, so the next toggle has something
  // to release. The count was cleared again, which makes the release the one pass expected below.
  observe({});
  m.toggleIgnoredSession(makeSession("claude:a", SessionStatus::working));
  EXPECT_TRUE(m.ignoredWorkingSessionIDs().empty()) << "released though the session is gone";
  EXPECT_EQ(m.passes, 1);
}

TEST_F(AppModelSwitchesTest, SafariIsAskedOnlyWhileAWebsiteRuleIsOn) {
  // The counter runs on across the three models below, so the expected totals are 1, 2 and 3.
  int done = 0;
  auto countDone = [&done] { ++done; };

  // The website channel is on, but every rule is off.
  WebsiteRule::save({{"example.com", false}}, defaults);
  auto& m = start();
  m.refreshSafariExtension(countDone);
  EXPECT_EQ(done, 1) << "at once";
  scheduler.runPending();
  // No value means that Safari was never asked, while false, as at the end of this test, is an
  // answer. Running the pending work first makes sure that no question was merely waiting.
  EXPECT_EQ(m.setup().safariEnabled(), std::nullopt) << "Safari was not asked";

  // The channel is off.
  defaults.set(S::kAutomaticWebsiteBlockingKey, false);
  WebsiteRule::save({{"example.com", true}}, defaults);
  start().refreshSafariExtension(countDone);
  EXPECT_EQ(done, 2);
  scheduler.runPending();
  EXPECT_EQ(model->setup().safariEnabled(), std::nullopt);

  // Both on: Safari is asked, and on Linux reports the extension as not enabled.
  defaults.remove(S::kAutomaticWebsiteBlockingKey);
  // Removing the stored switch brings back the default, which is on for websites, and the rule
  // enabled in the previous step is still stored.
  start().refreshSafariExtension(countDone);
  EXPECT_EQ(done, 2) << "only once Safari has answered";
  // The answer comes as scheduled work, so the callback cannot run before this.
  scheduler.runPending();
  EXPECT_EQ(done, 3);
  EXPECT_EQ(model->setup().safariEnabled(), false);
}

}  // namespace
}  // namespace qm::app_model_test
