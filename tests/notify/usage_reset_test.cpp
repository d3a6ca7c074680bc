/*
 * Checks how usage readings turn into reports of quota windows that reset early. A plan is built
 * from one provider's observation and holds upcoming resets, the accounts listed and read, and
 * windows found empty without a deadline. A tracker reconciles successive plans with its confirmed
 * reminders, returns those whose window reset ahead of time, and keeps suppressed deadlines beside
 * them. Most reconciling cases build plans and trackers by hand, independent of how plans are
 * derived. The last tests write the tracker's state as text and read it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "notify/usage_reset_plan.h"
#include "notify/usage_reset_tracker.h"
#include "notify/notify_fixtures.h"

namespace qm {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the reminder's own
// namespace and not in the unnamed one below.
void PrintTo(const UsageResetReminder& r, std::ostream* os) {
  *os << r.provider << " " << r.identifier() << " used " << r.usedPercent << " sampled "
      << formatISO8601(r.sampledAt, true);
}

namespace {

using W = UsageResetWindow;
using test::usageAccount;
using test::usageObservation;
using test::usageWindow;

// Times count from this whole second, not from the clock. Expected values rely on it: a reset at
// 3600.5 s rounds to 3601 s because the base has no fraction of its own.
const Date kNow = Date::fromSecondsSince1970(1'780'000'000);

Date at(double secondsFromNow) { return kNow.addingSeconds(secondsFromNow); }

// ---------------------------------------------------------------------------------------------
// Account keys and identifiers

TEST(UsageAccountKey, HashesProviderNulAndID) {
  EXPECT_EQ(usageAccountKey("Claude", "acct-1"),
            "ed989fc7b47033e8e2e9f42b968bd0c51ebe83c7a342f66ef5be08adb95afee0");
  EXPECT_EQ(usageAccountKey("Codex", "acct-1"),
            "015be9baa494cd0ea6636b62d1ec4b1badd4172e83edef89995136e3c8368f5d");
  // A NUL inside the id is hashed as it is.
  EXPECT_EQ(usageAccountKey("Claude", std::string("claude:a@b.c\0org", 16)),
            "8eb0819791ede06a9fe3191a9b35ef9c56cf6e1eb5e5871688804e2092bfeda7");
}

// 300 minutes are 5 * 60 and 10080 are 7 * 24 * 60. Another length gives no window instead of the
// nearest one.
TEST(UsageResetWindow, OnlyTheTwoLengths) {
  EXPECT_EQ(usageResetWindowFromMinutes(300), W::fiveHour);
  EXPECT_EQ(usageResetWindowFromMinutes(10080), W::weekly);
  EXPECT_EQ(usageResetWindowFromMinutes(60), std::nullopt);
  EXPECT_EQ(usageResetWindowFromMinutes(0), std::nullopt);
}

TEST(UsageResetReminder, IdentifierNamesWindowAndWholeSeconds) {
  UsageResetReminder reminder{"Claude", "k", W::weekly, Date::fromSecondsSince1970(1'780'003'600),
                              12.5, kNow};
  // The window key joins account key and length in minutes; the identifier adds the reset time in
  // whole seconds since 1970.
  EXPECT_EQ(reminder.windowKey(), "k.10080");
  EXPECT_EQ(reminder.identifier(), "usage-reset.k.10080.1780003600");
  reminder.resetsAt = Date::fromSecondsSince1970(-5);
  reminder.window = W::fiveHour;
  EXPECT_EQ(reminder.identifier(), "usage-reset.k.300.-5");
}

// ---------------------------------------------------------------------------------------------
// Plans

// A reminder as "<minutes> <reset in seconds from now> <used percent>".
std::vector<std::string> describedReminders(const UsageResetNotificationPlan& plan) {
  std::vector<std::string> result;
  for (const auto& r : plan.reminders) {
    std::ostringstream text;
    // The difference is taken in whole microseconds before the division. The stream prints six
    // significant digits by default, so 259200 comes out in full, while a million seconds would
    // turn into exponent form.
    text << toMinutes(r.window) << " "
         << (r.resetsAt.microsecondsSince1970() - kNow.microsecondsSince1970()) / 1e6 << " "
         << r.usedPercent;
    result.push_back(text.str());
  }
  return result;
}

TEST(UsageResetNotificationPlan, TakesOneReminderPerWindowOfAReadAccount) {
  const auto hour = std::optional<Date>(at(3600));
  struct Case {
    const char* name;
    std::vector<ProviderUsageWindow> windows;
    bool quotaUnavailable;
    std::vector<std::string> reminders;
    // True once the account was read with at least one window, even if none of them gives a
    // reminder; an unavailable quota or an empty window list leaves it false.
    bool confirmed;
    std::vector<std::int64_t> cleared;  // window lengths
  };
  // A reset must lie after the observation time, not just after the sample: kNow itself gives
  // nothing although the sample is ten seconds older, and one second later gives a reminder.
  // Identifiers sort as text, so "10080" comes before "300".
  const Case cases[] = {
      {"quota unavailable", {usageWindow(300, 10, hour)}, true, {}, false, {}},
      {"unavailable with a cleared window", {usageWindow(300, 0, std::nullopt)}, true, {}, false,
       {}},
      {"no windows", {}, false, {}, false, {}},
      {"earliest reset wins",
       {usageWindow(300, 20, at(7200)), usageWindow(300, 30, at(3600))}, false,
       {"300 3600 30"}, true, {}},
      {"first of equal resets wins",
       {usageWindow(300, 20, hour), usageWindow(300, 30, hour)}, false, {"300 3600 20"}, true,
       {}},
      {"undated window loses to a dated one",
       {usageWindow(300, 0, std::nullopt), usageWindow(300, 40, hour)}, false, {"300 3600 40"},
       true, {}},
      {"other lengths and undated lengths are ignored",
       {usageWindow(60, 5, hour), usageWindow(std::nullopt, 5, hour)}, false, {}, true, {}},
      {"cleared at exactly 0 %", {usageWindow(300, 0, std::nullopt)}, false, {}, true, {300}},
      {"undated at 0.1 % is not cleared", {usageWindow(10080, 0.1, std::nullopt)}, false, {},
       true, {}},
      {"reset equal to the observation", {usageWindow(300, 50, kNow)}, false, {}, true, {}},
      {"reset before the observation", {usageWindow(300, 50, at(-60))}, false, {}, true, {}},
      {"reset one second later", {usageWindow(300, 50, at(1))}, false, {"300 1 50"}, true, {}},
      {"reset at the distant future",
       {usageWindow(300, 50, Date::distantFuture())}, false, {}, true, {}},
      {"half a second rounds up", {usageWindow(300, 1, at(3600.5))}, false, {"300 3601 1"}, true,
       {}},
      {"just under half rounds down", {usageWindow(300, 1, at(3600.499999))}, false,
       {"300 3600 1"}, true, {}},
      {"weekly sorts before the 5-hour window",
       {usageWindow(300, 10, hour), usageWindow(10080, 70, at(86400 * 3))}, false,
       {"10080 259200 70", "300 3600 10"}, true, {}},
      {"one window cleared, the other planned",
       {usageWindow(10080, 0, std::nullopt), usageWindow(300, 10, hour)}, false,
       {"300 3600 10"}, true, {10080}},
  };
  for (const Case& c : cases) {
    // Sample and observation time differ, so a plan that took one for the other would fail the
    // checks on sampledAt and on the cleared time.
    const Date sampled = at(-10);
    auto plan = UsageResetNotificationPlan(usageObservation(
        "Claude", {usageAccount("acct", c.windows, sampled, c.quotaUnavailable)}, kNow));
    const std::string key = usageAccountKey("Claude", "acct");
    EXPECT_EQ(describedReminders(plan), c.reminders) << c.name;
    EXPECT_EQ(plan.accountKeys, std::set<std::string>{key}) << c.name;
    EXPECT_EQ(plan.confirmedAccountKeys.contains(key), c.confirmed) << c.name;
    std::map<std::string, Date> cleared;
    for (auto minutes : c.cleared) {
      // The expected entry holds the sample time. Dereferencing the window works because the table
      // lists just 300 and 10080 here.
      cleared[usageResetWindowKey(key, *usageResetWindowFromMinutes(minutes))] = sampled;
    }
    EXPECT_EQ(plan.clearedWithoutDeadline, cleared) << c.name;
    for (const auto& reminder : plan.reminders) {
      EXPECT_EQ(reminder.provider, "Claude") << c.name;
      EXPECT_EQ(reminder.accountKey, key) << c.name;
      EXPECT_EQ(reminder.sampledAt, sampled) << c.name;
    }
  }
}

TEST(UsageResetNotificationPlan, KeepsProviderAndOrdersAccountsByIdentifier) {
  auto observation = usageObservation(
      "Codex",
      {usageAccount("a", {usageWindow(300, 10, at(3600)), usageWindow(10080, 20, at(9000))},
                    at(-10)),
       usageAccount("b", {usageWindow(300, 30, at(1800))}, at(-10)),
       usageAccount("gone", {}, kNow, true)},
      kNow, false);
  UsageResetNotificationPlan plan(observation);
  EXPECT_EQ(plan.provider, "Codex");
  // The final false of the observation arrives here: the account list may be incomplete, which
  // keeps the tracker from dropping accounts that are absent.
  EXPECT_FALSE(plan.accountsResolved);
  EXPECT_EQ(plan.accountKeys.size(), 3u);
  EXPECT_EQ(plan.confirmedAccountKeys,
            (std::set<std::string>{usageAccountKey("Codex", "a"), usageAccountKey("Codex", "b")}));
  ASSERT_EQ(plan.reminders.size(), 3u);
  EXPECT_TRUE(std::is_sorted(plan.reminders.begin(), plan.reminders.end(),
                             [](const auto& x, const auto& y) {
                               return x.identifier() < y.identifier();
                             }));
  // The two reminders of one account lie together.
  EXPECT_EQ(plan.reminders[0].accountKey == plan.reminders[1].accountKey,
            plan.reminders[2].accountKey != plan.reminders[0].accountKey);
  EXPECT_EQ(plan, UsageResetNotificationPlan(observation));
}

// Id, windows and sample time are equal, so the difference comes from the provider. Without it in
// the key, a tracker would mix up two accounts that share an id.
TEST(UsageResetNotificationPlan, SameIDUnderTwoProvidersGivesTwoAccounts) {
  auto windows = std::vector<ProviderUsageWindow>{usageWindow(300, 10, at(3600))};
  UsageResetNotificationPlan claude(
      usageObservation("Claude", {usageAccount("same", windows, at(-10))}, kNow));
  UsageResetNotificationPlan codex(
      usageObservation("Codex", {usageAccount("same", windows, at(-10))}, kNow));
  ASSERT_EQ(claude.reminders.size(), 1u);
  ASSERT_EQ(codex.reminders.size(), 1u);
  EXPECT_NE(claude.reminders[0].accountKey, codex.reminders[0].accountKey);
  EXPECT_NE(claude.reminders[0].identifier(), codex.reminders[0].identifier());
}

// The position in the list decides, not the age: the second entry was sampled at -40 s, earlier
// than the first at -30 s, and its time is still the one kept.
TEST(UsageResetNotificationPlan, LaterAccountWithTheSameKeyOverwritesTheClearedTime) {
  auto cleared = std::vector<ProviderUsageWindow>{usageWindow(300, 0, std::nullopt)};
  UsageResetNotificationPlan plan(usageObservation(
      "Claude", {usageAccount("a", cleared, at(-30)), usageAccount("a", cleared, at(-40))}, kNow));
  EXPECT_EQ(plan.clearedWithoutDeadline,
            (std::map<std::string, Date>{
                {usageResetWindowKey(usageAccountKey("Claude", "a"), W::fiveHour), at(-40)}}));
}

// ---------------------------------------------------------------------------------------------
// Reconciling

UsageResetReminder reminder(std::string account, double resetIn, double used, double sampledAt,
                            W window = W::fiveHour, std::string provider = "Claude") {
  // The account text serves as the key without hashing, so window keys in the cases below read
  // "A.300". Both times are seconds from kNow.
  return {std::move(provider), std::move(account), window, at(resetIn), used, at(sampledAt)};
}

// A plan whose accounts were all read, holding these reminders.
UsageResetNotificationPlan planOf(std::vector<UsageResetReminder> reminders,
                                  std::string provider = "Claude") {
  UsageResetNotificationPlan plan;
  plan.provider = std::move(provider);
  // The keys are copied out before the list is moved into the plan below.
  for (const auto& r : reminders) {
    plan.accountKeys.insert(r.accountKey);
    plan.confirmedAccountKeys.insert(r.accountKey);
  }
  plan.reminders = std::move(reminders);
  return plan;
}

// A plan that lists accounts without reminders for them.
UsageResetNotificationPlan planListing(std::set<std::string> accounts,
                                       std::set<std::string> confirmedAccounts, bool resolved,
                                       std::map<std::string, Date> cleared = {}) {
  UsageResetNotificationPlan plan;
  plan.provider = "Claude";
  plan.accountsResolved = resolved;
  plan.accountKeys = std::move(accounts);
  plan.confirmedAccountKeys = std::move(confirmedAccounts);
  plan.clearedWithoutDeadline = std::move(cleared);
  return plan;
}

UsageResetTracker trackerOf(std::vector<UsageResetReminder> reminders,
                            std::map<std::string, Date> suppressed = {}) {
  UsageResetTracker tracker;
  // A later reminder for the same account and window replaces the earlier one. The provider is not
  // part of the window key, so with plain names such as "A" two providers would collide here.
  for (auto& r : reminders) tracker.confirmed.insert_or_assign(r.windowKey(), r);
  tracker.suppressedDeadlines = std::move(suppressed);
  return tracker;
}

std::vector<UsageResetReminder> sortedByIdentifier(std::vector<UsageResetReminder> reminders) {
  std::sort(reminders.begin(), reminders.end(),
            [](const auto& a, const auto& b) { return a.identifier() < b.identifier(); });
  return reminders;
}

struct ReconcileCase {
  const char* name;
  UsageResetTracker before;
  UsageResetNotificationPlan plan;
  // These are the stored reminders of the old window, not the new readings that revealed the
  // reset.
  std::vector<UsageResetReminder> early;
  UsageResetTracker after;
};

void PrintTo(const ReconcileCase& c, std::ostream* os) { *os << c.name; }

class Reconcile : public testing::TestWithParam<ReconcileCase> {};

TEST_P(Reconcile, ReportsEarlyResetsAndKeepsTheNewestSample) {
  const ReconcileCase& c = GetParam();
  UsageResetTracker tracker = c.before;
  // A newer reading reports the stored reminder when use falls to 0, or when it falls and the
  // reset moves later: 60 to 10 % is reported with the reset five hours later, but not with it 3 s
  // later. The stored reset must also lie more than 3 s ahead, or nothing is reported.
  auto early = tracker.reconcile(c.plan, kNow);
  EXPECT_EQ(sortedByIdentifier(early), sortedByIdentifier(c.early));
  // A sample at -600 s or -700 s is not newer than the stored one at -600 s and changes nothing.
  // Entries go when their reset has passed, when a complete list lacks the account, or when a read
  // account no longer has the window. A listed but unread account keeps its entry, and so does
  // another provider's, even past its reset.
  EXPECT_EQ(tracker.confirmed, c.after.confirmed);
  // A reported drop to 0 suppresses the old deadline if the new reset lies within 3 s of it: 3597
  // s against 3600 s does, 3603.000001 s does not. Renewed use lifts the suppression, and so does
  // a reset that moves away, as to 3610 s.
  EXPECT_EQ(tracker.suppressedDeadlines, c.after.suppressedDeadlines);
}

const double kHour = 3600;
// The common starting point: 60 % used, sampled ten minutes ago, reset due in an hour. File-level
// constants are set up in the order they stand, so kNow has to come first.
const UsageResetReminder kStored60 = reminder("A", kHour, 60, -600);
// A suppression holds this stored deadline, not the slightly different one in the new reading.
const Date kStoredReset = at(kHour);

std::vector<ReconcileCase> reconcileCases() {
  const auto newer = [](double resetIn, double used) {
    return reminder("A", resetIn, used, -60);
  };
  // In the four cases of a cleared window the entry is removed each time. It is reported only if
  // the sample is newer, the stored use was above 0 and the stored reset is more than 3 s away: 40
  // % with two hours left is reported for a sample at -60 s, but not for one at -600 s.
  return {
      {"NewWindowIsStored", {}, planOf({newer(kHour, 10)}), {}, trackerOf({newer(kHour, 10)})},
      {"SameSampleTimeChangesNothing",
       trackerOf({kStored60}),
       planOf({reminder("A", kHour + 100, 0, -600)}),
       {},
       trackerOf({kStored60})},
      {"OlderSampleChangesNothing",
       trackerOf({kStored60}),
       planOf({reminder("A", kHour, 0, -700)}),
       {},
       trackerOf({kStored60})},
      {"DropToZeroAtTheSameResetIsReportedAndSuppressed",
       trackerOf({kStored60}),
       planOf({newer(kHour + 2, 0)}),
       {kStored60},
       trackerOf({newer(kHour + 2, 0)}, {{"A.300", kStoredReset}})},
      {"DropToZeroExactlyThreeSecondsOffIsSuppressed",
       trackerOf({kStored60}),
       planOf({newer(kHour - 3, 0)}),
       {kStored60},
       trackerOf({newer(kHour - 3, 0)}, {{"A.300", kStoredReset}})},
      {"DropToZeroWithALaterResetIsReportedNotSuppressed",
       trackerOf({kStored60}),
       planOf({newer(kHour + 3.000001, 0)}),
       {kStored60},
       trackerOf({newer(kHour + 3.000001, 0)})},
      {"DropWithAResetFiveHoursLaterIsReported",
       trackerOf({kStored60}),
       planOf({newer(kHour + 5 * kHour, 10)}),
       {kStored60},
       trackerOf({newer(kHour + 5 * kHour, 10)})},
      {"SmallerUseAtTheSameResetIsNotEarly",
       trackerOf({kStored60}),
       planOf({newer(kHour + 3, 10)}),
       {},
       trackerOf({newer(kHour + 3, 10)})},
      {"HigherUseWithALaterResetIsNotEarly",
       trackerOf({kStored60}),
       planOf({newer(kHour + 5 * kHour, 70)}),
       {},
       trackerOf({newer(kHour + 5 * kHour, 70)})},
      {"DropWhileTheResetIsTwoSecondsAheadIsNotReported",
       trackerOf({reminder("A", 2, 60, -600)}),
       planOf({newer(5 * kHour, 0)}),
       {},
       trackerOf({newer(5 * kHour, 0)})},
      {"DropWhileTheResetIsExactlyThreeSecondsAheadIsNotReported",
       trackerOf({reminder("A", 3, 60, -600)}),
       planOf({newer(5 * kHour, 0)}),
       {},
       trackerOf({newer(5 * kHour, 0)})},
      {"LaterUseLiftsTheSuppression",
       trackerOf({newer(kHour + 2, 0)}, {{"A.300", kStoredReset}}),
       planOf({reminder("A", kHour + 2, 5, -30)}),
       {},
       trackerOf({reminder("A", kHour + 2, 5, -30)})},
      {"MovedResetLiftsTheSuppression",
       trackerOf({newer(kHour + 2, 0)}, {{"A.300", kStoredReset}}),
       planOf({reminder("A", kHour + 10, 0, -30)}),
       {},
       trackerOf({reminder("A", kHour + 10, 0, -30)})},
      {"UnchangedClearedWindowKeepsTheSuppression",
       trackerOf({newer(kHour + 2, 0)}, {{"A.300", kStoredReset}}),
       planOf({reminder("A", kHour - 1, 0, -30)}),
       {},
       trackerOf({reminder("A", kHour - 1, 0, -30)}, {{"A.300", kStoredReset}})},
      {"MissingAccountOfAnIncompleteListStays",
       trackerOf({kStored60}, {{"A.300", kStoredReset}}),
       planListing({"B"}, {"B"}, false),
       {},
       trackerOf({kStored60}, {{"A.300", kStoredReset}})},
      {"ListedButUnreadAccountStays",
       trackerOf({kStored60}),
       planListing({"A"}, {}, true),
       {},
       trackerOf({kStored60})},
      {"MissingAccountOfACompleteListIsRemoved",
       trackerOf({kStored60, reminder("B", kHour, 10, -600)}, {{"A.300", kStoredReset}}),
       planListing({"B"}, {}, true),
       {},
       trackerOf({reminder("B", kHour, 10, -600)})},
      {"ReadAccountWithoutTheWindowIsRemoved",
       trackerOf({kStored60, reminder("A", 2 * kHour, 10, -600, W::weekly)}),
       planOf({newer(kHour, 70)}),
       {},
       trackerOf({newer(kHour, 70)})},
      {"PassedResetIsRemovedSilently",
       trackerOf({reminder("A", 0, 60, -600)}, {{"A.300", kNow}}),
       planListing({}, {}, false),
       {},
       {}},
      {"OtherProviderIsNeverTouched",
       trackerOf({reminder("A", -60, 60, -600, W::fiveHour, "Codex")}),
       planListing({}, {}, true),
       {},
       trackerOf({reminder("A", -60, 60, -600, W::fiveHour, "Codex")})},
      {"ClearedWindowOfANewerSampleIsReportedAndRemoved",
       trackerOf({reminder("A", 2 * kHour, 40, -600)}),
       planListing({"A"}, {"A"}, true, {{"A.300", at(-60)}}),
       {reminder("A", 2 * kHour, 40, -600)},
       {}},
      {"ClearedWindowOfAnOlderSampleIsRemovedSilently",
       trackerOf({reminder("A", 2 * kHour, 40, -600)}),
       planListing({"A"}, {"A"}, true, {{"A.300", at(-600)}}),
       {},
       {}},
      {"ClearedWindowThatWasAlreadyEmptyIsRemovedSilently",
       trackerOf({reminder("A", 2 * kHour, 0, -600)}),
       planListing({"A"}, {"A"}, true, {{"A.300", at(-60)}}),
       {},
       {}},
      {"ClearedWindowWithAResetThreeSecondsAheadIsRemovedSilently",
       trackerOf({reminder("A", 3, 40, -600)}),
       planListing({"A"}, {"A"}, true, {{"A.300", at(-60)}}),
       {},
       {}},
  };
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(UsageResetTracker, Reconcile, testing::ValuesIn(reconcileCases()),
                         [](const testing::TestParamInfo<ReconcileCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(UsageResetTrackerSequence, EarlyResetIsReportedOnceThenLifted) {
  UsageResetTracker tracker = trackerOf({kStored60});
  EXPECT_EQ(tracker.reconcile(planOf({reminder("A", kHour + 1, 0, -60)}), kNow),
            std::vector<UsageResetReminder>{kStored60});
  EXPECT_EQ(tracker.suppressedDeadlines.at("A.300"), kStoredReset);
  // The same reading again: nothing new.
  EXPECT_TRUE(tracker.reconcile(planOf({reminder("A", kHour + 1, 0, -60)}), kNow).empty());
  // This sample is newer and is stored, but the stored use is already 0, so there is no drop left
  // to report.
  EXPECT_TRUE(tracker.reconcile(planOf({reminder("A", kHour + 1, 0, -30)}), kNow).empty());
  EXPECT_EQ(tracker.suppressedDeadlines.at("A.300"), kStoredReset);
  // Work goes on in the new window.
  EXPECT_TRUE(tracker.reconcile(planOf({reminder("A", kHour + 1, 5, -20)}), kNow).empty());
  EXPECT_TRUE(tracker.suppressedDeadlines.empty());
  EXPECT_EQ(tracker.confirmed.at("A.300"), reminder("A", kHour + 1, 5, -20));
}

TEST(UsageResetTrackerSequence, WorksWithPlansBuiltFromObservations) {
  UsageResetTracker tracker;
  const Date reset = at(7200);
  auto first = usageObservation(
      "Claude", {usageAccount("acct", {usageWindow(300, 80, reset)}, at(-60))}, kNow);
  EXPECT_TRUE(tracker.reconcile(UsageResetNotificationPlan(first), kNow).empty());
  // Without a deadline the plan carries no reminder, just a cleared entry with the sample time.
  // That is newer than the stored -60 s, and 80 % had been used with two hours to go, so the
  // window counts as reset early.
  auto cleared = usageObservation(
      "Claude", {usageAccount("acct", {usageWindow(300, 0, std::nullopt)}, at(-5))}, kNow);
  auto early = tracker.reconcile(UsageResetNotificationPlan(cleared), kNow);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].identifier(), "usage-reset." + usageAccountKey("Claude", "acct") + ".300." +
                                       std::to_string(1'780'000'000 + 7200));
  EXPECT_TRUE(tracker.confirmed.empty());
}

// ---------------------------------------------------------------------------------------------
// Stored form

TEST(UsageResetTrackerStoredForm, RoundTrips) {
  // The times carry fractions down to a microsecond: kNow - 0.000123 s is 801692799.999877 s since
  // 2001, and equality holds only if the text form preserves it.
  UsageResetTracker tracker = trackerOf(
      {reminder("A", kHour, 12.25, -0.000123), reminder("A", 86400, 99.5, -1, W::weekly),
       reminder("B", 60, 0, -2, W::fiveHour, "Codex")},
      {{"A.300", at(1.5)}});
  auto read = UsageResetTracker::fromStoredForm(tracker.storedForm());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, tracker);

  // An empty tracker still has to write both members, because the reader refuses a document that
  // lacks either.
  auto empty = UsageResetTracker::fromStoredForm(UsageResetTracker().storedForm());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, UsageResetTracker());
}

TEST(UsageResetTrackerStoredForm, ReadsSecondsSince2001AndIgnoresUnknownMembers) {
  auto read = UsageResetTracker::fromStoredForm(R"({
    "extra": [1, 2],
    "suppressedDeadlines": {"k.300": 800000000.5},
    "confirmed": {"k.300": {"provider": "Codex", "accountKey": "k", "window": 300,
                            "resetsAt": 800000000, "usedPercent": 42, "sampledAt": -1.25,
                            "note": "ignored"}}
  })");
  ASSERT_TRUE(read);
  // Stored times count from 2001. With the offset of 978307200 s, 800000000 becomes 1778307200
  // since 1970; the sample at -1.25 lies just before 2001 and is valid.
  const double offset = Date::kReferenceDateOffsetSeconds;
  EXPECT_EQ(read->suppressedDeadlines,
            (std::map<std::string, Date>{
                {"k.300", Date::fromSecondsSince1970(800000000.5 + offset)}}));
  EXPECT_EQ(read->confirmed.at("k.300"),
            (UsageResetReminder{"Codex", "k", W::fiveHour,
                                Date::fromSecondsSince1970(800000000 + offset), 42,
                                Date::fromSecondsSince1970(offset - 1.25)}));
}

// A complete reminder that the tests below damage in one place at a time. Its account key and
// window agree with the map key "k.10080".
Json storedReminder() {
  return Json{{"provider", "Claude"}, {"accountKey", "k"}, {"window", 10080},
              {"resetsAt", 800000000}, {"usedPercent", 10.5}, {"sampledAt", 799999000}};
}

Json storedDocument(Json reminder) {
  return Json{{"confirmed", {{"k.10080", std::move(reminder)}}},
              {"suppressedDeadlines", {{"k.10080", 800000000}}}};
}

TEST(UsageResetTrackerStoredForm, RefusesDocumentsOfAnotherForm) {
  // The undamaged document must be read, or a refusal below might have another cause than the one
  // it names.
  ASSERT_TRUE(UsageResetTracker::fromStoredForm(dumpJson(storedDocument(storedReminder()))));

  std::vector<std::pair<std::string, std::string>> documents = {
      {"not JSON", "{\"confirmed\": {}"},
      {"empty text", ""},
      {"an array", "[]"},
      {"confirmed missing", R"({"suppressedDeadlines": {}})"},
      {"suppressed missing", R"({"confirmed": {}})"},
      {"confirmed not an object", R"({"confirmed": [], "suppressedDeadlines": {}})"},
      {"suppressed not an object", R"({"confirmed": {}, "suppressedDeadlines": null})"},
      {"suppressed time not a number",
       R"({"confirmed": {}, "suppressedDeadlines": {"k.300": "800000000"}})"},
      {"reminder not an object", R"({"confirmed": {"k.300": 1}, "suppressedDeadlines": {}})"},
  };
  // All six members are required, and one missing from a single reminder refuses the whole
  // document, not just that entry.
  for (const char* member :
       {"provider", "accountKey", "window", "resetsAt", "usedPercent", "sampledAt"}) {
    Json reminder = storedReminder();
    reminder.erase(member);
    documents.emplace_back(std::string("without ") + member, dumpJson(storedDocument(reminder)));
  }
  // Values are not converted: "300" and true do not count as numbers, 300.5 is no whole length,
  // and 60 is whole but not one of the two known lengths.
  const std::pair<const char*, Json> wrongValues[] = {
      {"window", 60},         {"window", 300.5},       {"window", "300"},
      {"window", true},       {"provider", 1},         {"accountKey", nullptr},
      {"usedPercent", false}, {"usedPercent", "10"},   {"resetsAt", "2026-01-01"},
      {"sampledAt", nullptr},
  };
  for (const auto& [member, value] : wrongValues) {
    Json reminder = storedReminder();
    reminder[member] = value;
    documents.emplace_back(std::string(member) + " = " + dumpJson(value),
                           dumpJson(storedDocument(reminder)));
  }
  for (const auto& [name, text] : documents) {
    EXPECT_EQ(UsageResetTracker::fromStoredForm(text), std::nullopt) << name;
  }
}

// A time that is a number but out of range costs just its own entry, unlike a value of the wrong
// type, which costs the whole document.
TEST(UsageResetTrackerStoredForm, DropsOnlyEntriesWithTimesOutOfRange) {
  Json document = storedDocument(storedReminder());
  Json farFuture = storedReminder();
  farFuture["resetsAt"] = 1e300;
  Json farPast = storedReminder();
  farPast["sampledAt"] = -7e10;  // before year 1
  document["confirmed"]["far.future"] = farFuture;
  document["confirmed"]["far.past"] = farPast;
  // 6.4e10 lies past the last allowed time of 63113904000 s; that limit itself, on the next line,
  // is kept.
  document["suppressedDeadlines"]["late"] = 6.4e10;
  document["suppressedDeadlines"]["last"] = 63113904000.0;  // the distant future itself

  auto read = UsageResetTracker::fromStoredForm(dumpJson(document));
  ASSERT_TRUE(read);
  // Two of the three stored reminders are gone, one for resetsAt and one for sampledAt, so both
  // fields are checked for range.
  EXPECT_EQ(read->confirmed.size(), 1u);
  EXPECT_TRUE(read->confirmed.contains("k.10080"));
  EXPECT_EQ(read->suppressedDeadlines,
            (std::map<std::string, Date>{
                {"k.10080", Date::fromSecondsSinceReferenceDate(800000000)},
                {"last", Date::distantFuture()}}));
  // What was kept still names whole seconds in its identifier.
  EXPECT_EQ(read->confirmed.at("k.10080").identifier(),
            "usage-reset.k.10080." + std::to_string(800000000 + 978307200));
}

}  // namespace
}  // namespace qm
