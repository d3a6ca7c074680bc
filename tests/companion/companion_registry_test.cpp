/*
 * Checks how a companion registry, two maps of device pairs keyed by UUID, is turned into JSON,
 * kept as one item in a secret store and guarded by the host that holds it. The first tests call
 * Registry directly on a fake store: a missing item loads as an empty registry, while an unusable
 * item or an unreadable store loads as nullopt. The later tests run a CompanionHost on such stores
 * and edit its registry through the test peer. After a failed read the host must write nothing
 * until a reread succeeds, or stored pairs would be lost.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/companion_host.h"
#include "companion_host_fixture.h"
#include "platform/logging.h"
#include "platform/user_defaults.h"

namespace qm {
namespace {

using Pair = CompanionProtocol::Pair;
using Registry = CompanionHost::Registry;
using Peer = CompanionHostTestPeer;
using test::FakeSecretStore;

// The three ids differ only in their first byte, 0E, 1E and 2E, which is also the byte that pairOf
// derives each key from.
const Uuid kPhone = Uuid::parse("0E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
const Uuid kPad = Uuid::parse("1E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
const Uuid kGone = Uuid::parse("2E1D2C3B-4A59-4687-9564-738291A0B1C2").value();

Pair pairOf(const Uuid& id, std::string name,
            std::optional<CompanionProtocol::DeviceKind> kind = std::nullopt) {
  // The key is 32 copies of the id's first byte plus one, so kPhone gets 0x0F and kPad 0x1F.
  // Mixed-up pairs therefore differ in their keys as well as in their names.
  return Pair{id, std::move(name), std::string(32, static_cast<char>(id.bytes()[0] + 1)), kind};
}

// Covers a pair with a device kind, a pair without one and a removed pair, so a round trip that
// drops either map or the optional field fails the comparison.
Registry sampleRegistry() {
  Registry registry;
  registry.pairs[kPhone] = pairOf(kPhone, "Phone", CompanionProtocol::DeviceKind::phone);
  registry.pairs[kPad] = pairOf(kPad, "Pad");  // an older pair, without a device kind
  registry.removed[kGone] = pairOf(kGone, "Gone", CompanionProtocol::DeviceKind::pad);
  return registry;
}

// The tests put and read raw items under these attributes. They must match the ones that load and
// save use for "host", or a planted item would look like a missing one.
SecretAttributes registryItem() { return CompanionProtocol::keychainQuery("host"); }

TEST(CompanionRegistry, JsonAlternatesUuidsAndPairs) {
  Registry registry;
  registry.pairs[kPhone] = pairOf(kPhone, "Phone", CompanionProtocol::DeviceKind::phone);
  // 32 bytes of 0x01 make the Base64 predictable: ten groups of three give "AQEB" ten times, and
  // the last two bytes give "AQE=".
  registry.pairs[kPhone].key = std::string(32, '\x01');
  // A map is written as a flat array of id, pair, id, pair. An empty map is still written as [],
  // because an item without "removed" does not load.
  EXPECT_EQ(dumpJson(registry.toJson()),
            R"({"pairs":["0E1D2C3B-4A59-4687-9564-738291A0B1C2",)"
            R"({"deviceKind":"phone","id":"0E1D2C3B-4A59-4687-9564-738291A0B1C2",)"
            R"("key":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","name":"Phone"}],)"
            R"("removed":[]})");
}

TEST(CompanionRegistry, RoundTripsWithAndWithoutDeviceKind) {
  Registry registry = sampleRegistry();
  // Goes through text and back, so the writer and the parser are both part of the round trip.
  std::optional<Json> reread = parseJsonValue(dumpJson(registry.toJson()));
  ASSERT_TRUE(reread);
  EXPECT_EQ(Registry::fromJson(*reread), registry);
  EXPECT_EQ(Registry::fromJson(Registry{}.toJson()), Registry{});

  FakeSecretStore store;
  ASSERT_TRUE(registry.save(store, "host"));
  EXPECT_EQ(Registry::load(store, "host"), registry);
}

TEST(CompanionRegistry, ReadsLowerCaseKeysAndKeepsTheLastOfARepeatedOne) {
  std::string pad = dumpJson(pairOf(kPad, "Pad").toJson());
  // Both pairs belong to kPad. The first is listed under the lower-case spelling of the id and the
  // second under the usual one, and both spellings must parse to the same map key, so the later
  // pair replaces the earlier.
  std::string renamed = dumpJson(pairOf(kPad, "Renamed").toJson());
  std::optional<Json> json =
      parseJsonValue(R"({"pairs":[")" + kPad.lowerText() + "\"," + pad + ",\"" + kPad.text() +
                     "\"," + renamed + R"(],"removed":[],"extra":1})");
  ASSERT_TRUE(json);
  std::optional<Registry> registry = Registry::fromJson(*json);
  ASSERT_TRUE(registry);
  // Two entries would mean the keys were compared as text. The unknown "extra" member must not
  // make the load fail either.
  ASSERT_EQ(registry->pairs.size(), 1u);
  EXPECT_EQ(registry->pairs.at(kPad).name, "Renamed");
}

// Each of these is an item the host cannot use.
struct BadItem {
  const char* name;
  std::string bytes;
};

// The same list drives the load test and the host test below, so an entry added here is checked
// for both the nullopt result and the protection from overwriting.
std::vector<BadItem> badItems() {
  const std::string phone = dumpJson(pairOf(kPhone, "Phone").toJson());
  const std::string id = "\"" + kPhone.text() + "\"";
  return {
      {"missing removed", R"({"pairs":[)" + id + "," + phone + "]}"},
      {"missing pairs", R"({"removed":[]})"},
      {"null removed", R"({"pairs":[],"removed":null})"},
      {"pair without key",
       R"({"pairs":[)" + id + R"(,{"id":)" + id + R"(,"name":"Phone"}],"removed":[]})"},
      {"key not Base64",
       R"({"pairs":[)" + id + R"(,{"id":)" + id + R"(,"name":"P","key":"*"}],"removed":[]})"},
      {"unknown device kind",
       R"({"pairs":[)" + id + R"(,{"id":)" + id +
           R"(,"name":"P","key":"AAAA","deviceKind":"watch"}],"removed":[]})"},
      {"odd array", R"({"pairs":[)" + id + R"(],"removed":[]})"},
      {"key not a UUID", R"({"pairs":["phone",)" + phone + R"(],"removed":[]})"},
      {"map as object", R"({"pairs":{},"removed":[]})"},
      {"not an object", "[]"},
      {"not JSON", "pairs=phone"},
      {"empty", ""},
  };
}

TEST(CompanionRegistry, EachBadItemLoadsAsAFailure) {
  for (const BadItem& item : badItems()) {
    SCOPED_TRACE(item.name);
    // A new store for each item, so no result can come from the item before it.
    FakeSecretStore store;
    store.put(registryItem(), item.bytes);
    EXPECT_EQ(Registry::load(store, "host"), std::nullopt);
  }
}

// The two results must stay apart: an empty registry may be saved over, whereas nullopt tells the
// host that pairs it can't see may exist.
TEST(CompanionRegistry, AMissingItemIsAnEmptyRegistryAndAnUnreadableStoreAFailure) {
  FakeSecretStore store;
  EXPECT_EQ(Registry::load(store, "host"), Registry{});
  // The item is valid and present, so the failures below come from the store's state alone.
  store.put(registryItem(), dumpJson(sampleRegistry().toJson()));
  for (auto availability :
       {FakeSecretStore::Availability::unreachable, FakeSecretStore::Availability::locked}) {
    store.setAvailability(availability);
    EXPECT_EQ(Registry::load(store, "host"), std::nullopt);
  }
}

TEST(CompanionRegistry, SavingAddsTheItemWithTheRegistryAttributesOnlyWhenMissing) {
  FakeSecretStore store;
  Registry registry = sampleRegistry();
  ASSERT_TRUE(registry.save(store, "host"));
  EXPECT_EQ(store.adds(), 1u);
  EXPECT_EQ(store.itemCount(), 1u);
  // Spelled out rather than taken from keychainQuery, because a changed service or account would
  // leave pairs that are already saved where load no longer looks.
  SecretAttributes expected = {{"service", "com.vantlow.Quillmere.companion"}, {"account", "host"}};
  EXPECT_EQ(registryItem(), expected);
  EXPECT_EQ(store.secret(expected), dumpJson(registry.toJson()));

  registry.pairs.erase(kPad);
  ASSERT_TRUE(registry.save(store, "host"));
  EXPECT_EQ(store.adds(), 1u);  // updated in place
  EXPECT_EQ(store.itemCount(), 1u);
  EXPECT_EQ(Registry::load(store, "host"), registry);

  store.setRefusesWrites(true);
  // A refused write returns false and leaves the earlier item whole, as the next load shows.
  EXPECT_FALSE(Registry{}.save(store, "host"));
  EXPECT_EQ(Registry::load(store, "host"), registry);
}

// ---- The host's side: what a failed read means for later saves.

class CompanionHostRegistryTest : public test::CompanionHostFixture {
 protected:
  static void addPhone(Registry& registry) {
    registry.pairs[kPhone] = pairOf(kPhone, "Phone", CompanionProtocol::DeviceKind::phone);
  }
};

TEST_F(CompanionHostRegistryTest, ABadItemStartsEmptyAndIsNeverWrittenOver) {
  for (const BadItem& item : badItems()) {
    SCOPED_TRACE(item.name);
    FakeSecretStore store;
    store.put(registryItem(), item.bytes);
    CompanionHost host(defaults, true, scheduler.clock(), scheduler, store, managers.factory(), {});
    EXPECT_TRUE(host.devices().empty());
    // With no pairs loaded the host makes no manager; a later test sees one appear once a reread
    // brings pairs.
    EXPECT_EQ(managers.made(), 0u);
    // The edit is refused as a whole: it reaches neither memory nor the store, and the item keeps
    // its exact bytes.
    EXPECT_FALSE(Peer::changeRegistry(host, addPhone));
    EXPECT_TRUE(Peer::registry(host).empty());
    EXPECT_EQ(store.writes(), 0u);
    EXPECT_EQ(store.secret(registryItem()), item.bytes);
  }
}

TEST_F(CompanionHostRegistryTest, TheLogNeverHoldsTheItem) {
  std::vector<LogRecord> records;
  setLogSink([&](const LogRecord& record) { records.push_back(record); });
  Registry registry = sampleRegistry();
  Json json = registry.toJson();
  // Without "removed" the item can't be decoded, yet it still holds real ids and keys that a
  // careless log message could quote.
  json.erase("removed");
  const std::string bytes = dumpJson(json);
  secrets.put(registryItem(), bytes);
  auto host = makeHost();
  // Assigning to the fixture's store changes what the running host sees. The store is now empty,
  // so the reread succeeds and the edit goes through, which puts the recovery path in the log too.
  secrets = FakeSecretStore();
  EXPECT_TRUE(Peer::changeRegistry(*host, addPhone));
  // The sink holds a reference to records, so it is taken out before that vector goes away.
  setLogSink({});

  // Without a record the loop below would pass without checking anything.
  ASSERT_FALSE(records.empty());
  // The dumped key is a JSON string; the substr call below cuts off its two quotes to search for
  // the bare Base64 text.
  const std::string key = dumpJson(registry.pairs.at(kPhone).toJson()["key"]);
  for (const LogRecord& record : records) {
    EXPECT_EQ(record.subsystem, "com.vantlow.Quillmere");
    EXPECT_EQ(record.category, "Companion");
    EXPECT_EQ(record.message.find(key.substr(1, key.size() - 2)), std::string::npos);
    EXPECT_EQ(record.message.find("pairs"), std::string::npos);
    EXPECT_EQ(record.message.find(kPhone.text()), std::string::npos);
  }
}

TEST_F(CompanionHostRegistryTest, AfterAFailedReadSavesWaitUntilARereadSucceeds) {
  for (auto availability :
       {FakeSecretStore::Availability::unreachable, FakeSecretStore::Availability::locked}) {
    SCOPED_TRACE(static_cast<int>(availability));
    secrets = FakeSecretStore();
    secrets.put(registryItem(), dumpJson(sampleRegistry().toJson()));
    secrets.setAvailability(availability);
    auto host = makeHost();
    EXPECT_TRUE(host->devices().empty());
    EXPECT_FALSE(Peer::changeRegistry(*host, addPhone));
    // The second attempt shows that one refusal does not clear the failed state: while the store
    // stays unavailable, later edits are refused too.
    EXPECT_FALSE(Peer::changeRegistry(*host, addPhone));
    EXPECT_EQ(secrets.writes(), 0u);
    EXPECT_EQ(secrets.secret(registryItem()), dumpJson(sampleRegistry().toJson()));

    // The store comes back: the stored pairs are read first, with their rows, and the edit
    // applies to them (the operation that edits adjusts the rows itself).
    secrets.setAvailability(FakeSecretStore::Availability::available);
    EXPECT_TRUE(
        Peer::changeRegistry(*host, [](Registry& registry) { registry.pairs.erase(kPad); }));
    Registry expected = sampleRegistry();
    expected.pairs.erase(kPad);
    EXPECT_EQ(Peer::registry(*host), expected);
    EXPECT_EQ(Registry::load(secrets, "host"), expected);
    // Both rows are there because they come from the reread, which happens before the edit, and
    // this edit touches only the registry.
    ASSERT_EQ(host->devices().size(), 2u);
    EXPECT_EQ(host->devices()[0].name, "Pad");
    EXPECT_EQ(host->devices()[1].name, "Phone");
    EXPECT_NE(managers.manager(), nullptr);  // the registry now holds pairs
  }
}

TEST_F(CompanionHostRegistryTest, AnUndecodableItemIsKeptUntilItIsCleared) {
  secrets.put(registryItem(), "not JSON");
  auto host = makeHost();
  EXPECT_FALSE(Peer::changeRegistry(*host, addPhone));
  EXPECT_EQ(secrets.secret(registryItem()), "not JSON");

  // The user clears the item (docs/linux.md): the next save finds no item and adds one.
  secrets = FakeSecretStore();
  EXPECT_TRUE(Peer::changeRegistry(*host, addPhone));
  // One add shows that the save went through the missing-item path and not through an update.
  EXPECT_EQ(secrets.adds(), 1u);
  std::optional<Registry> saved = Registry::load(secrets, "host");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->pairs.count(kPhone), 1u);
}

TEST_F(CompanionHostRegistryTest, AFailedSaveLeavesMemoryAsItWas) {
  auto host = makeHost();
  secrets.setRefusesWrites(true);
  EXPECT_FALSE(Peer::changeRegistry(*host, addPhone));
  // The edit may reach memory only once the store has taken it; otherwise the host would use a
  // pair that is gone after a restart.
  EXPECT_TRUE(Peer::registry(*host).empty());
  EXPECT_EQ(secrets.itemCount(), 0u);

  secrets.setRefusesWrites(false);
  EXPECT_TRUE(Peer::changeRegistry(*host, addPhone));
  EXPECT_EQ(Peer::registry(*host).pairs.count(kPhone), 1u);
  EXPECT_EQ(secrets.adds(), 1u);  // a refused update is no missing item: nothing was added
  EXPECT_EQ(Registry::load(secrets, "host"), Peer::registry(*host));
}

}  // namespace
}  // namespace qm
