// The companion host as a Bluetooth LE peripheral: its service, advertising, chunked writes,
// notify-then-read packets and unsubscription.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion_host_fixture.h"

namespace qm {
namespace {

using namespace test;
using State = PeripheralManagerState;

// Adds two shortcuts to the host fixture. Order matters between them: pairedHost() gives a host
// that can take writes, a hello then opens a link, and only after that can acknowledge() answer
// it.
class CompanionTransportTest : public CompanionHostFixture {
 protected:
  // A host with the phone and the pad paired, Bluetooth on and the service confirmed.
  std::unique_ptr<CompanionHost> pairedHost() {
    // Both pairs are stored before the host is made, so it finds them whenever it loads its
    // registry.
    storePairs(
        {pairOf(kPhone, "Phone", std::nullopt, 'p'), pairOf(kPad, "Pad", std::nullopt, 'q')});
    auto host = makeHost();
    powerOn();
    return host;
  }
  // An acknowledgement of the link's latest message, which makes the device connected.
  void acknowledge(CompanionHost& host, const Uuid& central, const Uuid& device,
                   std::string_view key) {
    // The acknowledgement must carry the sequence number of the link's latest message, so it is
    // read from the host's own connection entry. at() needs that entry: a hello from the device
    // has to come first.
    Message ack =
        linkMessage(Kind::ack, device, kSession, Peer::connections(host).at(device).sequence);
    ack.status = CompanionProtocol::Status::allowed;
    deliver(central, ack, key);
  }
};

// ---- The service and advertising.

TEST_F(CompanionTransportTest, EachPowerOnPublishesAFreshServiceAndAdvertisesOnceItIsConfirmed) {
  auto host = pairedHost();
  using C = PeripheralCharacteristic;
  // The first number of each characteristic holds its property bits: 0x08 is write, 0x12 is notify
  // and read together (0x10 | 0x02), and 0x02 is read alone.
  const PeripheralService expected{CompanionProtocol::serviceUUID(),
                                   true,
                                   {{CompanionProtocol::inboundCharacteristicUUID(), 0x08, 0x02},
                                    {CompanionProtocol::outboundCharacteristicUUID(), 0x12, 0x01},
                                    {CompanionProtocol::overviewCharacteristicUUID(), 0x02, 0x01}}};
  // Ties the bare numbers above to the named constants, so changing a constant stops the build
  // instead of leaving the expectation out of step.
  static_assert(C::kRead == 0x02 && C::kWrite == 0x08 && C::kNotify == 0x10);
  ASSERT_EQ(manager().addedServices.size(), 1u);
  EXPECT_EQ(manager().addedServices[0], expected);
  EXPECT_EQ(manager().removeAllServicesCalls, 1u);
  // There is one outer entry for each start of advertising, and each entry lists the service UUIDs
  // it announced. Here that is one start with one UUID.
  EXPECT_EQ(manager().advertisingStarts,
            (std::vector<std::vector<Uuid>>{{CompanionProtocol::serviceUUID()}}));

  manager().reportState(State::poweredOff);
  EXPECT_FALSE(Peer::serviceReady(*host));
  EXPECT_EQ(Peer::output(*host), std::nullopt);

  // On again: a new service, removing the old ones first; no advertising until it is confirmed.
  manager().reportState(State::poweredOn);
  EXPECT_EQ(manager().addedServices.size(), 2u);
  EXPECT_EQ(manager().addedServices[1], expected);
  // One removal for each power-on: two publications, two removals.
  EXPECT_EQ(manager().removeAllServicesCalls, 2u);
  EXPECT_FALSE(manager().isAdvertising());
  host->startPairing();  // wanted, but the service is not confirmed yet
  EXPECT_FALSE(manager().isAdvertising());
  manager().reportServiceAdded();
  EXPECT_TRUE(manager().isAdvertising());
  // The second start belongs to the second confirmation. The startPairing() call made before it
  // added no start of its own.
  EXPECT_EQ(manager().advertisingStarts.size(), 2u);
}

// One row of the advertising table: the three reasons to advertise, each on or off, and whether
// advertising is expected once the service is confirmed.
struct AdvertisingCase {
  const char* name;
  bool pairs;
  bool removed;
  bool invitation;
  bool advertises;
};

TEST_F(CompanionTransportTest, AdvertisingFollowsInvitationsPairsAndRemovedPairs) {
  const std::vector<AdvertisingCase> cases = {
      {"nothing", false, false, false, false},      {"a pair", true, false, false, true},
      {"a removed pair", false, true, false, true}, {"an invitation", false, false, true, true},
      {"all of them", true, true, true, true},
  };
  for (const AdvertisingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each row. Otherwise the pairs written for one row would still be there for
    // the next and give it a reason to advertise.
    secrets = FakeSecretStore();
    Registry registry;
    if (c.pairs) registry.pairs[kPhone] = pairOf(kPhone, "Phone");
    if (c.removed) registry.removed[kPad] = pairOf(kPad, "Pad");
    storeRegistry(registry);
    auto host = makeHost();
    // Asked for in every row, including "nothing", which has neither a pair nor an invitation.
    host->startManager();
    // The invitation is made before Bluetooth comes on, so it is already one of the reasons when
    // the service is confirmed.
    if (c.invitation) host->startPairing();
    powerOn();
    EXPECT_EQ(manager().isAdvertising(), c.advertises);
    // The count is checked as well as the state, since a host that started twice would still show
    // as advertising.
    EXPECT_EQ(manager().advertisingStarts.size(), c.advertises ? 1u : 0u);
    // Asking again changes nothing while it is wanted.
    if (c.advertises) {
      // In the rows "a pair" and "a removed pair" this is the first invitation, a new reason while
      // advertising already runs. In the other two it repeats an earlier call. The count stays at
      // 1 either way.
      host->startPairing();
      EXPECT_EQ(manager().advertisingStarts.size(), 1u);
    }
  }
}

TEST_F(CompanionTransportTest, WithdrawingTheOnlyInvitationStopsAdvertising) {
  // No pairs are stored here, so the invitation is the single reason to advertise and cancelling
  // it leaves none.
  auto host = makeHost();
  host->startPairing();
  powerOn();
  ASSERT_TRUE(manager().isAdvertising());
  host->cancelPairing();
  EXPECT_FALSE(manager().isAdvertising());
  EXPECT_EQ(manager().advertisingStops, 1u);
}

TEST_F(CompanionTransportTest, AFailedServiceShowsTheErrorAndLeavesAdvertisingAlone) {
  auto host = pairedHost();
  ASSERT_TRUE(manager().isAdvertising());
  // A second power-on report without a power-off between them. The advertising from the first
  // confirmed service is still running when the new service fails.
  manager().reportState(State::poweredOn);
  manager().reportServiceAdded(std::string("org.bluez.Error.Failed"));
  // The error shown is the host's own sentence, not the platform's error name that was reported.
  EXPECT_EQ(host->pairingError(), "This computer could not start the Bluetooth service.");
  EXPECT_FALSE(Peer::serviceReady(*host));
  EXPECT_TRUE(manager().isAdvertising());
  // The state alone would not reveal a stop followed by a new start, so the number of stops is
  // checked too.
  EXPECT_EQ(manager().advertisingStops, 0u);

  // A new pairing clears the error; advertising waits for a confirmed service.
  host->startPairing();
  EXPECT_EQ(host->pairingError(), std::nullopt);
  manager().reportServiceAdded();
  EXPECT_TRUE(Peer::serviceReady(*host));
}

TEST_F(CompanionTransportTest, PowerOffEndsEveryLinkWithoutReconnectWaitAndClearsWaitsLeft) {
  auto host = pairedHost();
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  // The hello opens the link and the acknowledgement makes it connected. The acknowledgement takes
  // its sequence from the open link, so the two calls cannot be swapped.
  acknowledge(*host, kCentralA, kPhone, kPhoneKey);
  hello(kCentralB, kPad, kSession, kPadKey);
  acknowledge(*host, kCentralB, kPad, kPadKey);
  // The pad's link ends while Bluetooth is on: it waits to reconnect.
  manager().deliverUnsubscribe(kCentralB, CompanionProtocol::outboundCharacteristicUUID());
  ASSERT_TRUE(host->devices()[0].reconnectDeadline.has_value());  // "Pad" sorts first
  // Before the power-off there is now one device of each sort: the pad waiting to reconnect and
  // the phone connected. Both have to end up the same.
  ASSERT_EQ(host->devices()[1].connectionStatus(clock().continuousSeconds()),
            CompanionHost::ConnectionStatus::connected);

  manager().reportState(State::poweredOff);
  EXPECT_EQ(host->bluetooth(), State::poweredOff);
  EXPECT_TRUE(Peer::connections(*host).empty());
  for (const CompanionHost::Device& device : host->devices()) {
    SCOPED_TRACE(device.name);
    EXPECT_FALSE(device.linkOpen);
    // Covers both sorts: the phone's ended link must not start a reconnect wait, and the wait the
    // pad already had must be cleared.
    EXPECT_EQ(device.reconnectDeadline, std::nullopt);
    EXPECT_EQ(device.connectionStatus(clock().continuousSeconds()),
              CompanionHost::ConnectionStatus::disconnected);
  }

  // Nothing is stored while no service is published.
  const std::size_t notifications = manager().notifications.size();
  // Sent straight through the host with a valid message and key, so the missing service is what
  // keeps the packet from being stored and notified. The notification count is compared with the
  // one taken just before, because the links above may have caused some already.
  Peer::send(*host, linkMessage(Kind::allow, kPhone, kSession, 1), kPhoneKey, kCentralA);
  EXPECT_TRUE(Peer::packets(*host).empty());
  EXPECT_EQ(manager().notifications.size(), notifications);
  EXPECT_EQ(read(kCentralA).result, AttResult::attributeNotFound);
}

// ---- Writes.

struct WriteCase {
  // One refused write. The request is given whole so that the answer can be compared with it, and
  // secondRequest may be left out because it defaults to false.
  const char* name;
  PeripheralWriteRequest request;
  bool secondRequest = false;
};

TEST_F(CompanionTransportTest, ARefusedChunkIsAnsweredInvalidLengthAndLeavesTheBufferAsItWas) {
  auto host = pairedHost();
  const Uuid inbound = CompanionProtocol::inboundCharacteristicUUID();
  const std::string partial(100, 'x');
  // Builds a raw chunk: one flag byte, then the payload. The length on the wire is therefore
  // payload + 1, so chunk(0, 0) is 1 byte and chunk(0, 181) is 182.
  auto chunk = [](std::uint8_t flags, std::size_t payload) {
    return std::string(1, static_cast<char>(flags)) + std::string(payload, 'y');
  };
  // Most rows start from a middle chunk that would be fine, flag 0 with 10 bytes, and spoil one
  // thing. The flag bytes 7 and 255 and the last row also contain the first-chunk bit, 1: if the
  // host acted on that bit before refusing, the buffer would be restarted.
  const std::vector<WriteCase> cases = {
      {"two requests at once", {1, kCentralA, inbound, 0, chunk(0, 10)}, true},
      {"offset 1", {2, kCentralA, inbound, 1, chunk(0, 10)}},
      {"on the outbound characteristic",
       {3, kCentralA, CompanionProtocol::outboundCharacteristicUUID(), 0, chunk(0, 10)}},
      {"on the overview characteristic",
       {4, kCentralA, CompanionProtocol::overviewCharacteristicUUID(), 0, chunk(0, 10)}},
      {"no value", {5, kCentralA, inbound, 0, std::nullopt}},
      {"empty value", {6, kCentralA, inbound, 0, std::string()}},
      {"1 byte", {7, kCentralA, inbound, 0, chunk(0, 0)}},
      {"182 bytes", {8, kCentralA, inbound, 0, chunk(0, 181)}},
      {"flag byte 4", {9, kCentralA, inbound, 0, chunk(4, 10)}},
      {"flag byte 7", {10, kCentralA, inbound, 0, chunk(7, 10)}},
      {"flag byte 255", {11, kCentralA, inbound, 0, chunk(255, 10)}},
      {"a first chunk at offset 1", {12, kCentralA, inbound, 1, chunk(1, 10)}},
  };
  // Leaves a packet of 100 bytes in progress. Without it a chunk with flag 0 would be refused for
  // having no first chunk, which would hide the reason under test, and there would be no buffer to
  // compare.
  ASSERT_EQ(writeChunk(kCentralA, CompanionHost::kFirstChunk, partial), AttResult::success);
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeripheralWriteRequest> requests{c.request};
    if (c.secondRequest) {
      // The second request is a last chunk on the right characteristic at offset 0, so it is the
      // number of requests that causes the refusal.
      requests.push_back({99, kCentralA, inbound, 0, chunk(CompanionHost::kLastChunk, 10)});
    }
    const std::size_t before = manager().writeResponses.size();
    manager().deliverWrites(requests);
    // Exactly one answer for each delivery, even when it held two requests. The answer names the
    // first of them, c.request.
    ASSERT_EQ(manager().writeResponses.size(), before + 1);
    EXPECT_EQ(manager().writeResponses.back().request, c.request);
    EXPECT_EQ(manager().writeResponses.back().result, AttResult::invalidAttributeValueLength);
    // Checked after every row, because all rows share this buffer: a row that changed it is
    // reported under its own name.
    EXPECT_EQ(Peer::writes(*host), (std::map<Uuid, std::string>{{kCentralA, partial}}));
  }
  // An empty list is not answered.
  const std::size_t before = manager().writeResponses.size();
  manager().deliverWrites({});
  EXPECT_EQ(manager().writeResponses.size(), before);
}

TEST_F(CompanionTransportTest, ChunksWithoutAFirstOneAreRefused) {
  auto host = pairedHost();
  EXPECT_EQ(writeChunk(kCentralA, 0, "middle"), AttResult::invalidAttributeValueLength);
  EXPECT_EQ(writeChunk(kCentralA, CompanionHost::kLastChunk, "last"),
            AttResult::invalidAttributeValueLength);
  // A refusal must not leave an empty entry behind, or a later middle chunk could find a buffer to
  // continue.
  EXPECT_TRUE(Peer::writes(*host).empty());
  // Another central's buffer is no first chunk for this one.
  ASSERT_EQ(writeChunk(kCentralB, CompanionHost::kFirstChunk, "first"), AttResult::success);
  EXPECT_EQ(writeChunk(kCentralA, 0, "middle"), AttResult::invalidAttributeValueLength);
  EXPECT_EQ(Peer::writes(*host), (std::map<Uuid, std::string>{{kCentralB, "first"}}));
}

TEST_F(CompanionTransportTest, APacketMayFillExactly512BytesAndOneMoreDropsIt) {
  auto host = pairedHost();
  // 180 + 180 + 152 = 512.
  ASSERT_EQ(writeChunk(kCentralA, CompanionHost::kFirstChunk, std::string(180, 'a')),
            AttResult::success);
  ASSERT_EQ(writeChunk(kCentralA, 0, std::string(180, 'b')), AttResult::success);
  ASSERT_EQ(writeChunk(kCentralA, 0, std::string(152, 'c')), AttResult::success);
  // None of the three chunks carries the last flag, so the full 512 bytes stay in the buffer
  // instead of being handled as a packet.
  EXPECT_EQ(Peer::writes(*host).at(kCentralA).size(), 512u);
  // 512 + 1 = 513 bytes. Unlike a malformed chunk, which leaves the buffer as it was, this one
  // removes the whole entry.
  EXPECT_EQ(writeChunk(kCentralA, 0, "d"), AttResult::invalidAttributeValueLength);
  EXPECT_FALSE(Peer::writes(*host).contains(kCentralA));
  // The rest of the packet is refused as well, until a first chunk starts a new one.
  EXPECT_EQ(writeChunk(kCentralA, 0, "e"), AttResult::invalidAttributeValueLength);
  EXPECT_EQ(writeChunk(kCentralA, CompanionHost::kLastChunk, "f"),
            AttResult::invalidAttributeValueLength);
  EXPECT_EQ(writeChunk(kCentralA, CompanionHost::kFirstChunk, "g"), AttResult::success);
  EXPECT_EQ(Peer::writes(*host).at(kCentralA), "g");
}

TEST_F(CompanionTransportTest, AFirstChunkDiscardsAnUnfinishedPacket) {
  auto host = pairedHost();
  std::optional<std::string> packet =
      CompanionProtocol::seal(linkMessage(Kind::hello, kPhone, kSession), kPhoneKey);
  // seal() gives no value for a message it cannot seal, so this is checked before the packet is
  // dereferenced below.
  ASSERT_TRUE(packet.has_value());
  ASSERT_EQ(writeChunk(kCentralA, CompanionHost::kFirstChunk, "stale bytes"), AttResult::success);
  // The whole hello as a new packet: the stale bytes are gone, so it opens the link.
  for (AttResult result : writePacket(kCentralA, *packet)) EXPECT_EQ(result, AttResult::success);
  EXPECT_TRUE(Peer::writes(*host).empty());
  // The open link shows that the packet was put together and accepted; an empty buffer alone would
  // also fit a packet that was dropped.
  EXPECT_TRUE(Peer::connections(*host).contains(kPhone));
}

TEST_F(CompanionTransportTest, AWholePacketInOneChunkIsHandledAtOnce) {
  auto host = pairedHost();
  // A hello padded with a key that messages do not have, to a packet of exactly 180 bytes.
  const std::string hello = linkMessage(Kind::hello, kPhone, kSession).toJson().dump();
  const std::string padding = "\"pad\":\"\",";
  // The padding adds 9 characters plus the spaces, and the packet is 32 bytes longer than its
  // JSON. A hello of 120 bytes would need 180 - 32 - 120 - 9 = 19 spaces, giving 148 bytes of
  // JSON. The arithmetic is unsigned: a hello longer than 139 bytes would wrap round to a huge
  // count, so new message fields must keep it within that.
  const std::size_t spaces = 180 - 32 - hello.size() - padding.size();
  // The pad key goes in front, with its own opening brace, so the brace of the hello is cut off
  // with substr(1).
  const std::string json = "{\"pad\":\"" + std::string(spaces, ' ') + "\"," + hello.substr(1);
  const std::string packet = rawPacket(json, kPhoneKey);
  // Guards the sum above: if the size of a packet's frame changed, the test would stop here and
  // not fail later for an unclear reason.
  ASSERT_EQ(packet.size(), 180u);

  // Both flags in one byte: the chunk starts the packet and also completes it, so nothing may
  // remain buffered.
  EXPECT_EQ(writeChunk(kCentralA, CompanionHost::kFirstChunk | CompanionHost::kLastChunk, packet),
            AttResult::success);
  EXPECT_TRUE(Peer::writes(*host).empty());
  EXPECT_TRUE(Peer::connections(*host).contains(kPhone));
  EXPECT_EQ(notificationsTo(kCentralA), 1u);
}

// ---- Packets to the devices: notify, then read.

TEST_F(CompanionTransportTest, TheLatestPacketIsReadAndItsSnapshotServesLaterOffsets) {
  auto host = pairedHost();
  Message first = linkMessage(Kind::allow, kPhone, kSession, 1);
  first.name = std::string(200, 'n');  // a packet longer than one read
  Message second = linkMessage(Kind::allow, kPhone, kSession, 2);
  // Sealed here on its own and later compared with what the host serves. This relies on seal()
  // giving the same bytes for the same message and key.
  const std::string firstPacket = CompanionProtocol::seal(first, kPhoneKey).value();
  const std::string secondPacket = CompanionProtocol::seal(second, kPhoneKey).value();

  // Before any packet: nothing to read.
  EXPECT_EQ(read(kCentralA).result, AttResult::attributeNotFound);
  EXPECT_EQ(read(kCentralA, 10).result, AttResult::attributeNotFound);

  // Two sends before a read: the second wins. Each send notifies with the one byte 0x01.
  Peer::send(*host, second, kPhoneKey, kCentralA);
  // The message with sequence 1 is sent after the one with sequence 2. Being sent last is what
  // counts, not the higher sequence number.
  Peer::send(*host, first, kPhoneKey, kCentralA);
  ASSERT_EQ(manager().notifications.size(), 2u);
  for (const auto& notification : manager().notifications) {
    EXPECT_EQ(notification.characteristic, CompanionProtocol::outboundCharacteristicUUID());
    EXPECT_EQ(notification.central, kCentralA);
    EXPECT_EQ(notification.value, 0x01);
  }
  // A read at offset 0 takes the snapshot that the reads at later offsets below are served from.
  ReadResult start = read(kCentralA);
  ASSERT_EQ(start.result, AttResult::success);
  EXPECT_EQ(start.value, firstPacket);

  // A packet sent in the middle of a read does not mix with the one being read.
  Peer::send(*host, second, kPhoneKey, kCentralA);
  // The central continues at byte 100 while a newer packet is already stored. If the host served
  // that one, the central would join the head of one packet to the tail of another.
  ReadResult rest = read(kCentralA, 100);
  EXPECT_EQ(rest.result, AttResult::success);
  EXPECT_EQ(rest.value, firstPacket.substr(100));
  // At the end: empty; beyond it: nothing.
  ReadResult end = read(kCentralA, firstPacket.size());
  EXPECT_EQ(end.result, AttResult::success);
  EXPECT_EQ(end.value, "");
  EXPECT_EQ(read(kCentralA, firstPacket.size() + 1).result, AttResult::attributeNotFound);
  // A new read from offset 0 takes the latest packet; read packets stay stored.
  EXPECT_EQ(read(kCentralA).value, secondPacket);
  EXPECT_EQ(read(kCentralA).value, secondPacket);
  // Another central has none of it.
  EXPECT_EQ(read(kCentralB).result, AttResult::attributeNotFound);
}

TEST_F(CompanionTransportTest, AMessageThatCannotBeSealedIsNotSent) {
  auto host = pairedHost();
  Message tooLong = linkMessage(Kind::allow, kPhone, kSession, 1);
  // The name alone takes 480 bytes. With the 32 bytes that the one-chunk test above counts on top
  // of the JSON, that is 512 before any other field is added.
  tooLong.name = std::string(480, 'n');
  Peer::send(*host, tooLong, kPhoneKey, kCentralA);
  // Neither stored nor notified: a notification without a packet would send the central to read
  // something that is not there.
  EXPECT_TRUE(Peer::packets(*host).empty());
  EXPECT_TRUE(manager().notifications.empty());
}

TEST_F(CompanionTransportTest, RefusedNotificationsAreRetriedInOrderUntilOneIsRefusedAgain) {
  auto host = pairedHost();
  const Message message = linkMessage(Kind::allow, kPhone, kSession, 1);
  // Enough for the three sends that follow, each of which tries one notification.
  manager().refuseNotifications(3);
  Peer::send(*host, message, kPhoneKey, kCentralA);
  Peer::send(*host, message, kPhoneKey, kCentralB);
  Peer::send(*host, message, kPhoneKey, kCentralA);  // refused again: still waits once
  // The waiting list holds each central once, in the order of first refusal. The second refusal
  // for central A neither adds it again nor moves it behind B.
  EXPECT_EQ(Peer::waiting(*host), (std::vector<Uuid>{kCentralA, kCentralB}));
  // The packets are stored all the same.
  EXPECT_EQ(Peer::packets(*host).size(), 2u);

  // The first is refused again: the second is not tried.
  manager().refuseNotifications(1);
  manager().deliverReadyToUpdate();
  // Refused attempts are recorded too: 3 from the sends and 1 from this retry make 4. A fifth
  // would mean that B was tried after A had been refused.
  EXPECT_EQ(manager().notifications.size(), 4u);
  EXPECT_EQ(manager().notifications.back().central, kCentralA);
  EXPECT_EQ(Peer::waiting(*host), (std::vector<Uuid>{kCentralA, kCentralB}));

  manager().deliverReadyToUpdate();
  // No refusals are left, so one round goes through the whole list: 4 + 2 = 6. The size is
  // asserted because entries 4 and 5 are read next.
  ASSERT_EQ(manager().notifications.size(), 6u);
  EXPECT_EQ(manager().notifications[4].central, kCentralA);
  EXPECT_TRUE(manager().notifications[4].accepted);
  EXPECT_EQ(manager().notifications[5].central, kCentralB);
  EXPECT_TRUE(manager().notifications[5].accepted);
  EXPECT_TRUE(Peer::waiting(*host).empty());

  // Nothing waits: nothing is sent.
  manager().deliverReadyToUpdate();
  EXPECT_EQ(manager().notifications.size(), 6u);
}

TEST_F(CompanionTransportTest, NotificationsWaitingWhenBluetoothGoesOffAreNotRetried) {
  auto host = pairedHost();
  manager().refuseNotifications(1);
  Peer::send(*host, linkMessage(Kind::allow, kPhone, kSession, 1), kPhoneKey, kCentralA);
  manager().reportState(State::poweredOff);
  manager().deliverReadyToUpdate();
  // The one entry is the refused first attempt. A retry would have made it two.
  EXPECT_EQ(manager().notifications.size(), 1u);
}

TEST_F(CompanionTransportTest, OverviewReadsServeThePreparedPageOfTheCentral) {
  auto host = pairedHost();
  const Uuid overview = CompanionProtocol::overviewCharacteristicUUID();
  EXPECT_EQ(read(kCentralA, 0, overview).result, AttResult::attributeNotFound);
  // A transfer without a page yet: the central is known, but there is nothing to serve, so a read
  // is answered as if there were no transfer.
  Peer::overviewTransfers(*host)[kCentralA] = {kSession, kSession, "sealed", std::nullopt};
  EXPECT_EQ(read(kCentralA, 0, overview).result, AttResult::attributeNotFound);
  Peer::overviewTransfers(*host)[kCentralA].page = std::string("page bytes");
  EXPECT_EQ(read(kCentralA, 0, overview).value, "page bytes");
  // "page bytes" has 10 characters. Offset 5 gives the last five, offset 10 is the end and reads
  // as empty, and offset 11 is beyond it and refused, as with outbound packets.
  EXPECT_EQ(read(kCentralA, 5, overview).value, "bytes");
  EXPECT_EQ(read(kCentralA, 10, overview).value, "");
  EXPECT_EQ(read(kCentralA, 11, overview).result, AttResult::attributeNotFound);
  EXPECT_EQ(read(kCentralB, 0, overview).result, AttResult::attributeNotFound);
  // The outbound packet is another thing.
  EXPECT_EQ(read(kCentralA).result, AttResult::attributeNotFound);
}

// ---- Unsubscription.

TEST_F(CompanionTransportTest, UnsubscribingEndsTheCentralsLinksAndDropsItsStateAndApproval) {
  auto host = pairedHost();
  hello(kCentralA, kPhone, kSession, kPhoneKey);
  hello(kCentralB, kPad, kSession, kPadKey);
  ASSERT_EQ(writeChunk(kCentralA, CompanionHost::kFirstChunk, "partial"), AttResult::success);
  // The hello was answered with a packet, and reading it leaves a read snapshot for this central,
  // which must be gone later.
  ASSERT_EQ(read(kCentralA).result, AttResult::success);
  // The refusal puts the central on the waiting list, so that there is an entry for the
  // unsubscription to remove.
  manager().refuseNotifications(1);
  Peer::send(*host, linkMessage(Kind::allow, kPhone, kSession, 9), kPhoneKey, kCentralA);
  ASSERT_EQ(Peer::waiting(*host), std::vector<Uuid>{kCentralA});
  // A pairing request from the same central waits for approval.
  host->startPairing();
  const Uuid newcomer = Uuid::parse("2E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
  Message pair = linkMessage(Kind::pair, newcomer, kSession);
  // The request is sealed with a key from the current invitation, which is why startPairing() has
  // to come before it.
  deliver(kCentralA, pair, host->invite()->pairKey(newcomer));
  ASSERT_TRUE(host->approval().has_value());

  manager().deliverUnsubscribe(kCentralA, CompanionProtocol::outboundCharacteristicUUID());
  EXPECT_FALSE(Peer::connections(*host).contains(kPhone));
  EXPECT_TRUE(Peer::connections(*host).contains(kPad));
  EXPECT_FALSE(Peer::packets(*host).contains(kCentralA));
  EXPECT_FALSE(Peer::writes(*host).contains(kCentralA));
  EXPECT_FALSE(Peer::reads(*host).contains(kCentralA));
  EXPECT_TRUE(Peer::waiting(*host).empty());
  EXPECT_EQ(host->approval(), std::nullopt);
  // Only the request is dropped. The invitation stays open, so the newcomer can ask again, as it
  // does below.
  EXPECT_TRUE(host->invite().has_value());
  // The state of the other central, its link and its stored packet, must survive.
  EXPECT_TRUE(Peer::packets(*host).contains(kCentralB));

  // Another central going leaves a request from elsewhere waiting.
  deliver(kCentralA, pair, host->invite()->pairKey(newcomer));
  ASSERT_TRUE(host->approval().has_value());
  // This time the inbound characteristic is named, and the pad's link ends all the same: the host
  // does not wait for the outbound one.
  manager().deliverUnsubscribe(kCentralB, CompanionProtocol::inboundCharacteristicUUID());
  EXPECT_TRUE(host->approval().has_value());
  EXPECT_TRUE(Peer::connections(*host).empty());
}

}  // namespace
}  // namespace qm
