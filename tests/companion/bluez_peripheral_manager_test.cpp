#include "companion/bluez_peripheral_manager.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "companion/bluetooth_standin.h"
#include "companion/companion_host.h"
#include "support/private_bus.h"
#include "support/qt_application.h"

namespace qm {
namespace {

using test::BluetoothStandIn;

std::string lower(const Uuid& uuid) { return uuid.lowerText(); }

const Uuid& inbound() {
  static const Uuid uuid = CompanionProtocol::inboundCharacteristicUUID();
  return uuid;
}
const Uuid& outbound() {
  static const Uuid uuid = CompanionProtocol::outboundCharacteristicUUID();
  return uuid;
}

class BluezPeripheralManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test::bluetoothStandInUnavailable()) GTEST_SKIP() << *reason;
    bus = std::make_unique<test::PrivateBus>();
  }

  void TearDown() override {
    manager.reset();
    standin.reset();
    bus.reset();
  }

  void startStandIn(BluetoothStandIn::Options options = {}) {
    standin = std::make_unique<BluetoothStandIn>(*bus, options);
  }

  // A manager whose reads and writes are answered at once with `readResult` / `writeResult`.
  // `prepare` sees its connection before the manager does.
  void makeManager(const std::function<void(QDBusConnection&)>& prepare = {}) {
    PeripheralManagerCallbacks callbacks;
    callbacks.stateUpdated = [this](PeripheralManagerState state) { states.push_back(state); };
    callbacks.serviceAdded = [this](const std::optional<std::string>& error) {
      added.push_back(error);
    };
    callbacks.readRequested = [this](const PeripheralReadRequest& request) {
      reads.push_back(request);
      manager->respond(request, readResult, readValue);
    };
    callbacks.writesRequested = [this](const std::vector<PeripheralWriteRequest>& requests) {
      writes.push_back(requests);
      manager->respond(requests.front(), writeResult);
    };
    callbacks.unsubscribed = [this](const Uuid& central, const Uuid&) {
      ended.push_back(central);
    };
    managerBus = bus->connect("manager");
    if (prepare) prepare(*managerBus);
    manager = std::make_unique<BluezPeripheralManager>(std::move(callbacks), *managerBus);
  }

  bool waitForState(PeripheralManagerState state) {
    return test::runEventLoopUntil([&] { return !states.empty() && states.back() == state; });
  }

  // Powered on, with the companion service registered.
  void publish() {
    startStandIn();
    makeManager();
    ASSERT_TRUE(waitForState(PeripheralManagerState::poweredOn));
    manager->addService(CompanionHost::gattService());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !added.empty(); }));
    ASSERT_EQ(added.back(), std::nullopt);
  }

  Json registration() { return standin->control("Registration"); }

  std::unique_ptr<test::PrivateBus> bus;
  std::unique_ptr<BluetoothStandIn> standin;
  std::optional<QDBusConnection> managerBus;
  std::unique_ptr<BluezPeripheralManager> manager;
  std::vector<PeripheralManagerState> states;
  std::vector<std::optional<std::string>> added;
  std::vector<PeripheralReadRequest> reads;
  std::vector<std::vector<PeripheralWriteRequest>> writes;
  std::vector<Uuid> ended;
  AttResult readResult = AttResult::success;
  std::string readValue;
  AttResult writeResult = AttResult::success;
};

TEST_F(BluezPeripheralManagerTest, BluezFindsTheServiceAndItsCharacteristicsInOrder) {
  publish();
  const Json application = registration()["application"];
  ASSERT_TRUE(application.is_object());
  EXPECT_EQ(application["path"], manager->applicationPath().toStdString());
  const std::string service = manager->applicationPath().toStdString() + "/service0";
  const Json expected = {
      {service,
       {{"org.bluez.GattService1",
         {{"UUID", lower(CompanionProtocol::serviceUUID())}, {"Primary", true}}}}},
      {service + "/char0",
       {{"org.bluez.GattCharacteristic1",
         {{"UUID", lower(inbound())}, {"Service", service}, {"Flags", {"write"}}}}}},
      {service + "/char1",
       {{"org.bluez.GattCharacteristic1",
         {{"UUID", lower(outbound())}, {"Service", service}, {"Flags", {"read", "notify"}}}}}},
      {service + "/char2",
       {{"org.bluez.GattCharacteristic1",
         {{"UUID", lower(CompanionProtocol::overviewCharacteristicUUID())},
          {"Service", service},
          {"Flags", {"read"}}}}}},
  };
  EXPECT_EQ(application["objects"], expected);
}

TEST_F(BluezPeripheralManagerTest, AdvertisesExactlyTheServiceAndStopsWhenReleased) {
  publish();
  manager->startAdvertising({CompanionProtocol::serviceUUID()});
  EXPECT_TRUE(manager->isAdvertising());
  ASSERT_TRUE(test::runEventLoopUntil([&] { return registration()["advertisement"].is_object(); }));
  EXPECT_EQ(registration()["advertisement"]["properties"],
            (Json{{"Type", "peripheral"},
                  {"ServiceUUIDs", {lower(CompanionProtocol::serviceUUID())}}}));

  manager->stopAdvertising();
  EXPECT_FALSE(manager->isAdvertising());
  ASSERT_TRUE(test::runEventLoopUntil([&] { return registration()["advertisement"].is_null(); }));

  manager->startAdvertising({CompanionProtocol::serviceUUID()});
  ASSERT_TRUE(test::runEventLoopUntil([&] { return registration()["advertisement"].is_object(); }));
  // BlueZ releasing the advertisement means it stopped.
  EXPECT_EQ(standin->control("ReleaseAdvertisement"), Json::object({{"reply", Json::array()}}));
  EXPECT_FALSE(manager->isAdvertising());
}

TEST_F(BluezPeripheralManagerTest, RequestsReachTheHostWithTheirCentralAndOffset) {
  publish();
  const std::string first = standin->connectDevice();
  const std::string second = standin->connectDevice();

  EXPECT_EQ(standin->write(first, lower(inbound()), 0, std::string("\x03hi", 3)), Json::object());
  readValue = "snapshot";
  EXPECT_EQ(standin->read(second, lower(outbound()), 4)["bytes"], base64Encode("snapshot"));
  EXPECT_EQ(standin->read(first, lower(outbound()), 0)["bytes"], base64Encode("snapshot"));

  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].size(), 1u);
  EXPECT_EQ(writes[0][0].characteristic, inbound());
  EXPECT_EQ(writes[0][0].offset, 0u);
  EXPECT_EQ(writes[0][0].value, std::string("\x03hi", 3));
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].characteristic, outbound());
  EXPECT_EQ(reads[0].offset, 4u);
  // One UUID per device: the first device's write and read share it, the second has its own.
  EXPECT_EQ(reads[1].central, writes[0][0].central);
  EXPECT_NE(reads[0].central, writes[0][0].central);
}

struct RefusalCase {
  bool isRead;
  AttResult result;
  std::string errorName;
  int att;  // as BlueZ puts it on the air
};

class BluezRefusalTest : public BluezPeripheralManagerTest,
                         public testing::WithParamInterface<RefusalCase> {};

TEST_P(BluezRefusalTest, RefusalsCarryTheChosenErrorName) {
  const RefusalCase& refusal = GetParam();
  publish();
  const std::string device = standin->connectDevice();
  readResult = refusal.result;
  writeResult = refusal.result;
  const Json answer = refusal.isRead ? standin->read(device, lower(outbound()), 0)
                                     : standin->write(device, lower(inbound()), 0, "\x07x");
  EXPECT_EQ(answer["error"], refusal.errorName);
  EXPECT_EQ(answer["att"], refusal.att);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BluezRefusalTest,
    testing::Values(
        RefusalCase{false, AttResult::invalidAttributeValueLength,
                    "org.bluez.Error.InvalidValueLength", 0x0D},
        // Nothing to serve: no BlueZ error gives 0x0A; the nearest is Read Not Permitted.
        RefusalCase{true, AttResult::attributeNotFound, "org.bluez.Error.NotPermitted", 0x02}));

TEST_F(BluezPeripheralManagerTest, ANotificationIsOneValueChangeForEverySubscriber) {
  publish();
  // Two sends in one turn share the signal: every subscriber reads its own packet anyway.
  EXPECT_TRUE(manager->notify(outbound(), Uuid::random(), 0x01));
  EXPECT_TRUE(manager->notify(outbound(), Uuid::random(), 0x01));
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return !standin->control("Notifications").empty(); }));
  const std::string path = manager->applicationPath().toStdString() + "/service0/char1";
  EXPECT_EQ(standin->control("Notifications"),
            Json::array({Json::array({path, Json::array({1})})}));
}

TEST_F(BluezPeripheralManagerTest, ACentralEndsWhenItsDeviceDisconnectsOrGoes) {
  publish();
  const std::string first = standin->connectDevice();
  const std::string second = standin->connectDevice();
  const std::string silent = standin->connectDevice();
  standin->read(first, lower(outbound()), 0);
  standin->read(second, lower(outbound()), 0);
  ASSERT_EQ(reads.size(), 2u);

  standin->control("DisconnectDevice", {QVariant::fromValue(QDBusObjectPath(
                                           QString::fromStdString(first)))});
  ASSERT_TRUE(test::runEventLoopUntil([&] { return ended.size() == 1; }));
  EXPECT_EQ(ended[0], reads[0].central);

  standin->control("RemoveDevice", {QVariant::fromValue(QDBusObjectPath(
                                       QString::fromStdString(second)))});
  ASSERT_TRUE(test::runEventLoopUntil([&] { return ended.size() == 2; }));
  EXPECT_EQ(ended[1], reads[1].central);

  // A device that never asked for anything was no central of ours: the next central to end is
  // the one after it.
  const std::string last = standin->connectDevice();
  standin->read(last, lower(outbound()), 0);
  standin->control("RemoveDevice", {QVariant::fromValue(QDBusObjectPath(
                                       QString::fromStdString(silent)))});
  standin->control("RemoveDevice", {QVariant::fromValue(QDBusObjectPath(
                                       QString::fromStdString(last)))});
  ASSERT_TRUE(test::runEventLoopUntil([&] { return ended.size() >= 3; }));
  EXPECT_EQ(ended, (std::vector<Uuid>{reads[0].central, reads[1].central, reads[2].central}));
}

TEST_F(BluezPeripheralManagerTest, PowerOffAndOnChangesTheStateAndRegistersAgain) {
  publish();
  EXPECT_EQ(registration()["registrations"], 1);
  standin->control("SetPowered", {false});
  ASSERT_TRUE(waitForState(PeripheralManagerState::poweredOff));
  EXPECT_EQ(manager->state(), PeripheralManagerState::poweredOff);
  ASSERT_TRUE(test::runEventLoopUntil([&] { return registration()["application"].is_null(); }));

  standin->control("SetPowered", {true});
  ASSERT_TRUE(waitForState(PeripheralManagerState::poweredOn));
  manager->removeAllServices();
  manager->addService(CompanionHost::gattService());
  ASSERT_TRUE(test::runEventLoopUntil([&] { return added.size() == 2; }));
  EXPECT_EQ(added.back(), std::nullopt);
  EXPECT_EQ(registration()["registrations"], 2);
  EXPECT_EQ(states, (std::vector<PeripheralManagerState>{PeripheralManagerState::poweredOn,
                                                         PeripheralManagerState::poweredOff,
                                                         PeripheralManagerState::poweredOn}));
}

struct StateCase {
  std::optional<BluetoothStandIn::Options> standin;  // absent: no org.bluez at all
  PeripheralManagerState state;
};

class BluezStateTest : public BluezPeripheralManagerTest,
                       public testing::WithParamInterface<StateCase> {};

TEST_P(BluezStateTest, TheFirstReportFollowsWhatBluezOffers) {
  if (GetParam().standin) startStandIn(*GetParam().standin);
  makeManager();
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !states.empty(); }));
  EXPECT_EQ(states, std::vector<PeripheralManagerState>{GetParam().state});
}

INSTANTIATE_TEST_SUITE_P(
    States, BluezStateTest,
    testing::Values(
        StateCase{BluetoothStandIn::Options{}, PeripheralManagerState::poweredOn},
        StateCase{BluetoothStandIn::Options{.powered = false}, PeripheralManagerState::poweredOff},
        StateCase{BluetoothStandIn::Options{.denied = true}, PeripheralManagerState::unauthorized},
        // An adapter without the GATT and advertising managers cannot serve us.
        StateCase{BluetoothStandIn::Options{.adapter = "plain"},
                  PeripheralManagerState::unsupported},
        StateCase{BluetoothStandIn::Options{.adapter = "none"},
                  PeripheralManagerState::unsupported},
        StateCase{std::nullopt, PeripheralManagerState::unsupported}));

TEST_F(BluezPeripheralManagerTest, AnAdapterThatAppearsLaterIsTakenUp) {
  startStandIn({.adapter = "none"});
  makeManager();
  ASSERT_TRUE(waitForState(PeripheralManagerState::unsupported));
  // bluetoothd restarting with an adapter: its objects are read again.
  standin.reset();
  startStandIn({});
  ASSERT_TRUE(waitForState(PeripheralManagerState::poweredOn));
}

// Something else already serves every path below ours on the connection, so our objects cannot be
// exported: BlueZ could never reach the service, which counts as no Bluetooth at all.
TEST_F(BluezPeripheralManagerTest, ObjectsThatCannotBeExportedCountAsNoBluetooth) {
  class Occupant final : public QDBusVirtualObject {
   public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return false; }
  };
  startStandIn();
  makeManager();
  ASSERT_TRUE(waitForState(PeripheralManagerState::poweredOn));
  const QString folder = manager->applicationPath().section('/', 0, -2);
  manager.reset();
  states.clear();
  Occupant occupant;
  bool occupied = false;
  makeManager([&](QDBusConnection& connection) {
    occupied = connection.registerVirtualObject(folder, &occupant, QDBusConnection::SubPath);
  });
  ASSERT_TRUE(occupied);
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !states.empty(); }));
  EXPECT_EQ(states, std::vector<PeripheralManagerState>{PeripheralManagerState::unsupported});
  manager.reset();
  managerBus->unregisterObject(folder, QDBusConnection::UnregisterTree);
}

// A computer without a system bus at all (a container): no call is ever answered, yet the state
// is known at once.
TEST_F(BluezPeripheralManagerTest, WithoutAnyBusTheStateIsUnsupported) {
  PeripheralManagerCallbacks callbacks;
  callbacks.stateUpdated = [this](PeripheralManagerState state) { states.push_back(state); };
  QDBusConnection nowhere =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nowhere");
  ASSERT_FALSE(nowhere.isConnected());
  auto lone = std::make_unique<BluezPeripheralManager>(std::move(callbacks), nowhere);
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !states.empty(); }));
  EXPECT_EQ(states, std::vector<PeripheralManagerState>{PeripheralManagerState::unsupported});
  lone.reset();
  QDBusConnection::disconnectFromBus("nowhere");
}

TEST_F(BluezPeripheralManagerTest, OnlyBluetoothdMayCallTheService) {
  publish();
  QDBusConnection stranger = bus->connect("stranger");
  QDBusMessage call = QDBusMessage::createMethodCall(
      managerBus->baseService(), manager->applicationPath() + "/service0/char0",
      "org.bluez.GattCharacteristic1", "WriteValue");
  call << QByteArray("\x03hi", 3)
       << QVariantMap{{"offset", QVariant::fromValue<ushort>(0)},
                      {"device", QVariant::fromValue(QDBusObjectPath("/org/bluez/hci0/dev_1"))}};
  QDBusPendingCall pending = stranger.asyncCall(call);
  ASSERT_TRUE(test::runEventLoopUntil([&] { return pending.isFinished(); }));
  EXPECT_EQ(pending.reply().errorName(), "org.freedesktop.DBus.Error.AccessDenied");
  EXPECT_TRUE(writes.empty());
}

}  // namespace
}  // namespace qm
