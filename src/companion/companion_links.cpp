// The companion host's dispatcher: what each message a device writes may change, and the links
// that hellos open and that end when a central goes.

#include <algorithm>
#include <utility>

#include "companion/companion_host.h"

namespace qm {

namespace {

using Kind = CompanionProtocol::Kind;
using Message = CompanionProtocol::Message;

}  // namespace

void CompanionHost::handlePacket(std::string_view packet, const Uuid& central) {
  try {
    dispatch(packet, central);
  } catch (...) {
    // Nothing a device sends may take the host down. The packet is not described: it is
    // untrusted and may hold anything.
    logger_.error("A packet from a device could not be handled and was dropped");
  }
}

void CompanionHost::dispatch(std::string_view packet, const Uuid& central) {
  std::optional<Message> message = CompanionProtocol::decode(packet);
  if (!message) return;
  if (message->kind == Kind::pair) {
    handlePairRequest(*message, packet, central);
    return;
  }

  // The pair key wins when a device is in both maps; such a device is still handled as removed.
  const Uuid& device = message->device;
  const CompanionProtocol::Pair* pair = nullptr;
  if (auto paired = registry_.pairs.find(device); paired != registry_.pairs.end()) {
    pair = &paired->second;
  } else if (auto removed = registry_.removed.find(device); removed != registry_.removed.end()) {
    pair = &removed->second;
  }
  if (pair == nullptr || !CompanionProtocol::verify(packet, pair->key)) return;
  const bool isRemoved = registry_.removed.contains(device);

  if (message->kind == Kind::hello) {
    if (isRemoved) {
      connections_.insert_or_assign(device, Connection{central, message->session, 0, 0});
      sendRemove(device);
      return;
    }
    // The approved device has arrived with its pair key: the pairing is done.
    if (approvedDevice_.get() == device) cancelPairing();
    handleHello(*message, central);
    return;
  }

  auto connection = connections_.find(device);
  if (connection == connections_.end() || connection->second.central != central ||
      connection->second.nonce != message->session) {
    return;
  }
  if (isRemoved) {
    handleRemovedDevice(*message);
    return;
  }
  switch (message->kind) {
    case Kind::ack:
      handleAcknowledgement(*message);
      return;
    case Kind::remove:
      handleRemovalByDevice(*message);
      return;
    case Kind::overview:
      handleOverviewRequest(*message, pair->key, central);
      return;
    default:
      return;
  }
}

void CompanionHost::handlePairRequest(const Message& message, std::string_view packet,
                                      const Uuid& central) {
  const std::optional<CompanionProtocol::Invitation>& invite = invite_.get();
  if (!invite || !invite->isLive(clock_.now())) return;
  const std::string key = invite->pairKey(message.device);
  if (!CompanionProtocol::verify(packet, key)) return;

  // The approved device repeats its request until it hears "paired".
  if (const std::optional<Uuid>& approved = approvedDevice_.get()) {
    auto pair = registry_.pairs.find(message.device);
    if (*approved == message.device && pair != registry_.pairs.end()) {
      sendPaired(pair->second, central, message.session);
    }
    return;
  }
  if (approval_.get() || registry_.pairs.contains(message.device)) return;

  approval_.set(Approval{
      message.device,
      CompanionProtocol::displayName(message.name.value_or(std::string(kDefaultDeviceName))),
      message.deviceKind, central, message.session});
  Message reply;
  reply.kind = Kind::waitingApproval;
  reply.device = message.device;
  reply.session = message.session;
  send(reply, key, central);
}

void CompanionHost::handleHello(const Message& message, const Uuid& central) {
  const Uuid& device = message.device;
  overviewTransfers_.erase(central);
  // Replaces any earlier link of the device, also one over another central, whose later
  // messages no longer match.
  connections_.insert_or_assign(device, Connection{central, message.session, 0, 0});

  // A changed kind is saved first, so that the row edit below is the last word on the row. A
  // failed save leaves only the stored kind as it was.
  const std::vector<Device>& rows = devices_.get();
  const bool hasRow = std::any_of(rows.begin(), rows.end(),
                                  [&device](const Device& row) { return row.id == device; });
  if (auto pair = registry_.pairs.find(device); hasRow && message.deviceKind &&
                                                pair != registry_.pairs.end() &&
                                                pair->second.deviceKind != message.deviceKind) {
    changeRegistry([&](Registry& registry) {
      if (auto stored = registry.pairs.find(device); stored != registry.pairs.end()) {
        stored->second.deviceKind = message.deviceKind;
      }
    });
  }
  const double now = clock_.continuousSeconds();
  updateDevice(device, [&](Device& row) {
    if (row.connectionStatus(now) != ConnectionStatus::connected && !row.handshakeDeadline) {
      row.handshakeDeadline = now + kHandshakeSeconds;
    }
    row.linkOpen = true;
    if (message.deviceKind) row.kind = message.deviceKind;
  });
  // The first message of the new link: sequence 1.
  sendPolicy(device);
}

void CompanionHost::handleAcknowledgement(const Message& message) {
  const Uuid& device = message.device;
  Connection& connection = connections_.at(device);
  const std::int64_t acknowledged = message.sequence.value_or(0);
  if (!message.status || acknowledged <= connection.acknowledged ||
      acknowledged > connection.sequence) {
    return;
  }
  connection.acknowledged = acknowledged;
  const bool newest = acknowledged == connection.sequence;
  recordResponse(device, *message.status);
  cancelTestReconnectWait(device);
  // An acknowledgement of an older message records the status but does not move the test.
  if (newest) advanceTest(device, *message.status);
  handleShowOnMac(message);
}

void CompanionHost::handleShowOnMac(const Message& message) {
  if (!message.showRequestID || !message.expires) return;
  const Uuid& device = message.device;
  auto handled = handledShowRequests_.find(device);
  if (handled != handledShowRequests_.end() && handled->second == *message.showRequestID) return;
  // A request expiring in the past or too far ahead is ignored; the device may repeat it.
  const Date now = clock_.now();
  if (*message.expires < now || *message.expires > now.addingSeconds(kShowOnMacWindowSeconds)) {
    return;
  }
  handledShowRequests_.insert_or_assign(device, *message.showRequestID);
  logger_.notice("Show on Mac requested by a paired device");
  if (showOnMac_) {
    // A copy: the handler may replace itself while it runs.
    std::function<void()> showOnMac = showOnMac_;
    showOnMac();
  }
}

void CompanionHost::handleRemovalByDevice(const Message& message) {
  const Uuid& device = message.device;
  const Connection& connection = connections_.at(device);
  const std::int64_t sequence = message.sequence.value_or(0);
  if (sequence <= connection.acknowledged || sequence > connection.sequence + 1) return;
  if (!changeRegistry([&device](Registry& registry) { registry.pairs.erase(device); })) return;
  // Forgotten at once, without passing through the removed pairs.
  linkEnded(device);
  std::vector<Device> devices = devices_.get();
  std::erase_if(devices, [&device](const Device& row) { return row.id == device; });
  devices_.set(std::move(devices));
  defaults_.remove(deviceBlockingKey(device));
  updateAdvertising();
}

void CompanionHost::handleRemovedDevice(const Message& message) {
  const Uuid& device = message.device;
  // Only the acknowledgement of the pending "remove", which carries the link's sequence + 1.
  if (message.kind != Kind::ack ||
      message.sequence.value_or(0) != connections_.at(device).sequence + 1) {
    return;
  }
  if (!changeRegistry([&device](Registry& registry) { registry.removed.erase(device); })) return;
  linkEnded(device);
  updateAdvertising();
}

void CompanionHost::linkEnded(const Uuid& device) {
  auto found = connections_.find(device);
  if (found == connections_.end()) return;
  const Uuid central = found->second.central;
  connections_.erase(found);
  // The inbound buffer stays: the central may still be writing a packet.
  packets_.erase(central);
  overviewTransfers_.erase(central);
  reads_.erase(central);
  std::erase(waiting_, central);

  const double now = clock_.continuousSeconds();
  const bool poweredOn = bluetooth_.get() == PeripheralManagerState::poweredOn;
  updateDevice(device, [&](Device& row) {
    if (poweredOn && row.connectionStatus(now) == ConnectionStatus::connected) {
      row.reconnectDeadline = now + kReconnectSeconds;
    }
    row.linkOpen = false;
    row.status.reset();
    row.lastResponse.reset();
    row.handshakeDeadline.reset();
  });
  logger_.notice("Bluetooth subscription ended");
  testLinkEnded(device);
}

void CompanionHost::recordResponse(const Uuid& device, CompanionProtocol::Status status) {
  const double now = clock_.continuousSeconds();
  updateDevice(device, [&](Device& row) {
    row.status = status;
    row.lastResponse = now;
    row.reconnectDeadline.reset();
    row.handshakeDeadline.reset();
  });
}

}  // namespace qm
