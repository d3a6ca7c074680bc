#pragma once
// What tests see of the companion host's inside: the registry and its change step, which the
// pairing, device management and message handling build on, and how many policy broadcasts ran.

#include <cstdint>
#include <functional>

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
};

}  // namespace qm
