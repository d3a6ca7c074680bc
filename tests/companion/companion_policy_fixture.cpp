/*
 * Plays the devices' side of a companion link for the policy tests. start stores the pairs and the
 * switch before it makes the host, link then says hello and acknowledges the answer, and latest,
 * told and sequence read what came of it. All of them need a host, so start or makeHost comes
 * first.
 */
#include "companion_policy_fixture.h"

namespace qm::test {

void CompanionPolicyFixture::TearDown() {
  // The timer's callback reads host, so the timer goes before the host does.
  if (heartbeat_) scheduler.cancel(*heartbeat_);
  heartbeat_.reset();
  host.reset();
}

void CompanionPolicyFixture::start(Setup setup) {
  std::vector<CompanionProtocol::Pair> pairs = {
      pairOf(kPhone, "Phone", CompanionProtocol::DeviceKind::phone, 'p')};
  if (setup.withPad) pairs.push_back(pairOf(kPad, "Pad", CompanionProtocol::DeviceKind::pad, 'q'));
  storePairs(pairs);
  defaults.set("companion.automatic", setup.automatic);
  host = makeHost(setup.setupComplete);
  powerOn();
}

const Uuid& CompanionPolicyFixture::centralOf(const Uuid& device) {
  // Any device other than the pad falls to the phone's central; the session and the key are chosen
  // the same way.
  return device == kPad ? kCentralB : kCentralA;
}

const Uuid& CompanionPolicyFixture::sessionOf(const Uuid& device) {
  return device == kPad ? kOtherSession : kSession;
}

const std::string& CompanionPolicyFixture::keyOf(const Uuid& device) {
  return device == kPad ? kPadKey : kPhoneKey;
}

void CompanionPolicyFixture::link(const Uuid& device,
                                  std::optional<CompanionProtocol::Status> status) {
  hello(centralOf(device), device, sessionOf(device), keyOf(device));
  if (status) acknowledge(device, *status);
}

void CompanionPolicyFixture::acknowledge(const Uuid& device, CompanionProtocol::Status status,
                                         std::optional<std::int64_t> sequence) {
  // Without a given number the link's current one is read; `this->` is needed because the
  // parameter hides the method.
  CompanionProtocol::Message ack = linkMessage(CompanionProtocol::Kind::ack, device,
                                               sessionOf(device),
                                               sequence.value_or(this->sequence(device)));
  ack.status = status;
  deliver(centralOf(device), ack, keyOf(device));
}

std::optional<CompanionProtocol::Message> CompanionPolicyFixture::latest(const Uuid& device) {
  return receive(centralOf(device), keyOf(device));
}

std::size_t CompanionPolicyFixture::told(const Uuid& device) {
  return notificationsTo(centralOf(device));
}

std::int64_t CompanionPolicyFixture::sequence(const Uuid& device) {
  const auto& links = Peer::connections(*host);
  auto link = links.find(device);
  // A device without a link counts as number 0.
  return link == links.end() ? 0 : link->second.sequence;
}

void CompanionPolicyFixture::heartbeat(std::optional<CompanionBlockingReason> reason) {
  // The callback reads this member at each beat, so a second call changes the reason without
  // starting a second timer.
  heartbeatReason = reason;
  host->updatePolicy(reason);
  if (heartbeat_) return;
  heartbeat_ = scheduler.repeat(3, 3, [this] {
    if (host) host->updatePolicy(heartbeatReason);
  });
}

}  // namespace qm::test
