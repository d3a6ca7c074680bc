#pragma once
// What an observer saw of a session's turns and requests; notifications are derived from how it
// changes between observations of the same session. Lives only in memory.

#include <optional>
#include <set>
#include <string>

#include "sessions/session_status.h"

namespace qm {

struct SessionNotificationEvidence {
  // Names the source the evidence was read from ("claude:<id>", "rollout:<pid>:<dev>:<ino>",
  // a desktop thread's owner), so evidence of different sources is never mixed up.
  std::string continuity;
  std::optional<SessionStatus> sourceStatus;  // as the source reported it, before merging
  std::set<std::string> attentionIDs;         // one id per request waiting for the user
  std::optional<std::string> turnID;
  std::optional<std::string> turnStatus;  // "inProgress", "completed", "interrupted", "failed", …

  friend bool operator==(const SessionNotificationEvidence&,
                         const SessionNotificationEvidence&) = default;
};

}  // namespace qm
