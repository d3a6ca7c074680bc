// The companion host's mobile blocking policy: the model's passes, the decision for each device,
// the switch-on at the end of setup, the overview's revision, and the messages: allow or block to
// each linked paired device, the removal to each linked removed one.

#include <algorithm>
#include <cstdint>

#include "companion/companion_host.h"

namespace qm {

namespace {

using Kind = CompanionProtocol::Kind;
using Message = CompanionProtocol::Message;

// Whether `a` and `b` lie less than `seconds` apart, counted in whole microseconds. The stamp
// starts at the distant past, and no pair of dates may overflow the subtraction.
bool lessApartThan(Date a, Date b, double seconds) {
  const auto limit = static_cast<std::int64_t>(seconds * 1e6);
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a.microsecondsSince1970(), b.microsecondsSince1970(), &difference)) {
    return false;
  }
  return difference > -limit && difference < limit;
}

}  // namespace

void CompanionHost::updatePolicy(std::optional<CompanionBlockingReason> reason) {
  policyTimestamp_ = clock_.now();
  // An unchanged reason waits for the ticker.
  if (reason == policyReason_) return;
  policyReason_ = reason;
  broadcastPolicy();
}

void CompanionHost::updateOverview(const CompanionOverview& overview) {
  if (overview_ == overview) return;
  overview_ = overview;
  // Devices learn it from the next policy message and fetch it themselves.
  overviewRevision_ = Uuid::random();
}

bool CompanionHost::shouldEnableAutomaticOnSetup() const {
  if (isSetupComplete_.get() || defaults_.value(kAutomaticKey)) return false;
  const std::vector<Device>& rows = devices_.get();
  return std::any_of(rows.begin(), rows.end(),
                     [](const Device& device) { return device.isBlockingEnabled; });
}

void CompanionHost::completeSetup() {
  if (isSetupComplete_.get()) return;
  // Written, but not yet broadcast: setup is still incomplete at this point.
  if (shouldEnableAutomaticOnSetup()) setAutomatic(true);
  isSetupComplete_.set(true);
  broadcastPolicy();
}

bool CompanionHost::isMobileBlockingActive() const {
  if (!isSetupComplete_.get() || !automatic_.get() || devices_.get().empty()) return false;
  // An ended pause counts as none even before the ticker clears it.
  const std::optional<ActiveBlockingPause>& pause = blockingPause_.get();
  return !pause || pause->isOver(clock_.now());
}

std::optional<CompanionBlockingReason> CompanionHost::policyDecision(const Uuid& device) const {
  if (!isMobileBlockingActive()) return std::nullopt;
  if (!lessApartThan(policyTimestamp_, clock_.now(), kPolicyFreshSeconds)) return std::nullopt;
  const Device* row = findDevice(device);
  if (row == nullptr || !row->isBlockingEnabled) return std::nullopt;
  return policyReason_;
}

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

void CompanionHost::applyTestPhase(const Uuid& device, Kind& kind, Date& expires) const {
  const std::optional<Test>& test = test_.get();
  if (!test || test->device != device) return;
  switch (test->phase) {
    case TestPhase::preparing:
    case TestPhase::instructions:
      kind = Kind::allow;
      return;
    case TestPhase::starting:
    case TestPhase::blocking:
      // The device blocks until the window's end, even if this computer falls silent; after it
      // the block is over whatever the phase says.
      if (test->expires && *test->expires > clock_.now()) {
        kind = Kind::startTest;
        expires = *test->expires;
      } else {
        kind = Kind::endTest;
      }
      return;
    case TestPhase::ending:
    case TestPhase::verifying:
      kind = Kind::endTest;
      return;
    case TestPhase::finishing:
      kind = Kind::passTest;
      return;
    case TestPhase::checkingAutomatic:
    case TestPhase::confirmingAutomaticShield:
    case TestPhase::passed:
    case TestPhase::failed:
      return;
  }
}

}  // namespace qm
