#pragma once
// Decides from successive provider observations when an agent session starts waiting for the user
// and when an agent has finished a response. Only changes seen within one continuous stream of
// observations of a session are announced: what was already there when the detector began
// looking, or when the stream broke, is taken in silently, and no request or turn is announced
// twice. Pure: observations in, events out; the caller posts them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "sessions/agent_session.h"

namespace qm {

// The raw texts are the stored form.
enum class SessionNotificationKind { needsInput, finished };

std::string_view toString(SessionNotificationKind kind);
std::optional<SessionNotificationKind> sessionNotificationKindFromString(std::string_view text);

// One announcement for the notification center.
struct SessionNotificationEvent {
  std::string sessionID;
  std::string title;  // as observed; redacted only when the notification is built
  std::string provider;
  SessionNotificationKind kind = SessionNotificationKind::needsInput;

  friend bool operator==(const SessionNotificationEvent&,
                         const SessionNotificationEvent&) = default;
};

struct SessionNotificationDetector {
  // The last copy seen of every session of every provider, its status replaced by the status
  // the detector went by in that step.
  std::map<std::string, AgentSession> previous;
  // Per session, every key ever seen: "input:<attention id>" and "finished:<turn id>". A key in
  // here is never announced. Kept for the life of the detector, across resets.
  std::map<std::string, std::set<std::string>> consumed;
  // Sessions that entered needsAttention within a continuous stream and were not announced yet.
  std::set<std::string> pendingAttention;
  // The turn last seen "inProgress" while the session worked: the only turn whose completion can
  // be announced.
  std::map<std::string, std::string> workingTurns;
  // `observedAt` of the last observation of each provider.
  std::map<std::string, Date> lastObservation;

  // Takes in one observation and returns the events of this step in the order of its sessions.
  // The flags only hold events back: memory changes the same way whatever they are, so switching a
  // kind on later never announces what happened while it was off.
  std::vector<SessionNotificationEvent> events(const ProviderObservation& observation,
                                               bool needsInput, bool finished);

  // Forgets every stream; only `consumed` stays, so nothing announced before is announced again.
  void reset();
};

// "input:" followed by each attention id, in no particular order.
std::vector<std::string> attentionKeys(const std::set<std::string>& attentionIDs);

// A session title fit for a notification: words that look like file-system paths (holding "/" or
// "\" or beginning with "~") become "[redacted]", words are joined by single spaces and cut to
// 120 user-perceived characters; "Agent session" when nothing is left.
std::string notificationTitle(std::string_view title);

// The first session of `sessions` with this id whose status is not unknown.
std::optional<AgentSession> knownSession(std::string_view id,
                                         const std::vector<AgentSession>& sessions);

}  // namespace qm
