/*
 * Maps the session enums to fixed texts and back, and reduces a list of statuses to one. Each
 * reader compares the text with toString of every case it lists, so a spelling lives in one place.
 * A new case must be added both to the switch and to the reader's list, or its text will not read
 * back.
 */
#include "sessions/session_status.h"

#include <algorithm>

namespace qm {

std::string_view toString(SessionStatus status) {
  switch (status) {
    case SessionStatus::working: return "working";
    case SessionStatus::needsAttention: return "needsAttention";
    case SessionStatus::completed: return "completed";
    case SessionStatus::idle: return "idle";
    case SessionStatus::unknown: return "unknown";
  }
  // Reached only by a value outside the enum, for instance one cast from an integer.
  return "unknown";
}

std::optional<SessionStatus> sessionStatusFromString(std::string_view text) {
  for (auto status : {SessionStatus::working, SessionStatus::needsAttention,
                      SessionStatus::completed, SessionStatus::idle, SessionStatus::unknown}) {
    if (toString(status) == text) return status;
  }
  return std::nullopt;
}

std::optional<SessionStatus> aggregateStatus(const std::vector<SessionStatus>& statuses) {
  if (statuses.empty()) return std::nullopt;
  // This is a priority order, not the enum's order: completed with idle gives idle, and idle with
  // unknown gives unknown. Completed remains only when every entry is completed.
  for (auto status : {SessionStatus::needsAttention, SessionStatus::working,
                      SessionStatus::unknown, SessionStatus::idle}) {
    if (std::find(statuses.begin(), statuses.end(), status) != statuses.end()) return status;
  }
  return SessionStatus::completed;
}

std::string_view toString(SessionOrigin origin) {
  switch (origin) {
    case SessionOrigin::desktop: return "desktop";
    case SessionOrigin::cli: return "cli";
    case SessionOrigin::ide: return "ide";
  }
  return "desktop";
}

std::optional<SessionOrigin> sessionOriginFromString(std::string_view text) {
  for (auto origin : {SessionOrigin::desktop, SessionOrigin::cli, SessionOrigin::ide}) {
    if (toString(origin) == text) return origin;
  }
  return std::nullopt;
}

std::string_view toString(SessionGroup group) {
  switch (group) {
    case SessionGroup::needsInput: return "needsInput";
    case SessionGroup::recentlyWorking: return "recentlyWorking";
    case SessionGroup::inactive: return "inactive";
    case SessionGroup::working: return "working";
  }
  return "inactive";
}

std::optional<SessionGroup> sessionGroupFromString(std::string_view text) {
  for (auto group : {SessionGroup::needsInput, SessionGroup::recentlyWorking,
                     SessionGroup::inactive, SessionGroup::working}) {
    if (toString(group) == text) return group;
  }
  return std::nullopt;
}

}  // namespace qm
