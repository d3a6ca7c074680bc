#pragma once
// A companion host on in-memory defaults, the fake secret store, the fake peripheral manager and
// a manual clock and scheduler, with the device's side of the link: messages written in chunks
// over one central, and packets read back after their notification.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion_host.h"
#include "companion_host_test_peer.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "support/fake_peripheral_manager.h"
#include "support/fake_secret_store.h"

namespace qm::test {

using Peer = CompanionHostTestPeer;
using Kind = CompanionProtocol::Kind;
using Message = CompanionProtocol::Message;
using Registry = CompanionHost::Registry;

inline const Uuid kPhone = Uuid::parse("0E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
inline const Uuid kPad = Uuid::parse("1E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
// Centrals, as the platform names the devices' side of a connection.
inline const Uuid kCentralA = Uuid::parse("A0000000-0000-4000-8000-00000000000A").value();
inline const Uuid kCentralB = Uuid::parse("B0000000-0000-4000-8000-00000000000B").value();
// Link nonces.
inline const Uuid kSession = Uuid::parse("5E550000-0000-4000-8000-000000000001").value();
inline const Uuid kOtherSession = Uuid::parse("5E550000-0000-4000-8000-000000000002").value();
// Pair keys, as `pairOf` makes them from 'p' and 'q'.
inline const std::string kPhoneKey(32, 'p');
inline const std::string kPadKey(32, 'q');

// A pair whose key is 32 bytes of `keyByte`.
CompanionProtocol::Pair pairOf(const Uuid& id, std::string name,
                               std::optional<CompanionProtocol::DeviceKind> kind = std::nullopt,
                               char keyByte = 'k');

// A message of the link, either way; every optional field absent.
CompanionProtocol::Message linkMessage(CompanionProtocol::Kind kind, const Uuid& device,
                                       const Uuid& session,
                                       std::optional<std::int64_t> sequence = std::nullopt);

// A packet of any JSON text, tagged under `key`.
std::string rawPacket(std::string_view json, std::string_view key);

class CompanionHostFixture : public ::testing::Test {
 protected:
  std::unique_ptr<CompanionHost> makeHost(bool isSetupComplete = true);
  void storeRegistry(const CompanionHost::Registry& registry);
  void storePairs(const std::vector<CompanionProtocol::Pair>& pairs);
  ManualClock& clock() { return scheduler.clock(); }
  void clearDefaults();

  // The latest manager; fails the test when there is none.
  FakePeripheralManager& manager();
  // Bluetooth powered on and the service confirmed.
  void powerOn();
  // A host on `registry`, with Bluetooth on and the service confirmed.
  std::unique_ptr<CompanionHost> poweredHost(const CompanionHost::Registry& registry);

  // Writes `packet` over `central` in chunks of at most 180 bytes; the answers, in order.
  std::vector<AttResult> writePacket(const Uuid& central, std::string_view packet);
  // One chunk: the flag byte, then `payload`; the answer.
  AttResult writeChunk(const Uuid& central, std::uint8_t flags, std::string_view payload);
  // Seals `message` under `key` and writes it; every chunk must be accepted.
  void deliver(const Uuid& central, const CompanionProtocol::Message& message,
               std::string_view key);

  // One read of `characteristic` (the outbound one by default): the value, or the error.
  struct ReadResult {
    AttResult result;
    std::string value;
  };
  ReadResult read(const Uuid& central, std::size_t offset = 0,
                  std::optional<Uuid> characteristic = std::nullopt);
  // The packet `central` reads now, checked under `key` and decoded; absent when there is none.
  std::optional<CompanionProtocol::Message> receive(const Uuid& central, std::string_view key);
  // Notifications sent to `central`, accepted or not.
  std::size_t notificationsTo(const Uuid& central);

  // `device` says hello over `central` with `session`, tagged under `key`.
  void hello(const Uuid& central, const Uuid& device, const Uuid& session, std::string_view key,
             std::optional<CompanionProtocol::DeviceKind> kind = std::nullopt);

  InMemoryUserDefaults defaults;
  ManualScheduler scheduler;
  FakeSecretStore secrets;
  FakePeripheralManagers managers;
  // What the host-name function answers.
  std::optional<std::string> hostName = std::string("Workstation");

 private:
  PeripheralRequestID nextRequest_ = 1;
};

}  // namespace qm::test
