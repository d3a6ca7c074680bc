#include "policy/browsing_policy_continuity.h"

#include <algorithm>

#include "sessions/agent_session.h"

namespace qm {

namespace {

bool isReason(const BrowsingSnapshot& snapshot, BlockingDecision decision) {
  return snapshot.reason == toString(decision);
}

// Still blocked, with nothing to show until the sessions are seen again.
BrowsingSnapshot checkingSessions(const BrowsingSnapshot& snapshot) {
  BrowsingSnapshot checking;
  checking.version = snapshot.version;
  checking.expiresAt = snapshot.expiresAt;
  checking.websites = snapshot.websites;
  checking.reason = std::string(kCheckingSessionsReason);
  return checking;
}

}  // namespace

BrowsingSnapshot BrowsingPolicyContinuity::apply(BrowsingSnapshot snapshot) {
  if (auto carried = carry(snapshot)) return std::move(*carried);
  return snapshot;
}

std::optional<BrowsingSnapshot> BrowsingPolicyContinuity::carry(const BrowsingSnapshot& snapshot) {
  if (isReason(snapshot, BlockingDecision::needsDecision)) {
    // Only live waiting sessions can later be confirmed as answered.
    waitingSessionIDs = snapshot.authoritativeWaitingSessionIDs;
    wasBlocked = !waitingSessionIDs.empty();
  } else if (isReason(snapshot, BlockingDecision::noAgentWorking) ||
             snapshot.reason == kManualBlockReason) {
    // Idle known only from the rollout files of an unhealthy observer blocks now, but is too
    // weak to carry the block further.
    wasBlocked = !snapshot.idleConfirmedByRollout;
    waitingSessionIDs.clear();
  } else if (isReason(snapshot, BlockingDecision::agentsWorking) ||
             snapshot.reason == kManualAllowReason ||
             isReason(snapshot, BlockingDecision::providerLimits)) {
    wasBlocked = false;
    waitingSessionIDs.clear();
  } else if (isReason(snapshot, BlockingDecision::unavailable) && wasBlocked) {
    const bool allConfirmed =
        !waitingSessionIDs.empty() &&
        std::all_of(waitingSessionIDs.begin(), waitingSessionIDs.end(), [&](const std::string& id) {
          return snapshot.confirmedNonWaitingSessionIDs.contains(id);
        });
    if (!allConfirmed) return checkingSessions(snapshot);
    wasBlocked = false;
    waitingSessionIDs.clear();
  }
  return std::nullopt;
}

}  // namespace qm
