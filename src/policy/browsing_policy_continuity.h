#pragma once
// Keeps a channel blocked while the observers are briefly unsure: a block that began for a decided
// reason survives an "unavailable" decision as "checkingSessions" until the sessions it waited on
// are confirmed not waiting, or a decided reason arrives. One per channel, in memory only.

#include <optional>
#include <set>
#include <string>

#include "policy/browsing_snapshot.h"

namespace qm {

struct BrowsingPolicyContinuity {
  bool wasBlocked = false;                  // blocked by a decided reason
  std::set<std::string> waitingSessionIDs;  // the live sessions waiting when the block began

  // Updates the state from `snapshot` and returns the snapshot the channel acts on (the same one,
  // moved through, unless the block is carried).
  BrowsingSnapshot apply(BrowsingSnapshot snapshot);
  // The same without a copy: updates the state and returns the snapshot to act on instead of
  // `snapshot` when the block is carried, none when the channel acts on `snapshot` itself.
  std::optional<BrowsingSnapshot> carry(const BrowsingSnapshot& snapshot);

  friend bool operator==(const BrowsingPolicyContinuity&,
                         const BrowsingPolicyContinuity&) = default;
};

}  // namespace qm
