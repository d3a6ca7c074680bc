#pragma once
// The observations the policy benchmarks decide over: live sessions waiting, completed and idle
// (none working), activity spread over four hours, and a catalog of stored sessions that knows
// some of the live ones.

#include <string>

#include "policy/policy_fixtures.h"
#include "sessions/agent_session.h"

namespace qm::policy_bench {

inline AgentSession benchSession(const std::string& id, int index, SessionStatus status) {
  using namespace policy_fixtures;
  // Activity spreads over four hours, so about half are recently working and half inactive.
  auto session = makeSession(id, status, secondsAgo(index * 13 % 14400));
  session.title = "Refactor the module " + std::to_string(index) + " and update its tests";
  session.navigation.directory = session.project;
  session.navigation.desktopID =
      id.starts_with("codex:") ? "0195e3a1-7c2b-7d40-9a51-3f2a6b8c" + std::to_string(1000 + index)
                               : "local_" + std::to_string(index);
  session.navigation.resumeID = "0195e3a1-7c2b-7d40-9a51-3f2a6b8c9d10";
  if (index % 4 == 0) session = withAccount(session, "account");
  return session;
}

// `live` sessions whose statuses cycle through waiting, completed and idle, and `catalog` stored
// sessions, the first `live / 2` of them live ones too. Observed at policy_fixtures::kNow.
inline ProviderObservation benchObservation(const std::string& provider, const std::string& prefix,
                                            int live, int catalog) {
  using namespace policy_fixtures;
  static const SessionStatus kStatuses[] = {SessionStatus::needsAttention, SessionStatus::completed,
                                            SessionStatus::idle};
  ProviderObservation observation = makeObservation(provider);
  for (int i = 0; i < live; ++i) {
    observation.sessions.push_back(
        benchSession(prefix + "live-" + std::to_string(i), i, kStatuses[i % 3]));
  }
  for (int i = 0; i < catalog; ++i) {
    std::string id = prefix + (i < live / 2 ? "live-" : "catalog-") + std::to_string(i);
    observation.catalogSessions.push_back(benchSession(id, i, SessionStatus::completed));
  }
  observation.usageAccounts = {makeAccount("account", std::nullopt, "me@example.com", "Team")};
  return observation;
}

}  // namespace qm::policy_bench
