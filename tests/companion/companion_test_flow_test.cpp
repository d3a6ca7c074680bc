// The guided blocking test: what its phases make the device do, both routes to a pass, restarts,
// every failure, the time limits and the link's end.

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion_policy_fixture.h"

namespace qm {
namespace {

using namespace test;
using Phase = CompanionHost::TestPhase;
using Reason = CompanionBlockingReason;
using Status = CompanionProtocol::Status;
using HostTest = CompanionHost::Test;

// The loops below cover just the phases listed here, and the transition table must have as many
// rows. A new phase has to be added in both places.
constexpr Phase kPhases[] = {Phase::checkingAutomatic, Phase::confirmingAutomaticShield,
                             Phase::preparing,         Phase::instructions,
                             Phase::starting,          Phase::blocking,
                             Phase::ending,            Phase::verifying,
                             Phase::finishing,         Phase::passed,
                             Phase::failed};
// The order is that of the columns in the transition table further down: index 3 is allowed, index
// 4 blocked. Moving a status here means moving its column there.
constexpr Status kStatuses[] = {Status::setup,          Status::needsApps, Status::ready,
                                Status::allowed,        Status::blocked,   Status::paused,
                                Status::accessRequired, Status::unsafe,    Status::tested};

// Builds a test state for two uses: to place a phase in the host by hand, and as the expected
// value in whole-state comparisons. Fields not passed keep their defaults, so such a comparison
// also catches an error or a seen block screen left over from an earlier phase.
HostTest testIn(Phase phase, std::optional<Date> expires = std::nullopt,
                std::optional<Reason> automaticReason = std::nullopt) {
  HostTest test;
  test.device = kPhone;
  test.phase = phase;
  test.expires = expires;
  test.automaticReason = automaticReason;
  return test;
}

class CompanionTestFlowTest : public CompanionPolicyFixture {
 protected:
  // The phone linked and ready, the decision fresh (allow unless `reason`) and kept fresh.
  void ready(std::optional<Reason> reason = std::nullopt, Setup setup = {}) {
    // The host must be running before a device can link. The heartbeat comes last and sets the
    // decision that picks the route: no reason leads startTest to preparing, a reason to
    // checkingAutomatic.
    start(setup);
    link(kPhone);
    if (setup.withPad) link(kPad);
    heartbeat(reason);
  }
  // value() throws when the host has no test, so a test that has vanished shows up as a failure
  // here.
  Phase phase() { return host->test().value().phase; }
  std::optional<std::string> error() { return host->test().value().error; }

  // The commanded route up to `until`, the way the user and the device get there.
  void commandedTo(Phase until) {
    // Needs a decision that allows, since a blocking one would send startTest down the automatic
    // route. No scheduler time passes in here, so a caller's first advance counts from the phase
    // just reached. A failed ASSERT leaves only this helper, not the test that called it.
    host->startTest(kPhone);
    ASSERT_EQ(phase(), Phase::preparing);
    if (until == Phase::preparing) return;
    acknowledge(kPhone, Status::allowed);
    ASSERT_EQ(phase(), Phase::instructions);
    if (until == Phase::instructions) return;
    host->startBlocking();
    ASSERT_EQ(phase(), Phase::starting);
    if (until == Phase::starting) return;
    acknowledge(kPhone, Status::blocked);
    ASSERT_EQ(phase(), Phase::blocking);
    if (until == Phase::blocking) return;
    // endBlocking does nothing until the block screen has been confirmed, so these two calls can't
    // be swapped.
    host->confirmShield();
    host->endBlocking();
    ASSERT_EQ(phase(), Phase::ending);
    if (until == Phase::ending) return;
    acknowledge(kPhone, Status::allowed);
    ASSERT_EQ(phase(), Phase::verifying);
    if (until == Phase::verifying) return;
    host->confirmReopened();
    ASSERT_EQ(phase(), Phase::finishing);
  }
  // The automatic route up to `until`; the decision must block.
  void automaticTo(Phase until) {
    // The acknowledgement has to say blocked. On this route the other statuses either fail the
    // test or, once the decision allows, restart it.
    host->startTest(kPhone);
    ASSERT_EQ(phase(), Phase::checkingAutomatic);
    if (until == Phase::checkingAutomatic) return;
    acknowledge(kPhone, Status::blocked);
    ASSERT_EQ(phase(), Phase::confirmingAutomaticShield);
  }
};

// ---- The message each phase makes the device act on.

struct OverrideCase {
  Phase phase;
  // No value means the decision allows; a reason means it blocks.
  std::optional<Reason> decision;
  // The test's window: absent, or this many seconds from now.
  std::optional<double> window;
  CompanionProtocol::Kind kind;
  bool windowExpiry;  // the message expires with the window, else 45 s from now
};

// Each case places a phase by hand and sends at once, which tests the choice of message apart from
// the transitions that normally lead to the phase.
TEST_F(CompanionTestFlowTest, EachPhaseSetsTheKindAndExpiryOfItsDevicesMessage) {
  using K = CompanionProtocol::Kind;
  const Reason block = Reason::noAgentWorking;
  // Only starting and blocking look at the window, and the limit is strict: with 0.000001 s left
  // the device still gets startTest, while at 0, at -5 or without a window it gets endTest. In the
  // failed phase a window of 30 s changes nothing.
  const std::vector<OverrideCase> cases = {
      {Phase::checkingAutomatic, block, {}, K::block, false},
      {Phase::checkingAutomatic, {}, {}, K::allow, false},
      {Phase::confirmingAutomaticShield, block, {}, K::block, false},
      {Phase::confirmingAutomaticShield, {}, {}, K::allow, false},
      {Phase::preparing, block, {}, K::allow, false},
      {Phase::instructions, block, {}, K::allow, false},
      {Phase::starting, {}, 60, K::startTest, true},
      {Phase::starting, block, 0.000001, K::startTest, true},
      {Phase::starting, {}, 0, K::endTest, false},
      {Phase::starting, {}, -5, K::endTest, false},
      {Phase::starting, {}, {}, K::endTest, false},
      {Phase::blocking, block, 30, K::startTest, true},
      {Phase::blocking, {}, 0, K::endTest, false},
      {Phase::ending, block, {}, K::endTest, false},
      {Phase::verifying, {}, {}, K::endTest, false},
      {Phase::finishing, block, {}, K::passTest, false},
      {Phase::passed, block, {}, K::block, false},
      {Phase::passed, {}, {}, K::allow, false},
      {Phase::failed, block, {}, K::block, false},
      {Phase::failed, {}, 30, K::allow, false},
  };
  ready(std::nullopt, {.withPad = true});
  for (const OverrideCase& c : cases) {
    SCOPED_TRACE(std::string(toString(c.phase)) + (c.decision ? " blocked" : " allowed") +
                 (c.window ? " window " + std::to_string(*c.window) : ""));
    host->updatePolicy(c.decision);
    // The clock stands still during a case, so the window and the 45 s expiry can be compared
    // exactly with this one instant.
    const Date now = clock().now();
    std::optional<Date> window;
    if (c.window) window = now.addingSeconds(*c.window);
    Peer::setTest(*host, testIn(c.phase, window));
    Peer::sendPolicy(*host, kPhone);
    // The pad is not the device under test, so the phase placed above must not affect its message.
    Peer::sendPolicy(*host, kPad);

    std::optional<Message> sent = latest(kPhone);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->kind, c.kind);
    EXPECT_EQ(sent->expires, c.windowExpiry ? window : now.addingSeconds(45));
    // Only a block message carries the reason. A startTest sent while the decision blocks has
    // none.
    EXPECT_EQ(sent->blockingReason, c.kind == K::block ? c.decision : std::nullopt);
    // The other device hears the plain decision.
    std::optional<Message> other = latest(kPad);
    EXPECT_EQ(other->kind, c.decision ? K::block : K::allow);
    EXPECT_EQ(other->blockingReason, c.decision);
    EXPECT_EQ(other->expires, now.addingSeconds(45));
  }
  Peer::setTest(*host, std::nullopt);
}

TEST_F(CompanionTestFlowTest, TheTickerEndsTheCommandedBlockOnceItsWindowHasPassed) {
  ready();
  commandedTo(Phase::starting);
  // No time has passed since startBlocking, so this equals the window's end as the host set it.
  const Date window = clock().now().addingSeconds(60);
  EXPECT_EQ(latest(kPhone)->kind, CompanionProtocol::Kind::startTest);
  EXPECT_EQ(latest(kPhone)->expires, window);
  // The device does not answer; ticks re-send the command while the window lasts.
  scheduler.advance(10);
  // Ten seconds is still inside the 15 s allowed for an answer. The repeated command keeps the
  // first expiry, where a window renewed at each tick would never run out.
  EXPECT_EQ(latest(kPhone)->kind, CompanionProtocol::Kind::startTest);
  EXPECT_EQ(latest(kPhone)->expires, window);
  Peer::setTest(*host, testIn(Phase::blocking, window));
  // Setting the clock does not run any timers, so the phase is still blocking when the broadcast
  // goes out. The switch to endTest thus comes from comparing the window with the time, not from
  // the timeout.
  clock().setNow(window);
  Peer::broadcastPolicy(*host);
  EXPECT_EQ(latest(kPhone)->kind, CompanionProtocol::Kind::endTest);
  Peer::setTest(*host, std::nullopt);
}

// ---- Starting.

TEST_F(CompanionTestFlowTest, OnlyAListedDeviceThatCanBeTestedStartsATestAndOnlyAfterSetup) {
  // The device is linked and ready, so the unfinished setup is the only thing that can refuse this
  // first attempt.
  ready(std::nullopt, {.setupComplete = false});
  host->startTest(kPhone);
  EXPECT_EQ(host->test(), std::nullopt);
  host->completeSetup();

  host->startTest(Uuid::parse("3E1D2C3B-4A59-4687-9564-738291A0B1C2").value());
  EXPECT_EQ(host->test(), std::nullopt);
  for (Status status : {Status::needsApps, Status::accessRequired}) {
    // Gives the device a new message to acknowledge, so that each status in the loop is taken as a
    // current answer.
    Peer::sendPolicy(*host, kPhone);
    acknowledge(kPhone, status);
    host->startTest(kPhone);
    EXPECT_EQ(host->test(), std::nullopt) << toString(status);
  }
  // A new link has no status yet.
  manager().deliverUnsubscribe(kCentralA, CompanionProtocol::outboundCharacteristicUUID());
  // Passing nullopt links the device without an acknowledgement. The accessRequired status from
  // the old link must not count, but neither may the new link be taken for ready.
  link(kPhone, std::nullopt);
  host->startTest(kPhone);
  EXPECT_EQ(host->test(), std::nullopt);
  acknowledge(kPhone, Status::ready);
  host->startTest(kPhone);
  EXPECT_TRUE(host->test().has_value());
}

TEST_F(CompanionTestFlowTest, ASecondTestEndsTheFirstAndItsDeviceHearsItsNormalDecision) {
  ready(Reason::needsInput, {.withPad = true});
  automaticTo(Phase::confirmingAutomaticShield);
  scheduler.advance(1);
  // Counted just before the switch, so the phone's one extra message below must come from ending
  // its test.
  const std::size_t before = told(kPhone);
  host->startTest(kPad);
  EXPECT_EQ(host->test()->device, kPad);
  EXPECT_EQ(host->test()->phase, Phase::checkingAutomatic);
  EXPECT_EQ(told(kPhone), before + 1);
  // The phone was on the automatic route and the decision still blocks, so its normal message is
  // block and not endTest.
  EXPECT_EQ(latest(kPhone)->kind, CompanionProtocol::Kind::block);
  // The first test's timeout is gone with it: only the new one's 15 s remain.
  scheduler.advance(14.9);
  EXPECT_EQ(host->test()->phase, Phase::checkingAutomatic);
  scheduler.advance(0.1);
  // 14.9 s plus 0.1 s is the readiness limit of the pad's test. The first test was already waiting
  // under a 60 s limit, which would have had 45 s left by now.
  EXPECT_EQ(host->test()->error, std::string(CompanionHost::kTestNotReadyText));
}

// ---- The two routes.

TEST_F(CompanionTestFlowTest, TheCommandedRouteReachesPassed) {
  using K = CompanionProtocol::Kind;
  ready();
  host->startTest(kPhone);
  // Comparing the whole state also shows that preparing has no window yet; that begins with
  // startBlocking.
  EXPECT_EQ(host->test(), testIn(Phase::preparing));
  EXPECT_EQ(latest(kPhone)->kind, K::allow);
  acknowledge(kPhone, Status::allowed);
  EXPECT_EQ(phase(), Phase::instructions);

  const std::size_t before = told(kPhone);
  host->startBlocking();
  const Date window = clock().now().addingSeconds(60);
  EXPECT_EQ(host->test(), testIn(Phase::starting, window));
  // The command goes out with the button press itself, without waiting for the next tick.
  EXPECT_EQ(told(kPhone), before + 1);
  std::optional<Message> start = latest(kPhone);
  EXPECT_EQ(start->kind, K::startTest);
  EXPECT_EQ(start->expires, window);

  acknowledge(kPhone, Status::blocked);
  EXPECT_EQ(phase(), Phase::blocking);
  host->endBlocking();  // not before the block screen was seen
  EXPECT_EQ(phase(), Phase::blocking);
  host->confirmShield();
  EXPECT_TRUE(host->test()->sawShield);
  // The count has not moved since startBlocking: the acknowledgement, the early endBlocking and
  // confirmShield change only the host's state.
  EXPECT_EQ(told(kPhone), before + 1);

  host->endBlocking();
  EXPECT_EQ(phase(), Phase::ending);
  EXPECT_EQ(latest(kPhone)->kind, K::endTest);
  // Paused counts as released just as allowed does. The shared helper takes the allowed path, so
  // this one is walked here.
  acknowledge(kPhone, Status::paused);
  EXPECT_EQ(phase(), Phase::verifying);
  host->confirmReopened();
  EXPECT_EQ(phase(), Phase::finishing);
  EXPECT_EQ(latest(kPhone)->kind, K::passTest);
  acknowledge(kPhone, Status::tested);
  EXPECT_EQ(phase(), Phase::passed);
  EXPECT_EQ(latest(kPhone)->kind, K::allow);
  EXPECT_EQ(Peer::testTimer(*host), std::nullopt);
  // 120 s is longer than both the 15 s and the 60 s limits, so a timer left behind by an earlier
  // phase would have failed the test by now.
  scheduler.advance(120);
  EXPECT_EQ(phase(), Phase::passed);
  EXPECT_EQ(error(), std::nullopt);
}

TEST_F(CompanionTestFlowTest, TheAutomaticRouteReachesPassed) {
  ready(Reason::noAgentWorking);
  host->startTest(kPhone);
  // The state keeps the blocking reason so that it can be shown. The commanded route leaves this
  // field empty.
  EXPECT_EQ(host->test(), testIn(Phase::checkingAutomatic, std::nullopt, Reason::noAgentWorking));
  std::optional<Message> sent = latest(kPhone);
  EXPECT_EQ(sent->kind, CompanionProtocol::Kind::block);
  EXPECT_EQ(sent->blockingReason, Reason::noAgentWorking);

  // The reason changes while the device confirms: the sheet's explanation follows.
  heartbeat(Reason::needsInput);
  acknowledge(kPhone, Status::blocked);
  EXPECT_EQ(host->test(),
            testIn(Phase::confirmingAutomaticShield, std::nullopt, Reason::needsInput));
  // Passing on this route sends nothing: the device is already under the normal decision, and no
  // test command has to be undone.
  const std::size_t before = told(kPhone);
  host->confirmShield();
  EXPECT_EQ(phase(), Phase::passed);
  EXPECT_EQ(told(kPhone), before);
  EXPECT_EQ(Peer::testTimer(*host), std::nullopt);
  scheduler.advance(120);
  EXPECT_EQ(phase(), Phase::passed);
}

TEST_F(CompanionTestFlowTest, ARepeatedConfirmationKeepsTheFirstLimit) {
  ready(Reason::noAgentWorking);
  automaticTo(Phase::confirmingAutomaticShield);
  scheduler.advance(30);
  // The device says blocked a second time, 30 s into the wait. A limit that began again here would
  // end at 90 s; the one that counts ends at 30 + 29.9 + 0.1 = 60 s.
  acknowledge(kPhone, Status::blocked);
  scheduler.advance(29.9);
  EXPECT_EQ(phase(), Phase::confirmingAutomaticShield);
  scheduler.advance(0.1);
  EXPECT_EQ(error(), std::string(CompanionHost::kTestExpiredText));
}

// ---- Restarts when the decision flips.

TEST_F(CompanionTestFlowTest, AnAcknowledgementAfterTheReleaseRestartsOnTheCommandedRoute) {
  for (Phase from : {Phase::checkingAutomatic, Phase::confirmingAutomaticShield}) {
    SCOPED_TRACE(toString(from));
    ready(Reason::noAgentWorking);
    automaticTo(from);
    heartbeat(std::nullopt);  // an agent started working
    // The changed decision does not move the phase by itself. The restart waits for the next
    // acknowledgement or for the user's confirmation.
    EXPECT_EQ(phase(), from);
    // Whatever the device says.
    acknowledge(kPhone, Status::blocked);
    // The restarted test no longer has a reason, and it begins at preparing because the decision
    // now allows.
    EXPECT_EQ(host->test(), testIn(Phase::preparing));
    EXPECT_EQ(latest(kPhone)->kind, CompanionProtocol::Kind::allow);
    // A fresh readiness limit.
    scheduler.advance(14.9);
    EXPECT_EQ(phase(), Phase::preparing);
    scheduler.advance(0.1);
    EXPECT_EQ(error(), std::string(CompanionHost::kTestNotReadyText));
    // ready() starts a new host on each pass, so the old one is taken down first. The test
    // framework calls TearDown once more at the end, so it has to bear being called again.
    TearDown();
  }
}

TEST_F(CompanionTestFlowTest, SeeingTheBlockScreenAfterTheDeviceWasReleasedRestartsTheTest) {
  ready(Reason::noAgentWorking);
  automaticTo(Phase::confirmingAutomaticShield);
  heartbeat(std::nullopt);
  // The user's answer comes after the release, so it no longer proves that the block is working
  // now. The test starts over instead of passing.
  host->confirmShield();
  EXPECT_EQ(host->test(), testIn(Phase::preparing));
  EXPECT_EQ(latest(kPhone)->kind, CompanionProtocol::Kind::allow);
}

TEST_F(CompanionTestFlowTest, StartBlockingAfterTheDecisionTurnedToBlockRestartsOnTheAutomaticRoute) {
  ready();
  commandedTo(Phase::instructions);
  heartbeat(Reason::needsInput);
  // The device is already being blocked by the normal decision, so a commanded block would prove
  // nothing. The test changes to the automatic route, and no startTest is sent.
  host->startBlocking();
  EXPECT_EQ(host->test(), testIn(Phase::checkingAutomatic, std::nullopt, Reason::needsInput));
  std::optional<Message> sent = latest(kPhone);
  EXPECT_EQ(sent->kind, CompanionProtocol::Kind::block);
  EXPECT_EQ(sent->blockingReason, Reason::needsInput);
}

// ---- Failures.

struct FailureCase {
  const char* name;
  // Picks the route, as in ready(): empty for the commanded one, a reason for the automatic one.
  std::optional<Reason> decision;
  // Runs after ready(), so although the table is built before any host exists, each trigger works
  // on the host made for its own case.
  std::function<void()> trigger;
  std::string_view error;
  // False by default; just the case in which the link ends sets it.
  bool connectionInterrupted = false;
};

TEST_F(CompanionTestFlowTest, EachFailureTextComesFromItsOwnTrigger) {
  const std::vector<FailureCase> cases = {
      {"no readiness in 15 s", {},
       [this] {
         // The tick at 10 s sends the message again but does not extend the limit, so the failure
         // still comes at 15 s.
         host->startTest(kPhone);
         scheduler.advance(15);
       },
       CompanionHost::kTestNotReadyText},
      {"no readiness on the automatic route", Reason::noAgentWorking,
       [this] {
         automaticTo(Phase::checkingAutomatic);
         scheduler.advance(15);
       },
       CompanionHost::kTestNotReadyText},
      {"no block 15 s after Start Blocking", {},
       [this] {
         commandedTo(Phase::starting);
         // Two limits run while starting: 15 s for the device's answer and 60 s for the block
         // window. The shorter one decides the text here.
         scheduler.advance(15);
       },
       CompanionHost::kTestNoStartText},
      {"no release 15 s after End Blocking", {},
       [this] {
         commandedTo(Phase::ending);
         scheduler.advance(15);
       },
       CompanionHost::kTestNoEndText},
      {"no result 15 s after It Opened", {},
       [this] {
         commandedTo(Phase::finishing);
         scheduler.advance(15);
       },
       CompanionHost::kTestNotSavedText},
      {"60 s in instructions", {},
       [this] {
         commandedTo(Phase::instructions);
         scheduler.advance(60);
       },
       CompanionHost::kTestExpiredText},
      {"60 s waiting for the block screen", Reason::needsInput,
       [this] {
         automaticTo(Phase::confirmingAutomaticShield);
         scheduler.advance(60);
       },
       CompanionHost::kTestExpiredText},
      {"60 s in verifying", {},
       [this] {
         commandedTo(Phase::verifying);
         scheduler.advance(60);
       },
       CompanionHost::kTestExpiredText},
      {"the end of the block window", {},
       [this] {
         commandedTo(Phase::blocking);
         // The window opened at startBlocking, and the helper lets no time pass, so exactly 60 s
         // remain on reaching this phase.
         scheduler.advance(60);
       },
       CompanionHost::kTestExpiredText},
      {"the link ends while preparing", {},
       [this] {
         commandedTo(Phase::preparing);
         manager().deliverUnsubscribe(kCentralA, CompanionProtocol::outboundCharacteristicUUID());
       },
       CompanionHost::kTestConnectionEndedText, true},
      {"the device releases the commanded block", {},
       [this] {
         commandedTo(Phase::blocking);
         scheduler.advance(10);  // the next tick, which the device answers
         acknowledge(kPhone, Status::allowed);
       },
       CompanionHost::kTestBlockingEndedText},
      {"no Screen Time access", {},
       [this] {
         commandedTo(Phase::preparing);
         // Access is checked early, so this status fails the test while it is still preparing.
         acknowledge(kPhone, Status::accessRequired);
       },
       CompanionHost::kTestAccessText},
      {"no automatic removal while starting", {},
       [this] {
         commandedTo(Phase::starting);
         acknowledge(kPhone, Status::unsafe);
       },
       CompanionHost::kTestUnsafeText},
      {"no apps chosen", {},
       [this] {
         commandedTo(Phase::instructions);
         // The helper has already acknowledged the newest message. Waiting for the tick gives the
         // device another one to answer.
         scheduler.advance(10);
         acknowledge(kPhone, Status::needsApps);
       },
       CompanionHost::kTestNeedsAppsText},
      {"paused on the automatic route", Reason::noAgentWorking,
       [this] {
         automaticTo(Phase::checkingAutomatic);
         acknowledge(kPhone, Status::paused);
       },
       CompanionHost::kTestPausedText},
      {"no automatic block confirmed", Reason::noAgentWorking,
       [this] {
         automaticTo(Phase::checkingAutomatic);
         // Ready is a good status on the commanded route, where it is simply waited out. Here the
         // decision blocks, so anything but a block fails the test.
         acknowledge(kPhone, Status::ready);
       },
       CompanionHost::kTestNotAutomaticText},
      {"the user sees no block screen", {},
       [this] {
         commandedTo(Phase::blocking);
         // Nothing the device reports can show what the user sees, so this failure is passed in
         // from outside; false says that the link is still up.
         host->failTest(CompanionHost::kTestNoShieldText, false);
       },
       CompanionHost::kTestNoShieldText},
      {"the app stays blocked", {},
       [this] {
         commandedTo(Phase::verifying);
         host->failTest(CompanionHost::kTestStillBlockedText, false);
       },
       CompanionHost::kTestStillBlockedText},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ready(c.decision);
    c.trigger();
    ASSERT_TRUE(host->test().has_value());
    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_EQ(error(), std::string(c.error));
    EXPECT_EQ(host->test()->connectionInterrupted, c.connectionInterrupted);
    // A failed test may leave no timer, or a later timeout would replace this error with its own.
    EXPECT_EQ(Peer::testTimer(*host), std::nullopt);
    EXPECT_EQ(Peer::testReconnectTimer(*host), std::nullopt);
    // The device is back under its normal decision at once.
    if (!c.connectionInterrupted) {
      // The case with the lost link is left out, because its device has no link over which to hear
      // the message.
      std::optional<Message> sent = latest(kPhone);
      EXPECT_EQ(sent->kind,
                c.decision ? CompanionProtocol::Kind::block : CompanionProtocol::Kind::allow);
      EXPECT_EQ(sent->blockingReason, c.decision);
    }
    TearDown();
  }
}

TEST_F(CompanionTestFlowTest, TheExactTextsOfTheSheet) {
  // Typographic apostrophes, and the iPhone named for every kind of device.
  EXPECT_EQ(CompanionHost::kTestNotReadyText,
            "The device didn\u2019t confirm that it\u2019s ready. Open Quillmere on the device, "
            "then try again.");
  EXPECT_EQ(CompanionHost::kTestNoStartText,
            "The iPhone did not respond to Start Blocking. Open Quillmere on the device, then try "
            "again.");
  EXPECT_EQ(CompanionHost::kTestNotAutomaticText,
            "The device didn\u2019t confirm automatic blocking. Check the selected apps and try "
            "again.");
  EXPECT_EQ(CompanionHost::kTestNoShieldText, "The block screen didn\u2019t appear.");
}

TEST_F(CompanionTestFlowTest, FailingAndEndingAlwaysSendTheNormalDecision) {
  ready(Reason::noAgentWorking);
  for (Phase phase : kPhases) {
    for (bool ending : {false, true}) {
      SCOPED_TRACE(std::string(toString(phase)) + (ending ? " ended" : " failed"));
      // Placed anew on every pass, since the pass before either removed the test or left it
      // failed. The window is still open, so a starting or blocking phase that was not really left
      // would show as startTest.
      Peer::setTest(*host, testIn(phase, clock().now().addingSeconds(30)));
      const std::size_t before = told(kPhone);
      if (ending) {
        host->endTest();
        EXPECT_EQ(host->test(), std::nullopt);
      } else {
        host->failTest("Broken.", false);
        // This holds for every phase in the list, including passed and failed: failTest does not
        // look at where the test stands.
        EXPECT_EQ(host->test()->phase, Phase::failed);
        EXPECT_EQ(host->test()->error, "Broken.");
        // Failing keeps the window in the state. The message rules ignore it in this phase.
        EXPECT_EQ(host->test()->expires, clock().now().addingSeconds(30));
      }
      // Exactly one message, at once, whatever the phase was; the device does not wait for the
      // next tick to get its normal decision back.
      EXPECT_EQ(told(kPhone), before + 1);
      std::optional<Message> sent = latest(kPhone);
      EXPECT_EQ(sent->kind, CompanionProtocol::Kind::block);
      EXPECT_EQ(sent->blockingReason, Reason::noAgentWorking);
    }
  }
  // Without a test neither does anything.
  Peer::setTest(*host, std::nullopt);
  const std::size_t before = told(kPhone);
  host->failTest("Broken.", false);
  host->endTest();
  EXPECT_EQ(host->test(), std::nullopt);
  EXPECT_EQ(told(kPhone), before);
}

TEST_F(CompanionTestFlowTest, TryAgainBeginsAFailedTestAnewForADeviceThatCanBeTested) {
  ready();
  commandedTo(Phase::starting);
  host->retryTest();  // not failed: nothing
  EXPECT_EQ(phase(), Phase::starting);
  // Unsafe fails the test without making the device unfit for another one, which is why the retry
  // below works. After needsApps it does not.
  acknowledge(kPhone, Status::unsafe);
  ASSERT_EQ(phase(), Phase::failed);
  host->retryTest();
  // The retry begins like a first start: the error and the old window are gone.
  EXPECT_EQ(host->test(), testIn(Phase::preparing));
  EXPECT_EQ(latest(kPhone)->kind, CompanionProtocol::Kind::allow);

  // The device can no longer be tested: Try Again does nothing.
  acknowledge(kPhone, Status::needsApps);
  ASSERT_EQ(phase(), Phase::failed);
  host->retryTest();
  EXPECT_EQ(phase(), Phase::failed);
}

// ---- The acknowledged statuses, phase by phase.

TEST_F(CompanionTestFlowTest, EachPhaseAndStatusGivesItsTransition) {
  // Per phase, per status in the order of `kStatuses`: "-" nothing; a phase name the phase it
  // moves to; otherwise the failure: A apps, S Screen Time, U unsafe, E blocking ended, P paused,
  // N not automatic.
  const std::vector<std::pair<Phase, std::vector<std::string>>> table = {
      {Phase::checkingAutomatic,
       {"N", "A", "N", "N", "confirmingAutomaticShield", "P", "S", "U", "N"}},
      {Phase::confirmingAutomaticShield, {"N", "A", "N", "N", "-", "P", "S", "U", "N"}},
      {Phase::preparing,
       {"instructions", "A", "-", "instructions", "-", "instructions", "S", "-", "instructions"}},
      {Phase::instructions, {"-", "A", "-", "-", "-", "-", "S", "-", "-"}},
      {Phase::starting, {"-", "A", "-", "-", "blocking", "-", "S", "U", "-"}},
      {Phase::blocking, {"-", "-", "-", "E", "-", "E", "S", "U", "-"}},
      {Phase::ending, {"-", "-", "-", "verifying", "-", "verifying", "-", "-", "-"}},
      {Phase::verifying, {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {Phase::finishing, {"-", "-", "-", "-", "-", "-", "-", "-", "passed"}},
      {Phase::passed, {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {Phase::failed, {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
  };
  // A cell found here is a failure. Other cells, apart from "-", are compared with the phase's
  // name. For example, blocking with paused is column 5, "E", which gives the text for a block
  // that ended.
  const std::map<std::string, std::string_view> failures = {
      {"A", CompanionHost::kTestNeedsAppsText},     {"S", CompanionHost::kTestAccessText},
      {"U", CompanionHost::kTestUnsafeText},        {"E", CompanionHost::kTestBlockingEndedText},
      {"P", CompanionHost::kTestPausedText},        {"N", CompanionHost::kTestNotAutomaticText},
  };
  // The decision blocks throughout. That matters for the two automatic phases: if it allowed, an
  // acknowledgement would restart them at preparing instead of giving the results in the table.
  ready(Reason::noAgentWorking);
  ASSERT_EQ(table.size(), std::size(kPhases));
  for (const auto& [phase, cells] : table) {
    for (std::size_t i = 0; i < std::size(kStatuses); ++i) {
      const Status status = kStatuses[i];
      // Each row needs one cell for each status, nine in all.
      const std::string& cell = cells[i];
      SCOPED_TRACE(std::string(toString(phase)) + " × " + std::string(toString(status)));
      // The window is open for 60 s more and the clock does not move, so no result in the table
      // comes from an expired window.
      const HostTest before =
          testIn(phase, clock().now().addingSeconds(60), Reason::noAgentWorking);
      Peer::setTest(*host, before);
      Peer::scheduleTestTimeout(*host, "Pending.", 15);
      const std::optional<TimerId> pending = Peer::testTimer(*host);
      // This local variable hides the fixture's method of the same name, hence the this-> in the
      // calls around it.
      const std::size_t told = this->told(kPhone);

      // Called directly, so the table tests the transition alone, without the check for older
      // acknowledgements that comes before it in normal use.
      Peer::advanceTest(*host, kPhone, status);
      const HostTest& after = host->test().value();
      if (cell == "-") {
        EXPECT_EQ(after, before);
        // A status that moves nothing must not touch the limit either; a device that kept
        // repeating itself could otherwise hold the phase open for ever.
        EXPECT_EQ(Peer::testTimer(*host), pending);
        EXPECT_EQ(this->told(kPhone), told);
      } else if (auto failure = failures.find(cell); failure != failures.end()) {
        EXPECT_EQ(after.phase, Phase::failed);
        EXPECT_EQ(after.error, std::string(failure->second));
        EXPECT_FALSE(after.connectionInterrupted);
        EXPECT_EQ(Peer::testTimer(*host), std::nullopt);
        EXPECT_EQ(this->told(kPhone), told + 1);
      } else {
        EXPECT_EQ(toString(after.phase), cell);
        EXPECT_EQ(after.error, std::nullopt);
        // Only the pass sends: the normal decision again.
        EXPECT_EQ(this->told(kPhone), after.phase == Phase::passed ? told + 1 : told);
        if (after.phase == Phase::passed) {
          EXPECT_EQ(Peer::testTimer(*host), std::nullopt);
        } else {
          // The next phase has its own limit, so the timer must be a different one. Keeping the
          // old one would end the new phase too early and with the wrong text.
          EXPECT_NE(Peer::testTimer(*host), pending);
        }
      }
      // Another device's acknowledgement never moves the test.
      Peer::setTest(*host, before);
      Peer::advanceTest(*host, kPad, status);
      EXPECT_EQ(host->test(), before);
    }
  }
  Peer::setTest(*host, std::nullopt);
}

// ---- Time limits.

TEST_F(CompanionTestFlowTest, TheBlockWindowCountsFromStartBlocking) {
  ready();
  commandedTo(Phase::starting);
  scheduler.advance(10);
  acknowledge(kPhone, Status::blocked);
  ASSERT_EQ(phase(), Phase::blocking);
  // 10 s have gone by before the device confirmed, so 10 + 49.9 + 0.1 reaches 60 s. A window
  // counted from the confirmation would last until 70 s.
  scheduler.advance(49.9);
  EXPECT_EQ(phase(), Phase::blocking);
  scheduler.advance(0.1);
  EXPECT_EQ(error(), std::string(CompanionHost::kTestExpiredText));
}

TEST_F(CompanionTestFlowTest, ABlockConfirmedAfterItsWindowExpiresAtOnce) {
  ready();
  commandedTo(Phase::instructions);
  host->startBlocking();
  // The wall clock jumps past the window before the device answers.
  clock().setNow(clock().now().addingSeconds(61));
  // The clock was moved without running timers, so the 15 s limit for starting has not fired and
  // the answer is still accepted. The window is by now 60 - 61 = -1 s away.
  acknowledge(kPhone, Status::blocked);
  EXPECT_EQ(phase(), Phase::blocking);
  // The expiry is already due but still runs as a scheduled task, which is why the phase above
  // reads blocking until the scheduler gets its turn.
  scheduler.runPending();
  EXPECT_EQ(error(), std::string(CompanionHost::kTestExpiredText));
}

TEST_F(CompanionTestFlowTest, AnOlderAcknowledgementDoesNotAdvanceTheTest) {
  ready();
  host->startTest(kPhone);
  scheduler.advance(10);  // the ticker sends again
  // One less than the newest sequence number answers the message from before the tick. Allowed
  // would move this phase on, so only the number can be what stops it.
  acknowledge(kPhone, Status::allowed, sequence(kPhone) - 1);
  EXPECT_EQ(phase(), Phase::preparing);
  acknowledge(kPhone, Status::allowed);
  EXPECT_EQ(phase(), Phase::instructions);
}

TEST_F(CompanionTestFlowTest, TimersDieWithTheHost) {
  ready();
  commandedTo(Phase::blocking);
  manager().deliverUnsubscribe(kCentralA, CompanionProtocol::outboundCharacteristicUUID());
  // Two timers are running at this point, the block window and the wait for the device to return,
  // so the host has something to cancel as it goes.
  ASSERT_TRUE(Peer::testTimer(*host).has_value());
  ASSERT_TRUE(Peer::testReconnectTimer(*host).has_value());
  TearDown();
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  // A callback that outlived the host would run within this time and reach a destroyed object.
  scheduler.advance(120);
}

// ---- The link's end.

TEST_F(CompanionTestFlowTest, ALostLinkDuringTheCommandedBlockWaitsForAnAcknowledgement) {
  // The first link ends at 0 s, the device is back at 2 s and gone again, then back at 4 s. At 7.9
  // s the test still waits, and the 8 s limit, counted from the first end, settles it.
  for (bool acknowledged : {true, false}) {
    SCOPED_TRACE(acknowledged ? "acknowledged within 8 s" : "no acknowledgement");
    ready();
    commandedTo(Phase::blocking);
    // Kept from before the link ends, to show that reconnecting neither extends nor shortens the
    // block.
    const Date window = host->test()->expires.value();
    auto unsubscribe = [this] {
      manager().deliverUnsubscribe(kCentralA, CompanionProtocol::outboundCharacteristicUUID());
    };
    unsubscribe();
    EXPECT_EQ(phase(), Phase::blocking);
    EXPECT_TRUE(Peer::testReconnectTimer(*host).has_value());
    // Back and gone again before acknowledging: the first wait goes on, no second one starts.
    scheduler.advance(2);
    link(kPhone, std::nullopt);
    unsubscribe();
    scheduler.advance(2);
    link(kPhone, std::nullopt);
    // The command goes on over the new link.
    std::optional<Message> command = latest(kPhone);
    EXPECT_EQ(command->kind, CompanionProtocol::Kind::startTest);
    EXPECT_EQ(command->expires, window);
    scheduler.advance(3.9);
    // A link alone has not ended the wait: the phone has been back for 3.9 s, but until it
    // acknowledges, the host can't tell whether the block is still on.
    EXPECT_EQ(phase(), Phase::blocking);
    if (acknowledged) {
      acknowledge(kPhone, Status::blocked);
      EXPECT_EQ(Peer::testReconnectTimer(*host), std::nullopt);
      // Passes the 8 s mark, where a wait that was not cancelled would fail the test.
      scheduler.advance(10);
      EXPECT_EQ(phase(), Phase::blocking);
      // The window itself still ends the block.
      scheduler.advance(window.secondsSince(clock().now()));
      // The steps above used up 2 + 2 + 3.9 + 10 = 17.9 s, so the last 42.1 s of the first window
      // ran out here.
      EXPECT_EQ(error(), std::string(CompanionHost::kTestExpiredText));
    } else {
      scheduler.advance(0.1);  // 8 s after the first end
      EXPECT_EQ(phase(), Phase::failed);
      EXPECT_EQ(error(), std::string(CompanionHost::kTestConnectionEndedText));
      EXPECT_TRUE(host->test()->connectionInterrupted);
    }
    TearDown();
  }
}

TEST_F(CompanionTestFlowTest, AnAcknowledgementOfAnOlderMessageStillEndsTheReconnectWait) {
  ready();
  commandedTo(Phase::blocking);
  manager().deliverUnsubscribe(kCentralA, CompanionProtocol::outboundCharacteristicUUID());
  link(kPhone, std::nullopt);
  Peer::sendPolicy(*host, kPhone);
  // The phone answers the message before the newest. That is too old to move the phase, but it
  // does show that the device can be heard again, which is all the wait asks for.
  acknowledge(kPhone, Status::blocked, sequence(kPhone) - 1);
  EXPECT_EQ(Peer::testReconnectTimer(*host), std::nullopt);
  // The full 8 s pass without a failure, so the wait has really been cancelled.
  scheduler.advance(8);
  EXPECT_EQ(phase(), Phase::blocking);
}

TEST_F(CompanionTestFlowTest, ALostLinkFailsEveryOtherUnfinishedPhaseAtOnce) {
  ready(Reason::noAgentWorking);
  for (Phase phase : kPhases) {
    if (phase == Phase::blocking) continue;
    SCOPED_TRACE(toString(phase));
    // The pass before ended the link, so the phone is linked again before the next phase is
    // placed.
    link(kPhone);
    const HostTest before = testIn(phase, clock().now().addingSeconds(30));
    Peer::setTest(*host, before);
    Peer::linkEnded(*host, kPhone);
    EXPECT_EQ(Peer::testReconnectTimer(*host), std::nullopt);
    // Passed and failed tests have nothing left to interrupt, so they must keep their whole state,
    // including whether an error is set.
    if (before.isUnfinished()) {
      EXPECT_EQ(host->test()->phase, Phase::failed);
      EXPECT_EQ(host->test()->error, std::string(CompanionHost::kTestConnectionEndedText));
      EXPECT_TRUE(host->test()->connectionInterrupted);
    } else {
      EXPECT_EQ(host->test(), before);
    }
  }
  Peer::setTest(*host, std::nullopt);
}

TEST_F(CompanionTestFlowTest, AnotherDevicesLinkEndLeavesTheTestAlone) {
  ready(std::nullopt, {.withPad = true});
  commandedTo(Phase::instructions);
  // This is the pad's link; the phone, which is under test, stays connected.
  manager().deliverUnsubscribe(kCentralB, CompanionProtocol::outboundCharacteristicUUID());
  EXPECT_EQ(phase(), Phase::instructions);
}

TEST_F(CompanionTestFlowTest, StartBlockingWithoutALinkDoesNothing) {
  ready();
  Peer::linkEnded(*host, kPhone);
  // Placed after the link has ended. Set earlier, the end of the link would have failed the test
  // at once, and this state could not be reached.
  Peer::setTest(*host, testIn(Phase::instructions));
  const std::size_t before = told(kPhone);
  host->startBlocking();
  // The phase must not move to starting, since no command could reach the device and the window
  // would run for nothing.
  EXPECT_EQ(host->test(), testIn(Phase::instructions));
  EXPECT_EQ(told(kPhone), before);
  Peer::setTest(*host, std::nullopt);
}

}  // namespace
}  // namespace qm
