#include "sessions/session_status.h"

namespace qm {

std::string_view toString(SessionStatus status) {
  switch (status) {
    case SessionStatus::working: return "working";
    case SessionStatus::needsAttention: return "needsAttention";
    case SessionStatus::completed: return "completed";
    case SessionStatus::idle: return "idle";
    case SessionStatus::unknown: return "unknown";
  }
  return "unknown";
}

std::optional<SessionStatus> sessionStatusFromString(std::string_view text) {
  for (auto status : {SessionStatus::working, SessionStatus::needsAttention,
                      SessionStatus::completed, SessionStatus::idle, SessionStatus::unknown}) {
    if (toString(status) == text) return status;
  }
  return std::nullopt;
}

}  // namespace qm
