// How the model comes alive: `start()`, activation, sleep and wake, the first heartbeat tick that
// makes the monitor, and each step of the heartbeat with the files the browser side leaves.

#include <QGuiApplication>

#include <cstdio>
#include <fstream>

#include "platform/logind_power_events.h"
#include "policy/app_model_fixture.h"
#include "policy/chrome_connection.h"
#include "policy/policy_fixtures.h"
#include "support/fake_logind.h"
#include "support/gui/gui_application.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"

namespace qm::app_model_test {
namespace {

namespace fs = std::filesystem;

// Runs on the counting model, whose policy pass only counts and logs itself. The tests can
// therefore check when and in which order passes happen without depending on what a pass decides.
class AppModelLifecycleTest : public AppModelTest {
 protected:
  // The application object must exist before a test emits its state signal through qApp.
  void SetUp() override { test::guiApplication(); }

  // A model whose passes are written into the log, started, with the log emptied.
  CountingAppModel& started() {
    // The fixture's start() builds the model, and the model's own start() then brings it alive.
    // The first heartbeat tick is still queued on return, so a test that needs the monitor has to
    // run the pending work first.
    auto& m = start();
    m.log = &log;
    m.start();
    log.clear();
    return m;
  }

  Date now() { return scheduler.clock().now(); }

  // Replaces any earlier contents. The stream is a temporary, so the file is flushed and closed
  // when the statement ends, before a following tick reads it.
  void writeContainerFile(std::string_view name, const std::string& contents) {
    fs::create_directories(container.path());
    std::ofstream(container / name, std::ios::trunc) << contents;
  }

  // Emits the signal by hand, so no window has to gain or lose focus.
  static void announceActivation(Qt::ApplicationState state) {
    emit qApp->applicationStateChanged(state);
  }
};

TEST_F(AppModelLifecycleTest, StartDeliversPendingClicksThenRegistersOnceOnly) {
  auto& m = start();
  m.log = &log;
  // The fake hands its clicks over only when a handler is set. If the model asked for delivery
  // before setting its handler, these two would stay in the list and the emptiness check below
  // would fail.
  services->notifier->pendingClicks = {"claude:first", "codex:second"};
  // Drops the entries written while the model was built, so the log starts with what start() does.
  log.clear();

  m.start();
  EXPECT_TRUE(m.isStarted());
  EXPECT_EQ(log, (std::vector<std::string>{
                     "notifications.openSession set",
                     "notifications.deliverPendingClicks",
                     "power.onWillSleep",
                     "power.onDidWake",
                 }));
  EXPECT_TRUE(services->notifier->pendingClicks.empty());
  EXPECT_FALSE(services->monitor) << "the heartbeat's first tick runs after start() returns";

  // The guided setup and a notification click start it again.
  m.start();
  m.start();
  // Still the four entries of the first call: repeated starts neither set the handler again nor
  // register for power events again.
  EXPECT_EQ(log.size(), 4u);

  scheduler.runPending();
  EXPECT_EQ(std::count(log.begin(), log.end(), "makeSessionMonitor"), 1);
  EXPECT_EQ(m.passes, 1) << "one heartbeat tick, one pass";
  // The clicks' reveals wait for their sessions: nothing is opened yet.
  EXPECT_TRUE(services->launcher.opened.empty());

  // One registration each: one activation task, one sleep task.
  log.clear();
  // Each registration answers an announcement with one task, so a doubled one would show as
  // repeated entries. The activation is announced first, so its two entries come before the reset
  // caused by sleep.
  announceActivation(Qt::ApplicationActive);
  services->announceWillSleep();
  scheduler.runPending();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "notifications.refreshAuthorization",
                     "applyPolicy",
                     "notifications.resetDetector",
                 }));
}

TEST_F(AppModelLifecycleTest, AClickAfterStartRevealsItsSessionInATask) {
  auto& m = started();
  // The model has to know the session before the click, because a reveal waits for its session to
  // appear in an observation.
  m.receive({policy_fixtures::makeObservation(
                "Claude", {policy_fixtures::makeSession("claude:a", SessionStatus::working)})},
            0);
  services->notifier->openSession("claude:a");
  EXPECT_TRUE(services->launcher.opened.empty()) << "the center's call returns at once";
  scheduler.runPending();
  EXPECT_EQ(services->launcher.opened, std::vector<std::string>{"claude:a"});
}

TEST_F(AppModelLifecycleTest, ActivationRefreshesPermissionThenPassesThenAsksSafari) {
  // The Linux services would report the extension as off. Answering on makes it visible later
  // whether Safari was asked.
  safari.extensionEnabled = true;
  auto& m = started();
  scheduler.runPending();  // the first heartbeat tick
  log.clear();

  announceActivation(Qt::ApplicationInactive);
  announceActivation(Qt::ApplicationHidden);
  scheduler.runPending();
  EXPECT_TRUE(log.empty()) << "only becoming active counts";

  announceActivation(Qt::ApplicationActive);
  EXPECT_TRUE(log.empty()) << "the handler only posts its task";
  EXPECT_FALSE(m.setup().safariEnabled());
  scheduler.runPending();
  EXPECT_EQ(log, (std::vector<std::string>{"notifications.refreshAuthorization", "applyPolicy"}));
  // Safari's answer is itself posted to the scheduler by the activation task, so this holds only
  // because runPending also works through tasks that were queued while it ran.
  EXPECT_EQ(m.setup().safariEnabled(), true) << "Safari was asked about its extension";
}

TEST_F(AppModelLifecycleTest, SleepOnlyResetsTheDetectorAndWakeAlsoTicksAndPasses) {
  auto& m = started();
  scheduler.runPending();
  // The monitor is made by the first tick. Without it the wake below would have nothing to
  // refresh.
  ASSERT_TRUE(services->monitor);
  log.clear();
  const int passes = m.passes;

  services->announceWillSleep();
  EXPECT_TRUE(log.empty()) << "the handler only posts its task";
  scheduler.runPending();
  EXPECT_EQ(log, std::vector<std::string>{"notifications.resetDetector"});
  EXPECT_EQ(m.passes, passes);

  log.clear();
  services->announceDidWake();
  scheduler.runPending();
  // The order matters: the detector forgets its state before the monitor is asked for fresh data,
  // and the pass comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"notifications.resetDetector", "monitor.refresh",
                                           "applyPolicy"}));
}

TEST_F(AppModelLifecycleTest, SleepAndWakeAnnouncedByLogindReachTheModel) {
  test::FakeLogind logind;
  if (logind.unavailable()) GTEST_SKIP() << *logind.unavailable();
  LogindPowerEvents events(logind.bus());
  auto& m = start();
  m.log = &log;
  // This must be set before the model starts, because start() registers its sleep and wake
  // handlers with whatever powerEvents() returns at that moment.
  services->power = &events;
  m.start();
  scheduler.runPending();
  log.clear();

  // An announcement crosses two queues: the bus signal arrives through the Qt event loop, and the
  // model's handler then posts a task to the manual scheduler. Both have to be driven on each
  // round, or the entry would never appear.
  auto heard = [this](const char* entry) {
    return test::runEventLoopUntil([this, entry] {
      scheduler.runPending();
      return std::find(log.begin(), log.end(), entry) != log.end();
    });
  };
  // In logind's signal, true means the system is about to sleep and false that it has resumed.
  ASSERT_TRUE(logind.announcePrepareForSleep(true));
  ASSERT_TRUE(heard("notifications.resetDetector"));
  EXPECT_EQ(log, std::vector<std::string>{"notifications.resetDetector"});

  log.clear();
  ASSERT_TRUE(logind.announcePrepareForSleep(false));
  // Waits for the last entry a wake produces, so the whole sequence is in the log when it is
  // compared.
  ASSERT_TRUE(heard("applyPolicy"));
  EXPECT_EQ(log, (std::vector<std::string>{"notifications.resetDetector", "monitor.refresh",
                                           "applyPolicy"}));
}

TEST_F(AppModelLifecycleTest, TheFirstTickMakesTheMonitorWithTheProfilesAndLaterTicksKeepIt) {
  auto& m = start();
  const std::vector<UsageProfile> profiles = {{UsageLimitProbeProvider::claude, "/srv/claude-b"}};
  // The profiles are set while no monitor exists. The model has to keep them and hand them over
  // once, when the first tick makes it.
  m.setUsageProfiles(profiles);
  m.start();
  scheduler.runPending();
  ASSERT_TRUE(services->monitor);
  FakeMonitor* monitor = services->monitor;
  EXPECT_EQ(monitor->profiles, std::vector<std::vector<UsageProfile>>{profiles});

  // With the tick already run these two intervals make three ticks, hence three monitoringActive
  // entries and three passes but a single monitor.
  scheduler.advance(AppModel::kHeartbeatInterval);
  scheduler.advance(AppModel::kHeartbeatInterval);
  EXPECT_EQ(services->monitor, monitor);
  EXPECT_EQ(std::count(log.begin(), log.end(), "makeSessionMonitor"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "monitor.start"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "notifications.monitoringActive=true"), 3);
  EXPECT_EQ(m.passes, 3);
}

TEST_F(AppModelLifecycleTest, EachTickRunsItsStepsInOrderEveryThreeSeconds) {
  started();
  scheduler.runPending();
  // The inbox is drained before the pass, so a rule requested by the browser side counts in the
  // same tick. Only the first tick has the two monitor steps.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "notifications.monitoringActive=true",
                     "makeSessionMonitor",
                     "monitor.start",
                     "readExchangeFile chrome-policy-receipt",
                     "readFirstBlockReceipt",
                     "drainWebsiteRuleInbox",
                     "applyPolicy",
                     "notifications.refreshAuthorization",
                 }));

  log.clear();
  // Stops a tenth of a second short of the interval to show that nothing runs early; the remaining
  // 0.1 s then triggers exactly one tick.
  scheduler.advance(AppModel::kHeartbeatInterval - 0.1);
  EXPECT_TRUE(log.empty());
  scheduler.advance(0.1);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "notifications.monitoringActive=true",
                     "readExchangeFile chrome-policy-receipt",
                     "readFirstBlockReceipt",
                     "drainWebsiteRuleInbox",
                     "applyPolicy",
                     "notifications.refreshAuthorization",
                 }));
}

TEST_F(AppModelLifecycleTest, TheHeartbeatEndsWithTheModel) {
  started();
  scheduler.runPending();
  model.reset();
  // Cleared after the model is gone, so entries written during its destruction do not count and
  // only a surviving heartbeat could add new ones.
  log.clear();
  scheduler.advance(10 * AppModel::kHeartbeatInterval);
  EXPECT_TRUE(log.empty());
  // An empty queue shows that the next tick was cancelled, not merely skipped when its time came.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(AppModelLifecycleTest, TheChromeReceiptCountsWhileYoungerThanTwelveSeconds) {
  // Gives the receipt as plain seconds since 1970 with three decimals; a negative argument lies in
  // the future. The clock stands still between ticks here, so the ages are exact.
  auto receiptAt = [this](double secondsAgo) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", now().secondsSince1970() - secondsAgo);
    return std::string(text);
  };
  struct Case {
    const char* description;
    std::optional<std::string> receipt;  // none: no file
    bool connected;
  };
  // The accepted age runs from 0 up to but not including 12 seconds, so 11.9 passes and 12.0 does
  // not. The oversized case is a fresh number followed by 71,680 spaces, which JSON would allow,
  // so only the size limit can reject it.
  const Case cases[] = {
      {"written just now", receiptAt(0), true},
      {"11.9 s ago", receiptAt(11.9), true},
      {"12.0 s ago", receiptAt(12.0), false},
      {"5 s in the future", receiptAt(-5), false},
      {"a JSON string", "\"" + receiptAt(1) + "\"", false},
      {"an object", "{\"receivedAt\": " + receiptAt(1) + "}", false},
      {"a Boolean", "true", false},
      {"not JSON", "soon", false},
      {"larger than an exchange file may be", receiptAt(1) + std::string(70 * 1024, ' '), false},
      {"no receipt", std::nullopt, false},
  };
  auto& m = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Each case starts from the opposite state, so that the assignment is seen.
    writeContainerFile(kChromePolicyReceiptFileName, c.connected ? "0" : receiptAt(0));
    m.heartbeatTick();
    ASSERT_EQ(m.chromeConnected(), !c.connected);
    // Removes the file of the opposite state, so that the case without a receipt really finds
    // none.
    fs::remove(container / kChromePolicyReceiptFileName);
    if (c.receipt) writeContainerFile(kChromePolicyReceiptFileName, *c.receipt);
    m.heartbeatTick();
    EXPECT_EQ(m.chromeConnected(), c.connected);
  }
}

TEST_F(AppModelLifecycleTest, TicksWithTheSameChromeStateNotifyOnce) {
  auto& m = start();
  // Connected before the first tick, so the change from disconnected to connected is counted too.
  int& changes = countSignal(&AppModel::chromeConnectedChanged);
  writeContainerFile(kChromePolicyReceiptFileName, std::to_string(now().secondsSince1970()));
  m.start();
  scheduler.runPending();
  scheduler.advance(AppModel::kHeartbeatInterval);
  EXPECT_TRUE(m.chromeConnected());
  EXPECT_EQ(changes, 1);

  // The host stopped writing: the first tick 12 s after its last message says so.
  scheduler.advance(2 * AppModel::kHeartbeatInterval);
  EXPECT_TRUE(m.chromeConnected());
  scheduler.advance(AppModel::kHeartbeatInterval);
  EXPECT_FALSE(m.chromeConnected());
  EXPECT_EQ(changes, 2);
}

TEST_F(AppModelLifecycleTest, WithoutAContainerChromeIsDisconnectedAndTheOtherStepsRun) {
  test::ScopedEnvironment noGroup("QUILLMERE_APP_GROUP", "");
  auto& m = started();
  scheduler.runPending();
  EXPECT_FALSE(m.chromeConnected());
  // The Chrome receipt, the first-block receipt and the rule inbox all live in the container, so
  // those three steps drop out while the rest keep their order.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "notifications.monitoringActive=true",
                     "makeSessionMonitor",
                     "monitor.start",
                     "applyPolicy",
                     "notifications.refreshAuthorization",
                 }));
}

TEST_F(AppModelLifecycleTest, ATickAdoptsTheFirstBlockAndAppliesRequestedRulesBeforeItsPass) {
  auto& m = start();
  m.log = &log;
  const Date firstBlock = now().addingSeconds(-3600);
  // Written straight into the container after the model was made, so the tick has to be what finds
  // it. The same goes for the rule submitted next.
  ASSERT_EQ(recordFirstBlock(container.path(), firstBlock, FirstBlockLockWait::wait), firstBlock);
  ASSERT_TRUE(WebsiteRuleInbox::submit("example.org", container.path(), now()));
  log.clear();

  m.heartbeatTick();
  EXPECT_EQ(m.responseComparisonDate(), firstBlock);
  EXPECT_FALSE(services->appBlocker->didBlock) << "the recorder is no longer needed";
  EXPECT_TRUE(m.hasEnabledWebsiteRule("example.org"));
  // An applied request is removed from the inbox, so a later tick does not apply it again.
  EXPECT_TRUE(fs::is_empty(WebsiteRuleInbox::directory(container.path())));
  // The rule's own pass, then the tick's, which already sees the rule.
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"applyPolicy", "applyPolicy",
                                      "notifications.refreshAuthorization"}));
}

TEST_F(AppModelLifecycleTest, TheConnectionCheckWrappersPassOnlyOnAChange) {
  safari.extensionEnabled = true;
  auto& m = start();
  // Gets the extension reported as on before the checks begin. The model itself is not started, so
  // no heartbeat adds passes and the counts below come from the two wrappers alone.
  m.setup().refresh({});
  scheduler.runPending();
  ASSERT_EQ(m.setup().safariEnabled(), true);
  using Kind = SafariSetupConnection::Kind;

  m.resetSafariConnectionCheck();
  EXPECT_EQ(m.passes, 0) << "already waiting";

  // The first refresh moves the connection from waiting to checking, and that change causes the
  // pass.
  m.refreshSafariConnectionCheck();
  EXPECT_EQ(m.setup().safariConnection().kind(), Kind::checking);
  EXPECT_EQ(m.passes, 1);
  scheduler.clock().advance(1);
  m.refreshSafariConnectionCheck();
  EXPECT_EQ(m.passes, 1) << "neither started, timed out nor confirmed";

  // Together with the second before, 16 seconds have passed since the check began, and it has
  // timed out. Only the clock is moved and no queued task runs, so the timeout is noticed by the
  // refresh call itself.
  scheduler.clock().advance(15);
  m.refreshSafariConnectionCheck();
  EXPECT_EQ(m.setup().safariConnection().kind(), Kind::failed);
  EXPECT_EQ(m.passes, 2);
  // A failed check stays failed: refreshing again neither restarts it nor causes a pass. It takes
  // the reset below to return to waiting.
  m.refreshSafariConnectionCheck();
  EXPECT_EQ(m.passes, 2);

  m.resetSafariConnectionCheck();
  EXPECT_EQ(m.setup().safariConnection().kind(), Kind::waiting);
  EXPECT_EQ(m.passes, 3);
  m.resetSafariConnectionCheck();
  EXPECT_EQ(m.passes, 3);
}

}  // namespace
}  // namespace qm::app_model_test
