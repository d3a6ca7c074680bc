/*
 * Compares each listed session of an observation with the copy remembered from the step before and
 * turns the changes into needs-input and finished events. A step checks the time gap, drops
 * sessions no longer listed, then takes each session through a continuity test, an attention check
 * and a turn check. Memory is updated in the same pass, so an observation should come in once, and
 * in order. The free functions at the end use none of that memory.
 */
#include "notify/session_notification_detector.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "notify/date_distance.h"

namespace qm {

namespace {

// Observations of a provider further apart than this break every stream: the agent may have done
// anything in between.
constexpr std::uint64_t kMaxContinuousGapMicroseconds = 15'000'000;

constexpr std::size_t kNotificationTitleCharacters = 120;
constexpr std::string_view kRedactedWord = "[redacted]";
constexpr std::string_view kUntitled = "Agent session";

// The status the detector goes by: what the source itself reported, unless the session is unknown.
SessionStatus effectiveStatus(const AgentSession& session) {
  if (session.status == SessionStatus::unknown) return SessionStatus::unknown;
  if (session.notificationEvidence && session.notificationEvidence->sourceStatus) {
    return *session.notificationEvidence->sourceStatus;
  }
  return session.status;
}

// "Codex CLI" sessions belong to the "Codex" observation.
bool belongsToProvider(std::string_view sessionProvider, std::string_view provider) {
  // The prefix test runs both ways, so a "Codex" session also belongs to a "Codex CLI"
  // observation. An empty name on either side would match everything.
  return sessionProvider.starts_with(provider) || provider.starts_with(sessionProvider);
}

// Live sessions not replaced by a rollout session, then the rollout sessions.
std::vector<const AgentSession*> observedSessions(const ProviderObservation& observation) {
  std::set<std::string_view> rolloutIDs;
  for (const auto& session : observation.rolloutSessions) rolloutIDs.insert(session.id);
  std::vector<const AgentSession*> sessions;
  for (const auto& session : observation.sessions) {
    // The pointers lead into the observation and are good only while it lives.
    if (!rolloutIDs.contains(session.id)) sessions.push_back(&session);
  }
  for (const auto& session : observation.rolloutSessions) sessions.push_back(&session);
  return sessions;
}

// A slash anywhere is enough, so an ordinary word such as "and/or" counts as a path too.
bool looksLikePath(std::string_view word) {
  return word.find_first_of("/\\") != std::string_view::npos || word.starts_with('~');
}

}  // namespace

std::string_view toString(SessionNotificationKind kind) {
  switch (kind) {
    case SessionNotificationKind::needsInput: return "needsInput";
    case SessionNotificationKind::finished: return "finished";
  }
  return "needsInput";
}

std::optional<SessionNotificationKind> sessionNotificationKindFromString(std::string_view text) {
  for (auto kind : {SessionNotificationKind::needsInput, SessionNotificationKind::finished}) {
    if (toString(kind) == text) return kind;
  }
  return std::nullopt;
}

std::vector<SessionNotificationEvent> SessionNotificationDetector::events(
    const ProviderObservation& observation, bool needsInput, bool finished) {
  // An observation dated before the previous one still counts as continuous.
  bool recentEnough = true;
  if (auto last = lastObservation.find(observation.provider); last != lastObservation.end()) {
    // The limit is inclusive: a gap of exactly 15 s continues the stream, one microsecond more
    // breaks it for all sessions of this observation.
    recentEnough =
        microsecondsAfter(observation.observedAt, last->second) <= kMaxContinuousGapMicroseconds;
  }
  lastObservation.insert_or_assign(observation.provider, observation.observedAt);

  const std::vector<const AgentSession*> sessions = observedSessions(observation);
  std::set<std::string_view> listed;
  for (const AgentSession* session : sessions) listed.insert(session->id);
  // A session that left the list loses its copy and its open state, so it starts a new stream if
  // it returns. Its consumed keys stay.
  for (auto entry = previous.begin(); entry != previous.end();) {
    if (belongsToProvider(entry->second.provider, observation.provider) &&
        !listed.contains(entry->first)) {
      workingTurns.erase(entry->first);
      pendingAttention.erase(entry->first);
      entry = previous.erase(entry);
    } else {
      ++entry;
    }
  }

  std::vector<SessionNotificationEvent> result;
  for (const AgentSession* session : sessions) {
    const std::string& id = session->id;
    const std::optional<SessionNotificationEvidence>& evidence = session->notificationEvidence;
    const SessionStatus status = effectiveStatus(*session);

    std::optional<SessionStatus> previousStatus;
    std::optional<std::string> previousContinuity;
    AgentSession copy = *session;
    copy.status = status;
    if (auto found = previous.find(id); found != previous.end()) {
      previousStatus = found->second.status;
      if (found->second.notificationEvidence) {
        previousContinuity = found->second.notificationEvidence->continuity;
      }
      found->second = std::move(copy);
    } else {
      previous.emplace(id, std::move(copy));
    }

    // If one condition fails, this observation becomes a new baseline: open state is dropped and
    // nothing is announced, yet a turn it shows in progress is still recorded below and can finish
    // in the next one.
    const bool continuous = recentEnough && status != SessionStatus::unknown && previousStatus &&
                            *previousStatus != SessionStatus::unknown && evidence &&
                            previousContinuity == evidence->continuity;

    // Every attention id is remembered, announced or not, so it can never be announced later.
    bool freshAttention = false;
    if (evidence && !evidence->attentionIDs.empty()) {
      std::set<std::string>& seen = consumed[id];
      for (auto& key : attentionKeys(evidence->attentionIDs)) {
        if (seen.insert(std::move(key)).second) freshAttention = true;
      }
    }

    std::optional<SessionNotificationKind> kind;
    if (!continuous) {
      workingTurns.erase(id);
      pendingAttention.erase(id);
    } else {
      if (status == SessionStatus::needsAttention) {
        // Only the change into needsAttention opens a pending entry. If the request id arrives one
        // observation later, the entry is still there and the event goes out then; a second id
        // during the same wait finds it gone and stays silent.
        if (*previousStatus != SessionStatus::needsAttention) pendingAttention.insert(id);
        // needsInput is tested last, so the entry is used up even with the switch off.
        if (freshAttention && pendingAttention.erase(id) > 0 && needsInput) {
          kind = SessionNotificationKind::needsInput;
        }
      } else {
        pendingAttention.erase(id);
      }
      auto turn = workingTurns.find(id);
      // The completed turn has to be the one recorded while working: with "t1" recorded, a
      // completed "t2" announces nothing.
      if (evidence->turnID && evidence->turnStatus == "completed" && turn != workingTurns.end() &&
          turn->second == *evidence->turnID &&
          (status == SessionStatus::completed || status == SessionStatus::idle)) {
        workingTurns.erase(turn);
        // The key is inserted before finished is tested, so a completion seen with the switch off
        // stays silent for good.
        if (consumed[id].insert("finished:" + *evidence->turnID).second && finished) {
          kind = SessionNotificationKind::finished;
        }
      }
    }

    // A session that waits for input in the middle of a turn keeps its turn.
    std::optional<std::string> turnStatus = evidence ? evidence->turnStatus : std::nullopt;
    // This has to follow the erase for a broken stream, which would otherwise discard the turn
    // recorded here at once.
    if (status == SessionStatus::working && turnStatus == "inProgress") {
      if (evidence->turnID) workingTurns.insert_or_assign(id, *evidence->turnID);
    } else if (status == SessionStatus::unknown || turnStatus == "interrupted" ||
               turnStatus == "failed") {
      workingTurns.erase(id);
    }

    if (kind) result.push_back({id, session->title, session->provider, *kind});
  }
  return result;
}

void SessionNotificationDetector::reset() {
  previous.clear();
  pendingAttention.clear();
  workingTurns.clear();
  lastObservation.clear();
}

std::vector<std::string> attentionKeys(const std::set<std::string>& attentionIDs) {
  std::vector<std::string> keys;
  keys.reserve(attentionIDs.size());
  // The prefix keeps attention ids apart from the "finished:" turn ids that share a session's set.
  for (const auto& id : attentionIDs) keys.push_back("input:" + id);
  return keys;
}

std::string notificationTitle(std::string_view title) {
  std::string joined;
  // Paths are replaced whole before the cut, so no piece of one is left at the end: "Fix  /tmp/a
  // now" becomes "Fix [redacted] now".
  for (const auto& word : splitOnWhitespace(title)) {
    if (!joined.empty()) joined += ' ';
    joined += looksLikePath(word) ? kRedactedWord : std::string_view(word);
  }
  if (joined.empty()) return std::string(kUntitled);
  return prefixCharacters(joined, kNotificationTitleCharacters);
}

std::optional<AgentSession> knownSession(std::string_view id,
                                         const std::vector<AgentSession>& sessions) {
  auto found = std::find_if(sessions.begin(), sessions.end(), [&](const AgentSession& session) {
    return session.id == id && session.status != SessionStatus::unknown;
  });
  if (found == sessions.end()) return std::nullopt;
  return *found;
}

}  // namespace qm
