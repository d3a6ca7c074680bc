// The model's derived views: the session list and counts, usage observations, account labels,
// the menu-bar label and how it follows changes, usage profiles, and opening sessions, also
// from a shield.

#include <filesystem>
#include <fstream>

#include "policy/app_model_fixture.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm::app_model_test {
namespace {

namespace fs = std::filesystem;
using enum BlockingChannel;
using MenuStatus = ObservedSessionSummary::MenuBarStatus;
using Label = AppModel::MenuBarLabel;
using Provider = UsageLimitProbeProvider;
using Status = SessionStatus;

// Tests that need the current label call label(), while those that check when it changes read
// menuBarLabel() and run the scheduler themselves.
class AppModelViewsTest : public PolicyModelTest {
 protected:
  // The label once the tasks posted by the tracking have run.
  Label label() {
    // A change only posts the recomputation, so without running the posted tasks the label read
    // below could still be the previous one.
    scheduler.runPending();
    return model->menuBarLabel();
  }

  // Both tools out of usage until an hour from now, so that the channels allow for
  // "providerLimits" and the label falls back to the session counts.
  void deliverExhausted(std::vector<AgentSession> claude) {
    auto claudeObservation = observed("Claude", std::move(claude));
    auto codexObservation = observed("Codex");
    claudeObservation.usageExhaustedUntil = now().addingSeconds(3600);
    codexObservation.usageExhaustedUntil = now().addingSeconds(3600);
    // The observations go straight to the model under generation 0, so no monitor has to be
    // started.
    model->receive({claudeObservation, codexObservation}, 0);
  }

  // The order of the sessions is kept, because the tests compare the order of the list too.
  std::vector<std::string> ids(const std::vector<AgentSession>& sessions) {
    std::vector<std::string> result;
    for (const auto& s : sessions) result.push_back(s.id);
    return result;
  }
};

TEST_F(AppModelViewsTest, SessionsListVisibleRolloutAndCatalogSessionsButCountNoCatalog) {
  auto& m = startReady();
  // The four Codex ids cover a live session, one marked as unobserved, one that also exists as a
  // rollout session, and one known from the catalog alone.
  auto codex =
      observed("Codex", {session("codex:live", Status::working),
                         policy_fixtures::unobserved(session("codex:hidden", Status::working)),
                         session("codex:both", Status::unknown)});
  codex.rolloutSessions = {session("codex:both", Status::needsAttention)};
  codex.catalogSessions.push_back(session("codex:saved", Status::completed));
  auto claude =
      observed("Claude", {policy_fixtures::unobserved(session("claude:a", Status::idle))});
  m.receive({claude, codex}, 0);

  // Claude's session comes first, followed by Codex's live, rollout and catalog sessions.
  // "codex:hidden" is left out, while "claude:a" went through the same helper and is still listed.
  EXPECT_EQ(ids(m.sessions()),
            (std::vector<std::string>{"claude:a", "codex:live", "codex:both", "codex:saved"}));
  EXPECT_EQ(m.sessions()[2].status, Status::needsAttention)
      << "listed once, as the rollout session";
  // The counts come from "codex:live", "codex:both" and "claude:a", one each. "codex:both" counts
  // under its rollout status, and the completed "codex:saved" adds nothing, as it is known from
  // the catalog alone.
  ObservedSessionSummary expected;
  expected.working = 1;
  expected.needsInput = 1;
  expected.idle = 1;
  EXPECT_EQ(m.sessionSummary(), expected);
}

TEST_F(AppModelViewsTest, UsageObservationsAreThoseWithUsageCodexFirst) {
  auto& m = startReady();
  EXPECT_TRUE(m.usageObservations().empty());

  auto claude = observed("Claude");
  auto codex = observed("Codex");
  claude.usageAccounts = {policy_fixtures::makeAccount("plain")};  // nothing to show
  codex.usageAccounts = {policy_fixtures::makeAccount("plain")};
  m.receive({claude, codex}, 0);
  EXPECT_TRUE(m.usageObservations().empty());

  struct Case {
    const char* description;
    // A plain function pointer is enough because the lambdas capture nothing; a case that needs
    // outside values would not convert to it.
    void (*give)(ProviderUsageAccount&);
  };
  // Each case gives an account a single thing to show. The exhaustion time is one second after the
  // start of 1970, so a time long past still makes the account worth showing.
  const Case cases[] = {
      {"a window",
       [](ProviderUsageAccount& a) {
         a.windows = {{"five_hour", 300, 40, {}}};
       }},
      {"an exhaustion time",
       [](ProviderUsageAccount& a) { a.exhaustedUntil = Date::fromSecondsSince1970(1); }},
      {"an unreadable quota", [](ProviderUsageAccount& a) { a.quotaUnavailable = true; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps the previous case's usage out, leaving the plain account
    // and one with the property under test.
    auto withUsage = claude;
    withUsage.usageAccounts.push_back(policy_fixtures::makeAccount("used"));
    c.give(withUsage.usageAccounts.back());
    // Codex is not delivered again and still has just its plain account, so the list holds Claude
    // alone.
    m.receive({withUsage}, 0);
    ASSERT_EQ(m.usageObservations().size(), 1u) << c.description;
    EXPECT_EQ(m.usageObservations()[0].provider, "Claude");
  }
  auto codexWithUsage = codex;
  codexWithUsage.usageAccounts[0].quotaUnavailable = true;
  // Claude's observation from the last case of the loop is still held, which is why this delivery
  // of Codex alone gives two entries.
  m.receive({codexWithUsage}, 0);
  auto both = m.usageObservations();
  ASSERT_EQ(both.size(), 2u);
  // Codex leads although Claude had usage first, so the order is fixed and does not follow the
  // deliveries.
  EXPECT_EQ(both[0].provider, "Codex");
  EXPECT_EQ(both[1].provider, "Claude");
}

TEST_F(AppModelViewsTest, AccountLabelsComeFromTheSessionsToolObservation) {
  auto& m = startReady();
  auto cli = policy_fixtures::withAccount(session("codex:cli", Status::working), "work");
  // The session names the command-line tool while the observation is filed under "Codex", so the
  // lookup has to map one to the other.
  cli.provider = "Codex CLI";
  EXPECT_EQ(m.accountLabel(cli), std::nullopt) << "no observation yet";

  auto codex = observed("Codex");
  codex.usageAccounts = {policy_fixtures::makeAccount("work", {}, "me@example.com", "Team")};
  m.receive({codex}, 0);
  EXPECT_EQ(m.accountLabel(cli), "me@example.com · Team");
  // The account is called "work" here too, but it must not be looked up among Codex's accounts.
  auto claude = policy_fixtures::withAccount(session("claude:a", Status::idle), "work");
  EXPECT_EQ(m.accountLabel(claude), std::nullopt) << "the Claude observation is missing";
}

TEST_F(AppModelViewsTest, TheLabelBeforeSetupAsksToFinishIt) {
  auto& m = start();
  EXPECT_EQ(m.menuBarLabel(), (Label{MenuStatus::inactive, "Finish setup to start blocking."}))
      << "computed by construction";
  // With setup complete, a session that needs attention would change the label. The unfinished
  // setup takes precedence over it.
  deliver({session("claude:a", Status::needsAttention)});
  EXPECT_EQ(label(), (Label{MenuStatus::inactive, "Finish setup to start blocking."}));
}

TEST_F(AppModelViewsTest, TheLabelFollowsTheReasonsOfTheChannelsThatCanBlock) {
  auto& m = startReady();
  deliver({});
  EXPECT_EQ(label(), (Label{MenuStatus::blocked, "No monitored agent is working."}));
  deliver({session("claude:a", Status::needsAttention)});
  EXPECT_EQ(label(), (Label{MenuStatus::needsInput, "An observed session needs your input."}));
  // Fifteen seconds without a new delivery make the last observation too old to rely on. The clock
  // posts nothing by itself, so a pass has to be run for the reason to change.
  scheduler.clock().advance(15);
  m.applyPolicy();
  EXPECT_EQ(label(), (Label{MenuStatus::blocked, "Still blocked while sessions reconnect."}));
  deliver({session("claude:a", Status::working)});
  EXPECT_EQ(label(), (Label{MenuStatus::working, "Your agents are working."}));

  // The app channel can still block, so its reason keeps deciding the label. Once apps are paused
  // as well, no channel is left and the label turns to paused.
  m.pauseBlocking(websites, BlockingPauseOption::untilRestart());
  EXPECT_EQ(label(), (Label{MenuStatus::working, "Your agents are working."}));
  m.pauseBlocking(apps, BlockingPauseOption::untilRestart());
  EXPECT_EQ(label(), (Label{MenuStatus::paused, "Website and app blocking are unavailable."}));
}

TEST_F(AppModelViewsTest, WithoutADecidingReasonTheCountsDecide) {
  startReady();
  deliverExhausted({});
  // This reason allows browsing without naming a session state, so the label has to come from the
  // counts instead.
  EXPECT_EQ(model->browsingReason(), "providerLimits");
  EXPECT_EQ(label(), (Label{MenuStatus::inactive, "Waiting for live sessions."}));
  // A completed session counts as idle here, whereas no session at all gives the inactive label
  // above.
  deliverExhausted({session("claude:a", Status::completed)});
  EXPECT_EQ(label(), (Label{MenuStatus::idle, "All observed sessions are idle."}));
  deliverExhausted({session("claude:a", Status::working)});
  EXPECT_EQ(label(), (Label{MenuStatus::working, "Your agents are working."}));
  // One session works and one needs input; the request for input outranks the work.
  deliverExhausted(
      {session("claude:a", Status::working), session("claude:b", Status::needsAttention)});
  EXPECT_EQ(label(), (Label{MenuStatus::needsInput, "An observed session needs your input."}));
}

TEST_F(AppModelViewsTest, TheLabelIsRecomputedByThePostedTaskAfterAWatchedChange) {
  auto& m = startReady();
  connectChrome();
  // With apps paused, the website channel alone decides the label, so losing Chrome below leaves
  // no channel that can block.
  m.pauseBlocking(apps, BlockingPauseOption::untilRestart());
  deliver({});
  ASSERT_EQ(label(), (Label{MenuStatus::blocked, "No monitored agent is working."}));
  // Counting starts after the first label has settled, so the changes it took to get there are not
  // included.
  int& changes = countSignal(&AppModel::menuBarLabelChanged);

  // The Chrome extension stopped reporting: the website channel has an issue now.
  scheduler.clock().advance(kChromeReceiptLifetimeSeconds);
  // Moving the clock does not end the connection by itself; this call compares the last report
  // with the clock and drops it.
  m.refreshChromeConnection();
  ASSERT_FALSE(m.chromeConnected());
  scheduler.runPending();
  EXPECT_EQ(m.menuBarLabel(),
            (Label{MenuStatus::paused, "Website and app blocking are unavailable."}));
  EXPECT_EQ(changes, 1);

  // The change only posts; the label moves when the task runs.
  m.enableBlocking(apps);
  EXPECT_EQ(m.menuBarLabel().status, MenuStatus::paused);
  // The exact number of waiting tasks is left open, since the change may post others besides the
  // label's.
  EXPECT_GE(scheduler.pendingCount(), 1u);
  scheduler.runPending();
  EXPECT_EQ(m.menuBarLabel(), (Label{MenuStatus::blocked, "No monitored agent is working."}));
  EXPECT_EQ(changes, 2);

  // A task posted for a model that is gone does nothing.
  m.pauseBlocking(apps, BlockingPauseOption::untilRestart());
  // The pause has just posted a task that refers to the model, and the model goes before the task
  // runs.
  model.reset();
  scheduler.runPending();
}

TEST_F(AppModelViewsTest, UsageProfileRules) {
  test::TemporaryDirectory home;
  // The default folders depend on these variables. Unsetting CODEX_HOME makes .codex under HOME
  // the Codex default, while CLAUDE_CONFIG_DIR moves Claude's default to "claude-config". Without
  // the overrides the result would depend on the account that runs the tests.
  test::ScopedEnvironment homeVariable("HOME", home.path().string());
  test::ScopedEnvironment codexHome("CODEX_HOME", std::nullopt);
  test::ScopedEnvironment claudeConfig("CLAUDE_CONFIG_DIR", (home / "claude-config").string());
  for (const char* folder : {".codex", ".claude", "claude-config", "work", "other"}) {
    fs::create_directories(home / folder);
  }
  std::ofstream(home / "file") << "not a folder";
  auto& m = startReady();

  // None of these six may be added: the Codex default, the same folder spelled in a roundabout
  // way, Claude's default, a missing folder, a plain file and an empty path.
  m.addUsageProfile(Provider::codex, home / ".codex");
  m.addUsageProfile(Provider::codex, home / "work/../.codex/");
  m.addUsageProfile(Provider::claude, home / "claude-config");
  m.addUsageProfile(Provider::codex, home / "missing");
  m.addUsageProfile(Provider::codex, home / "file");
  m.addUsageProfile(Provider::codex, "");
  EXPECT_TRUE(m.usageProfiles().empty());
  // A refused folder does not write the list either, so the key stays absent.
  EXPECT_FALSE(defaults.value(AppModelSettings::kUsageProfilesKey));

  m.addUsageProfile(Provider::codex, home / "work/");
  // This path resolves to "work", which Codex already has, so it is dropped as a duplicate. Claude
  // may still add the same folder below, because duplicates are judged by provider and folder
  // together.
  m.addUsageProfile(Provider::codex, home / "other/../work");
  m.addUsageProfile(Provider::claude, home / ".claude");  // not Claude's default here
  m.addUsageProfile(Provider::claude, home / "work");
  EXPECT_EQ(m.usageProfiles(), (std::vector<UsageProfile>{{Provider::codex, home / "work"},
                                                          {Provider::claude, home / ".claude"},
                                                          {Provider::claude, home / "work"}}));
  // A path with a trailing separator has an extra empty element and compares unequal to one
  // without it, so this check does tell the two spellings apart.
  EXPECT_EQ(m.usageProfiles()[0].directory, home / "work") << "kept without the separator";
  EXPECT_EQ(AppModelSettings::usageProfiles(defaults), m.usageProfiles());

  {
    test::ScopedEnvironment moved("CODEX_HOME", (home / "other").string());
    // The variable changed after the model was built, so the default folder is looked up at each
    // addition. While "other" is the default it is refused, and ".codex", refused earlier, becomes
    // an ordinary folder and is the fourth profile.
    m.addUsageProfile(Provider::codex, home / "other");
    EXPECT_EQ(m.usageProfiles().size(), 3u) << "the folder CODEX_HOME names is the default";
    m.addUsageProfile(Provider::codex, home / ".codex");
    EXPECT_EQ(m.usageProfiles().size(), 4u);
  }

  m.updateMonitoring();
  // The trailing separator must not prevent the match with the stored path, so the list goes from
  // four to three.
  m.removeUsageProfile({Provider::claude, home / "work/"});
  EXPECT_EQ(m.usageProfiles().size(), 3u);
  m.removeUsageProfile({Provider::claude, home / "nothing"});
  // The three lists are the one from starting the monitor, the one after the removal, and the
  // unchanged one after the removal that matched nothing.
  EXPECT_EQ(services->monitor->profiles.size(), 3u) << "every removal hands the list over";
  EXPECT_EQ(services->monitor->profiles.back(), m.usageProfiles());
}

TEST_F(AppModelViewsTest, OpeningASessionSetsOrClearsTheError) {
  auto& m = startReady();
  int& changes = countSignal(&AppModel::sessionOpenErrorChanged);
  // Without a session the launcher is not called: the list of opened sessions checked below holds
  // "claude:a" alone.
  m.openSession(std::nullopt);
  EXPECT_EQ(m.sessionOpenError(),
            "This session is no longer available. Choose a current session in Overview.");

  bool done = false;
  m.openSession(session("claude:a", Status::idle), [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(m.sessionOpenError(), std::nullopt);
  EXPECT_EQ(services->launcher.opened, std::vector<std::string>{"claude:a"});

  services->launcher.errors["claude:b"] = "The terminal session has closed.";
  // Holding the answer makes the state between the request and its result visible, which an
  // immediate answer would skip.
  services->launcher.holdAnswers = true;
  done = false;
  m.openSession(session("claude:b", Status::idle), [&] { done = true; });
  EXPECT_FALSE(done);
  EXPECT_EQ(m.sessionOpenError(), std::nullopt) << "cleared while the launcher works";
  services->launcher.answerHeld();
  EXPECT_TRUE(done);
  EXPECT_EQ(m.sessionOpenError(), "The terminal session has closed.");
  // The signals came from setting the first error, clearing it for "claude:a", and setting the
  // launcher's error. Clearing an error that was already absent did not count.
  EXPECT_EQ(changes, 3) << "notified only on changes";

  // An answer for a model that is gone changes nothing and runs nothing.
  done = false;
  m.openSession(session("claude:b", Status::idle), [&] { done = true; });
  // Taking the answers out of the launcher lets the test deliver one by hand after the model is
  // gone.
  auto held = std::exchange(services->launcher.held, {});
  ASSERT_EQ(held.size(), 1u);
  model.reset();
  held[0]();
  EXPECT_FALSE(done);
}

TEST_F(AppModelViewsTest, AShieldCardOpensItsSessionAndShowsTheOverviewOnFailure) {
  auto& m = startReady();
  auto finished = session("claude:done", Status::completed);
  auto codex = observed("Codex");
  // The session is known from the catalog alone, so this shows that the lookup from a shield
  // covers saved sessions as well as live ones.
  codex.catalogSessions.push_back(finished);
  m.receive({codex}, 0);
  auto& openFromShield = services->appBlocker->openSession;
  ASSERT_TRUE(openFromShield);

  openFromShield("claude:done");
  EXPECT_TRUE(services->launcher.opened.empty()) << "the opening starts in a task of its own";
  scheduler.runPending();
  EXPECT_EQ(services->launcher.opened, std::vector<std::string>{"claude:done"});
  EXPECT_EQ(m.sessionOpenError(), std::nullopt);
  EXPECT_EQ(m.overviewRequest(), std::nullopt);

  log.clear();
  // No session has this id, so the request ends with the same message as opening no session at
  // all.
  openFromShield("claude:ended");
  scheduler.runPending();
  EXPECT_EQ(m.sessionOpenError(),
            "This session is no longer available. Choose a current session in Overview.");
  // A shield has no place to show the error, so a failure brings the application forward and asks
  // for the overview.
  ASSERT_TRUE(m.overviewRequest());
  EXPECT_EQ(log, std::vector<std::string>{"activateApplication"});

  // The id is copied because the next failure replaces the one in the model.
  const Uuid first = *m.overviewRequest();
  // This is the other way to fail: the session is found, but the launcher reports an error.
  services->launcher.errors["claude:done"] = "The Desktop app is not installed.";
  openFromShield("claude:done");
  scheduler.runPending();
  EXPECT_EQ(m.sessionOpenError(), "The Desktop app is not installed.");
  EXPECT_NE(m.overviewRequest(), first) << "each failure asks anew";

  // A click whose task runs after the model is gone does nothing.
  openFromShield("claude:done");
  model.reset();
  scheduler.runPending();
}

}  // namespace
}  // namespace qm::app_model_test
