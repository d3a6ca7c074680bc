// The companion host as a Bluetooth LE peripheral: the service, advertising, chunked writes,
// notify-then-read packets and what a central leaves behind when it goes.

#include <algorithm>
#include <utility>

#include "companion/companion_host.h"

namespace qm {

PeripheralService CompanionHost::gattService() {
  using C = PeripheralCharacteristic;
  return PeripheralService{
      CompanionProtocol::serviceUUID(),
      true,
      {
          {CompanionProtocol::inboundCharacteristicUUID(), C::kWrite, C::kWriteable},
          {CompanionProtocol::outboundCharacteristicUUID(), C::kRead | C::kNotify, C::kReadable},
          {CompanionProtocol::overviewCharacteristicUUID(), C::kRead, C::kReadable},
      }};
}

void CompanionHost::rebuildService(PeripheralManagerState state) {
  bluetooth_.set(state);
  if (state == PeripheralManagerState::poweredOn) {
    // A fresh service at every power-on; it counts as ready once the platform confirms it.
    PeripheralService service = gattService();
    output_ = CompanionProtocol::outboundCharacteristicUUID();
    if (manager_) {
      manager_->removeAllServices();
      manager_->addService(service);
    }
    return;
  }
  serviceReady_ = false;
  output_.reset();
  // `bluetooth` is no longer powered on, so these ends set no reconnect deadline.
  std::vector<Uuid> linked;
  for (const auto& [device, connection] : connections_) linked.push_back(device);
  for (const Uuid& device : linked) linkEnded(device);
  std::vector<Device> devices = devices_.get();
  for (Device& device : devices) device.reconnectDeadline.reset();
  devices_.set(std::move(devices));
}

void CompanionHost::serviceAdded(const std::optional<std::string>& error) {
  serviceReady_ = !error;
  if (error) {
    logger_.error("The Bluetooth service could not be added: " + *error);
    pairingError_.set(std::string(kServiceFailedText));
  }
  updateAdvertising();
}

void CompanionHost::updateAdvertising() {
  if (!manager_ || manager_->state() != PeripheralManagerState::poweredOn || !serviceReady_) {
    return;
  }
  const bool wanted = invite_.get().has_value() || !registry_.empty();
  if (!wanted) {
    manager_->stopAdvertising();
  } else if (!manager_->isAdvertising()) {
    manager_->startAdvertising({CompanionProtocol::serviceUUID()});
  }
}

void CompanionHost::handleWriteRequests(const std::vector<PeripheralWriteRequest>& requests) {
  if (requests.empty() || !manager_) return;
  const PeripheralWriteRequest& request = requests.front();
  auto refuse = [this, &request] {
    manager_->respond(request, AttResult::invalidAttributeValueLength);
  };
  // Each refusal below leaves the central's buffer as it was.
  if (requests.size() > 1 || request.offset != 0 ||
      request.characteristic != CompanionProtocol::inboundCharacteristicUUID() || !request.value ||
      request.value->size() < 2 || request.value->size() > kMaxChunkSize) {
    refuse();
    return;
  }
  const auto flags = static_cast<std::uint8_t>(request.value->front());
  if (flags > (kFirstChunk | kLastChunk)) {
    refuse();
    return;
  }
  // A first chunk discards an unfinished packet.
  if (flags & kFirstChunk) writes_[request.central].clear();
  auto buffer = writes_.find(request.central);
  if (buffer == writes_.end()) {
    refuse();
    return;
  }
  const std::string_view payload = std::string_view(*request.value).substr(1);
  if (buffer->second.size() + payload.size() > kMaxInboundPacketSize) {
    writes_.erase(buffer);
    refuse();
    return;
  }
  buffer->second.append(payload);
  manager_->respond(request, AttResult::success);
  if (!(flags & kLastChunk)) return;
  std::string packet = std::move(buffer->second);
  writes_.erase(buffer);
  // Answered already: whatever the dispatcher does with it, the write succeeded.
  handlePacket(packet, request.central);
}

void CompanionHost::handleReadRequest(const PeripheralReadRequest& request) {
  if (!manager_) return;
  const Uuid& central = request.central;
  const std::string* bytes = nullptr;
  if (request.characteristic == CompanionProtocol::overviewCharacteristicUUID()) {
    auto transfer = overviewTransfers_.find(central);
    if (transfer != overviewTransfers_.end() && transfer->second.page) {
      bytes = &*transfer->second.page;
    }
  } else {
    // Offset 0 starts a read of the latest packet; later offsets continue that same packet, so
    // one sent meanwhile does not mix with it.
    if (request.offset == 0) {
      if (auto packet = packets_.find(central); packet != packets_.end()) {
        reads_[central] = packet->second;
      } else {
        reads_.erase(central);
      }
    }
    if (auto snapshot = reads_.find(central); snapshot != reads_.end()) bytes = &snapshot->second;
  }
  if (bytes == nullptr || request.offset > bytes->size()) {
    manager_->respond(request, AttResult::attributeNotFound, {});
    return;
  }
  manager_->respond(request, AttResult::success, bytes->substr(request.offset));
}

void CompanionHost::centralUnsubscribed(const Uuid& central) {
  std::vector<Uuid> linked;
  for (const auto& [device, connection] : connections_) {
    if (connection.central == central) linked.push_back(device);
  }
  for (const Uuid& device : linked) linkEnded(device);
  packets_.erase(central);
  writes_.erase(central);
  reads_.erase(central);
  std::erase(waiting_, central);
  // Nothing else would ever drop a sealed box that a central without a link left behind.
  overviewTransfers_.erase(central);
  if (approval_.get() && approval_.get()->central == central) clearApproval();
}

void CompanionHost::flushWaiting() {
  if (!output_ || !manager_) return;
  while (!waiting_.empty()) {
    if (!manager_->notify(*output_, waiting_.front(), kPacketNotification)) return;
    waiting_.erase(waiting_.begin());
  }
}

void CompanionHost::send(const CompanionProtocol::Message& message, std::string_view key,
                         const Uuid& central) {
  std::optional<std::string> packet = CompanionProtocol::seal(message, key);
  if (!packet || !output_) return;
  // Only the latest packet is read: it replaces any earlier one, read or not.
  packets_.insert_or_assign(central, std::move(*packet));
  if (!manager_) return;
  if (!manager_->notify(*output_, central, kPacketNotification) &&
      std::find(waiting_.begin(), waiting_.end(), central) == waiting_.end()) {
    waiting_.push_back(central);
  }
}

}  // namespace qm
