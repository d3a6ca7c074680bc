// The companion host's pairing flow: the invitation shown as a QR code, withdrawing it, and
// telling an approved device that it is paired.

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
