// The companion host's pairing flow: the invitation shown as a QR code, withdrawing it, the
// user's approval of a pending request, and telling an approved device that it is paired.

#include "companion/companion_host.h"

namespace qm {

void CompanionHost::startPairing() {
  pairingError_.set(std::nullopt);
  clearApproval();
  approvedDevice_.set(std::nullopt);
  // Replaces any earlier invitation, live or not, so its code can no longer be answered.
  setInvite(CompanionProtocol::Invitation::create(macID_, clock_.now()));
  startManager();
  updateAdvertising();
}

// Through a named empty value: for a temporary one, GCC 12 at -O2 wrongly warns that the
// request's name may be used uninitialized.
void CompanionHost::clearApproval() {
  static const std::optional<Approval> none;
  approval_.set(none);
}

void CompanionHost::cancelPairing() {
  clearApproval();
  approvedDevice_.set(std::nullopt);
  setInvite(std::nullopt);
  updateAdvertising();
}

void CompanionHost::approve(std::string_view name) {
  if (!approval_.get()) return;
  const std::optional<CompanionProtocol::Invitation>& invite = invite_.get();
  // The view shows the expired code; the request stays until a new code replaces it.
  if (!invite || !invite->isLive(clock_.now())) return;
  const Approval approval = *approval_.get();
  CompanionProtocol::Pair pair{approval.device, CompanionProtocol::displayName(name),
                               invite->pairKey(approval.device), approval.deviceKind};

  // A device removed but not yet acknowledged that pairs again leaves the removed pairs in the
  // same save: else it would be handled as removed for good, told only "remove" under a key it
  // no longer has.
  if (!changeRegistry([&pair](Registry& registry) {
        registry.pairs.insert_or_assign(pair.id, pair);
        registry.removed.erase(pair.id);
      })) {
    pairingError_.set(std::string(kPairingNotSavedText));
    return;
  }
  if (findDevice(pair.id) == nullptr) {
    // Appended, not sorted in: the new device shows where the user expects it, at the end.
    std::vector<Device> devices = devices_.get();
    Device row;
    row.id = pair.id;
    row.name = pair.name;
    row.kind = approval.deviceKind;
    devices.push_back(std::move(row));
    devices_.set(std::move(devices));
  }
  approvedDevice_.set(pair.id);
  clearApproval();
  sendPaired(pair, approval.central, approval.nonce);
}

void CompanionHost::sendPaired(const CompanionProtocol::Pair& pair, const Uuid& central,
                               const Uuid& session) {
  std::optional<std::string> computerName = hostName_ ? hostName_() : std::nullopt;
  CompanionProtocol::Message message;
  message.kind = CompanionProtocol::Kind::paired;
  message.device = pair.id;
  message.session = session;
  message.name = CompanionProtocol::displayName(computerName ? *computerName
                                                             : std::string(kFallbackComputerName));
  send(message, pair.key, central);
}

}  // namespace qm
