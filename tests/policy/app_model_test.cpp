// Construction of the application model from the user defaults, the effects of assigning its
// persisted properties, the first-block receipt and the monitor's deliveries.

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "policy/app_model_fixture.h"
#include "policy/app_model_settings.h"
#include "policy/policy_fixtures.h"

namespace qm::app_model_test {
namespace {

using S = AppModelSettings;
namespace fs = std::filesystem;

// The stored form of these days is 2 to 6, since the weekday numbers run from Sunday as 1 to
// Saturday as 7.
const std::set<ScheduleWeekday> kMondayToFriday = BlockingSchedule::defaultWeekdays();

// Each number becomes an integer value of its own, in the order given and with nothing dropped, so
// a list such as 2, 9, 4 reaches the model with its out-of-range entry still in it.
DefaultsArray ints(std::initializer_list<int> values) {
  DefaultsArray array;
  for (int value : values) array.emplace_back(value);
  return array;
}

// ---- Construction.

TEST_F(AppModelTest, FreshStoreRestoresEveryDefaultAndWritesNothing) {
  auto& m = start();

  // The order counts as well as the entries: the setup-version test below reads positions 3 and 5
  // of this list, so a service made earlier or later shifts what it checks.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "makeSetupReadiness", "makeAppBlocker", "makeBrowserBridge",
                     "makeCompanionHost isSetupComplete=false", "readFirstBlockReceipt",
                     "makeNotificationCenter enablesAllOnFirstRun=true"}));
  EXPECT_FALSE(m.isSetupComplete());
  EXPECT_EQ(m.enabledChannels(), std::set<BlockingChannel>{BlockingChannel::websites});
  EXPECT_TRUE(m.blockingPauses().empty());
  EXPECT_EQ(m.blockingSchedule(), BlockingSchedule{});
  // Minutes are counted from midnight, so 480 is 8:00 and 1200 is 20:00.
  EXPECT_EQ(m.blockingSchedule().startMinute, 480);
  EXPECT_EQ(m.blockingSchedule().endMinute, 1200);
  EXPECT_EQ(m.blockingSchedule().weekdays, kMondayToFriday);
  // The fixture's clock reads 22:13, minute 1333 and thus past the end at 1200. The answer is
  // still true because the default schedule is not enabled.
  EXPECT_TRUE(m.withinWorkingHours());
  EXPECT_TRUE(m.ignoredWorkingSessionIDs().empty());
  EXPECT_TRUE(m.usageProfiles().empty());
  EXPECT_EQ(m.websiteRules(), WebsiteRule::defaultRules());
  EXPECT_TRUE(m.appRules().empty());
  EXPECT_EQ(m.appBlockingReason(), "unavailable");
  EXPECT_EQ(m.browsingReason(), "unavailable");
  EXPECT_FALSE(m.updateAvailable());
  EXPECT_FALSE(m.appBlockingHasAccessibility());
  EXPECT_FALSE(m.chromeConnected());
  EXPECT_FALSE(m.responseComparisonDate());
  EXPECT_FALSE(m.overviewRequest());
  EXPECT_TRUE(m.observations().empty());
  EXPECT_EQ(m.firstBlockDirectory(), container.path());
  // With no receipt on disk the first block is still to come, so the recorder has to be installed.
  EXPECT_TRUE(services->appBlocker->didBlock);
  EXPECT_TRUE(services->appBlocker->providerIcon);
  EXPECT_TRUE(services->companion->showOnMac);
  EXPECT_FALSE(services->monitor);

  // Restoring values must not go through the effects of assigning them, which would run passes and
  // write the defaults back to the store.
  EXPECT_EQ(m.passes, 0);
  EXPECT_TRUE(defaults.keys().empty());
}

// An empty optional stands for a missing key, which differs from a stored 0 even though both mean
// that setup is incomplete.
struct SetupVersionCase {
  std::optional<DefaultsValue> stored;
  bool complete;
};

TEST_F(AppModelTest, SetupIsCompleteForAVersionAboveZero) {
  // The type matters as much as the number: the text "1", the Boolean true and the floating-point
  // 1.0 do not count as version 1. Of the integers, 0 and -3 fail and 1 and 7 pass.
  const SetupVersionCase cases[] = {
      {std::nullopt, false}, {0, false},   {-3, false},       {1, true},
      {7, true},             {"1", false}, {true, false},     {1.0, false},
  };
  for (const auto& c : cases) {
    // The store outlives each model, so without this the value of the previous case would still be
    // there for a case that stores nothing.
    defaults.remove(S::kSetupIntroductionVersionKey);
    if (c.stored) defaults.set(S::kSetupIntroductionVersionKey, *c.stored);
    auto& m = start();
    const std::string flag = c.complete ? "true" : "false";
    // The notification center gets the opposite of the setup flag: a model whose setup is
    // incomplete counts as a first run.
    const std::string firstRun = c.complete ? "false" : "true";
    EXPECT_EQ(m.isSetupComplete(), c.complete) << testing::PrintToString(log);
    // The fixed position holds for each case only as long as start() begins with an empty log.
    EXPECT_EQ(log[3], "makeCompanionHost isSetupComplete=" + flag);
    EXPECT_EQ(log[5], "makeNotificationCenter enablesAllOnFirstRun=" + firstRun);
  }
}

// An empty optional leaves the key out of the store, so that the channel's own default shows.
struct ChannelCase {
  const char* description;
  std::optional<DefaultsValue> websites;
  std::optional<DefaultsValue> apps;
  std::set<BlockingChannel> enabled;
};

TEST_F(AppModelTest, AStoredBooleanDecidesEachChannel) {
  using enum BlockingChannel;
  // The defaults differ: websites are on and apps are off when no Boolean is stored. The integer
  // case shows both sides, as 0 does not switch websites off and 1 does not switch apps on.
  const ChannelCase cases[] = {
      {"websites off", false, std::nullopt, {}},
      {"both on", true, true, {websites, apps}},
      {"text under apps leaves apps off", std::nullopt, "yes", {websites}},
      {"text under websites leaves websites on", "no", false, {websites}},
      {"an integer is no Boolean", 0, 1, {websites}},
  };
  for (const auto& c : cases) {
    // Both keys go before each case, or a Boolean from an earlier one would decide a channel that
    // this case means to leave at its default.
    defaults.remove(S::kAutomaticWebsiteBlockingKey);
    defaults.remove(S::kAutomaticAppBlockingKey);
    if (c.websites) defaults.set(S::kAutomaticWebsiteBlockingKey, *c.websites);
    if (c.apps) defaults.set(S::kAutomaticAppBlockingKey, *c.apps);
    EXPECT_EQ(start().enabledChannels(), c.enabled) << c.description;
  }
}

// One case stores a single key, so the other fields of the expected schedule show that an unusable
// or missing key does not disturb its neighbours.
struct ScheduleCase {
  const char* description;
  std::string_view key;
  DefaultsValue stored;
  BlockingSchedule expected;
};

BlockingSchedule schedule(bool enabled, int start, int end, std::set<ScheduleWeekday> days) {
  return BlockingSchedule{enabled, start, end, std::move(days)};
}

TEST_F(AppModelTest, WorkingHoursFallBackPerKey) {
  using enum ScheduleWeekday;
  // Minutes are accepted from 0 to 1439, and 1440, -5 and 12.5 give the default. Weekday numbers
  // outside 1 to 7 are dropped one by one: 2, 9, 4 leaves Monday and Wednesday, and 0, 8 leaves no
  // day, which is kept as an empty set. A text among the numbers is treated differently: it
  // rejects the whole array, and Monday to Friday returns.
  const ScheduleCase cases[] = {
      {"enabled", S::kWorkingHoursEnabledKey, true, schedule(true, 480, 1200, kMondayToFriday)},
      {"enabled as a text", S::kWorkingHoursEnabledKey, "true",
       schedule(false, 480, 1200, kMondayToFriday)},
      {"start 1440", S::kWorkingHoursStartMinuteKey, 1440,
       schedule(false, 480, 1200, kMondayToFriday)},
      {"start -5", S::kWorkingHoursStartMinuteKey, -5, schedule(false, 480, 1200, kMondayToFriday)},
      {"start 12.5", S::kWorkingHoursStartMinuteKey, 12.5,
       schedule(false, 480, 1200, kMondayToFriday)},
      {"start 0", S::kWorkingHoursStartMinuteKey, 0, schedule(false, 0, 1200, kMondayToFriday)},
      {"end 1439", S::kWorkingHoursEndMinuteKey, 1439, schedule(false, 480, 1439, kMondayToFriday)},
      {"end as a text", S::kWorkingHoursEndMinuteKey, "600",
       schedule(false, 480, 1200, kMondayToFriday)},
      {"weekdays 2, 9, 4", S::kWorkingHoursWeekdaysKey, ints({2, 9, 4}),
       schedule(false, 480, 1200, {monday, wednesday})},
      {"no weekday", S::kWorkingHoursWeekdaysKey, DefaultsArray{},
       schedule(false, 480, 1200, {})},
      {"no weekday from 1 to 7", S::kWorkingHoursWeekdaysKey, ints({0, 8}),
       schedule(false, 480, 1200, {})},
      {"a text among the weekdays", S::kWorkingHoursWeekdaysKey, DefaultsArray{2, "Monday"},
       schedule(false, 480, 1200, kMondayToFriday)},
      {"weekdays not an array", S::kWorkingHoursWeekdaysKey, 2,
       schedule(false, 480, 1200, kMondayToFriday)},
  };
  for (const auto& c : cases) {
    // Cases use different keys, so clearing one key would not be enough to keep an earlier case
    // out of this one.
    clearDefaults();
    defaults.set(c.key, c.stored);
    EXPECT_EQ(start().blockingSchedule(), c.expected) << c.description;
  }
}

TEST_F(AppModelTest, WorkingHoursAreJudgedAtConstruction) {
  // The clock reads Tuesday 22:13 UTC.
  defaults.set(S::kWorkingHoursEnabledKey, true);
  // 22:13 is minute 1333. It lies after the default end of 1200, and inside the hours once the end
  // is moved to 1439 below. Tuesday is among the default weekdays, so the minutes alone decide.
  EXPECT_FALSE(start().withinWorkingHours());
  defaults.set(S::kWorkingHoursEndMinuteKey, 1439);
  EXPECT_TRUE(start().withinWorkingHours());
}

TEST_F(AppModelTest, IgnoredSessionsNeedAnArrayOfTexts) {
  // The texts are stored out of order on purpose; the model holds them as a set, so their order in
  // the store has no meaning.
  defaults.set(S::kIgnoredWorkingSessionIDsKey, DefaultsArray{"codex:b", "claude:a"});
  EXPECT_EQ(start().ignoredWorkingSessionIDs(), (std::set<std::string>{"claude:a", "codex:b"}));
  // One entry of another type voids the list, so "claude:a" is lost with it instead of being kept
  // alone.
  defaults.set(S::kIgnoredWorkingSessionIDsKey, DefaultsArray{"claude:a", 3});
  EXPECT_TRUE(start().ignoredWorkingSessionIDs().empty());
  defaults.set(S::kIgnoredWorkingSessionIDsKey, "claude:a");
  EXPECT_TRUE(start().ignoredWorkingSessionIDs().empty());
}

TEST_F(AppModelTest, UsageProfilesRoundTripAndUnreadableDataGivesNone) {
  const std::vector<UsageProfile> profiles = {
      {UsageLimitProbeProvider::codex, "/home/me/.codex-work"},
      {UsageLimitProbeProvider::claude, "/home/me/claude two"}};
  // The two calls build two models, so the second can know the profiles only from what the first
  // wrote to the defaults.
  start().setUsageProfiles(profiles);
  EXPECT_EQ(start().usageProfiles(), profiles);

  // Reading is all or nothing: the second value starts with a valid profile, but the unknown
  // provider after it voids both. The third is a single object where an array is needed, and the
  // last holds well-formed JSON stored as text instead of data.
  const DefaultsValue unusable[] = {
      DefaultsValue::data("not json"),
      DefaultsValue::data(R"([{"provider":"codex","directory":"file:///a/"},{"provider":"x"}])"),
      DefaultsValue::data(R"({"provider":"codex","directory":"file:///a/"})"),
      DefaultsValue(R"([{"provider":"codex","directory":"file:///a/"}])"),
  };
  for (const auto& value : unusable) {
    defaults.set(S::kUsageProfilesKey, value);
    EXPECT_TRUE(start().usageProfiles().empty());
    // Falling back to no profiles must not write that empty list, which would destroy the stored
    // value just by starting the application.
    EXPECT_EQ(defaults.value(S::kUsageProfilesKey), value) << "left as stored";
  }
}

// ---- First-block receipt at construction.

TEST_F(AppModelTest, AReadableReceiptSetsTheComparisonDateAndNoRecorder) {
  // The quarter second is exact in binary, so the comparison for equality also shows that the
  // receipt keeps fractions of a second.
  const Date first = Date::fromSecondsSinceReferenceDate(700000000.25);
  ASSERT_EQ(recordFirstBlock(container.path(), first, FirstBlockLockWait::wait), first);
  auto& m = start();
  EXPECT_EQ(m.responseComparisonDate(), first);
  // A known date leaves nothing to record, so no callback is installed at all.
  EXPECT_FALSE(services->appBlocker->didBlock);
}

TEST_F(AppModelTest, AnUnusableReceiptLeavesTheRecorderInstalled) {
  // The number 1e400 is beyond the largest double, about 1.8e308, and must not turn into an
  // infinite date. The others are a number in quotes, an object and an empty file.
  for (const char* text : {"1e400", "\"700000000\"", "{}", ""}) {
    web_fixtures::writeText(container / kFirstBlockReceiptFileName, text);
    auto& m = start();
    EXPECT_FALSE(m.responseComparisonDate()) << text;
    EXPECT_TRUE(services->appBlocker->didBlock) << text;
  }
}

TEST_F(AppModelTest, WithoutAnAppGroupThereIsNoFirstBlockDirectory) {
  // The override lasts until the end of the test, so it covers the construction and also the block
  // further down.
  test::ScopedEnvironment noGroup("QUILLMERE_APP_GROUP", "");
  auto& m = start();
  EXPECT_FALSE(m.firstBlockDirectory());
  // The missing directory is noticed before the reader is called, so the attempt does not even
  // appear in the log.
  EXPECT_EQ(std::count(log.begin(), log.end(), "readFirstBlockReceipt"), 0);

  services->appBlocker->block(scheduler.clock().now());
  EXPECT_FALSE(m.responseComparisonDate());
  EXPECT_EQ(std::count(log.begin(), log.end(), "recordFirstBlock"), 0);
}

// ---- The first-block recorder and the receipt reader.

TEST_F(AppModelTest, TheFirstBlockIsRecordedOnceAndTheRecorderRemovesItself) {
  auto& m = start();
  int& changes = countSignal(&AppModel::responseComparisonDateChanged);
  const Date moment = scheduler.clock().now();

  // The block reaches the recorder through didBlock. By the time the call returns, the receipt is
  // written, the date is set and signalled once, and the callback is cleared.
  services->appBlocker->block(moment);
  EXPECT_EQ(m.responseComparisonDate(), moment);
  // Reading the file directly shows that the date reached the disk and not just the model.
  EXPECT_EQ(readFirstBlockReceipt(container.path()), moment);
  EXPECT_FALSE(services->appBlocker->didBlock);
  EXPECT_EQ(changes, 1);
}

TEST_F(AppModelTest, AnEarlierReceiptOfTheHostWinsOverTheOwnBlock) {
  auto& m = start();
  // The receipt keeps the earlier of two dates. The host's is 60 seconds older, so the model's
  // attempt to record now gets the host's date back, and the model adopts that result instead of
  // the moment it was called with.
  const Date hostMoment = scheduler.clock().now().addingSeconds(-60);
  ASSERT_TRUE(recordFirstBlock(container.path(), hostMoment, FirstBlockLockWait::wait));
  services->appBlocker->block(scheduler.clock().now());
  EXPECT_EQ(m.responseComparisonDate(), hostMoment);
}

TEST_F(AppModelTest, ABusyLockKeepsTheRecorderForTheNextBlock) {
  auto& m = start();
  // Nothing has been recorded yet, and O_CREAT makes the lock file but not the directory it goes
  // in.
  ASSERT_TRUE(createPrivateDirectory(container.path()));
  int lock = ::open((container / kFirstBlockLockFileName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  // A lock of another open file description conflicts even within this process.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  // The recorder may not wait for the lock here. This same thread holds it, so a waiting call
  // would never return.
  services->appBlocker->block(scheduler.clock().now());
  EXPECT_FALSE(m.responseComparisonDate());
  // A failed attempt must leave the callback in place, or the first block would never be recorded.
  EXPECT_TRUE(services->appBlocker->didBlock);

  ::close(lock);
  // Closing the one descriptor of that open file description released the lock, so the kept
  // recorder succeeds with this block.
  services->appBlocker->block(scheduler.clock().now());
  EXPECT_TRUE(m.responseComparisonDate());
  EXPECT_FALSE(services->appBlocker->didBlock);
}

TEST_F(AppModelTest, LoadingTheReceiptAdoptsADifferentDateOnly) {
  auto& m = start();
  int& changes = countSignal(&AppModel::responseComparisonDateChanged);

  m.loadFirstBlockReceipt();  // no receipt yet
  EXPECT_FALSE(m.responseComparisonDate());
  // A load that finds nothing must not uninstall the recorder, since the first block is still to
  // be recorded.
  EXPECT_TRUE(services->appBlocker->didBlock);

  const Date hostMoment = scheduler.clock().now().addingSeconds(-5);
  ASSERT_TRUE(recordFirstBlock(container.path(), hostMoment, FirstBlockLockWait::wait));
  m.loadFirstBlockReceipt();
  EXPECT_EQ(m.responseComparisonDate(), hostMoment);
  // A date found by loading ends the recorder's work just as a block of its own would.
  EXPECT_FALSE(services->appBlocker->didBlock);
  // The receipt still holds the same date, so this load stays silent and the count remains 1.
  m.loadFirstBlockReceipt();
  EXPECT_EQ(changes, 1);

  // An earlier date replaces the one in the receipt, so a model that already has a date still has
  // to take over a changed one.
  const Date earlier = hostMoment.addingSeconds(-30);
  ASSERT_TRUE(recordFirstBlock(container.path(), earlier, FirstBlockLockWait::wait));
  m.loadFirstBlockReceipt();
  EXPECT_EQ(m.responseComparisonDate(), earlier);
  EXPECT_EQ(changes, 2);
}

// ---- Assignment effects.

TEST_F(AppModelTest, AssigningTheSameScheduleWritesAndRunsAPassWithoutASignal) {
  auto& m = start();
  int& changes = countSignal(&AppModel::blockingScheduleChanged);

  // An equal value skips the signal but nothing else: it is written out in full, which turns
  // defaults that were merely implied into stored keys, and a pass runs.
  m.setBlockingSchedule(m.blockingSchedule());
  EXPECT_EQ(m.passes, 1);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(defaults.boolValue(S::kWorkingHoursEnabledKey), false);
  EXPECT_EQ(defaults.intValue(S::kWorkingHoursStartMinuteKey), 480);
  EXPECT_EQ(defaults.intValue(S::kWorkingHoursEndMinuteKey), 1200);
  EXPECT_EQ(defaults.arrayValue(S::kWorkingHoursWeekdaysKey), ints({2, 3, 4, 5, 6}));

  using enum ScheduleWeekday;
  // The start, 22:00, lies after the end, 6:00. Such a pair is kept as given, without swapping or
  // rejecting it.
  m.setBlockingSchedule(schedule(true, 1320, 360, {saturday, sunday, monday}));
  EXPECT_EQ(m.passes, 2);
  EXPECT_EQ(changes, 1);
  // The days are written in ascending order of their numbers, so Saturday, Sunday and Monday
  // become 1, 2, 7.
  EXPECT_EQ(defaults.arrayValue(S::kWorkingHoursWeekdaysKey), ints({1, 2, 7}));
  EXPECT_EQ(start().blockingSchedule(), schedule(true, 1320, 360, {saturday, sunday, monday}));
}

TEST_F(AppModelTest, AssigningIgnoredSessionsWritesThemSorted) {
  auto& m = start();
  int& changes = countSignal(&AppModel::ignoredWorkingSessionIDsChanged);
  // Assigning an empty set stores an empty array, so the key exists from here on although the
  // value did not change.
  m.setIgnoredWorkingSessionIDs({});
  EXPECT_EQ(m.passes, 1);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(defaults.arrayValue(S::kIgnoredWorkingSessionIDsKey), DefaultsArray{});

  m.setIgnoredWorkingSessionIDs({"codex:b", "claude:z", "claude:a"});
  EXPECT_EQ(m.passes, 2);
  EXPECT_EQ(changes, 1);
  // The sorting is by text, which puts both "claude:" entries before "codex:b" and makes the
  // stored array independent of the order of assignment.
  EXPECT_EQ(defaults.arrayValue(S::kIgnoredWorkingSessionIDsKey),
            (DefaultsArray{"claude:a", "claude:z", "codex:b"}));
}

TEST_F(AppModelTest, AssigningEqualRulesSavesThemAndRunsAPassWithoutASignal) {
  auto& m = start();
  int& websiteChanges = countSignal(&AppModel::websiteRulesChanged);
  int& appChanges = countSignal(&AppModel::appRulesChanged);

  m.setWebsiteRules(m.websiteRules());
  m.setAppRules(m.appRules());
  EXPECT_EQ(m.passes, 2);
  // Neither counter can go below zero, so a sum of 0 proves that both signals stayed silent.
  EXPECT_EQ(websiteChanges + appChanges, 0);
  EXPECT_TRUE(defaults.value(WebsiteRule::kDefaultsKey));
  // Having no app rules is saved as an empty dictionary and not as a missing key.
  EXPECT_EQ(defaults.dictionaryValue(AppBlockingRule::kDefaultsKey), DefaultsDictionary{});
}

TEST_F(AppModelTest, UpdateAvailableRunsAPassOnlyWhenItChanges) {
  auto& m = start();
  int& changes = countSignal(&AppModel::updateAvailableChanged);
  // Unlike the setters for the schedule and the rules, this one returns early on an equal value:
  // the two calls give one pass and one signal.
  m.setUpdateAvailable(true);
  m.setUpdateAvailable(true);
  EXPECT_EQ(m.passes, 1);
  EXPECT_EQ(changes, 1);
  m.setUpdateAvailable(false);
  EXPECT_EQ(m.passes, 2);
  // The flag lives in memory and is not persisted, so a new model starts again without it.
  EXPECT_TRUE(defaults.keys().empty());
}

TEST_F(AppModelTest, ProfilesReachOnlyARunningMonitor) {
  auto& m = start();
  int& changes = countSignal(&AppModel::usageProfilesChanged);
  const std::vector<UsageProfile> first = {{UsageLimitProbeProvider::codex, "/srv/codex-a"}};
  // Before monitoring starts, the list is just saved and signalled. The monitor gets it when
  // updateMonitoring makes one.
  m.setUsageProfiles(first);
  EXPECT_TRUE(defaults.dataValue(S::kUsageProfilesKey));
  EXPECT_FALSE(services->monitor);
  EXPECT_EQ(m.passes, 0);
  EXPECT_EQ(changes, 1);

  m.updateMonitoring();
  ASSERT_TRUE(services->monitor);
  // The fake keeps each list it was handed, so this history shows the number of deliveries as well
  // as the latest content.
  EXPECT_EQ(services->monitor->profiles, std::vector<std::vector<UsageProfile>>{first});
  EXPECT_EQ(log.back(), "monitor.start");

  const std::vector<UsageProfile> second = {{UsageLimitProbeProvider::claude, "/srv/claude-b"}};
  m.setUsageProfiles(second);
  // The repeated list is handed to the monitor again but not signalled, which gives three
  // deliveries and two signals.
  m.setUsageProfiles(second);
  EXPECT_EQ(services->monitor->profiles,
            (std::vector<std::vector<UsageProfile>>{first, second, second}));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(m.passes, 0);
}

TEST_F(AppModelTest, TheMonitorIsMadeOnce) {
  auto& m = start();
  m.updateMonitoring();
  FakeMonitor* monitor = services->monitor;
  m.updateMonitoring();
  // The same pointer and a single factory entry in the log show that the second call reuses the
  // monitor, although it tells the notifications again that monitoring is active.
  EXPECT_EQ(services->monitor, monitor);
  EXPECT_EQ(std::count(log.begin(), log.end(), "makeSessionMonitor"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "notifications.monitoringActive=true"), 2);
  EXPECT_EQ(m.passes, 0);
}

TEST_F(AppModelTest, RemovingTheRuleOfARunningSafariTestEndsIt) {
  auto& m = start();
  services->setup->startTest("example.com");
  // The rule has to exist before it can be disabled or removed; the running test itself is tied to
  // the domain.
  m.addWebsiteRule("example.com");
  m.removeWebsiteRule("reddit.com");
  EXPECT_TRUE(m.setup().activeTest()) << "another rule went";

  // Disabling the rule ends the test just as removing it does, since a domain that is not blocked
  // has nothing to test.
  m.setWebsiteRule("example.com", false);
  EXPECT_FALSE(m.setup().activeTest());
  EXPECT_FALSE(services->setup->testMessage()) << "nothing had been verified";

  services->setup->startTest("example.com");
  m.removeWebsiteRule("example.com");
  EXPECT_FALSE(m.setup().activeTest());
}

// ---- Deliveries of the monitor.

TEST_F(AppModelTest, ObservationsNotifyOnEveryDeliveryAndReplaceTheirProvider) {
  using policy_fixtures::makeObservation;
  using policy_fixtures::makeSession;
  auto& m = start();
  m.updateMonitoring();
  int& changes = countSignal(&AppModel::observationsChanged);
  // The entries from construction and from starting the monitor would otherwise stand before the
  // two expected ones.
  log.clear();

  auto claude = makeObservation("Claude", {makeSession("claude:a", SessionStatus::working)});
  auto codex = makeObservation("Codex");
  // One delivery with two observations gives two signals, one for each, but a single pass for
  // both.
  services->monitor->publish({claude, codex});
  EXPECT_EQ(log, (std::vector<std::string>{"notifications.process Claude",
                                           "notifications.process Codex"}));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(m.passes, 1);

  // Claude is absent from this delivery and keeps its earlier observation with one session,
  // because a delivery replaces entries by provider and not the whole collection.
  services->monitor->publish({codex});
  EXPECT_EQ(changes, 3) << "an equal observation notifies too";
  EXPECT_EQ(m.passes, 2);
  ASSERT_EQ(m.observations().size(), 2u);
  EXPECT_EQ(m.observations().at("Claude").sessions.size(), 1u);

  // An empty delivery still runs a pass.
  services->monitor->publish({});
  EXPECT_EQ(m.passes, 3);

  // This observation has no sessions, so the count of 1 that follows shows that it did not replace
  // the stored one.
  m.receive({makeObservation("Claude")}, 1);
  EXPECT_EQ(m.passes, 3) << "another generation's delivery is dropped";
  EXPECT_EQ(m.observations().at("Claude").sessions.size(), 1u);
}

// ---- Callbacks handed to services.

TEST_F(AppModelTest, APairedDeviceAsksForTheOverview) {
  auto& m = start();
  int& requests = countSignal(&AppModel::overviewRequestChanged);
  services->companion->showOnMac();
  // The value is copied, so it can be compared after the second request has replaced the model's
  // own.
  auto first = m.overviewRequest();
  services->companion->showOnMac();
  EXPECT_TRUE(first);
  EXPECT_NE(m.overviewRequest(), first);
  EXPECT_EQ(requests, 2);
}

TEST_F(AppModelTest, ShieldsGetTheDesktopAppIconOfTheirProvider) {
  // The widths 4 and 8 tell the two images apart when the callback returns one.
  icons["Codex"] = QImage(4, 4, QImage::Format_ARGB32);
  icons["Claude"] = QImage(8, 8, QImage::Format_ARGB32);
  start();
  const auto& icon = services->appBlocker->providerIcon;
  EXPECT_EQ(icon("Codex")->width(), 4);
  EXPECT_EQ(icon("Codex CLI")->width(), 4);
  EXPECT_EQ(icon("Claude")->width(), 8);
  EXPECT_EQ(icon("Claude Code")->width(), 8);
  // The names are not matched by prefix: "Codex CLI" finds the Codex icon, but "Codex Desktop"
  // finds none.
  EXPECT_FALSE(icon("Codex Desktop"));
  EXPECT_FALSE(icon("Gemini"));
}

TEST_F(AppModelTest, CallbacksDoNothingOnceTheModelIsGone) {
  start();
  // The callbacks are copied out while the model exists, as a service may do. Each must notice
  // that the model is gone, because using it after the reset would touch destroyed memory.
  auto showOnMac = services->companion->showOnMac;
  auto didBlock = services->appBlocker->didBlock;
  model->updateMonitoring();
  auto publish = services->monitor->publish;
  auto addFromInbox = model->addWebsiteRuleFromInbox();
  model.reset();

  showOnMac();
  didBlock(scheduler.clock().now());
  publish({policy_fixtures::makeObservation("Claude")});
  addFromInbox("example.com");
  // The recorder would have left a receipt and the inbox callback a stored rule, so their absence
  // shows that neither ran its effect.
  EXPECT_FALSE(readFirstBlockReceipt(container.path()));
  EXPECT_FALSE(defaults.value(WebsiteRule::kDefaultsKey));
}

}  // namespace
}  // namespace qm::app_model_test
