/*
 * Checks what a host restores from its stores at launch, how its switch, pause, Bluetooth state
 * and ticker behave afterwards, and how a device row derives its order, blocking switch and
 * connection status. Tests that involve stored values fill the defaults or the secret store before
 * `makeHost`, because the host reads them while it is constructed. Changes are then observed from
 * two sides: `NoticeCounter` counts notices to observers, and `Peer` exposes the number of
 * broadcasts to devices. Time stands still unless a test advances the manual scheduler, so limits
 * can be hit exactly.
 */
#include "companion/companion_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companion_host_fixture.h"
#include "platform/observable.h"
#include "platform/user_defaults.h"
#include "support/scoped_environment.h"

namespace qm {
namespace {

using Device = CompanionHost::Device;
using Status = CompanionHost::ConnectionStatus;
using Pair = CompanionProtocol::Pair;
using Registry = CompanionHost::Registry;
using Peer = CompanionHostTestPeer;
using test::kPad;
using test::kPhone;
using test::pairOf;

// The n-th of a run of device identities.
Uuid deviceNumber(int n) {
  // 36 characters of UUID text and the terminating zero. The number fills the first eight hex
  // digits, so 1 gives 00000001 and 10 gives 0000000A, and identities sort in the order of their
  // numbers.
  char text[37];
  std::snprintf(text, sizeof text, "%08X-4A59-4687-9564-738291A0B1C2", n);
  return Uuid::parse(text).value();
}

// Counts the notices of the values `read` reads, re-arming after each.
class NoticeCounter {
 public:
  // Arming calls `read_` at once, so `read` must already be able to reach its host. It must also
  // read the observed property, since that reading is what registers the interest.
  explicit NoticeCounter(std::function<void()> read) : read_(std::move(read)) { arm(); }
  int count() const { return count_; }

 private:
  void arm() {
    tracker_.track([this] { read_(); },
                   [this] {
                     // Without arming again, a second change would go uncounted and the tests that
                     // expect two or more notices would fail. The callbacks hold `this`, so a
                     // counter has to stay where it was constructed.
                     ++count_;
                     arm();
                   });
  }
  std::function<void()> read_;
  ObservationTracker tracker_;
  int count_ = 0;
};

// Adds nothing to the fixture, but gives these tests their own suite name. Each test gets a new
// fixture; the rounds of a loop inside one test share it and have to reset what they store.
class CompanionHostTest : public test::CompanionHostFixture {};

// ---- Construction.

struct MacIDCase {
  const char* name;
  std::optional<DefaultsValue> stored;
  std::optional<Uuid> kept;  // the identity that must survive, when any
};

TEST_F(CompanionHostTest, TheComputerIdentityEndsAsOneUpperCaseUuidWrittenBack) {
  const Uuid known = Uuid::parse("6F1B4C2A-8D3E-4F50-9A61-7B2C3D4E5F60").value();
  // The data case holds the bytes of a valid UUID text under the wrong type, so it counts as no
  // identity, just like the malformed texts.
  const std::vector<MacIDCase> cases = {
      {"missing", std::nullopt, std::nullopt},
      {"not a UUID", DefaultsValue("mac"), std::nullopt},
      {"empty", DefaultsValue(""), std::nullopt},
      {"not a text", DefaultsValue::data(known.text()), std::nullopt},
      {"lower case", DefaultsValue(known.lowerText()), known},
      {"upper case", DefaultsValue(known.text()), known},
  };
  for (const MacIDCase& c : cases) {
    SCOPED_TRACE(c.name);
    clearDefaults();
    if (c.stored) defaults.set("companion.macID", *c.stored);
    auto host = makeHost();
    if (c.kept) {
      EXPECT_EQ(host->macID(), *c.kept);
    }
    // `text()` is the upper-case spelling, so the lower-case case passes only if the host rewrote
    // the stored value. For the malformed cases it shows that a new identity replaced the old
    // value.
    EXPECT_EQ(defaults.stringValue("companion.macID"), host->macID().text());
    // Only the identity is written.
    EXPECT_EQ(defaults.keys(), std::vector<std::string>{"companion.macID"});
    // The second host reads what the first one wrote; an identity made anew at each launch would
    // differ here.
    auto again = makeHost();
    EXPECT_EQ(again->macID(), host->macID());
  }
}

TEST_F(CompanionHostTest, AnEmptyStoreStartsNothing) {
  auto host = makeHost(false);
  EXPECT_TRUE(host->devices().empty());
  EXPECT_FALSE(host->hasDevices());
  // With neither a pair nor a removed pair stored, the manager and the ticker wait for
  // `startManager`. No manager has reported yet, which is why the Bluetooth state below is still
  // unknown.
  EXPECT_EQ(managers.made(), 0u);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  EXPECT_EQ(secrets.writes(), 0u);
  EXPECT_FALSE(host->isSetupComplete());
  EXPECT_FALSE(host->automatic());
  EXPECT_EQ(host->blockingPause(), std::nullopt);
  EXPECT_EQ(host->bluetooth(), PeripheralManagerState::unknown);
  EXPECT_EQ(host->invite(), std::nullopt);
  EXPECT_EQ(host->approval(), std::nullopt);
  EXPECT_EQ(host->approvedDevice(), std::nullopt);
  EXPECT_EQ(host->pairingError(), std::nullopt);
}

TEST_F(CompanionHostTest, RemovedPairsAloneStartTheManagerAndTickerWithoutRows) {
  Registry registry;
  registry.removed[kPhone] = pairOf(kPhone, "Phone");
  storeRegistry(registry);
  auto host = makeHost();
  EXPECT_TRUE(host->devices().empty());
  EXPECT_FALSE(host->hasDevices());
  EXPECT_EQ(managers.made(), 1u);
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  EXPECT_EQ(Peer::registry(*host), registry);
  // `storeRegistry` seeds the store with `put`, which this counter leaves out. Zero therefore
  // means that the host did not write back the registry it had just read.
  EXPECT_EQ(secrets.writes(), 0u);
}

TEST_F(CompanionHostTest, PairsBecomeRowsWithTheirKindAndEmptyLinkState) {
  storePairs({pairOf(kPhone, "Phone", CompanionProtocol::DeviceKind::phone), pairOf(kPad, "Pad")});
  defaults.set(CompanionHost::deviceBlockingKey(kPad), false);
  auto host = makeHost();
  ASSERT_EQ(host->devices().size(), 2u);
  EXPECT_TRUE(host->hasDevices());
  EXPECT_EQ(managers.made(), 1u);

  // The values follow the field order of `Device`: identity, name, kind, blocking switch, then the
  // link state. Only the pad has a stored false; the phone has no key and gets true.
  Device pad{kPad, "Pad", std::nullopt, false, {}, {}, false, {}, {}};
  Device phone{kPhone, "Phone", CompanionProtocol::DeviceKind::phone, true, {}, {}, false, {}, {}};
  // The pad comes first by name, although the phone was stored first and has the lower identity.
  EXPECT_EQ(host->devices(), (std::vector<Device>{pad, phone}));

  // A second start changes nothing.
  host->startManager();
  EXPECT_EQ(managers.made(), 1u);
  EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST_F(CompanionHostTest, StartingOnAnEmptyStoreMakesOneManagerAndOneTicker) {
  auto host = makeHost();
  // A second ticker would double the broadcasts, so repeated calls must leave just one pending.
  host->startManager();
  host->startManager();
  EXPECT_EQ(managers.made(), 1u);
  EXPECT_EQ(scheduler.pendingCount(), 1u);
}

// ---- Rows: the blocking switch from "companion.deviceBlocking.<UUID>".

struct BlockingValueCase {
  const char* name;
  std::optional<DefaultsValue> value;
  bool enabled;
};

TEST(CompanionHostDevices, OnlyABooleanSwitchesBlockingOff) {
  // Blocking is the fallback: a missing value or one of another type leaves it on, even where the
  // value would convert to false, such as the integer 0. An accidental entry under this key thus
  // cannot switch blocking off.
  const std::vector<BlockingValueCase> cases = {
      {"missing", std::nullopt, true},
      {"true", DefaultsValue(true), true},
      {"false", DefaultsValue(false), false},
      {"integer 0", DefaultsValue(0), true},
      {"real 0", DefaultsValue(0.0), true},
      {"text false", DefaultsValue("false"), true},
      {"data", DefaultsValue::data(std::string(1, '\0')), true},
      {"date", DefaultsValue(Date::distantPast()), true},
      {"array", DefaultsValue(DefaultsArray{DefaultsValue(false)}), true},
      {"dictionary", DefaultsValue(DefaultsDictionary{{"enabled", DefaultsValue(false)}}), true},
  };
  std::map<Uuid, Pair> pairs = {{kPhone, pairOf(kPhone, "Phone")}};
  for (const BlockingValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New defaults for each case, so that the missing case and the others start without an earlier
    // value.
    InMemoryUserDefaults defaults;
    if (c.value) defaults.set("companion.deviceBlocking." + kPhone.text(), *c.value);
    std::vector<Device> devices = CompanionHost::makeDevices(pairs, defaults);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].isBlockingEnabled, c.enabled);
  }

  // The key names the device in upper case; another spelling is not its key.
  InMemoryUserDefaults lowerCase;
  lowerCase.set("companion.deviceBlocking." + kPhone.lowerText(), false);
  EXPECT_TRUE(CompanionHost::makeDevices(pairs, lowerCase)[0].isBlockingEnabled);
}

// ---- Rows: order.

struct SortCase {
  const char* name;
  std::optional<std::string> locale;  // LC_ALL; absent leaves it unset
  std::vector<std::string> names;     // in the order expected
};

TEST_F(CompanionHostTest, RowsSortLikeFileNames) {
  // Plain byte order would fail several of these: it puts "Pad 10" before "Pad 2" because 1 comes
  // before 2, and "IPod" before "ipad" because capitals come first. The last two cases show that
  // the locale decides: Ä sorts with A in German but after Z in Swedish.
  const std::vector<SortCase> cases = {
      {"letter case ignored", std::nullopt, {"apple", "Banana", "cherry", "Damson"}},
      {"letter case ignored, English", "en_US.UTF-8", {"ipad", "iPhone", "IPod"}},
      {"digit runs by value", std::nullopt, {"Pad 2", "Pad 9", "Pad 10", "Pad 100"}},
      {"digit runs inside names", "en_GB.UTF-8", {"Phone 9 mini", "Phone 10", "Phone 10 Pro"}},
      {"accents after plain letters", std::nullopt, {"Eve", "Ève", "Evie", "Zoe", "Zoë"}},
      {"other scripts after Latin", std::nullopt, {"Zed", "Ωmega", "Юля", "太郎"}},
      {"German ä with a", "de_DE.UTF-8", {"Anna", "Ärger", "Bert"}},
      {"Swedish ä after z", "sv_SE.UTF-8", {"Anna", "Bert", "Zoe", "Ärla"}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.name);
    // LC_ALL takes precedence over the other two variables. Clearing those as well keeps the
    // locale of the machine running the test from deciding the cases that leave LC_ALL unset. All
    // three must be in place before `makeHost`, which sorts the rows.
    test::ScopedEnvironment all("LC_ALL", c.locale);
    test::ScopedEnvironment time("LC_TIME", std::nullopt);
    test::ScopedEnvironment lang("LANG", std::nullopt);
    // Stored in reverse of the expected order, each under an identity that sorts the same way.
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      // With four names the identities run 4, 3, 2, 1, so "apple" gets the highest. Rows left in
      // the order of their identities would come out reversed and fail.
      pairs.push_back(pairOf(deviceNumber(static_cast<int>(c.names.size() - i)), c.names[i]));
    }
    // The host of the previous round is already destroyed here, so its store can be replaced in
    // place.
    secrets = test::FakeSecretStore();
    storePairs(pairs);
    auto host = makeHost();
    std::vector<std::string> shown;
    for (const Device& device : host->devices()) shown.push_back(device.name);
    EXPECT_EQ(shown, c.names);
  }
}

// ---- Restored switch and pause.

struct PauseCase {
  const char* name;
  std::optional<DefaultsValue> stored;
  bool restored;
};

TEST_F(CompanionHostTest, OnlyAFutureDateRestoresThePause) {
  // The clock does not move during the loop, so this is also the time each host sees. An end only
  // a millisecond ahead still counts as future, while an end equal to the current time does not.
  const Date now = clock().now();
  const std::vector<PauseCase> cases = {
      {"missing", std::nullopt, false},
      {"five minutes ahead", DefaultsValue(now.addingSeconds(300)), true},
      {"just ahead", DefaultsValue(now.addingSeconds(0.001)), true},
      {"now", DefaultsValue(now), false},
      {"five minutes ago", DefaultsValue(now.addingSeconds(-300)), false},
      {"a number", DefaultsValue(now.secondsSinceReferenceDate() + 300), false},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    clearDefaults();
    if (c.stored) defaults.set("companion.pausedUntil", *c.stored);
    auto host = makeHost();
    if (c.restored) {
      // Only cases that hold a date are marked as restored, so `dateValue` has a value to
      // dereference here.
      EXPECT_EQ(host->blockingPause(), ActiveBlockingPause::until(*c.stored->dateValue()));
    } else {
      EXPECT_EQ(host->blockingPause(), std::nullopt);
    }
    // Nothing is written or removed at launch.
    EXPECT_EQ(defaults.value("companion.pausedUntil"), c.stored);
    // Restoring does not pass through `setBlockingPause`, which would have broadcast the change.
    EXPECT_EQ(Peer::broadcasts(*host), 0u);
  }
}

TEST_F(CompanionHostTest, TheSwitchIsRestoredOnlyFromABoolean) {
  for (auto [stored, automatic] :
       std::vector<std::pair<DefaultsValue, bool>>{{DefaultsValue(true), true},
                                                   {DefaultsValue(false), false},
                                                   {DefaultsValue(1), false},
                                                   {DefaultsValue("true"), false}}) {
    defaults.set("companion.automatic", stored);
    EXPECT_EQ(makeHost()->automatic(), automatic);
    // A value of the wrong type is read as off but left as it was; launching does not normalize
    // it.
    EXPECT_EQ(defaults.value("companion.automatic"), stored);
  }
}

// ---- Setters.

TEST_F(CompanionHostTest, TheSwitchWritesItsKeyAndNotifiesOnChangeOnly) {
  for (bool setupComplete : {false, true}) {
    SCOPED_TRACE(setupComplete);
    clearDefaults();
    auto host = makeHost(setupComplete);
    // Declared after the host, so the counter and its tracking are gone before the host it reads.
    // Only `automatic()` is read, so changes to other properties are not counted.
    NoticeCounter notices([&] { host->automatic(); });

    // The switch is already off, so this is no change and the key stays absent instead of being
    // stored as false.
    host->setAutomatic(false);
    EXPECT_EQ(notices.count(), 0);
    EXPECT_EQ(defaults.value("companion.automatic"), std::nullopt);
    EXPECT_EQ(Peer::broadcasts(*host), 0u);

    host->setAutomatic(true);
    EXPECT_TRUE(host->automatic());
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(defaults.boolValue("companion.automatic"), true);
    // Devices hear of it only once setup is complete.
    EXPECT_EQ(Peer::broadcasts(*host), setupComplete ? 1u : 0u);

    host->setAutomatic(true);
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(Peer::broadcasts(*host), setupComplete ? 1u : 0u);

    // Switching off stores false and keeps the key, whereas ending a pause removes its key.
    host->setAutomatic(false);
    EXPECT_EQ(notices.count(), 2);
    EXPECT_EQ(defaults.boolValue("companion.automatic"), false);
  }
}

TEST_F(CompanionHostTest, ThePauseWritesItsEndOrRemovesItsKeyAndNotifiesOnChangeOnly) {
  auto host = makeHost(false);
  NoticeCounter notices([&] { host->blockingPause(); });
  const Date end = clock().now().addingSeconds(600);

  // There is no pause yet, so the setter has nothing to change, store or announce.
  host->setBlockingPause(std::nullopt);
  EXPECT_EQ(notices.count(), 0);
  EXPECT_EQ(Peer::broadcasts(*host), 0u);

  host->setBlockingPause(ActiveBlockingPause::until(end));
  EXPECT_EQ(notices.count(), 1);
  EXPECT_EQ(defaults.dateValue("companion.pausedUntil"), end);
  // Broadcast also before setup is complete.
  EXPECT_EQ(Peer::broadcasts(*host), 1u);

  host->setBlockingPause(ActiveBlockingPause::until(end));
  EXPECT_EQ(notices.count(), 1);
  EXPECT_EQ(Peer::broadcasts(*host), 1u);

  // A pause until restart is never stored.
  host->setBlockingPause(ActiveBlockingPause::untilRestart());
  EXPECT_EQ(notices.count(), 2);
  // The end stored by the timed pause must go as well, or the next launch would restore that pause
  // in place of none.
  EXPECT_EQ(defaults.value("companion.pausedUntil"), std::nullopt);
  EXPECT_EQ(Peer::broadcasts(*host), 2u);

  // Two changes, timed and then none, so both counts rise from 2 to 4.
  host->setBlockingPause(ActiveBlockingPause::until(end));
  host->setBlockingPause(std::nullopt);
  EXPECT_EQ(notices.count(), 4);
  EXPECT_EQ(defaults.value("companion.pausedUntil"), std::nullopt);
  EXPECT_EQ(Peer::broadcasts(*host), 4u);
}

TEST_F(CompanionHostTest, AnEndedPauseKeptAtLaunchStaysStoredUntilThePauseChanges) {
  const Date past = clock().now().addingSeconds(-60);
  defaults.set("companion.pausedUntil", past);
  auto host = makeHost();
  // The host ignored the stored end at launch and already has no pause, so the setter stops before
  // it touches the key.
  host->setBlockingPause(std::nullopt);  // no change
  EXPECT_EQ(defaults.dateValue("companion.pausedUntil"), past);
  // A real change, and one with no end to store, so the old key is removed.
  host->setBlockingPause(ActiveBlockingPause::untilRestart());
  EXPECT_EQ(defaults.value("companion.pausedUntil"), std::nullopt);
}

TEST_F(CompanionHostTest, BluetoothFollowsTheManagerReportsOnChangeOnly) {
  storePairs({pairOf(kPhone, "Phone")});
  auto host = makeHost();
  // The stored pair makes the host start its manager at launch. The pointer is used below, so the
  // test has to stop here if there is none.
  ASSERT_NE(managers.manager(), nullptr);
  NoticeCounter notices([&] { host->bluetooth(); });
  managers.manager()->reportState(PeripheralManagerState::poweredOn);
  EXPECT_EQ(host->bluetooth(), PeripheralManagerState::poweredOn);
  // The same state again: the count checked next covers both reports and must still be 1.
  managers.manager()->reportState(PeripheralManagerState::poweredOn);
  EXPECT_EQ(notices.count(), 1);
  managers.manager()->reportState(PeripheralManagerState::unauthorized);
  EXPECT_EQ(host->bluetooth(), PeripheralManagerState::unauthorized);
  EXPECT_EQ(notices.count(), 2);
}

// ---- Connection status.

struct ConnectionCase {
  const char* name;
  bool linkOpen;
  std::optional<double> responseAge;     // now minus lastResponse
  std::optional<double> reconnectAhead;  // reconnectDeadline minus now
  std::optional<double> handshakeAhead;  // handshakeDeadline minus now
  Status expected;
};

// The rules are tried in order and the first match wins. With an open link, a response 50 s old
// and a reconnect deadline 1 s ahead, rule 1 fails because 50 is not under 30, and rule 2 gives
// reconnecting before the age is looked at again. Each limit is tested just inside and exactly on
// it; the exact value no longer counts as inside.
TEST(CompanionHostConnection, TheFirstRuleThatAppliesGivesTheStatus) {
  const std::vector<ConnectionCase> cases = {
      // 1: an open link with a response under 30 s old.
      {"response 29 s ago", true, 29, {}, {}, Status::connected},
      {"response just under 30 s", true, 29.999, {}, {}, Status::connected},
      {"response 30 s ago", true, 30, {}, {}, Status::connecting},
      {"fresh response beats a reconnect wait", true, 1, 5, {}, Status::connected},
      {"fresh response on a closed link", false, 1, {}, {}, Status::disconnected},
      // 2: before the reconnect deadline.
      {"link ended 3 s ago", false, 3, 5, {}, Status::reconnecting},
      {"just before the reconnect deadline", false, 3, 0.001, {}, Status::reconnecting},
      {"at the reconnect deadline", false, 8, 0, {}, Status::disconnected},
      {"reconnect wait beats a stale open link", true, 50, 1, {}, Status::reconnecting},
      // 3: a closed link.
      {"closed, nothing known", false, {}, {}, {}, Status::disconnected},
      {"closed during a handshake wait", false, {}, {}, 5, Status::disconnected},
      // 4: an open link before the handshake deadline.
      {"hello 5 s ago", true, {}, {}, 7, Status::connecting},
      {"just before the handshake deadline", true, {}, {}, 0.001, Status::connecting},
      {"at the handshake deadline", true, {}, {}, 0, Status::disconnected},
      {"handshake wait beats a stale response", true, 60, {}, 1, Status::connecting},
      // 5: an open link that never answered.
      {"open without response", true, {}, {}, {}, Status::disconnected},
      // 6: an open link whose last response is under 42 s old.
      {"response 35 s ago", true, 35, {}, {}, Status::connecting},
      {"response just under 42 s", true, 41.999, {}, {}, Status::connecting},
      {"response 42 s ago", true, 42, {}, {}, Status::disconnected},
      {"response 43 s ago", true, 43, {}, {}, Status::disconnected},
  };
  // Large enough to keep every time positive. Whole seconds are exact in a double, so an age of 30
  // gives a last response at 6970 and lands precisely on the limit.
  const double now = 7000;
  for (const ConnectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new row for each case, so fields the case leaves out stay unset. For "link ended 3 s ago"
    // the last response is 6997 and the reconnect deadline 7005.
    Device device;
    device.linkOpen = c.linkOpen;
    if (c.responseAge) device.lastResponse = now - *c.responseAge;
    if (c.reconnectAhead) device.reconnectDeadline = now + *c.reconnectAhead;
    if (c.handshakeAhead) device.handshakeDeadline = now + *c.handshakeAhead;
    EXPECT_EQ(device.connectionStatus(now), c.expected);
  }
}

TEST(CompanionHostConnection, OnlyAReadyKindOfStatusCanBeTested) {
  using S = CompanionProtocol::Status;
  // An absent status, missing apps and missing access rule a test out; the other seven statuses
  // allow it. A new status needs an entry here.
  const std::vector<std::pair<std::optional<S>, bool>> cases = {
      {std::nullopt, false}, {S::setup, true},   {S::needsApps, false}, {S::ready, true},
      {S::allowed, true},    {S::blocked, true}, {S::paused, true},     {S::accessRequired, false},
      {S::unsafe, true},     {S::tested, true},
  };
  for (const auto& [status, canTest] : cases) {
    SCOPED_TRACE(status ? std::string(toString(*status)) : "absent");
    // No link field is set, so the answer depends on the status alone.
    Device device;
    device.status = status;
    EXPECT_EQ(device.canTest(), canTest);
  }
}

// ---- The ticker.

TEST_F(CompanionHostTest, TheTickerBroadcastsEveryTenSeconds) {
  auto host = makeHost();
  host->startManager();
  scheduler.advance(9.999);
  EXPECT_EQ(Peer::broadcasts(*host), 0u);
  scheduler.advance(0.001);
  EXPECT_EQ(Peer::broadcasts(*host), 1u);
  // One long advance runs each tick that falls due within it, here at 20 and 30 seconds, which
  // takes the count from 1 to 3.
  scheduler.advance(20);
  EXPECT_EQ(Peer::broadcasts(*host), 3u);
}

TEST_F(CompanionHostTest, TheTickerClearsAnEndedPauseThroughItsSetter) {
  auto host = makeHost();
  host->startManager();
  // The end lies between the ticks at 10 and 20 seconds. The pause is cleared by the tick, not by
  // a timer of its own, so it stays set for five seconds after its end.
  const Date end = clock().now().addingSeconds(15);
  host->setBlockingPause(ActiveBlockingPause::until(end));
  ASSERT_EQ(Peer::broadcasts(*host), 1u);
  // Created after the pause was set, so that change is not counted and only the clearing is.
  NoticeCounter notices([&] { host->blockingPause(); });

  scheduler.advance(10);  // the pause still holds
  EXPECT_EQ(host->blockingPause(), ActiveBlockingPause::until(end));
  EXPECT_EQ(Peer::broadcasts(*host), 2u);

  scheduler.advance(10);  // ended: cleared, its key removed, then the tick's own broadcast
  EXPECT_EQ(host->blockingPause(), std::nullopt);
  EXPECT_EQ(notices.count(), 1);
  EXPECT_EQ(defaults.value("companion.pausedUntil"), std::nullopt);
  // Two more than at the first tick: one from the setter that clears the pause and one from the
  // tick itself.
  EXPECT_EQ(Peer::broadcasts(*host), 4u);
}

TEST_F(CompanionHostTest, TheTickerKeepsAPauseUntilRestart) {
  auto host = makeHost();
  host->startManager();
  host->setBlockingPause(ActiveBlockingPause::untilRestart());
  // An hour covers 360 ticks, each of which checks the pause and has to leave it alone.
  scheduler.advance(3600);
  EXPECT_EQ(host->blockingPause(), ActiveBlockingPause::untilRestart());
}

TEST_F(CompanionHostTest, NothingRunsAfterTheHostIsDestroyed) {
  storePairs({pairOf(kPhone, "Phone")});
  auto host = makeHost();
  host->setBlockingPause(ActiveBlockingPause::until(clock().now().addingSeconds(5)));
  // The one pending entry is the ticker, started by the stored pair. Setting the pause added no
  // timer.
  ASSERT_EQ(scheduler.pendingCount(), 1u);
  host.reset();
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  // The fake manager went away together with the host.
  EXPECT_EQ(managers.manager(), nullptr);
  scheduler.advance(60);  // a tick left behind would touch the destroyed host
  // The pause ended after 5 seconds, so a surviving tick at 10 seconds would have cleared it and
  // removed this key. Its presence shows that no tick ran.
  EXPECT_TRUE(defaults.dateValue("companion.pausedUntil").has_value());
}

}  // namespace
}  // namespace qm
