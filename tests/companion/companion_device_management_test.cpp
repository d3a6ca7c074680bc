// Approving a pairing request, renaming, switching a device in or out of mobile blocking and
// removing it: what each stores, shows and sends, and what a refused save leaves.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "companion_policy_fixture.h"
#include "platform/logging.h"

namespace qm {
namespace {

using namespace test;
using DeviceKind = CompanionProtocol::DeviceKind;
using Status = CompanionProtocol::Status;

const Uuid kNewcomer = Uuid::parse("2E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
const Uuid kNewSession = Uuid::parse("5E550000-0000-4000-8000-000000000003").value();
const Uuid kCentralC = Uuid::parse("C0000000-0000-4000-8000-00000000000C").value();
const std::string kNotSaved = "The pairing could not be saved in the keyring.";

class CompanionDeviceManagementTest : public CompanionPolicyFixture {
 protected:
  // The phone paired, a pairing started and `device` asking over central C.
  void pending(const Uuid& device = kNewcomer, std::optional<DeviceKind> kind = DeviceKind::pad) {
    if (!host) start();
    host->startPairing();
    Message request = linkMessage(Kind::pair, device, kNewSession);
    request.deviceKind = kind;
    request.name = "Asked name";
    deliver(kCentralC, request, host->invite()->pairKey(device));
    ASSERT_TRUE(host->approval().has_value());
  }
  const Registry& registry() { return Peer::registry(*host); }
  std::vector<std::string> names() {
    std::vector<std::string> list;
    for (const CompanionHost::Device& device : host->devices()) list.push_back(device.name);
    return list;
  }
  const CompanionHost::Device* row(const Uuid& id) {
    for (const CompanionHost::Device& device : host->devices()) {
      if (device.id == id) return &device;
    }
    return nullptr;
  }
};

// ---- Approving.

struct ApproveNameCase {
  std::string given;
  std::string stored;
};

class ApproveNameTest : public CompanionDeviceManagementTest,
                        public ::testing::WithParamInterface<ApproveNameCase> {};

TEST_P(ApproveNameTest, TheDisplayNameRuleShapesTheStoredName) {
  pending();
  host->approve(GetParam().given);
  ASSERT_TRUE(registry().pairs.contains(kNewcomer));
  EXPECT_EQ(registry().pairs.at(kNewcomer).name, GetParam().stored);
  ASSERT_NE(row(kNewcomer), nullptr);
  EXPECT_EQ(row(kNewcomer)->name, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Names, ApproveNameTest,
                         ::testing::Values(ApproveNameCase{std::string(30, 'a'),
                                                           std::string(24, 'a')},
                                           ApproveNameCase{"", "Device"},
                                           ApproveNameCase{"Léa’s iPad", "Léa’s iPad"}));

TEST_F(CompanionDeviceManagementTest, ApprovalStoresListsAndTellsTheDeviceItIsPaired) {
  pending();
  const std::string key = host->invite()->pairKey(kNewcomer);
  const std::size_t notified = notificationsTo(kCentralC);
  host->approve("Tablet");

  const CompanionProtocol::Pair expected{kNewcomer, "Tablet", key, DeviceKind::pad};
  EXPECT_EQ(registry().pairs.at(kNewcomer), expected);
  std::optional<Registry> stored = Registry::load(secrets, "host");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, registry());
  EXPECT_EQ(host->approvedDevice(), kNewcomer);
  EXPECT_EQ(host->approval(), std::nullopt);
  // The invitation stays until the device says hello or the view closes.
  EXPECT_TRUE(host->invite().has_value());
  EXPECT_EQ(host->pairingError(), std::nullopt);

  const CompanionHost::Device* added = row(kNewcomer);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->kind, DeviceKind::pad);
  EXPECT_TRUE(added->isBlockingEnabled);
  EXPECT_FALSE(added->linkOpen);
  EXPECT_EQ(added->status, std::nullopt);
  EXPECT_FALSE(defaults.value(CompanionHost::deviceBlockingKey(kNewcomer)));

  EXPECT_EQ(notificationsTo(kCentralC), notified + 1);
  std::optional<Message> paired = receive(kCentralC, key);
  ASSERT_TRUE(paired.has_value());
  Message want = linkMessage(Kind::paired, kNewcomer, kNewSession);
  want.name = "Workstation";
  EXPECT_EQ(*paired, want);
}

TEST_F(CompanionDeviceManagementTest, AComputerWithoutANameCallsItselfMac) {
  hostName.reset();
  pending();
  const std::string key = host->invite()->pairKey(kNewcomer);
  host->approve("Tablet");
  std::optional<Message> paired = receive(kCentralC, key);
  ASSERT_TRUE(paired.has_value());
  EXPECT_EQ(paired->name, "Mac");
}

TEST_F(CompanionDeviceManagementTest, ANewRowGoesAtTheEndAndARestartSortsTheList) {
  pending();
  host->approve("Aaron’s tablet");
  EXPECT_EQ(names(), (std::vector<std::string>{"Phone", "Aaron’s tablet"}));
  host.reset();
  host = makeHost();
  EXPECT_EQ(names(), (std::vector<std::string>{"Aaron’s tablet", "Phone"}));
}

TEST_F(CompanionDeviceManagementTest, NothingHappensWithoutARequestOrALiveInvitation) {
  start();
  host->approve("Tablet");
  EXPECT_EQ(host->approvedDevice(), std::nullopt);

  pending();
  scheduler.advance(CompanionProtocol::Invitation::kLifetimeSeconds);
  const std::size_t writes = secrets.writes();
  host->approve("Tablet");
  EXPECT_EQ(secrets.writes(), writes);
  EXPECT_TRUE(host->approval().has_value());
  EXPECT_EQ(host->approvedDevice(), std::nullopt);
  EXPECT_EQ(host->pairingError(), std::nullopt);
}

TEST_F(CompanionDeviceManagementTest, ARefusedSaveShowsTheErrorAndKeepsTheRequestForAnotherTry) {
  pending();
  const std::vector<CompanionHost::Device> rows = host->devices();
  const std::size_t notified = notificationsTo(kCentralC);
  secrets.setRefusesWrites(true);
  host->approve("Tablet");
  EXPECT_EQ(host->pairingError(), kNotSaved);
  EXPECT_TRUE(host->approval().has_value());
  EXPECT_EQ(host->approvedDevice(), std::nullopt);
  EXPECT_FALSE(registry().pairs.contains(kNewcomer));
  EXPECT_EQ(host->devices(), rows);
  EXPECT_EQ(notificationsTo(kCentralC), notified);

  secrets.setRefusesWrites(false);
  host->approve("Tablet");
  EXPECT_TRUE(registry().pairs.contains(kNewcomer));
  EXPECT_EQ(host->approvedDevice(), kNewcomer);
}

TEST_F(CompanionDeviceManagementTest, AnUnreadRegistryFailsEveryChangeThroughItsNormalPath) {
  storePairs({pairOf(kPhone, "Phone", DeviceKind::phone, 'p')});
  secrets.setAvailability(FakeSecretStore::Availability::locked);
  host = makeHost();
  host->startPairing();
  powerOn();
  Message request = linkMessage(Kind::pair, kNewcomer, kNewSession);
  deliver(kCentralC, request, host->invite()->pairKey(kNewcomer));
  ASSERT_TRUE(host->approval().has_value());

  host->approve("Tablet");
  EXPECT_EQ(host->pairingError(), kNotSaved);
  EXPECT_TRUE(host->approval().has_value());
  EXPECT_FALSE(host->rename(kPhone, "Other"));
  host->remove(kPhone);
  EXPECT_EQ(secrets.writes(), 0u);
}

TEST_F(CompanionDeviceManagementTest, ADeviceRemovedAndPairedAgainBeforeAcknowledgingIsPairedOnly) {
  start();
  host->remove(kPhone);
  ASSERT_TRUE(registry().removed.contains(kPhone));
  pending(kPhone, DeviceKind::phone);
  const std::string key = host->invite()->pairKey(kPhone);
  const std::size_t writes = secrets.writes();
  host->approve("Phone again");
  // One save moves it back.
  EXPECT_EQ(secrets.writes(), writes + 1);
  EXPECT_TRUE(registry().pairs.contains(kPhone));
  EXPECT_FALSE(registry().removed.contains(kPhone));
  EXPECT_EQ(*Registry::load(secrets, "host"), registry());

  // On its new link it gets the normal policy under the new key, not the removal.
  hello(kCentralA, kPhone, kSession, key);
  std::optional<Message> first = receive(kCentralA, key);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, Kind::allow);
  EXPECT_EQ(first->sequence, 1);
  EXPECT_EQ(host->approvedDevice(), std::nullopt);
}

// ---- Renaming.

struct RenameCase {
  std::string given;
  bool result;
  std::string stored;  // the name afterwards
  bool saves;
};

class RenameTest : public CompanionDeviceManagementTest,
                   public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTest, TheTrimmedTextIsStoredAsTyped) {
  start({.withPad = true});
  link(kPhone);
  const std::size_t writes = secrets.writes();
  const std::size_t notified = told(kPhone);
  EXPECT_EQ(host->rename(kPhone, GetParam().given), GetParam().result);
  EXPECT_EQ(registry().pairs.at(kPhone).name, GetParam().stored);
  EXPECT_EQ(row(kPhone)->name, GetParam().stored);
  EXPECT_EQ(secrets.writes(), writes + (GetParam().saves ? 1 : 0));
  EXPECT_EQ(Registry::load(secrets, "host")->pairs.at(kPhone).name, GetParam().stored);
  // The list keeps its order and the device hears nothing of it.
  EXPECT_EQ(host->devices().front().id, kPad);
  EXPECT_EQ(told(kPhone), notified);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RenameTest,
    ::testing::Values(RenameCase{"  Phone \n", true, "Phone", false},
                      RenameCase{" \t\u3000\n", false, "Phone", false},
                      RenameCase{std::string(40, 'z'), true, std::string(40, 'z'), true},
                      RenameCase{"\u00a0Zoë’s phone\u2029", true, "Zoë’s phone", true}));

TEST_F(CompanionDeviceManagementTest, RenamingAnUnknownDeviceOrARefusedSaveGivesFalse) {
  start();
  EXPECT_FALSE(host->rename(kNewcomer, "Name"));
  secrets.setRefusesWrites(true);
  EXPECT_FALSE(host->rename(kPhone, "Name"));
  EXPECT_EQ(registry().pairs.at(kPhone).name, "Phone");
  EXPECT_EQ(row(kPhone)->name, "Phone");
}

// ---- Switching a device in or out of mobile blocking.

TEST_F(CompanionDeviceManagementTest, TheSwitchWritesItsKeyAndALinkedDeviceHearsTheDecision) {
  start();
  link(kPhone);
  heartbeat(CompanionBlockingReason::noAgentWorking);
  ASSERT_EQ(latest(kPhone)->kind, Kind::block);
  const std::string key = CompanionHost::deviceBlockingKey(kPhone);
  EXPECT_FALSE(defaults.value(key));

  std::size_t notified = told(kPhone);
  host->setBlockingEnabled(true, kPhone);
  EXPECT_EQ(told(kPhone), notified);
  EXPECT_FALSE(defaults.value(key));

  host->setBlockingEnabled(false, kPhone);
  EXPECT_FALSE(row(kPhone)->isBlockingEnabled);
  EXPECT_EQ(defaults.boolValue(key), false);
  EXPECT_EQ(told(kPhone), notified + 1);
  EXPECT_EQ(latest(kPhone)->kind, Kind::allow);

  notified = told(kPhone);
  host->setBlockingEnabled(false, kPhone);
  EXPECT_EQ(told(kPhone), notified);
  host->setBlockingEnabled(true, kPhone);
  EXPECT_EQ(defaults.boolValue(key), true);
  EXPECT_EQ(latest(kPhone)->kind, Kind::block);

  host->setBlockingEnabled(false, kNewcomer);
  EXPECT_FALSE(defaults.value(CompanionHost::deviceBlockingKey(kNewcomer)));
}

// ---- Removing.

TEST_F(CompanionDeviceManagementTest, ALinkedDeviceIsToldAtOnceUnderItsOldKey) {
  start();
  link(kPhone);
  host->setBlockingEnabled(false, kPhone);
  const std::int64_t sent = sequence(kPhone);
  host->remove(kPhone);

  EXPECT_FALSE(registry().pairs.contains(kPhone));
  EXPECT_EQ(registry().removed.at(kPhone), pairOf(kPhone, "Phone", DeviceKind::phone, 'p'));
  EXPECT_EQ(*Registry::load(secrets, "host"), registry());
  EXPECT_EQ(row(kPhone), nullptr);
  EXPECT_FALSE(defaults.value(CompanionHost::deviceBlockingKey(kPhone)));
  std::optional<Message> removal = latest(kPhone);
  ASSERT_TRUE(removal.has_value());
  EXPECT_EQ(removal->kind, Kind::remove);
  EXPECT_EQ(removal->sequence, sent + 1);
  EXPECT_TRUE(manager().isAdvertising());

  // Removing it again does nothing.
  const std::size_t writes = secrets.writes();
  host->remove(kPhone);
  EXPECT_EQ(secrets.writes(), writes);
}

TEST_F(CompanionDeviceManagementTest, AnUnlinkedDeviceLeavesTheListAndIsToldWhenItSaysHello) {
  start();
  host->remove(kPhone);
  EXPECT_TRUE(host->devices().empty());
  EXPECT_TRUE(manager().isAdvertising());
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  EXPECT_EQ(latest(kPhone)->kind, Kind::remove);
  acknowledge(kPhone, Status::setup, 1);
  EXPECT_TRUE(registry().empty());
  EXPECT_FALSE(manager().isAdvertising());
}

TEST_F(CompanionDeviceManagementTest, RemovingTheDeviceUnderTestEndsTheTestFirst) {
  start({.withPad = true});
  link(kPhone);
  link(kPad);
  host->startTest(kPhone);
  ASSERT_TRUE(host->test().has_value());
  const std::int64_t sent = sequence(kPhone);
  host->remove(kPhone);
  EXPECT_EQ(host->test(), std::nullopt);
  // Ending the test sent the phone nothing more: its pair had gone already.
  std::optional<Message> removal = latest(kPhone);
  ASSERT_TRUE(removal.has_value());
  EXPECT_EQ(removal->kind, Kind::remove);
  EXPECT_EQ(removal->sequence, sent + 1);

  // Another device's test survives.
  host->startTest(kPad);
  host->remove(kPhone);
  EXPECT_EQ(host->test()->device, kPad);
}

TEST_F(CompanionDeviceManagementTest, ARefusedSaveChangesNothingAndLogsNeitherNameNorId) {
  std::vector<std::string> logged;
  setLogSink([&logged](const LogRecord& record) { logged.push_back(record.message); });
  start();
  link(kPhone);
  host->setBlockingEnabled(false, kPhone);
  const Peer::State before = Peer::state(*host);
  const std::size_t notified = told(kPhone);
  secrets.setRefusesWrites(true);
  host->remove(kPhone);
  setLogSink({});

  EXPECT_EQ(Peer::state(*host), before);
  EXPECT_EQ(told(kPhone), notified);
  EXPECT_EQ(defaults.boolValue(CompanionHost::deviceBlockingKey(kPhone)), false);
  ASSERT_FALSE(logged.empty());
  for (const std::string& line : logged) {
    EXPECT_EQ(line.find("Phone"), std::string::npos) << line;
    EXPECT_EQ(line.find(kPhone.text()), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qm
