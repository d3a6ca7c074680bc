#pragma once
// One account shown as a usage card: the agent tool it belongs to, the account and the visible
// agent sessions attributed to it.

#include <string>
#include <vector>

#include "sessions/agent_session.h"

namespace qm {

struct UsageAccountEntry {
  std::string provider;  // the observation's: "Claude" or "Codex"
  ProviderUsageAccount account;
  std::vector<AgentSession> sessions;

  // provider, ":", account id; every list of cards is keyed by it.
  std::string id() const { return provider + ":" + account.id; }
};

// One entry per account with usage data, in the order of the observations and, within one, of
// `usageAccountsWithSessions()`.
inline std::vector<UsageAccountEntry> usageAccountEntries(
    const std::vector<ProviderObservation>& observations) {
  std::vector<UsageAccountEntry> entries;
  for (const ProviderObservation& observation : observations) {
    for (auto& [account, sessions] : observation.usageAccountsWithSessions()) {
      entries.push_back({observation.provider, std::move(account), std::move(sessions)});
    }
  }
  return entries;
}

}  // namespace qm
