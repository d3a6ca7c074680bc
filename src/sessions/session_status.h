#pragma once
// A session's state, where it runs and the list group it is shown in, as every part of Quillmere
// names them. The raw texts of `SessionStatus` and `SessionGroup` are written to files and sent to
// the browser extensions and the companion, so they never change.

#include <optional>
#include <string_view>
#include <vector>

namespace qm {

// In this order, which is also the order of all cases.
enum class SessionStatus { working, needsAttention, completed, idle, unknown };

std::string_view toString(SessionStatus status);
// Exact raw texts only; any other text is absent.
std::optional<SessionStatus> sessionStatusFromString(std::string_view text);

// The status that best sums up a list: the first of needsAttention, working, unknown, idle that
// occurs, else completed; absent for an empty list.
std::optional<SessionStatus> aggregateStatus(const std::vector<SessionStatus>& statuses);

// Where a session runs. Kept only in memory; the texts are the case names.
enum class SessionOrigin { desktop, cli, ide };

std::string_view toString(SessionOrigin origin);
std::optional<SessionOrigin> sessionOriginFromString(std::string_view text);

// The list groups; the order of the cases is the display order of every session list.
enum class SessionGroup { needsInput, recentlyWorking, inactive, working };

std::string_view toString(SessionGroup group);
std::optional<SessionGroup> sessionGroupFromString(std::string_view text);

}  // namespace qm
