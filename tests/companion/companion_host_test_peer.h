#pragma once
// What tests see of the companion host's inside: the registry and its change step, which the
// pairing, device management and message handling build on, how many policy broadcasts ran, the
// transport's per-central state and the open links, the devices' decision and the blocking
// test's steps and timers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion_host.h"

namespace qm {

class CompanionHostTestPeer {
 public:
  static const CompanionHost::Registry& registry(const CompanionHost& host) {
    return host.registry_;
  }
  static bool changeRegistry(CompanionHost& host,
                             const std::function<void(CompanionHost::Registry&)>& edit) {
    return host.changeRegistry(edit);
  }
  static std::uint64_t broadcasts(const CompanionHost& host) { return host.policyBroadcasts_; }

  static const std::map<Uuid, CompanionHost::Connection>& connections(const CompanionHost& host) {
    return host.connections_;
  }
  static const std::map<Uuid, std::string>& writes(const CompanionHost& host) {
    return host.writes_;
  }
  static const std::map<Uuid, std::string>& packets(const CompanionHost& host) {
    return host.packets_;
  }
  static const std::map<Uuid, std::string>& reads(const CompanionHost& host) { return host.reads_; }
  static const std::vector<Uuid>& waiting(const CompanionHost& host) { return host.waiting_; }
  static std::map<Uuid, CompanionHost::OverviewTransfer>& overviewTransfers(CompanionHost& host) {
    return host.overviewTransfers_;
  }
  static const std::map<Uuid, Uuid>& handledShowRequests(const CompanionHost& host) {
    return host.handledShowRequests_;
  }
  static bool serviceReady(const CompanionHost& host) { return host.serviceReady_; }
  static const std::optional<Uuid>& output(const CompanionHost& host) { return host.output_; }

  static void setApprovedDevice(CompanionHost& host, const Uuid& device) {
    host.approvedDevice_.set(device);
  }
  // The pairing flow's state as a device and the user would leave it, for pictures of the views.
  static void setApproval(CompanionHost& host, std::optional<CompanionHost::Approval> approval) {
    host.approval_.set(std::move(approval));
  }
  static void setInvite(CompanionHost& host,
                        std::optional<CompanionProtocol::Invitation> invite) {
    host.setInvite(std::move(invite));
  }
  static void setPairingError(CompanionHost& host, std::optional<std::string> error) {
    host.pairingError_.set(std::move(error));
  }
  // Changes the device's row as the link handling would: its link, last response and deadlines.
  static void updateDevice(CompanionHost& host, const Uuid& device,
                           const std::function<void(CompanionHost::Device&)>& change) {
    host.updateDevice(device, change);
  }
  // The device's last reported status, as an acknowledgement would set it.
  static void setDeviceStatus(CompanionHost& host, const Uuid& device,
                              std::optional<CompanionProtocol::Status> status) {
    host.updateDevice(device, [&status](CompanionHost::Device& row) { row.status = status; });
  }
  static void send(CompanionHost& host, const CompanionProtocol::Message& message,
                   std::string_view key, const Uuid& central) {
    host.send(message, key, central);
  }
  static void handlePacket(CompanionHost& host, std::string_view packet, const Uuid& central) {
    host.handlePacket(packet, central);
  }
  static void linkEnded(CompanionHost& host, const Uuid& device) { host.linkEnded(device); }

  static std::optional<CompanionBlockingReason> policyDecision(const CompanionHost& host,
                                                               const Uuid& device) {
    return host.policyDecision(device);
  }
  static void broadcastPolicy(CompanionHost& host) { host.broadcastPolicy(); }
  static void sendPolicy(CompanionHost& host, const Uuid& device) { host.sendPolicy(device); }

  // Puts the test in any state, with no timer pending.
  static void setTest(CompanionHost& host, std::optional<CompanionHost::Test> test) {
    host.test_.set(std::move(test));
  }
  static void advanceTest(CompanionHost& host, const Uuid& device,
                          CompanionProtocol::Status status) {
    host.advanceTest(device, status);
  }
  static void scheduleTestTimeout(CompanionHost& host, std::string_view error, double seconds) {
    host.scheduleTestTimeout(error, seconds);
  }
  static const std::optional<TimerId>& testTimer(const CompanionHost& host) {
    return host.testTimer_;
  }
  static const std::optional<TimerId>& testReconnectTimer(const CompanionHost& host) {
    return host.testReconnectTimer_;
  }

  // Everything a device's packet could change, to compare before and after.
  struct State {
    std::vector<CompanionHost::Device> devices;
    std::optional<CompanionProtocol::Invitation> invite;
    std::optional<CompanionHost::Approval> approval;
    std::optional<Uuid> approvedDevice;
    std::optional<std::string> pairingError;
    CompanionHost::Registry registry;
    std::map<Uuid, CompanionHost::Connection> connections;
    std::map<Uuid, std::string> packets;
    std::map<Uuid, std::string> writes;
    std::map<Uuid, std::string> reads;
    std::vector<Uuid> waiting;
    std::map<Uuid, CompanionHost::OverviewTransfer> overviewTransfers;
    std::map<Uuid, Uuid> handledShowRequests;

    friend bool operator==(const State&, const State&) = default;
  };
  static State state(const CompanionHost& host) {
    return State{host.devices(),
                 host.invite(),
                 host.approval(),
                 host.approvedDevice(),
                 host.pairingError(),
                 host.registry_,
                 host.connections_,
                 host.packets_,
                 host.writes_,
                 host.reads_,
                 host.waiting_,
                 host.overviewTransfers_,
                 host.handledShowRequests_};
  }
};

}  // namespace qm
