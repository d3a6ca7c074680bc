/*
 * Plays the device's side of the link against a host built on fakes. A message is sealed with a
 * key, cut into flagged chunks and handed to the latest fake manager as write requests; replies
 * are fetched by read requests, and the answers are taken from the lists the fake records. Writes
 * and reads draw their request numbers from one counter, so an answer can be matched to its
 * request. Stored pairs must be in place before a host is made, and a manager must exist before
 * anything is sent.
 */
#include "companion_host_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "base/crypto.h"

namespace qm::test {

CompanionProtocol::Pair pairOf(const Uuid& id, std::string name,
                               std::optional<CompanionProtocol::DeviceKind> kind, char keyByte) {
  return CompanionProtocol::Pair{id, std::move(name), std::string(32, keyByte), kind};
}

CompanionProtocol::Message linkMessage(CompanionProtocol::Kind kind, const Uuid& device,
                                       const Uuid& session, std::optional<std::int64_t> sequence) {
  CompanionProtocol::Message message;
  message.kind = kind;
  message.device = device;
  message.session = session;
  message.sequence = sequence;
  return message;
}

// The tag covers the JSON alone and goes in front of it. The text is not checked, so a test can
// send a correctly tagged packet that `seal` would not produce.
std::string rawPacket(std::string_view json, std::string_view key) {
  return hmacSha256(key, json) + std::string(json);
}

std::unique_ptr<CompanionHost> CompanionHostFixture::makeHost(bool isSetupComplete) {
  // Hosts made by one test share its stores, so a second host finds what the first one wrote. The
  // lambda reads `hostName` at each call: a test may change the name later, and the fixture must
  // outlive the host.
  return std::make_unique<CompanionHost>(defaults, isSetupComplete, scheduler.clock(), scheduler,
                                         secrets, managers.factory(), [this] { return hostName; });
}

void CompanionHostFixture::storeRegistry(const CompanionHost::Registry& registry) {
  secrets.put(CompanionProtocol::keychainQuery("host"), dumpJson(registry.toJson()));
}

void CompanionHostFixture::storePairs(const std::vector<CompanionProtocol::Pair>& pairs) {
  CompanionHost::Registry registry;
  // A later pair with the same identity replaces the earlier one.
  for (const CompanionProtocol::Pair& pair : pairs) registry.pairs[pair.id] = pair;
  storeRegistry(registry);
}

void CompanionHostFixture::clearDefaults() {
  for (const std::string& key : defaults.keys()) defaults.remove(key);
}

FakePeripheralManager& CompanionHostFixture::manager() {
  // Null before a host has started a manager, and again once that host is destroyed.
  FakePeripheralManager* latest = managers.manager();
  // The test fails with the exception.
  if (latest == nullptr) throw std::logic_error("no peripheral manager was made");
  return *latest;
}

void CompanionHostFixture::powerOn() {
  manager().reportState(PeripheralManagerState::poweredOn);
  manager().reportServiceAdded();
}

std::unique_ptr<CompanionHost> CompanionHostFixture::poweredHost(
    const CompanionHost::Registry& registry) {
  storeRegistry(registry);
  auto host = makeHost();
  powerOn();
  return host;
}

AttResult CompanionHostFixture::writeChunk(const Uuid& central, std::uint8_t flags,
                                           std::string_view payload) {
  PeripheralWriteRequest request{nextRequest_++, central,
                                 CompanionProtocol::inboundCharacteristicUUID(), 0,
                                 std::string(1, static_cast<char>(flags)) + std::string(payload)};
  // The answer must arrive during `deliverWrites`. Comparing the counts catches both a missing
  // answer and a second one; the success returned after a failure only fills the result.
  const std::size_t before = manager().writeResponses.size();
  manager().deliverWrites({request});
  if (manager().writeResponses.size() != before + 1) {
    ADD_FAILURE() << "a write was not answered exactly once";
    return AttResult::success;
  }
  EXPECT_EQ(manager().writeResponses.back().request, request);
  return manager().writeResponses.back().result;
}

std::vector<AttResult> CompanionHostFixture::writePacket(const Uuid& central,
                                                         std::string_view packet) {
  std::vector<AttResult> results;
  std::size_t offset = 0;
  // The body runs at least once, so an empty packet still goes out as one chunk carrying both
  // flags. A packet of 400 bytes becomes chunks of 180, 180 and 40: the first flag on the first,
  // none on the second, the last flag on the third. Writing goes on after a refusal, so there is
  // one answer per chunk.
  do {
    const std::size_t size = std::min<std::size_t>(180, packet.size() - offset);
    std::uint8_t flags = 0;
    if (offset == 0) flags |= CompanionHost::kFirstChunk;
    if (offset + size == packet.size()) flags |= CompanionHost::kLastChunk;
    results.push_back(writeChunk(central, flags, packet.substr(offset, size)));
    offset += size;
  } while (offset < packet.size());
  return results;
}

void CompanionHostFixture::deliver(const Uuid& central, const CompanionProtocol::Message& message,
                                   std::string_view key) {
  std::optional<std::string> packet = CompanionProtocol::seal(message, key);
  // A failed assertion leaves only this function; the calling test continues with nothing written.
  ASSERT_TRUE(packet.has_value());
  for (AttResult result : writePacket(central, *packet)) EXPECT_EQ(result, AttResult::success);
}

CompanionHostFixture::ReadResult CompanionHostFixture::read(const Uuid& central, std::size_t offset,
                                                            std::optional<Uuid> characteristic) {
  PeripheralReadRequest request{
      nextRequest_++, central,
      characteristic.value_or(CompanionProtocol::outboundCharacteristicUUID()), offset};
  const std::size_t before = manager().readResponses.size();
  manager().deliverRead(request);
  if (manager().readResponses.size() != before + 1) {
    ADD_FAILURE() << "a read was not answered exactly once";
    // An error result makes `receive` return no message instead of decoding an empty value.
    return {AttResult::attributeNotFound, {}};
  }
  EXPECT_EQ(manager().readResponses.back().request, request);
  return {manager().readResponses.back().result, manager().readResponses.back().value};
}

std::optional<CompanionProtocol::Message> CompanionHostFixture::receive(const Uuid& central,
                                                                        std::string_view key) {
  ReadResult packet = read(central);
  if (packet.result != AttResult::success) return std::nullopt;
  // A wrong tag fails the test but does not stop it: the packet is still decoded.
  EXPECT_TRUE(CompanionProtocol::verify(packet.value, key)) << "not tagged with the expected key";
  return CompanionProtocol::decode(packet.value);
}

std::size_t CompanionHostFixture::notificationsTo(const Uuid& central) {
  return static_cast<std::size_t>(std::count_if(
      manager().notifications.begin(), manager().notifications.end(),
      [&central](const auto& notification) { return notification.central == central; }));
}

void CompanionHostFixture::hello(const Uuid& central, const Uuid& device, const Uuid& session,
                                 std::string_view key,
                                 std::optional<CompanionProtocol::DeviceKind> kind) {
  CompanionProtocol::Message message = linkMessage(CompanionProtocol::Kind::hello, device, session);
  message.deviceKind = kind;
  deliver(central, message, key);
}

}  // namespace qm::test
