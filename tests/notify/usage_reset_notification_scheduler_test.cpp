/*
 * Drives the reset-notification scheduler against a fake notification center, a manual clock and a
 * manual main queue, so that no step happens until a test asks for it. An observation enters
 * through update(), which changes plans and tracker on the spot and queues a pass on the main
 * queue. The pass asks the center for its pending requests, then removes and adds requests one
 * answer at a time. Tests seed the center or the defaults first, build the scheduler, feed it, let
 * it settle, and then compare the center's lists and call log with the scheduler's own state.
 */
#include "notify/usage_reset_notification_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notify/notify_fixtures.h"
#include "platform/manual_scheduler.h"
#include "support/fake_user_notification_center.h"

namespace qm {
namespace {

using A = NotificationAuthorization;
using W = UsageResetWindow;
using test::usageAccount;
using test::usageObservation;
using test::usageWindow;

// A whole number of seconds, because identifiers carry the reset as whole seconds: five hours
// after this instant reads 1'780'018'000 in the content test.
const Date kStart = Date::fromSecondsSince1970(1'780'000'000);

class UsageResetSchedulerTest : public testing::Test {
 protected:
  // Members are built in declaration order, so the clock exists before the main queue that takes
  // it. Keep the two declared in that order.
  UsageResetSchedulerTest() : clock(kStart), main(clock) {}

  // May be called again within a test: center and defaults live on in the fixture, so a second
  // call behaves like a relaunch on the same stored data. The new scheduler is constructed before
  // the assignment destroys the old one, and it starts with no monitoring state or permission
  // reported.
  void make(bool enabled = true) {
    scheduler =
        std::make_unique<UsageResetNotificationScheduler>(center, enabled, defaults, main, clock);
    // Set after construction, so it counts errors from later calls and passes. The counter is not
    // cleared by a second make().
    scheduler->onError = [this] { ++errors; };
  }

  // Monitoring on and permission given, with the pass that follows settled.
  void activate() {
    // Both reports are needed before a pass may add or post anything; with one missing the
    // scheduler waits. Observations fed earlier are acted on by the pass settled here.
    scheduler->setMonitoringActive(true);
    scheduler->authorizationChanged(A::authorized);
    settle();
  }

  // Runs main-thread work and releases the center's answers until nothing is left to do.
  void settle() {
    // The main queue runs first because a pass begins there and only then asks the center
    // something. Answers are released singly since each can lead to a new request or new
    // main-thread work, and the loop ends when no answer is held after the queue has run.
    do {
      main.runPending();
    } while (center.releaseOne());
  }

  // Counts from the clock's present time, so the same argument names a later instant once a test
  // has advanced the clock. Tests that compare across an advance keep the Date in a variable.
  Date at(double secondsFromNow) const { return clock.now().addingSeconds(secondsFromNow); }

  // One account of `provider` whose 5-hour window, used `used` %, resets at `resetsAt`.
  ProviderObservation observing(const std::string& provider, const std::string& account,
                                double used, Date resetsAt, bool resolved = true) {
    // Account and observation are both stamped with the present time. A test that needs a newer
    // sample must advance the clock before calling this again.
    return usageObservation(
        provider, {usageAccount(account, {usageWindow(300, used, resetsAt)}, clock.now())},
        clock.now(), resolved);
  }

  // Builds the expected identifier from the production type. The used value and the sample time
  // are fillers, because the identifier consists of account key, window and reset second.
  std::string identifier(const std::string& provider, const std::string& account, W window,
                         Date resetsAt) const {
    return UsageResetReminder{provider, usageAccountKey(provider, account), window, resetsAt, 0,
                              kStart}
        .identifier();
  }

  // A reminder request as a previous run left it pending.
  NotificationRequest pendingReminder(const std::string& provider, const std::string& account,
                                      W window, Date resetsAt) const {
    NotificationRequest request;
    request.identifier = identifier(provider, account, window, resetsAt);
    const std::string key = usageAccountKey(provider, account);
    // These fields tie a waiting request to its account, window and reset. A request without
    // usable values here is left alone by a pass, as the malformed-request test shows.
    request.userInfo = Json{{"provider", provider},
                            {"accountKey", key},
                            {"windowKey", usageResetWindowKey(key, window)},
                            {"resetsAt", resetsAt.secondsSince1970()}};
    request.fireAt = resetsAt;
    return request;
  }

  // Has no userInfo and an identifier chosen by the test, to check which requests the scheduler
  // leaves to others.
  NotificationRequest foreign(const std::string& identifier) const {
    NotificationRequest request;
    request.identifier = identifier;
    request.fireAt = kStart.addingSeconds(7200);
    return request;
  }

  // Keeps the center's own order, so an exact comparison also checks the order of adding. Seeded
  // requests come first and new ones follow.
  std::vector<std::string> waitingIDs() const { return center.identifiers(center.waiting); }
  std::vector<std::string> deliveredIDs() const { return center.identifiers(center.delivered); }

  ManualClock clock;
  ManualScheduler main;
  test::FakeUserNotificationCenter center;
  test::CountingUserDefaults defaults;
  // Declared after the clock, queue, center and defaults it was given, so it is destroyed before
  // them.
  std::unique_ptr<UsageResetNotificationScheduler> scheduler;
  int errors = 0;
};

// ---------------------------------------------------------------------------------------------
// Modes

struct ModeCase {
  // Becomes part of the generated test name, so it must be unique in the suite and hold only
  // characters that GoogleTest accepts there.
  const char* name;
  bool enabled;
  // Empty means that monitoring is never reported, which differs from false: an unreported state
  // makes the scheduler wait, while false makes it clear its own requests.
  std::optional<bool> monitoring;
  A authorization;
  // What a pass leaves pending of: a stale own reminder, a foreign request, the desired reminder.
  bool keepsStale;
  bool addsDesired;
};

class SchedulerModes : public UsageResetSchedulerTest,
                       public testing::WithParamInterface<ModeCase> {};

TEST_P(SchedulerModes, PassFollowsTheSwitches) {
  const ModeCase& c = GetParam();
  const Date reset = at(3600);
  // The account was read and no longer shows this reset: a stale own reminder.
  center.waiting = {pendingReminder("Claude", "acct", W::fiveHour, at(600)), foreign("other")};
  make(true);
  // The scheduler starts switched on and receives the observation before the case's switches are
  // set, since an update while off or denied would be dropped. No pass runs until settle(), so the
  // pass sees the final combination of switches.
  scheduler->update(observing("Claude", "acct", 40, reset));
  if (c.monitoring) scheduler->setMonitoringActive(*c.monitoring);
  scheduler->authorizationChanged(c.authorization);
  scheduler->setEnabled(c.enabled);
  settle();

  std::vector<std::string> expected;
  // Expected order follows the center's list: the seeded stale reminder, the foreign request, then
  // whatever was added. For "authorized" the reminder at 600 s goes and the one at 3600 s is
  // appended, leaving "other" and the new one.
  if (c.keepsStale) expected.push_back(identifier("Claude", "acct", W::fiveHour, at(600)));
  expected.push_back("other");
  if (c.addsDesired) expected.push_back(identifier("Claude", "acct", W::fiveHour, reset));
  EXPECT_EQ(waitingIDs(), expected);
  EXPECT_FALSE(scheduler->synchronizing());
}

INSTANTIATE_TEST_SUITE_P(
    UsageResetScheduler, SchedulerModes,
    testing::Values(
        // Clearing: every own request goes, foreign ones stay.
        ModeCase{"switchedOff", false, true, A::authorized, false, false},
        ModeCase{"monitoringStopped", true, false, A::authorized, false, false},
        ModeCase{"denied", true, true, A::denied, false, false},
        // Waiting: nothing is added or removed.
        ModeCase{"monitoringNeverReported", true, std::nullopt, A::authorized, true, false},
        ModeCase{"notDetermined", true, true, A::notDetermined, true, false},
        ModeCase{"ephemeral", true, true, A::ephemeral, true, false},
        ModeCase{"unavailable", true, true, A::unavailable, true, false},
        // Active.
        ModeCase{"authorized", true, true, A::authorized, false, true},
        ModeCase{"provisional", true, true, A::provisional, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsageResetSchedulerTest, WaitingPassesStillBuildPlansAndKeepTheTracker) {
  make();
  // Neither monitoring nor permission has been reported, so this pass may only wait. The plan and
  // the stored tracker must still appear, because the first active pass depends on them.
  scheduler->update(observing("Claude", "acct", 40, at(3600)));
  settle();
  EXPECT_EQ(scheduler->plans().size(), 1u);
  EXPECT_EQ(scheduler->tracker().confirmed.size(), 1u);
  EXPECT_TRUE(defaults.dataValue(UsageResetNotificationScheduler::kTrackerKey).has_value());
  EXPECT_TRUE(center.waiting.empty());
  EXPECT_EQ(center.count("add"), 0u);
  EXPECT_EQ(center.count("removePending"), 0u);
}

TEST_F(UsageResetSchedulerTest, RepeatedSwitchValuesRequestNoPass) {
  make();
  activate();
  // Each pass asks the center for its pending requests once, so the number of "pending" calls
  // stands for the number of passes.
  const std::size_t passes = center.count("pending");
  scheduler->setMonitoringActive(true);
  scheduler->authorizationChanged(A::authorized);
  settle();
  EXPECT_EQ(center.count("pending"), passes);
}

// ---------------------------------------------------------------------------------------------
// Content

TEST_F(UsageResetSchedulerTest, ScheduledReminderCarriesItsWindowAndInstant) {
  make();
  activate();
  // 5 * 3600 s after the start gives second 1'780'018'000. Window lengths are in minutes: 300 is
  // five hours and 10080 is seven days.
  const Date reset = at(5 * 3600);
  scheduler->update(usageObservation(
      "Claude",
      {usageAccount("acct", {usageWindow(300, 40, reset), usageWindow(10080, 10, at(86400))},
                    clock.now())},
      clock.now()));
  settle();

  ASSERT_EQ(center.waiting.size(), 2u);
  const NotificationRequest& first = center.waiting[0];  // the earlier reset is added first
  const std::string key = usageAccountKey("Claude", "acct");
  EXPECT_EQ(first.identifier, "usage-reset." + key + ".300." + std::to_string(1'780'018'000));
  EXPECT_EQ(first.title, "Claude Code");
  EXPECT_EQ(first.subtitle, "");
  EXPECT_EQ(first.body, "Your 5-hour usage limit has reset.");
  EXPECT_TRUE(first.sound);
  EXPECT_EQ(first.fireAt, reset);
  EXPECT_EQ(first.userInfo, (Json{{"provider", "Claude"},
                                  {"accountKey", key},
                                  {"windowKey", key + ".300"},
                                  {"resetsAt", 1'780'018'000.0}}));
  EXPECT_EQ(center.waiting[1].body, "Your weekly usage limit has reset.");
  EXPECT_EQ(center.waiting[1].fireAt, at(86400));

  // makeContent() supplies the texts but leaves userInfo empty; the identifying fields seen on the
  // scheduled request are added outside it. The key plays no part in the title.
  UsageResetReminder codex{"Codex", key, W::weekly, reset, 0, kStart};
  EXPECT_EQ(UsageResetNotificationScheduler::makeContent(codex).title, "Codex");
  EXPECT_TRUE(UsageResetNotificationScheduler::makeContent(codex).userInfo.empty());
}

// ---------------------------------------------------------------------------------------------
// Matching pending requests

TEST_F(UsageResetSchedulerTest, PendingReminderWithinThreeSecondsStays) {
  const Date reset = kStart.addingSeconds(3600);
  // The waiting request names a second three later than the planned reset, so its identifier
  // differs from the desired one. It must still match, which shows that matching goes by window
  // and time and not by equal identifiers.
  center.waiting = {pendingReminder("Claude", "acct", W::fiveHour, reset.addingSeconds(3))};
  make();
  activate();
  scheduler->update(observing("Claude", "acct", 40, reset));
  settle();
  EXPECT_EQ(waitingIDs(), std::vector<std::string>{
                              identifier("Claude", "acct", W::fiveHour, reset.addingSeconds(3))});
  EXPECT_EQ(center.count("add"), 0u);
}

TEST_F(UsageResetSchedulerTest, PendingReminderFourSecondsOffIsReplaced) {
  const Date reset = kStart.addingSeconds(3600);
  // Four seconds lie outside the tolerance, here on the early side. The old request is removed and
  // one for the exact reset takes its place; keeping both would notify twice.
  center.waiting = {pendingReminder("Claude", "acct", W::fiveHour, reset.addingSeconds(-4))};
  make();
  activate();
  scheduler->update(observing("Claude", "acct", 40, reset));
  settle();
  EXPECT_EQ(waitingIDs(),
            std::vector<std::string>{identifier("Claude", "acct", W::fiveHour, reset)});
}

struct RemovalCase {
  const char* name;
  // A function instead of a finished observation, because parameters are created before the
  // fixture and its clock exist. The test passes in the clock's time when it runs.
  ProviderObservation (*observation)(Date now);
  bool removed;
};

// The plans a pending reminder of account "acct" (Claude, 5-hour window, one hour ahead) meets
// without a desired reminder that matches it.
ProviderObservation confirmedWithoutWindow(Date now) {
  // The account was read and shows a weekly window without a reset, but no 5-hour window. That
  // reading alone justifies removing the 5-hour reminder, even though the provider's account list
  // is unresolved.
  return usageObservation(
      "Claude", {usageAccount("acct", {usageWindow(10080, 5, std::nullopt)}, now)}, now, false);
}
ProviderObservation unresolvedWithoutAccount(Date now) {
  // With an unresolved list, a missing account proves nothing, so its reminder must stay.
  return usageObservation("Claude", {}, now, false);
}
ProviderObservation unresolvedListedUnread(Date now) {
  return usageObservation("Claude", {usageAccount("acct", {}, now, true)}, now, false);
}
ProviderObservation resolvedListedUnread(Date now) {
  // The list is resolved and still names the account, but there is no reading to contradict the
  // reminder, so it stays.
  return usageObservation("Claude", {usageAccount("acct", {}, now, true)}, now, true);
}
ProviderObservation resolvedWithoutAccount(Date now) {
  // A resolved list that names another account shows that "acct" is gone, and its reminder goes
  // with it.
  return usageObservation("Claude", {usageAccount("other", {}, now, true)}, now, true);
}
ProviderObservation otherProviderOnly(Date now) { return usageObservation("Codex", {}, now, true); }

class SchedulerRemovals : public UsageResetSchedulerTest,
                          public testing::WithParamInterface<RemovalCase> {};

TEST_P(SchedulerRemovals, RemovesOnlyWhatThePlanVouchesFor) {
  const RemovalCase& c = GetParam();
  const NotificationRequest stale = pendingReminder("Claude", "acct", W::fiveHour, at(3600));
  center.waiting = {stale};
  make();
  activate();
  scheduler->update(c.observation(clock.now()));
  settle();
  // None of the observations yields a reminder of its own, so an empty list means the seeded one
  // was removed and a non-empty list means it was kept.
  EXPECT_EQ(waitingIDs().empty(), c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    UsageResetScheduler, SchedulerRemovals,
    testing::Values(RemovalCase{"confirmedAccount", confirmedWithoutWindow, true},
                    RemovalCase{"unresolvedMissing", unresolvedWithoutAccount, false},
                    RemovalCase{"unresolvedUnread", unresolvedListedUnread, false},
                    RemovalCase{"resolvedUnread", resolvedListedUnread, false},
                    RemovalCase{"resolvedMissing", resolvedWithoutAccount, true},
                    RemovalCase{"noPlanForItsProvider", otherProviderOnly, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsageResetSchedulerTest, LeavesMalformedAndPastRequestsInPlace) {
  NotificationRequest past = pendingReminder("Claude", "acct", W::fiveHour, at(-60));
  NotificationRequest malformed = pendingReminder("Claude", "acct", W::weekly, at(7200));
  malformed.userInfo["resetsAt"] = "soon";
  NotificationRequest bare;
  bare.identifier = "usage-reset.without-user-info";
  bare.fireAt = at(600);
  center.waiting = {past, malformed, bare};
  make();
  activate();
  // This observation would remove a well-formed future reminder of "acct", as the
  // "confirmedAccount" case shows. Each request here therefore survives through its own trait: a
  // time already past, a reset that is not a number, or no userInfo.
  scheduler->update(confirmedWithoutWindow(clock.now()));
  settle();
  EXPECT_EQ(waitingIDs(),
            (std::vector<std::string>{past.identifier, malformed.identifier, bare.identifier}));
}

TEST_F(UsageResetSchedulerTest, BeforeAProvidersFirstObservationItsRemindersStay) {
  center.waiting = {pendingReminder("Codex", "acct", W::weekly, at(7200))};
  make();
  activate();
  scheduler->update(observing("Claude", "acct", 40, at(3600)));
  settle();
  // The old Codex reminder plus the new Claude one. A Claude observation says nothing about Codex
  // accounts, so it must not clear their reminders.
  EXPECT_EQ(center.waiting.size(), 2u);
}

TEST_F(UsageResetSchedulerTest, OnePerWindowTheEarlierWinsAndAccountsNeverMerge) {
  make();
  activate();
  const Date reset = at(3600);
  // The account list names "a" twice: two reminders for one window.
  scheduler->update(
      usageObservation("Claude",
                       {usageAccount("a", {usageWindow(300, 40, at(7200))}, clock.now()),
                        usageAccount("a", {usageWindow(300, 40, reset)}, clock.now()),
                        usageAccount("b", {usageWindow(300, 40, reset)}, clock.now())},
                       clock.now()));
  // The later reset of "a" is listed first, so a rule that kept the first entry would leave 7200 s
  // instead of 3600 s. "b" has the same reset as "a" and must keep its own reminder.
  settle();
  std::vector<std::string> ids = waitingIDs();
  // Both reminders fall due at the same instant, so their order is not what is tested here.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected = {identifier("Claude", "a", W::fiveHour, reset),
                                       identifier("Claude", "b", W::fiveHour, reset)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
}

// ---------------------------------------------------------------------------------------------
// Suppression and early resets

// Stores a reminder at 60 % for `account`, then a newer sample at 0 % whose reset lies
// `newResetOffset` seconds from the stored one: an early reset.
void resetEarly(UsageResetNotificationScheduler& scheduler, ManualClock& clock,
                const std::string& account, Date storedReset, double newResetOffset) {
  // Does not settle, so the caller decides whether the notice is collected during a waiting pass
  // or posted by the first active one. The caller's storedReset is fixed before the clock moves.
  scheduler.update(usageObservation(
      "Claude", {usageAccount(account, {usageWindow(300, 60, storedReset)}, clock.now())},
      clock.now()));
  // The second sample must be newer than the first to count as a drop from 60 % to 0 %.
  clock.advance(10);
  scheduler.update(usageObservation(
      "Claude",
      {usageAccount(account, {usageWindow(300, 0, storedReset.addingSeconds(newResetOffset))},
                    clock.now())},
      clock.now()));
}

TEST_F(UsageResetSchedulerTest, SuppressedDeadlineHoldsWithinThreeSeconds) {
  make();
  const Date reset = at(3600);
  // Waiting passes: the early reset is collected, and its deadline suppressed.
  resetEarly(*scheduler, clock, "acct", reset, 3);
  settle();
  const std::string key = usageResetWindowKey(usageAccountKey("Claude", "acct"), W::fiveHour);
  ASSERT_EQ(scheduler->tracker().suppressedDeadlines.count(key), 1u);
  activate();
  // The notice is posted, and no reminder for the suppressed deadline.
  EXPECT_EQ(deliveredIDs(),
            std::vector<std::string>{"early-" + identifier("Claude", "acct", W::fiveHour, reset)});
  // The new sample's reset lies 3 s from the stored one, so it is the same deadline and was
  // already announced by the early notice. The notice carries the stored reset in its identifier,
  // not the shifted one.
  EXPECT_TRUE(center.waiting.empty());
}

TEST_F(UsageResetSchedulerTest, ReminderFourSecondsFromTheSuppressedDeadlineIsAdded) {
  make();
  const Date reset = at(3600);
  resetEarly(*scheduler, clock, "acct", reset, 3);
  const std::string key = usageResetWindowKey(usageAccountKey("Claude", "acct"), W::fiveHour);
  ASSERT_EQ(scheduler->tracker().suppressedDeadlines.count(key), 1u);
  // A newer sample still at 0 % but 4 s from the suppressed deadline lifts the suppression in
  // the tracker; the scheduler must then schedule it.
  clock.advance(10);
  scheduler->update(usageObservation(
      "Claude", {usageAccount("acct", {usageWindow(300, 0, reset.addingSeconds(4))}, clock.now())},
      clock.now()));
  // The early notice also goes out here, but it is delivered at once and so does not show among
  // the waiting requests.
  activate();
  EXPECT_EQ(waitingIDs(), std::vector<std::string>{
                              identifier("Claude", "acct", W::fiveHour, reset.addingSeconds(4))});
}

TEST_F(UsageResetSchedulerTest, SuppressionAppliesToDesiredRemindersWithinThreeSeconds) {
  // The tracker holds newer samples than the observation, so reconciling keeps both
  // suppressions; only the scheduler's own 3 s rule decides.
  const Date reset = kStart.addingSeconds(3600);
  UsageResetTracker stored;
  for (const auto& [account, offset] : {std::pair<std::string, double>{"a", -3}, {"b", -4}}) {
    UsageResetReminder newer{"Claude", usageAccountKey("Claude", account), W::fiveHour, reset,
                             0,        kStart.addingSeconds(100)};
    stored.confirmed[newer.windowKey()] = newer;
    // Against a desired reset of 3600 s, "a" is suppressed at 3597 s and "b" at 3596 s. The first
    // is within 3 s and blocks the reminder; the second is 4 s away and lets it through.
    stored.suppressedDeadlines[newer.windowKey()] = reset.addingSeconds(offset);
  }
  // Must be stored before make(), because the tracker is read when the scheduler is constructed.
  defaults.set(UsageResetNotificationScheduler::kTrackerKey,
               DefaultsValue::data(stored.storedForm()));
  make();
  activate();
  scheduler->update(usageObservation("Claude",
                                     {usageAccount("a", {usageWindow(300, 0, reset)}, kStart),
                                      usageAccount("b", {usageWindow(300, 0, reset)}, kStart)},
                                     kStart));
  settle();
  // Checks the premise: had reconciling changed the tracker, the result below would not prove the
  // scheduler's own rule.
  EXPECT_EQ(scheduler->tracker(), stored);
  EXPECT_EQ(waitingIDs(), std::vector<std::string>{identifier("Claude", "b", W::fiveHour, reset)});
}

TEST_F(UsageResetSchedulerTest, EarlyNoticesGoOutInIdentifierOrderAndStayWhenRefused) {
  make();
  // The new reset lies five hours from the stored one. Since the helper advances the clock by 10
  // s, the stored reset of "b" is 10 s later than that of "a".
  resetEarly(*scheduler, clock, "a", at(3600), 5 * 3600);
  resetEarly(*scheduler, clock, "b", at(3600), 5 * 3600);
  ASSERT_EQ(scheduler->earlyResets().size(), 2u);
  std::vector<std::string> expected;
  // The notices are expected in the iteration order of earlyResets(), written as the center logs
  // them.
  for (const auto& [identifier, reminder] : scheduler->earlyResets()) {
    expected.push_back("add early-" + identifier);
  }
  // The first notice is refused; the second goes out.
  const std::string refusedID = expected[0].substr(4);
  // The expected entry without its leading "add " is the request's identifier. Refusing the first
  // notice shows both that the pass goes on to the second and that the refused one is kept for
  // later.
  center.refuses = [&](const NotificationRequest& r) { return r.identifier == refusedID; };
  activate();

  std::vector<std::string> adds;
  for (const auto& call : center.calls) {
    if (call.starts_with("add early-")) adds.push_back(call);
  }
  EXPECT_EQ(adds, expected);
  EXPECT_EQ(errors, 1);
  ASSERT_EQ(scheduler->earlyResets().size(), 1u);
  EXPECT_EQ("early-" + scheduler->earlyResets().begin()->first, refusedID);
  ASSERT_EQ(center.delivered.size(), 1u);
  EXPECT_EQ(center.delivered[0].title, "Claude Code");
  // No fire time means the notice is delivered immediately instead of waiting.
  EXPECT_EQ(center.delivered[0].fireAt, std::nullopt);
  EXPECT_TRUE(center.delivered[0].userInfo.empty());
}

// ---------------------------------------------------------------------------------------------
// Refusals, retries and the steady state

TEST_F(UsageResetSchedulerTest, RefusedReminderIsRetriedByTheFirstObservationAfterAMinute) {
  make();
  activate();
  center.refuses = [](const NotificationRequest&) { return true; };
  // Three hours ahead, so the reset is still in the future when the retry comes. The same
  // observation object is reused below, which rules out changed data as the cause of the retry.
  const auto observation = observing("Claude", "acct", 40, at(3 * 3600));
  scheduler->update(observation);
  settle();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(scheduler->retryAfter(), at(60));
  EXPECT_TRUE(center.waiting.empty());

  // The same observation before the minute is over changes nothing.
  center.refuses = nullptr;
  // At 59 s the repeated observation is still ignored. One second later the clock equals
  // retryAfter() and the retry happens, so the limit itself counts as reached.
  clock.advance(59);
  const std::size_t calls = center.calls.size();
  scheduler->update(observation);
  settle();
  EXPECT_EQ(center.calls.size(), calls);

  clock.advance(1);
  scheduler->update(observation);
  settle();
  EXPECT_EQ(center.waiting.size(), 1u);
  EXPECT_EQ(scheduler->retryAfter(), std::nullopt);
  EXPECT_EQ(errors, 1);
}

TEST_F(UsageResetSchedulerTest, EveryRefusedRequestCallsOnErrorOnce) {
  make();
  activate();
  center.refuses = [](const NotificationRequest&) { return true; };
  scheduler->update(usageObservation(
      "Claude",
      {usageAccount("acct", {usageWindow(300, 40, at(3600)), usageWindow(10080, 40, at(86400))},
                    clock.now())},
      clock.now()));
  settle();
  // Two windows give two refused requests and two errors: a refusal neither ends the pass nor gets
  // merged with the next.
  EXPECT_EQ(errors, 2);
}

TEST_F(UsageResetSchedulerTest, UnchangedPlanCostsNoReconcileNoWriteNoCall) {
  make();
  activate();
  const auto observation = observing("Claude", "acct", 40, at(120));
  scheduler->update(observation);
  settle();
  const std::size_t calls = center.calls.size();
  const std::size_t writes = defaults.writes;

  // Past the stored reset a reconcile would drop the stored reminder and write the tracker.
  clock.advance(600);
  // The clock is now 480 s past the reset, yet an identical observation must return before any
  // work. The checks follow without settle(), which would run queued work and empty the queue
  // being inspected.
  scheduler->update(observation);
  EXPECT_EQ(main.pendingCount(), 0u);
  EXPECT_EQ(center.answersHeld(), 0u);
  EXPECT_EQ(center.calls.size(), calls);
  EXPECT_EQ(defaults.writes, writes);
  EXPECT_EQ(scheduler->tracker().confirmed.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The synchronization loop

TEST_F(UsageResetSchedulerTest, UpdateDuringAPassStopsItBeforeTheNextAddAndOnePassFollows) {
  make();
  activate();
  scheduler->update(usageObservation(
      "Claude",
      {usageAccount("acct", {usageWindow(300, 40, at(3600)), usageWindow(10080, 40, at(86400))},
                    clock.now())},
      clock.now()));
  // Taken after update() but before the main queue runs, so the pass just queued is not yet in the
  // number.
  const std::size_t passes = center.count("pending");
  main.runPending();
  ASSERT_TRUE(center.releaseOne());  // the pending requests
  ASSERT_EQ(center.count("add"), 1u);
  EXPECT_TRUE(scheduler->synchronizing());

  // Two updates while the first add waits collapse into one more pass.
  clock.advance(5);
  // The two updates differ in their used value, so the second is not a mere repeat. They arrive
  // while the add is unanswered and must be picked up by the running loop.
  scheduler->update(observing("Codex", "x", 10, at(7200)));
  scheduler->update(observing("Codex", "x", 20, at(7200)));
  EXPECT_EQ(main.pendingCount(), 0u);  // no second loop
  ASSERT_TRUE(center.releaseOne());    // the first add answers: the pass stops
  EXPECT_EQ(center.count("add"), 1u);
  EXPECT_EQ(center.count("pending"), passes + 2);  // the next pass began at once

  settle();
  // One "pending" call for the interrupted pass and one for its successor, which adds the
  // remaining Claude reminder and the Codex one. Together with the first add that makes three
  // waiting requests.
  EXPECT_EQ(center.count("pending"), passes + 2);
  EXPECT_EQ(center.waiting.size(), 3u);
  EXPECT_FALSE(scheduler->synchronizing());
}

TEST_F(UsageResetSchedulerTest, DestroyedSchedulerIgnoresLateAnswers) {
  make();
  activate();
  scheduler->update(observing("Claude", "acct", 40, at(3600)));
  main.runPending();
  // The held answer is the list of pending requests. Destroying the scheduler now means the answer
  // arrives after its receiver is gone, and it must neither touch the object nor lead to an add.
  ASSERT_EQ(center.answersHeld(), 1u);
  scheduler.reset();
  center.releaseAll();
  main.runPending();
  EXPECT_EQ(center.count("add"), 0u);
}

// ---------------------------------------------------------------------------------------------
// Switching off and persistence

TEST_F(UsageResetSchedulerTest, SwitchingOffRemovesOnlyOwnRequestsAndTheTrackerKey) {
  // The first identifier contains the reminder prefix, but not at its start. It must survive
  // switching off, so a search anywhere in the identifier would be too broad.
  center.waiting = {foreign("early-usage-reset.x.300.1"), foreign("setup-test")};
  make();
  activate();
  scheduler->update(observing("Claude", "acct", 40, at(3600)));
  settle();
  ASSERT_EQ(center.waiting.size(), 3u);
  ASSERT_TRUE(defaults.value(UsageResetNotificationScheduler::kTrackerKey).has_value());

  scheduler->setEnabled(false);
  settle();
  EXPECT_EQ(waitingIDs(), (std::vector<std::string>{"early-usage-reset.x.300.1", "setup-test"}));
  EXPECT_FALSE(defaults.value(UsageResetNotificationScheduler::kTrackerKey).has_value());
  EXPECT_TRUE(scheduler->plans().empty());

  // On again: an empty tracker, and nothing until the next observation.
  scheduler->setEnabled(true);
  settle();
  EXPECT_EQ(center.waiting.size(), 2u);
  // The observation is the same as before switching off. It is acted on because switching off
  // cleared the plans, so there is nothing left for it to be unchanged from.
  scheduler->update(observing("Claude", "acct", 40, at(3600)));
  settle();
  EXPECT_EQ(center.waiting.size(), 3u);
}

TEST_F(UsageResetSchedulerTest, UpdatesAreIgnoredWhileOffOrDenied) {
  make(false);
  // Checked without settling: a rejected update must leave no plan behind at the moment of the
  // call, neither while switched off nor once permission is denied.
  scheduler->update(observing("Claude", "acct", 40, at(3600)));
  EXPECT_TRUE(scheduler->plans().empty());
  scheduler->setEnabled(true);
  scheduler->authorizationChanged(A::denied);
  scheduler->update(observing("Claude", "acct", 40, at(3600)));
  EXPECT_TRUE(scheduler->plans().empty());
  EXPECT_FALSE(defaults.value(UsageResetNotificationScheduler::kTrackerKey).has_value());
}

TEST_F(UsageResetSchedulerTest, TrackerIsReadBackOnlyWhenSwitchedOn) {
  make();
  scheduler->update(observing("Claude", "acct", 40, at(3600)));
  // The tracker is already stored when update() returns, without a pass having run.
  const auto stored = defaults.dataValue(UsageResetNotificationScheduler::kTrackerKey);
  ASSERT_TRUE(stored.has_value());
  const UsageResetTracker tracker = scheduler->tracker();

  make(true);
  EXPECT_EQ(scheduler->tracker(), tracker);
  // Built switched off, the scheduler ignores the stored tracker but leaves the key in place.
  // Removing the key belongs to switching off a scheduler that was on.
  make(false);
  EXPECT_TRUE(scheduler->tracker().confirmed.empty());
  EXPECT_TRUE(defaults.value(UsageResetNotificationScheduler::kTrackerKey).has_value());

  // Data that cannot be parsed must give an empty tracker instead of failing construction.
  defaults.set(UsageResetNotificationScheduler::kTrackerKey, DefaultsValue::data("{broken"));
  make(true);
  EXPECT_TRUE(scheduler->tracker().confirmed.empty());
}

TEST_F(UsageResetSchedulerTest, EarlyResetsCollectedWhileWaitingArePostedByTheFirstActivePass) {
  make();
  resetEarly(*scheduler, clock, "acct", at(3600), 5 * 3600);
  settle();
  // Three days later both the stored reset and the new one, six hours after the start, have
  // passed. The collected notice is still posted once and then dropped from the collection.
  clock.advance(3 * 86400);
  activate();
  EXPECT_EQ(center.delivered.size(), 1u);
  EXPECT_TRUE(scheduler->earlyResets().empty());
}

}  // namespace
}  // namespace qm
