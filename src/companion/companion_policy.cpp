// The companion host's policy messages: allow or block to each linked paired device, and the
// removal to each linked removed one.

#include "companion/companion_host.h"

namespace qm {

namespace {

using Kind = CompanionProtocol::Kind;
using Message = CompanionProtocol::Message;

}  // namespace

void CompanionHost::broadcastPolicy() {
  ++policyBroadcasts_;
  std::vector<Uuid> linked;
  for (const auto& [device, connection] : connections_) linked.push_back(device);
  for (const Uuid& device : linked) {
    if (registry_.removed.contains(device)) {
      sendRemove(device);
    } else {
      sendPolicy(device);
    }
  }
}

void CompanionHost::sendPolicy(const Uuid& device) {
  auto connection = connections_.find(device);
  auto pair = registry_.pairs.find(device);
  if (connection == connections_.end() || pair == registry_.pairs.end()) return;
  // Counted even when the message cannot be sealed: numbers are never reused on a link.
  const std::int64_t sequence = ++connection->second.sequence;

  const std::optional<CompanionBlockingReason> reason = policyDecision(device);
  Kind kind = reason ? Kind::block : Kind::allow;
  Date expires = clock_.now().addingSeconds(kMessageLifetimeSeconds);
  applyTestPhase(device, kind, expires);

  Message message;
  message.kind = kind;
  message.device = device;
  message.session = connection->second.nonce;
  message.sequence = sequence;
  message.expires = expires;
  if (kind == Kind::block) message.blockingReason = reason;
  if (auto shown = handledShowRequests_.find(device); shown != handledShowRequests_.end()) {
    message.showRequestID = shown->second;
  }
  message.overviewRevision = overviewRevision_;
  send(message, pair->second.key, connection->second.central);
}

void CompanionHost::sendRemove(const Uuid& device) {
  auto connection = connections_.find(device);
  auto pair = registry_.removed.find(device);
  if (connection == connections_.end() || pair == registry_.removed.end()) return;
  Message message;
  message.kind = Kind::remove;
  message.device = device;
  message.session = connection->second.nonce;
  // Not stored: every repetition on this link carries the same number, the one the device's
  // acknowledgement must repeat.
  message.sequence = connection->second.sequence + 1;
  message.expires = clock_.now().addingSeconds(kMessageLifetimeSeconds);
  send(message, pair->second.key, connection->second.central);
}

// ---- Hooks that the mobile blocking decision and the blocking test take over.

std::optional<CompanionBlockingReason> CompanionHost::policyDecision(const Uuid&) const {
  return std::nullopt;
}

void CompanionHost::applyTestPhase(const Uuid&, Kind&, Date&) const {}

}  // namespace qm
