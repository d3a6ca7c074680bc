// The mobile blocking policy: the decision for each device, when it is sent, the switch-on at the
// end of setup and the overview's revision.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "companion_policy_fixture.h"

namespace qm {
namespace {

using namespace test;
using Reason = CompanionBlockingReason;
using Status = CompanionProtocol::Status;

// Not paired in any of the tests; it stands for a device the host has no record of.
const Uuid kStranger = Uuid::parse("3E1D2C3B-4A59-4687-9564-738291A0B1C2").value();

class CompanionPolicyTest : public CompanionPolicyFixture {};

// ---- The decision.

enum class PauseKind { none, ended, running, untilRestart };

// The defaults describe a phone that gets blocked: setup done, the switch on, paired, no pause and
// a pass made just now that needs input. A row names the conditions that differ from this and what
// they lead to.
struct DecisionCase {
  const char* name;
  std::optional<Reason> reason = Reason::needsInput;
  bool setupComplete = true;
  bool automatic = true;
  bool paired = true;
  PauseKind pause = PauseKind::none;
  // Seconds from the model's last pass to now; absent: no pass yet.
  std::optional<double> age = 0;
  // The phone's own blocking switch, when stored.
  std::optional<DefaultsValue> deviceSwitch = std::nullopt;
  // The device asked about: the phone unless set.
  std::optional<Uuid> asked = std::nullopt;
  // What the device is sent: "block" with this reason text, or "allow" (absent).
  std::optional<std::string> blocksWith = std::nullopt;
  // The expected isMobileBlockingActive, which is about the host as a whole. Setup, the switch,
  // the pairs and a pause decide it; the reason, the age of the pass and the device's own switch
  // leave it true even where the device is allowed.
  bool active = true;
};

// Each row builds a new host, sets the pause, places the model's pass in time and then compares
// two things: the decision the host reaches and, for a paired phone, the message that carries it.
TEST_F(CompanionPolicyTest, EachConditionGivesAllowOrBlockWithTheReasonText) {
  // The age rows mark out the window in which a pass counts: less than 12 s away in either
  // direction. At 11.999999 s the phone is blocked, at exactly 12 s it is allowed, and a stamp
  // ahead of the clock, as after the clock was set back, follows the same limits.
  const std::vector<DecisionCase> cases = {
      {.name = "needs input", .blocksWith = "needsDecision"},
      {.name = "no agent working",
       .reason = Reason::noAgentWorking,
       .blocksWith = "noAgentWorking"},
      {.name = "the model allows", .reason = std::nullopt},
      {.name = "setup incomplete", .setupComplete = false, .active = false},
      {.name = "automatic off", .automatic = false, .active = false},
      {.name = "no devices", .paired = false, .active = false},
      {.name = "a pause that has ended", .pause = PauseKind::ended, .blocksWith = "needsDecision"},
      {.name = "a running pause", .pause = PauseKind::running, .active = false},
      {.name = "a pause until restart", .pause = PauseKind::untilRestart, .active = false},
      {.name = "no pass yet", .age = std::nullopt},
      {.name = "a pass just under 12 s ago", .age = 11.999999, .blocksWith = "needsDecision"},
      {.name = "a pass 12 s ago", .age = 12},
      {.name = "a pass just under 12 s ahead", .age = -11.999999, .blocksWith = "needsDecision"},
      {.name = "a pass 12 s ahead", .age = -12},
      {.name = "the device switched off", .deviceSwitch = DefaultsValue(false)},
      {.name = "a switch that is no Boolean", .deviceSwitch = DefaultsValue("false"),
       .blocksWith = "needsDecision"},
      {.name = "an unknown device", .asked = kStranger},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row's host goes before its stored settings are wiped, and both before anything
    // is stored for this row, so the rows do not affect one another.
    host.reset();
    clearDefaults();
    // Has to come after clearDefaults, which would wipe it. A row without a device switch leaves
    // the key absent, and an absent key means that the phone takes part.
    if (c.deviceSwitch) defaults.set(CompanionHost::deviceBlockingKey(kPhone), *c.deviceSwitch);
    if (c.paired) {
      start({.setupComplete = c.setupComplete, .automatic = c.automatic});
      link(kPhone);
    } else {
      // start() cannot serve here because it always pairs the phone. An empty registry is stored
      // instead, and the host is neither powered on nor linked.
      storeRegistry(Registry{});
      defaults.set("companion.automatic", c.automatic);
      host = makeHost(c.setupComplete);
    }
    const Date now = clock().now();
    switch (c.pause) {
      case PauseKind::none:
        break;
      case PauseKind::ended:
        // The end of a pause is exclusive: one that ends exactly now is already over, so the row
        // still expects a block.
        host->setBlockingPause(ActiveBlockingPause::until(now));
        break;
      case PauseKind::running:
        host->setBlockingPause(ActiveBlockingPause::until(now.addingSeconds(60)));
        break;
      case PauseKind::untilRestart:
        host->setBlockingPause(ActiveBlockingPause::untilRestart());
        break;
    }
    if (c.age) {
      // Turns the clock to the moment of the pass and back again. With age 12 the pass is stamped
      // 12 s before now; with age -12 the sign flips and the stamp lies 12 s after now. A row
      // without an age makes no pass at all.
      clock().setNow(now.addingSeconds(-*c.age));
      host->updatePolicy(c.reason);
      clock().setNow(now);
    }

    EXPECT_EQ(host->isMobileBlockingActive(), c.active);
    const std::optional<Reason> decision = Peer::policyDecision(*host, c.asked.value_or(kPhone));
    EXPECT_EQ(decision ? std::optional<std::string>(toString(*decision)) : std::nullopt,
              c.blocksWith);
    if (!c.paired) continue;
    // A pass may send nothing when the reason has not changed, and what it does send goes out
    // while the clock is shifted. Broadcasting after the clock is back gives each paired row a
    // message whose expiry can be counted from now.
    Peer::broadcastPolicy(*host);
    std::optional<Message> sent = latest(kPhone);
    ASSERT_TRUE(sent.has_value());
    // The stranger has no link, so the message read here is the phone's, which is blocked and
    // would not match the row.
    if (c.asked) continue;
    EXPECT_EQ(sent->kind, c.blocksWith ? Kind::block : Kind::allow);
    EXPECT_EQ(sent->blockingReason ? std::optional<std::string>(toString(*sent->blockingReason))
                                   : std::nullopt,
              c.blocksWith);
    // An allow expires after 45 s just as a block does.
    EXPECT_EQ(sent->expires, now.addingSeconds(45));
  }
}

TEST_F(CompanionPolicyTest, FreshnessSurvivesTheFarthestDates) {
  start();
  link(kPhone);
  // No pass yet: the stamp is the distant past, whatever the clock says.
  for (Date now : {Date::distantFuture(), Date::fromMicrosecondsSince1970(INT64_MAX),
                   Date::fromMicrosecondsSince1970(INT64_MIN)}) {
    clock().setNow(now);
    EXPECT_EQ(Peer::policyDecision(*host, kPhone), std::nullopt);
  }
  // The pass is stamped at the earliest moment and then judged at the latest. The distance is 2^64
  // - 1 microseconds, too large for a signed 64-bit integer; wrapped around it would be -1 and
  // look fresh. The pass has to count as stale, while at the moment of the stamp itself it still
  // blocks.
  clock().setNow(Date::fromMicrosecondsSince1970(INT64_MIN));
  host->updatePolicy(Reason::noAgentWorking);
  EXPECT_EQ(Peer::policyDecision(*host, kPhone), Reason::noAgentWorking);
  clock().setNow(Date::fromMicrosecondsSince1970(INT64_MAX));
  EXPECT_EQ(Peer::policyDecision(*host, kPhone), std::nullopt);
}

TEST_F(CompanionPolicyTest, ADeviceThatTakesNoPartIsAllowedWhileAnotherIsBlocked) {
  // The switch is stored under a key of its own for each device, so turning the pad off leaves the
  // phone's decision alone.
  defaults.set(CompanionHost::deviceBlockingKey(kPad), false);
  start({.withPad = true});
  link(kPhone);
  link(kPad);
  host->updatePolicy(Reason::needsInput);
  EXPECT_EQ(latest(kPhone)->kind, Kind::block);
  std::optional<Message> pad = latest(kPad);
  EXPECT_EQ(pad->kind, Kind::allow);
  EXPECT_EQ(pad->blockingReason, std::nullopt);
}

// ---- When the decision is sent.

TEST_F(CompanionPolicyTest, OnlyAChangedReasonIsSentAtOnceAndTheTickerRepeatsItWithTheNextNumber) {
  start();
  link(kPhone);
  // Number 1 went out in answer to the hello; the numbers expected further down count on from it.
  ASSERT_EQ(sequence(kPhone), 1);
  const std::size_t before = told(kPhone);

  host->updatePolicy(std::nullopt);  // allow, as before: nothing
  EXPECT_EQ(told(kPhone), before);
  host->updatePolicy(Reason::noAgentWorking);
  EXPECT_EQ(told(kPhone), before + 1);
  EXPECT_EQ(latest(kPhone)->sequence, 2);

  // The same reason every 3 s sends nothing of its own; the ticker sends every 10 s.
  scheduler.advance(3);
  // Passes at 3 s and 6 s keep the decision fresh for the tick at 10 s: the last one is then 4 s
  // old, under the 12 s limit, so the tick repeats the block.
  host->updatePolicy(Reason::noAgentWorking);
  scheduler.advance(3);
  host->updatePolicy(Reason::noAgentWorking);
  EXPECT_EQ(told(kPhone), before + 1);
  scheduler.advance(4);  // the first tick, 10 s after the host was made
  EXPECT_EQ(told(kPhone), before + 2);
  std::optional<Message> tick = latest(kPhone);
  EXPECT_EQ(tick->sequence, 3);
  EXPECT_EQ(tick->kind, Kind::block);
  // The 45 s start again with the tick, so a device that keeps hearing from the host does not run
  // into the expiry.
  EXPECT_EQ(tick->expires, clock().now().addingSeconds(45));

  // Another reason and back to allow: each sent at once.
  host->updatePolicy(Reason::needsInput);
  EXPECT_EQ(latest(kPhone)->blockingReason, Reason::needsInput);
  host->updatePolicy(std::nullopt);
  EXPECT_EQ(latest(kPhone)->kind, Kind::allow);
  // The full count: 1 for the hello, 2 for the first block, 3 for the tick, 4 for the new reason
  // and 5 for the allow.
  EXPECT_EQ(sequence(kPhone), 5);
}

// When the model falls silent the block is withdrawn without any call from it, since the ticker
// judges the age of the last pass anew at each tick.
TEST_F(CompanionPolicyTest, WithoutPassesTheTickerTellsTheDevicesToAllow) {
  start();
  link(kPhone);
  host->updatePolicy(Reason::noAgentWorking);
  ASSERT_EQ(latest(kPhone)->kind, Kind::block);
  scheduler.advance(10);  // the pass is 10 s old
  EXPECT_EQ(latest(kPhone)->kind, Kind::block);
  // At this second tick the pass is 20 s old, past the 12 s limit, so the message turns into an
  // allow.
  scheduler.advance(10);
  EXPECT_EQ(latest(kPhone)->kind, Kind::allow);
}

TEST_F(CompanionPolicyTest, ALinkedRemovedDeviceAlwaysGetsTheSameRemovalNumber) {
  Registry registry;
  // The pad stays paired so that there is a device whose numbers do rise, to compare with the
  // removed phone.
  registry.pairs[kPad] = pairOf(kPad, "Pad", std::nullopt, 'q');
  registry.removed[kPhone] = pairOf(kPhone, "Phone", std::nullopt, 'p');
  storeRegistry(registry);
  defaults.set("companion.automatic", true);
  host = makeHost();
  powerOn();
  // The phone does not acknowledge, so what follows is about a removal it has left unanswered.
  link(kPhone, std::nullopt);
  link(kPad);
  for (const std::function<void()>& broadcast :
       std::vector<std::function<void()>>{[] {},
                                          [&] { host->updatePolicy(Reason::needsInput); },
                                          [&] { scheduler.advance(10); },
                                          [&] { host->setAutomatic(false); }}) {
    // Four triggers are tried in turn: none, a changed reason, the ticker and the switch. At most
    // one new message may be told per trigger, since the first of them sends nothing.
    const std::size_t before = told(kPhone);
    broadcast();
    std::optional<Message> removal = latest(kPhone);
    ASSERT_TRUE(removal.has_value());
    EXPECT_EQ(removal->kind, Kind::remove);
    EXPECT_EQ(removal->sequence, 1);
    EXPECT_LE(told(kPhone), before + 1);
  }
  // The paired pad meanwhile counts on.
  EXPECT_EQ(latest(kPad)->sequence, 4);
}

TEST_F(CompanionPolicyTest, BeforeSetupTheSwitchIsStoredButNotSentWhileThePauseIsSent) {
  start({.setupComplete = false, .automatic = false});
  link(kPhone);
  // The switch is moved three times against this count and none of the moves may be told to the
  // phone, even though each value reaches storage.
  const std::size_t before = told(kPhone);
  host->setAutomatic(true);
  EXPECT_EQ(defaults.boolValue("companion.automatic"), true);
  host->setAutomatic(false);
  EXPECT_EQ(defaults.boolValue("companion.automatic"), false);
  host->setAutomatic(true);
  EXPECT_EQ(told(kPhone), before);

  const Date end = clock().now().addingSeconds(60);
  host->setBlockingPause(ActiveBlockingPause::until(end));
  EXPECT_EQ(defaults.dateValue("companion.pausedUntil"), end);
  EXPECT_EQ(told(kPhone), before + 1);
  EXPECT_EQ(latest(kPhone)->kind, Kind::allow);
  // An open-ended pause has no date to keep, so the one stored before is removed and a restart
  // finds no pause under that key.
  host->setBlockingPause(ActiveBlockingPause::untilRestart());
  EXPECT_EQ(defaults.value("companion.pausedUntil"), std::nullopt);
  EXPECT_EQ(told(kPhone), before + 2);
}

TEST_F(CompanionPolicyTest, APauseUntilADateBlocksAgainOnceItEnds) {
  start();
  link(kPhone);
  host->updatePolicy(Reason::noAgentWorking);
  // The pause covers the tick at 10 s and is over by the one at 20 s.
  host->setBlockingPause(ActiveBlockingPause::until(clock().now().addingSeconds(15)));
  EXPECT_EQ(latest(kPhone)->kind, Kind::allow);
  host->updatePolicy(Reason::noAgentWorking);
  scheduler.advance(10);  // still paused
  EXPECT_EQ(latest(kPhone)->kind, Kind::allow);
  // Needed for the block at the end: at the tick at 20 s this pass is 10 s old and counts. Without
  // it the last pass would be 20 s old, and the phone would be allowed for that reason even with
  // the pause over.
  host->updatePolicy(Reason::noAgentWorking);
  scheduler.advance(10);  // ended: cleared by the tick, which blocks again
  EXPECT_EQ(host->blockingPause(), std::nullopt);
  EXPECT_EQ(defaults.value("companion.pausedUntil"), std::nullopt);
  EXPECT_EQ(latest(kPhone)->kind, Kind::block);
}

// ---- The end of setup.

struct SetupCase {
  const char* name;
  std::optional<DefaultsValue> stored;  // under "companion.automatic"
  int devices;                          // paired, 0 … 2
  int switchedOn;                       // of them, taking part in blocking
  // The switch as expected after completeSetup. An absent value reads as off, so true without a
  // stored value means that setup turned it on.
  bool automaticAfter;
};

TEST_F(CompanionPolicyTest, FinishingSetupSwitchesMobileBlockingOnOnlyWhenTheUserNeverChose) {
  // Any stored value counts as a choice, whatever its type: the text "yes" does not switch
  // blocking on, yet it keeps setup from doing so and is left in place.
  const std::vector<SetupCase> cases = {
      {"never chose, a device takes part", std::nullopt, 2, 1, true},
      {"never chose, every device switched off", std::nullopt, 2, 0, false},
      {"never chose, no devices", std::nullopt, 0, 0, false},
      {"chose off", DefaultsValue(false), 2, 2, false},
      {"chose on", DefaultsValue(true), 2, 2, true},
      {"a stored value of another type", DefaultsValue("yes"), 2, 2, false},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.reset();
    clearDefaults();
    Registry registry;
    if (c.devices > 0) registry.pairs[kPhone] = pairOf(kPhone, "Phone", std::nullopt, 'p');
    if (c.devices > 1) registry.pairs[kPad] = pairOf(kPad, "Pad", std::nullopt, 'q');
    storeRegistry(registry);
    // The phone comes first in both counts. With two devices and one switched on, only the pad's
    // key is written as false; with two switched on neither key is written.
    if (c.switchedOn < 1) defaults.set(CompanionHost::deviceBlockingKey(kPhone), false);
    if (c.switchedOn < 2) defaults.set(CompanionHost::deviceBlockingKey(kPad), false);
    if (c.stored) defaults.set("companion.automatic", *c.stored);
    host = makeHost(false);
    // The host is not powered and has no links here, so broadcasts are counted instead of messages
    // told.
    const std::uint64_t broadcasts = Peer::broadcasts(*host);

    EXPECT_EQ(host->shouldEnableAutomaticOnSetup(), !c.stored && c.automaticAfter);
    host->completeSetup();
    EXPECT_TRUE(host->isSetupComplete());
    EXPECT_EQ(host->automatic(), c.automaticAfter);
    // Written only when switched on here; a stored value stays as it was.
    EXPECT_EQ(defaults.value("companion.automatic"),
              c.stored ? c.stored : (c.automaticAfter ? std::optional(DefaultsValue(true))
                                                      : std::nullopt));
    // One broadcast whether or not setup turned the switch on: turning it on adds none of its own,
    // and leaving it off does not spare the devices the news.
    EXPECT_EQ(Peer::broadcasts(*host), broadcasts + 1);
    EXPECT_FALSE(host->shouldEnableAutomaticOnSetup());

    // Once complete, later calls do nothing.
    host->setAutomatic(false);
    // Counted after the switch went off, so that the comparison covers the second completeSetup
    // alone.
    const std::uint64_t after = Peer::broadcasts(*host);
    host->completeSetup();
    EXPECT_FALSE(host->automatic());
    EXPECT_EQ(Peer::broadcasts(*host), after);
  }
}

TEST_F(CompanionPolicyTest, FinishingSetupBlocksALinkedDeviceAtOnce) {
  // With the key gone the user never chose, which is what lets completeSetup switch blocking on.
  defaults.remove("companion.automatic");
  storePairs({pairOf(kPhone, "Phone", std::nullopt, 'p')});
  host = makeHost(false);
  powerOn();
  link(kPhone);
  // The pass is remembered although setup is not complete. No other follows, so the block at the
  // end rests on this one.
  host->updatePolicy(Reason::noAgentWorking);
  EXPECT_EQ(latest(kPhone)->kind, Kind::allow);
  const std::size_t before = told(kPhone);
  host->completeSetup();
  // One message: switching on before setup sends nothing, the end of setup sends it.
  EXPECT_EQ(told(kPhone), before + 1);
  EXPECT_EQ(latest(kPhone)->kind, Kind::block);
}

// ---- The overview's revision.

CompanionOverview overviewOf(std::int64_t working, double usedPercent) {
  // Everything except the two arguments is fixed, so equal arguments give equal overviews and one
  // changed argument gives a single difference.
  CompanionOverview overview;
  overview.working = working;
  CompanionOverview::Usage usage;
  usage.id = "account";
  usage.provider = "Codex";
  usage.windows.push_back({"primary", 300, usedPercent, std::nullopt});
  overview.limits.push_back(usage);
  return overview;
}

TEST_F(CompanionPolicyTest, ANewRevisionComesOnlyWithAnOverviewThatDiffers) {
  start();
  link(kPhone);
  // A new overview sends nothing by itself, so a broadcast is forced and the revision read from
  // the message it produced.
  auto revision = [this] {
    Peer::broadcastPolicy(*host);
    return latest(kPhone)->overviewRevision;
  };
  EXPECT_EQ(revision(), std::nullopt);

  const std::size_t before = told(kPhone);
  host->updateOverview(overviewOf(1, 10));
  // Nothing is sent for it: the devices learn of it from the next policy message.
  EXPECT_EQ(told(kPhone), before);
  const std::optional<Uuid> first = revision();
  ASSERT_TRUE(first.has_value());

  // Built anew but equal in content, so it is the content that is compared and the revision stays.
  host->updateOverview(overviewOf(1, 10));
  EXPECT_EQ(revision(), first);

  // The difference lies deep inside, in a usage window; the next one lies in a plain field at the
  // top. Both have to be noticed.
  host->updateOverview(overviewOf(1, 10.5));
  const std::optional<Uuid> second = revision();
  EXPECT_NE(second, first);
  host->updateOverview(overviewOf(2, 10.5));
  const std::optional<Uuid> third = revision();
  EXPECT_NE(third, second);
  // Compared with the first as well, so that a revision alternating between two values would not
  // pass.
  EXPECT_NE(third, first);
}

}  // namespace
}  // namespace qm
