#pragma once
// The shared vocabulary for agent sessions: one observed session, what the observers of one agent
// tool saw at one moment, the counts behind the menu-bar icon, the session-level blocking decision,
// and the pure rules over them. Values only; "now" is always passed in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "base/shared_list.h"
#include "sessions/notification_evidence.h"
#include "sessions/session_navigation.h"
#include "sessions/session_status.h"
#include "sessions/usage_model.h"

namespace qm {

// One observed agent session. Identity is `id`; no equality, ordering or stored form.
struct AgentSession {
  std::string id;        // "claude:<id>" or "codex:<id>"
  std::string provider;  // "Claude", "Codex" or "Codex CLI"; tested by its beginning
  std::string project;   // usually the last component of the working directory; may be empty
  std::string title;     // the conversation's title or the observer's default title
  SessionStatus status = SessionStatus::unknown;
  bool observed = false;  // from a live connection (Codex desktop stream or daemon), not files
  SessionNavigation navigation;
  std::optional<Date> lastActivityAt;
  std::optional<SessionNotificationEvidence> notificationEvidence;
  std::optional<std::string> usageAccountID;  // id of the ProviderUsageAccount it runs under
  std::optional<SessionOrigin> origin;
  bool usageAccountAttributionVerified = false;  // usageAccountID confirmed, not assumed
  std::optional<CodexAccountIdentity> codexCreatorIdentity;
};

// A session's title is cut to its first 500 user-perceived characters; one without a usable title
// gets its tool's default title.
inline constexpr std::size_t kSessionTitleCharacters = 500;
inline constexpr std::string_view kDefaultClaudeSessionTitle = "Claude Code session";
inline constexpr std::string_view kDefaultCodexSessionTitle = "Codex CLI session";
std::string limitedSessionTitle(std::string_view title);

// Whether the session was last active at most 7200 s before `now` and not after it: the sessions
// that neither work nor wait but count as recently working.
bool wasRecentlyActive(const AgentSession& session, Date now);

// What grouping makes of `now` for one session, as bits: its last activity is known and not after
// `now` (only then does it order the session), and it was recently active. At two moments with
// equal bits every grouping puts the session into the same group at the same place.
std::uint8_t groupingTimeFacts(const AgentSession& session, Date now);

// Puts each session into its list group and orders every group newest first (ties by id).
// Groups without sessions are absent. A session counts as recently working when it neither works
// nor waits and was last active at most 7200 s before `now` (not in the future).
std::map<SessionGroup, std::vector<AgentSession>> groupedSessions(
    const std::vector<AgentSession>& sessions, Date now);
// The same grouping over sessions kept elsewhere, without copying them: the blocking decision
// groups thousands of sessions in every policy pass. The sessions must outlive the result.
std::map<SessionGroup, std::vector<const AgentSession*>> groupedSessionPointers(
    const std::vector<const AgentSession*>& sessions, Date now);

// The session-level blocking decision; its texts are the blocking reasons the policy stores,
// publishes and shows.
enum class BlockingDecision { needsDecision, noAgentWorking, agentsWorking, unavailable, providerLimits };

std::string_view toString(BlockingDecision decision);
std::optional<BlockingDecision> blockingDecisionFromString(std::string_view text);

// Any waiting session: needsDecision; else any working one: agentsWorking; else noAgentWorking
// when the picture is `complete`, unavailable when it is not. Never providerLimits.
BlockingDecision blockingDecision(const std::vector<AgentSession>& sessions, bool complete);
BlockingDecision blockingDecision(const std::vector<const AgentSession*>& sessions, bool complete);

// Whether a session of an observation's live list is shown and counted: it is observed right now,
// or its provider is exactly "Claude" (those are read from files, never live-observed).
bool isVisibleSession(const AgentSession& session);

// What the observers of one agent tool saw at one moment. No equality and no stored form.
struct ProviderObservation {
  std::string provider;  // "Claude" or "Codex"
  std::vector<AgentSession> sessions;
  std::string message;  // shown to the user
  bool healthy = false;  // every source could be read
  Date observedAt;
  std::optional<bool> connected;  // Codex only
  std::optional<Date> usageExhaustedUntil;
  std::vector<ProviderUsageAccount> usageAccounts;
  bool usageAccountsResolved = false;
  bool multiProfileSessionCoverageIncomplete = false;  // Claude only
  std::vector<AgentSession> rolloutSessions;           // Codex only
  bool rolloutCoverageReady = false;                   // Codex only
  // Stored records, not live; never shown. Shared between copies: there are thousands and they
  // rarely change between two observations.
  SharedList<AgentSession> catalogSessions;

  // The sessions to show and count: observed ones and every "Claude" session, except those also
  // among the rollout sessions, followed by all rollout sessions.
  std::vector<AgentSession> visibleSessions() const;
  // The same sessions without copying them; they live as long as this observation.
  std::vector<const AgentSession*> visibleSessionPointers() const;

  // The account label on a session's row: "<e-mail>", "<e-mail> · <workspace>" or "<workspace>",
  // for a session whose account attribution is verified. Absent otherwise.
  std::optional<std::string> accountLabel(const AgentSession& session) const;

  // Accounts with usage data, each with its attributed visible sessions. For Codex, an account
  // known only by its account id is folded into the one matching account known by account and user
  // id.
  std::vector<std::pair<ProviderUsageAccount, std::vector<AgentSession>>>
  usageAccountsWithSessions() const;
  // The accounts `usageAccountsWithSessions` lists, in the same order, without their sessions.
  std::vector<const ProviderUsageAccount*> listedUsageAccounts() const;
};

// Counts behind the menu-bar icon and the overview's heading.
struct ObservedSessionSummary {
  std::int64_t working = 0;
  std::int64_t needsInput = 0;
  std::int64_t idle = 0;  // completed, idle and unknown

  enum class MenuBarStatus { inactive, paused, blocked, idle, working, needsInput };

  ObservedSessionSummary() = default;
  explicit ObservedSessionSummary(const std::vector<AgentSession>& sessions);
  explicit ObservedSessionSummary(const std::vector<const AgentSession*>& sessions);

  // `reasons` are the blocking-reason texts of the channels without a gate issue: the
  // `BlockingDecision` texts plus "checkingSessions", "manualAllow" and "manualBlock".
  MenuBarStatus menuBarStatus(const std::vector<std::string>& reasons) const;

  friend bool operator==(const ObservedSessionSummary&, const ObservedSessionSummary&) = default;
};

std::string_view toString(ObservedSessionSummary::MenuBarStatus status);
std::optional<ObservedSessionSummary::MenuBarStatus> menuBarStatusFromString(std::string_view text);

// The later of the two times that are present; absent when neither is.
std::optional<Date> latestDate(std::optional<Date> a, std::optional<Date> b);

}  // namespace qm
