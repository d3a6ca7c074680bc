// The blocking decision: one pure pass from the latest observations to the snapshot every channel
// acts on.

#include <algorithm>
#include <map>
#include <utility>

#include "policy/browsing_snapshot.h"

namespace qm {

namespace {

// An observation older than this (or from the future) no longer speaks for its tool.
constexpr double kFreshObservationSeconds = 15;
// How long a decision stays valid for the browser extensions.
constexpr double kSnapshotValiditySeconds = 12;

const std::string kClaude = "Claude";
const std::string kCodex = "Codex";

// The age limit is exclusive: an observation 14.9 seconds old is fresh, one of exactly 15 seconds
// is not, and one stamped exactly `now` is.
bool isFresh(const ProviderObservation& observation, Date now) {
  return observation.observedAt <= now &&
         now.secondsSince(observation.observedAt) < kFreshObservationSeconds;
}

// No date means no limit is in force, and a limit ends at its own moment: once `now` equals the
// date, the result is false.
bool isExhausted(const std::optional<Date>& exhaustedUntil, Date now) {
  return exhaustedUntil && *exhaustedUntil > now;
}

std::set<std::string> exhaustedAccountIDs(const ProviderObservation& observation, Date now) {
  std::set<std::string> ids;
  for (const auto& account : observation.usageAccounts) {
    if (isExhausted(account.exhaustedUntil, now)) ids.insert(account.id);
  }
  return ids;
}

// Whether the session's usage is, by verified attribution, that of one of `exhaustedIDs`.
// An unattributed session never is, whatever the accounts are called.
bool runsUnderExhaustedAccount(const AgentSession& session,
                               const std::set<std::string>& exhaustedIDs) {
  return session.usageAccountAttributionVerified && session.usageAccountID &&
         exhaustedIDs.contains(*session.usageAccountID);
}

// Whether the observation sees enough of its tool that "nothing works" can be believed.
bool isCovered(const ProviderObservation& observation) {
  const bool isCodex = observation.provider == kCodex;
  // Tested first because the later checks can return true early; incomplete coverage of the
  // profiles must override them all.
  if (observation.multiProfileSessionCoverageIncomplete) return false;
  // Ready rollout coverage is enough for Codex even while the observation is unhealthy. `decide`
  // records that situation in `idleConfirmedByRollout`.
  if (isCodex && observation.rolloutCoverageReady) return true;
  if (!observation.rolloutSessions.empty() && !observation.healthy) return false;
  // A visible session of unknown status makes the observation count as covered whatever its
  // health. The session itself still reaches the decision with that status, unless a rollout
  // session of the same id replaces it or its account is exhausted.
  if (std::any_of(observation.sessions.begin(), observation.sessions.end(),
                  [](const AgentSession& s) {
                    return isVisibleSession(s) && s.status == SessionStatus::unknown;
                  })) {
    return true;
  }
  // From here on only Codex is left: if a session was observed and `connected` is set, that flag
  // decides; otherwise health does, as for other tools.
  if (!isCodex) return observation.healthy;
  bool anyObserved = std::any_of(observation.sessions.begin(), observation.sessions.end(),
                                 [](const AgentSession& s) { return s.observed; });
  if (anyObserved && observation.connected) return *observation.connected;
  return observation.healthy;
}

// Picks the groups to list, in listing order. When an agent waits while another works, only the
// waiting sessions are named; when none works, the case falls through and the recently working and
// inactive ones are listed too. The remaining decisions list nothing.
std::vector<SessionGroup> listedGroups(BlockingDecision decision, bool anyWorking) {
  switch (decision) {
    case BlockingDecision::needsDecision:
      if (anyWorking) return {SessionGroup::needsInput};
      [[fallthrough]];
    case BlockingDecision::noAgentWorking:
      return {SessionGroup::needsInput, SessionGroup::recentlyWorking, SessionGroup::inactive};
    case BlockingDecision::agentsWorking:
    case BlockingDecision::unavailable:
    case BlockingDecision::providerLimits:
      break;
  }
  return {};
}

bool hasStatus(const std::vector<const AgentSession*>& sessions, SessionStatus status) {
  return std::any_of(sessions.begin(), sessions.end(),
                     [status](const AgentSession* s) { return s->status == status; });
}

}  // namespace

// Selects the sessions of one observation that take part in the decision. The returned pointers
// and those appended to `authoritativeSessions` point into `observation`, which must outlive them.
// The caller's list is added to, not cleared, so one list can gather several observations.
std::vector<const AgentSession*> BrowsingSnapshot::decisionSessions(
    const ProviderObservation& observation, Date now,
    const std::set<std::string>& ignoredWorkingSessionIDs,
    std::vector<const AgentSession*>& authoritativeSessions) {
  const std::set<std::string> exhaustedIDs = exhaustedAccountIDs(observation, now);
  std::set<std::string> rolloutIDs;
  for (const auto& session : observation.rolloutSessions) rolloutIDs.insert(session.id);

  // Applies to live and rollout sessions alike: an exhausted account keeps a session out in any
  // state, while the ignored ids keep it out only as long as its status is working.
  auto enters = [&](const AgentSession& session) {
    if (runsUnderExhaustedAccount(session, exhaustedIDs)) return false;
    return !(session.status == SessionStatus::working &&
             ignoredWorkingSessionIDs.contains(session.id));
  };

  std::vector<const AgentSession*> result;
  for (const auto& session : observation.sessions) {
    if (!isVisibleSession(session) || runsUnderExhaustedAccount(session, exhaustedIDs)) continue;
    // Recorded before the two filters below, so a live session that is ignored or gives way to its
    // rollout session still counts as authoritative.
    authoritativeSessions.push_back(&session);
    // A rollout file knows more than a live session whose state is unknown.
    if (session.status == SessionStatus::unknown && rolloutIDs.contains(session.id)) continue;
    if (enters(session)) result.push_back(&session);
  }
  for (const auto& session : observation.rolloutSessions) {
    if (enters(session)) result.push_back(&session);
  }
  return result;
}

// The expiry is in milliseconds since 1970: a `now` of 1000 seconds gives 1012000.
double BrowsingSnapshot::expiresAtFor(Date now) {
  return now.addingSeconds(kSnapshotValiditySeconds).secondsSince1970() * 1000;
}

// Packs the answers of the time checks into a string, one byte per observation, account and
// session. For the same observations, two equal strings mean that none of these answers changed
// between the two moments. The bytes carry no ids or separators, so strings built from different
// lists can't be compared.
std::string BrowsingSnapshot::timeFacts(const std::vector<const ProviderObservation*>& observations,
                                        Date now) {
  std::string facts;
  for (const auto* observation : observations) {
    // Bit 0 is freshness and bit 1 the provider's exhaustion: fresh and exhausted gives 3, stale
    // but still exhausted gives 2.
    facts.push_back(static_cast<char>((isFresh(*observation, now) ? 1 : 0) |
                                      (isExhausted(observation->usageExhaustedUntil, now) ? 2 : 0)));
    for (const auto& account : observation->usageAccounts) {
      facts.push_back(isExhausted(account.exhaustedUntil, now) ? 1 : 0);
    }
    for (const auto* list : {&observation->sessions, &observation->rolloutSessions,
                             &observation->catalogSessions.vector()}) {
      for (const auto& session : *list) {
        facts.push_back(static_cast<char>(groupingTimeFacts(session, now)));
      }
    }
  }
  return facts;
}

BrowsingSnapshot BrowsingSnapshot::decide(const std::vector<ProviderObservation>& observations,
                                          const std::vector<std::string>& websites, Date now,
                                          const std::set<std::string>& ignoredWorkingSessionIDs,
                                          const OpensInDesktop& opensInDesktop) {
  // The pointers refer to the caller's vector and are used only during the call, so no observation
  // is copied.
  std::vector<const ProviderObservation*> pointers;
  pointers.reserve(observations.size());
  for (const auto& observation : observations) pointers.push_back(&observation);
  return decide(pointers, websites, now, ignoredWorkingSessionIDs, opensInDesktop);
}

BrowsingSnapshot BrowsingSnapshot::decide(
    const std::vector<const ProviderObservation*>& observations,
    const std::vector<std::string>& websites, Date now,
    const std::set<std::string>& ignoredWorkingSessionIDs, const OpensInDesktop& opensInDesktop) {
  std::vector<const ProviderObservation*> fresh;
  for (const auto* observation : observations) {
    if (isFresh(*observation, now)) fresh.push_back(observation);
  }

  std::set<std::string> exhaustedProviders;
  for (const auto* observation : fresh) {
    if (isExhausted(observation->usageExhaustedUntil, now)) {
      exhaustedProviders.insert(observation->provider);
    }
  }

  // An exhausted provider has no say through its sessions, but its observation stays in `fresh`
  // and still counts as present in the completeness test below.
  std::vector<const ProviderObservation*> deciding;
  for (const auto* observation : fresh) {
    if (!exhaustedProviders.contains(observation->provider)) deciding.push_back(observation);
  }

  std::vector<const AgentSession*> sessions;
  std::vector<const AgentSession*> authoritative;
  for (const auto* observation : deciding) {
    auto selected = decisionSessions(*observation, now, ignoredWorkingSessionIDs, authoritative);
    sessions.insert(sessions.end(), selected.begin(), selected.end());
  }

  // One tool alone never proves that nothing works.
  const std::set<std::string> bothTools = {kClaude, kCodex};
  std::set<std::string> freshProviders;
  for (const auto* observation : fresh) freshProviders.insert(observation->provider);
  // Needs exactly two fresh observations, one from each tool; two from the same tool fail the set
  // comparison. Coverage is asked only of those that decide, so with Claude exhausted and Codex
  // covered the picture is still complete.
  const bool complete = fresh.size() == 2 && freshProviders == bothTools &&
                        std::all_of(deciding.begin(), deciding.end(),
                                    [](const ProviderObservation* o) { return isCovered(*o); });

  // Both tools being exhausted is settled before the sessions are looked at; `deciding` is then
  // empty, so there are no sessions to judge.
  const BlockingDecision decision = exhaustedProviders == bothTools
                                        ? BlockingDecision::providerLimits
                                        : blockingDecision(sessions, complete);

  BrowsingSnapshot snapshot;
  snapshot.version = 1;
  snapshot.expiresAt = expiresAtFor(now);
  snapshot.websites = websites;
  snapshot.reason = std::string(toString(decision));

  // The check for working sessions must run before catalog sessions are appended to `sessions`
  // below, so that it sees only those that took part in the decision.
  const std::vector<SessionGroup> groups =
      listedGroups(decision, hasStatus(sessions, SessionStatus::working));
  if (!groups.empty()) {
    // Catalog sessions join only now, after the decision is made: they can lengthen the list but
    // can't change the verdict. They are added only when the recently working group is listed, and
    // only if they were recently active.
    if (std::find(groups.begin(), groups.end(), SessionGroup::recentlyWorking) != groups.end()) {
      for (const auto* observation : deciding) {
        for (const auto& session : observation->catalogSessions) {
          if (wasRecentlyActive(session, now)) sessions.push_back(&session);
        }
      }
    }
    auto grouped = groupedSessionPointers(sessions, now);

    std::map<std::string, const ProviderObservation*> byProvider;
    // Built from `fresh` rather than `deciding`, so an exhausted provider can be looked up too; if
    // a provider occurs twice, `emplace` keeps the first observation.
    for (const auto* observation : fresh) byProvider.emplace(observation->provider, observation);

    std::set<std::string> listedIDs;
    std::vector<BrowsingSession> listed;
    // Following the order of `groups` puts the sessions that need input first, which also decides
    // the session named in the snapshot's id and title.
    for (SessionGroup group : groups) {
      auto members = grouped.find(group);
      if (members == grouped.end()) continue;
      for (const AgentSession* session : members->second) {
        // The same id can come from the live, rollout and catalog lists. Only its first appearance
        // is listed, so a session found in two groups stays in the earlier one.
        if (!listedIDs.insert(session->id).second) continue;
        std::optional<std::string> accountLabel;
        // Any provider name that starts with "Codex" uses the Codex observation; every other name
        // uses Claude's. Without a fresh observation the label stays absent.
        auto observation =
            byProvider.find(session->provider.starts_with(kCodex) ? kCodex : kClaude);
        if (observation != byProvider.end()) {
          accountLabel = observation->second->accountLabel(*session);
        }
        listed.emplace_back(*session, opensInDesktop(*session), group, std::move(accountLabel),
                            ignoredWorkingSessionIDs.contains(session->id));
      }
    }
    snapshot.sessions = std::move(listed);
  }

  if (!snapshot.sessions.empty()) {
    snapshot.sessionID = snapshot.sessions.front().id;
    snapshot.sessionTitle = snapshot.sessions.front().title;
  }

  // These id sets come from the live sessions, not from the list shown, so they are filled even
  // when the decision lists nothing. A session of unknown status enters neither set, since it
  // proves neither waiting nor its absence.
  for (const AgentSession* session : authoritative) {
    switch (session->status) {
      case SessionStatus::needsAttention:
        snapshot.authoritativeWaitingSessionIDs.insert(session->id);
        break;
      case SessionStatus::working:
      case SessionStatus::completed:
      case SessionStatus::idle:
        snapshot.confirmedNonWaitingSessionIDs.insert(session->id);
        break;
      case SessionStatus::unknown:
        break;
    }
  }

  // Set only for a verdict that no agent works, reached while some fresh observation had ready
  // rollout coverage without being healthy.
  snapshot.idleConfirmedByRollout =
      decision == BlockingDecision::noAgentWorking &&
      std::any_of(fresh.begin(), fresh.end(), [](const ProviderObservation* o) {
        return o->rolloutCoverageReady && !o->healthy;
      });
  return snapshot;
}

}  // namespace qm
