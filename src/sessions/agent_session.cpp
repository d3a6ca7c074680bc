/*
 * Holds the pure rules that turn observed sessions into what is listed, counted and decided. An
 * observation first merges its live and rollout sessions into one visible list, which also feeds
 * the sessions listed under each usage account. Grouping, the blocking decision and the summary
 * counts work on lists of session pointers, with overloads that take the sessions themselves and
 * build such pointers first. The pointers refer into the caller's vectors, so those must stay
 * unchanged while a pointer result is in use.
 */
#include "sessions/agent_session.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace qm {

namespace {

constexpr double kRecentlyWorkingSeconds = 7200;

// The status decides first; time matters only for a session that neither works nor waits. A
// working session therefore stays in its group however old its last activity is.
SessionGroup groupOf(const AgentSession& session, Date now) {
  switch (session.status) {
    case SessionStatus::working: return SessionGroup::working;
    case SessionStatus::needsAttention: return SessionGroup::needsInput;
    case SessionStatus::completed:
    case SessionStatus::idle:
    case SessionStatus::unknown: break;
  }
  return wasRecentlyActive(session, now) ? SessionGroup::recentlyWorking : SessionGroup::inactive;
}

bool hasActivityBy(const AgentSession& session, Date now) {
  return session.lastActivityAt && *session.lastActivityAt <= now;
}

// Future activity sorts like no activity at all, so a wrong clock on one source cannot pin a
// session to the top of its group.
Date sortKey(const AgentSession& session, Date now) {
  return hasActivityBy(session, now) ? *session.lastActivityAt : Date::distantPast();
}

std::vector<const AgentSession*> pointersTo(const std::vector<AgentSession>& sessions) {
  std::vector<const AgentSession*> pointers;
  pointers.reserve(sessions.size());
  for (const auto& session : sessions) pointers.push_back(&session);
  return pointers;
}

}  // namespace

bool wasRecentlyActive(const AgentSession& session, Date now) {
  // The first test also keeps out future times, whose negative age would pass the limit. An age of
  // exactly 7200 s still counts, 7201 s does not.
  return hasActivityBy(session, now) &&
         now.secondsSince(*session.lastActivityAt) <= kRecentlyWorkingSeconds;
}

std::uint8_t groupingTimeFacts(const AgentSession& session, Date now) {
  // The result is 0, 1 or 3, since recent activity implies known activity. For a last activity at
  // second 1000 it is 0 at 999, 3 from 1000 to 8200 and 1 at 8201, so a caller can skip regrouping
  // while the bits stay equal.
  return static_cast<std::uint8_t>((hasActivityBy(session, now) ? 1 : 0) |
                                   (wasRecentlyActive(session, now) ? 2 : 0));
}

std::map<SessionGroup, std::vector<const AgentSession*>> groupedSessionPointers(
    const std::vector<const AgentSession*>& sessions, Date now) {
  std::map<SessionGroup, std::vector<const AgentSession*>> groups;
  // Indexing creates a group only when a session falls into it, which is why empty groups are
  // absent from the result.
  for (const AgentSession* session : sessions) groups[groupOf(*session, now)].push_back(session);
  for (auto& [group, list] : groups) {
    // Stable, so sessions with an identical id keep their order.
    std::stable_sort(list.begin(), list.end(), [now](const AgentSession* a, const AgentSession* b) {
      // Both keys use the same fixed `now`, which keeps the order consistent during the sort.
      // Sessions with unknown or future activity share the distant past as key, so they end up
      // last, ordered by id.
      Date keyA = sortKey(*a, now);
      Date keyB = sortKey(*b, now);
      if (keyA != keyB) return keyA > keyB;
      return a->id < b->id;
    });
  }
  return groups;
}

std::map<SessionGroup, std::vector<AgentSession>> groupedSessions(
    const std::vector<AgentSession>& sessions, Date now) {
  std::map<SessionGroup, std::vector<AgentSession>> groups;
  for (const auto& [group, list] : groupedSessionPointers(pointersTo(sessions), now)) {
    auto& copies = groups[group];
    copies.reserve(list.size());
    for (const AgentSession* session : list) copies.push_back(*session);
  }
  return groups;
}

std::string_view toString(BlockingDecision decision) {
  switch (decision) {
    case BlockingDecision::needsDecision: return "needsDecision";
    case BlockingDecision::noAgentWorking: return "noAgentWorking";
    case BlockingDecision::agentsWorking: return "agentsWorking";
    case BlockingDecision::unavailable: return "unavailable";
    case BlockingDecision::providerLimits: return "providerLimits";
  }
  return "unavailable";
}

std::optional<BlockingDecision> blockingDecisionFromString(std::string_view text) {
  // The enumerators are listed by hand: a new decision must be added here as well as in
  // toString(), or its stored text will not be read back. The match is exact, including case.
  for (auto decision : {BlockingDecision::needsDecision, BlockingDecision::noAgentWorking,
                        BlockingDecision::agentsWorking, BlockingDecision::unavailable,
                        BlockingDecision::providerLimits}) {
    if (toString(decision) == text) return decision;
  }
  return std::nullopt;
}

BlockingDecision blockingDecision(const std::vector<const AgentSession*>& sessions, bool complete) {
  auto any = [&](SessionStatus status) {
    return std::any_of(sessions.begin(), sessions.end(),
                       [status](const AgentSession* s) { return s->status == status; });
  };
  // A waiting session outranks working ones, and either settles the decision even when the picture
  // is incomplete. `complete` matters only when neither is found, so an empty complete list gives
  // noAgentWorking and an empty incomplete one gives unavailable.
  if (any(SessionStatus::needsAttention)) return BlockingDecision::needsDecision;
  if (any(SessionStatus::working)) return BlockingDecision::agentsWorking;
  return complete ? BlockingDecision::noAgentWorking : BlockingDecision::unavailable;
}

BlockingDecision blockingDecision(const std::vector<AgentSession>& sessions, bool complete) {
  return blockingDecision(pointersTo(sessions), complete);
}

bool isVisibleSession(const AgentSession& session) {
  return session.observed || session.provider == "Claude";
}

std::vector<AgentSession> ProviderObservation::visibleSessions() const {
  std::vector<AgentSession> visible;
  for (const AgentSession* session : visibleSessionPointers()) visible.push_back(*session);
  return visible;
}

std::vector<const AgentSession*> ProviderObservation::visibleSessionPointers() const {
  // An id present in both lists is shown once, as its rollout session. Rollout sessions are added
  // without the visibility test, after the live ones.
  std::set<std::string> rolloutIDs;
  for (const auto& session : rolloutSessions) rolloutIDs.insert(session.id);
  std::vector<const AgentSession*> visible;
  for (const auto& session : sessions) {
    if (isVisibleSession(session) && !rolloutIDs.contains(session.id)) {
      visible.push_back(&session);
    }
  }
  for (const auto& session : rolloutSessions) visible.push_back(&session);
  return visible;
}

std::optional<std::string> ProviderObservation::accountLabel(const AgentSession& session) const {
  // An account id that is only assumed gives no label, so a row never names an account that was
  // not confirmed.
  if (!session.usageAccountAttributionVerified || !session.usageAccountID) return std::nullopt;
  auto account = std::find_if(usageAccounts.begin(), usageAccounts.end(),
                              [&](const ProviderUsageAccount& a) {
                                return a.id == *session.usageAccountID;
                              });
  if (account == usageAccounts.end()) return std::nullopt;
  if (account->email) {
    // A workspace that merely repeats the e-mail is left out, so the same text is not shown twice.
    if (account->workspace && *account->workspace != *account->email) {
      return *account->email + " \u00B7 " + *account->workspace;
    }
    return *account->email;
  }
  return account->workspace;
}

namespace {

// The accounts with usage data, in order, each with the account it is folded into (or null).
struct FoldedUsageAccount {
  const ProviderUsageAccount* account;
  const ProviderUsageAccount* foldedInto;
};

// Builds the list behind both account methods, so they agree on which accounts appear and in what
// order. The pointers refer into the observation's `usageAccounts`.
std::vector<FoldedUsageAccount> foldedUsageAccounts(const ProviderObservation& observation) {
  std::vector<FoldedUsageAccount> accounts;
  for (const auto& account : observation.usageAccounts) {
    if (account.hasUsageData()) accounts.push_back({&account, nullptr});
  }
  if (observation.provider != "Codex") return accounts;

  // The same Codex account is reported once by its account id alone (before the user id is known)
  // and once by account and user id; fold the first into the second when that match is unique.
  for (auto& [a, foldedInto] : accounts) {
    if (!a->codexAccountID || !a->email || a->id != codexUsageAccountID(*a->codexAccountID)) {
      continue;
    }
    std::vector<const ProviderUsageAccount*> candidates;
    // Searches all accounts, including those without usage data, so a second match makes the fold
    // ambiguous even if it has nothing to show. Two absent workspaces count as equal.
    for (const auto& c : observation.usageAccounts) {
      if (c.id.starts_with("codex-account:") && c.codexAccountID == a->codexAccountID &&
          c.email && equalsIgnoringCase(*c.email, *a->email) && c.workspace == a->workspace) {
        candidates.push_back(&c);
      }
    }
    // A target without usage data is not listed, so folding into it would make this account and
    // its sessions disappear from the result.
    if (candidates.size() == 1 && candidates.front()->hasUsageData()) {
      foldedInto = candidates.front();
    }
  }
  return accounts;
}

}  // namespace

std::vector<const ProviderUsageAccount*> ProviderObservation::listedUsageAccounts() const {
  std::vector<const ProviderUsageAccount*> listed;
  for (const auto& [account, foldedInto] : foldedUsageAccounts(*this)) {
    if (!foldedInto) listed.push_back(account);
  }
  return listed;
}

std::vector<std::pair<ProviderUsageAccount, std::vector<AgentSession>>>
ProviderObservation::usageAccountsWithSessions() const {
  const std::vector<FoldedUsageAccount> accounts = foldedUsageAccounts(*this);

  std::map<std::string, std::vector<AgentSession>> sessionsByAccount;
  // visibleSessions() returns copies that live for the whole loop, so moving them out leaves the
  // observation untouched.
  for (auto& session : visibleSessions()) {
    if (session.usageAccountAttributionVerified && session.usageAccountID) {
      sessionsByAccount[*session.usageAccountID].push_back(std::move(session));
    }
  }

  // A folded account's sessions go to the account it is folded into.
  for (const auto& [account, foldedInto] : accounts) {
    // Only the sessions move; the folded account's own usage figures are not merged into the
    // target. If the folded account has 2 sessions and the target 3, the target ends with 5, its
    // own 3 first.
    if (!foldedInto) continue;
    std::vector<AgentSession> moved;
    if (auto it = sessionsByAccount.find(account->id); it != sessionsByAccount.end()) {
      moved = std::move(it->second);
      sessionsByAccount.erase(it);
    }
    auto& target = sessionsByAccount[foldedInto->id];
    target.insert(target.end(), std::make_move_iterator(moved.begin()),
                  std::make_move_iterator(moved.end()));
  }

  std::vector<std::pair<ProviderUsageAccount, std::vector<AgentSession>>> result;
  for (const auto& [account, foldedInto] : accounts) {
    if (foldedInto) continue;
    auto it = sessionsByAccount.find(account->id);
    // An account without sessions is still listed, with an empty list. Sessions attributed to an
    // account that is not listed do not appear in the result.
    result.emplace_back(*account,
                        it == sessionsByAccount.end() ? std::vector<AgentSession>{} : it->second);
  }
  return result;
}

ObservedSessionSummary::ObservedSessionSummary(const std::vector<AgentSession>& sessions) {
  std::vector<const AgentSession*> pointers;
  pointers.reserve(sessions.size());
  for (const auto& session : sessions) pointers.push_back(&session);
  *this = ObservedSessionSummary(pointers);
}

ObservedSessionSummary::ObservedSessionSummary(const std::vector<const AgentSession*>& sessions) {
  for (const AgentSession* session : sessions) {
    switch (session->status) {
      case SessionStatus::working: ++working; break;
      case SessionStatus::needsAttention: ++needsInput; break;
      case SessionStatus::completed:
      case SessionStatus::idle:
      case SessionStatus::unknown: ++idle; break;
    }
  }
}

ObservedSessionSummary::MenuBarStatus ObservedSessionSummary::menuBarStatus(
    const std::vector<std::string>& reasons) const {
  auto contains = [&](std::string_view reason) {
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
  };
  // The order of these tests is the priority. No reasons means paused, whatever the counts say,
  // and a blocking reason on one channel outranks "needsDecision" on another. Reasons not tested
  // here, such as "manualAllow", leave the choice to the counts: with 2 working and none waiting
  // the status is working.
  if (reasons.empty()) return MenuBarStatus::paused;
  if (contains("noAgentWorking") || contains("checkingSessions")) return MenuBarStatus::blocked;
  if (contains("needsDecision")) return MenuBarStatus::needsInput;
  if (contains("agentsWorking")) return MenuBarStatus::working;
  if (needsInput > 0) return MenuBarStatus::needsInput;
  if (working > 0) return MenuBarStatus::working;
  if (idle > 0) return MenuBarStatus::idle;
  return MenuBarStatus::inactive;
}

std::string_view toString(ObservedSessionSummary::MenuBarStatus status) {
  using Status = ObservedSessionSummary::MenuBarStatus;
  switch (status) {
    case Status::inactive: return "inactive";
    case Status::paused: return "paused";
    case Status::blocked: return "blocked";
    case Status::idle: return "idle";
    case Status::working: return "working";
    case Status::needsInput: return "needsInput";
  }
  return "inactive";
}

std::optional<ObservedSessionSummary::MenuBarStatus> menuBarStatusFromString(
    std::string_view text) {
  using Status = ObservedSessionSummary::MenuBarStatus;
  // Tries each status through toString(), so both directions share one set of texts; a status
  // missing from this list could be written but not read back.
  for (auto status : {Status::inactive, Status::paused, Status::blocked, Status::idle,
                      Status::working, Status::needsInput}) {
    if (toString(status) == text) return status;
  }
  return std::nullopt;
}

std::optional<Date> latestDate(std::optional<Date> a, std::optional<Date> b) {
  if (a && b) return std::max(*a, *b);
  // At most one time is present here; when `a` is absent, `b` is returned, which also covers both
  // being absent.
  return a ? a : b;
}

std::string limitedSessionTitle(std::string_view title) {
  return prefixCharacters(title, kSessionTitleCharacters);
}

}  // namespace qm
