#pragma once
// Where the usage cards read the accounts they show: the central model's latest observations of
// the agent tools that have usage to show. The model implements it; the views read it.
//
// Main thread only. The list is computed from observable values, so a computation tracked by an
// `ObservationTracker` that reads it is told when it changes.

#include <vector>

#include "sessions/agent_session.h"

namespace qm {

class UsageObservationSource {
 public:
  virtual ~UsageObservationSource() = default;

  // The observation of "Codex", then that of "Claude", each only when there is one and at least
  // one of its accounts has usage data (`usageObservationsOf`).
  virtual std::vector<ProviderObservation> usageObservations() const = 0;
};

// The rule behind `usageObservations`, over the model's current observations (one per tool, in
// any order).
inline std::vector<ProviderObservation> usageObservationsOf(
    const std::vector<ProviderObservation>& observations) {
  std::vector<ProviderObservation> result;
  for (const char* provider : {"Codex", "Claude"}) {
    for (const ProviderObservation& observation : observations) {
      if (observation.provider != provider) continue;
      for (const ProviderUsageAccount& account : observation.usageAccounts) {
        if (account.hasUsageData()) {
          result.push_back(observation);
          break;
        }
      }
      break;
    }
  }
  return result;
}

}  // namespace qm
