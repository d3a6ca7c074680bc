#pragma once
// A powered companion host with the phone (and, when asked, the pad) paired, the phone linked over
// central A and the pad over central B, and what the devices do on their side: acknowledge the
// latest message, read what they were sent. The model's 3 s heartbeat can be played, so that the
// devices' decision stays fresh across the test's longer waits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "companion_host_fixture.h"

namespace qm::test {

class CompanionPolicyFixture : public CompanionHostFixture {
 protected:
  struct Setup {
    bool setupComplete = true;
    bool automatic = true;
    bool withPad = false;
  };

  void TearDown() override;

  // Pairs the devices, stores the switch and makes the powered host.
  void start(Setup setup);
  void start() { start(Setup{}); }

  // The device says hello over its central and acknowledges the first message with `status`.
  void link(const Uuid& device, std::optional<CompanionProtocol::Status> status =
                                    CompanionProtocol::Status::allowed);
  // The device acknowledges the latest message sent on its link (or `sequence`) with `status`.
  void acknowledge(const Uuid& device, CompanionProtocol::Status status,
                   std::optional<std::int64_t> sequence = std::nullopt);
  // The packet the device reads now, decoded.
  std::optional<CompanionProtocol::Message> latest(const Uuid& device);
  // How many messages the device was told of.
  std::size_t told(const Uuid& device);
  // The number of the last message sent on the device's link.
  std::int64_t sequence(const Uuid& device);

  // The model's pass every 3 s from now on, with `reason`; the first one at once.
  void heartbeat(std::optional<CompanionBlockingReason> reason);

  static const Uuid& centralOf(const Uuid& device);
  static const Uuid& sessionOf(const Uuid& device);
  static const std::string& keyOf(const Uuid& device);

  std::unique_ptr<CompanionHost> host;
  std::optional<CompanionBlockingReason> heartbeatReason;

 private:
  std::optional<TimerId> heartbeat_;
};

}  // namespace qm::test
