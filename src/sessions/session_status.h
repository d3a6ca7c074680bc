#pragma once
// A session's state as every part of Quillmere names it. The raw texts are written to files and
// sent to the browser extensions, so they never change.

#include <optional>
#include <string_view>

namespace qm {

enum class SessionStatus { working, needsAttention, completed, idle, unknown };

std::string_view toString(SessionStatus status);
// Exact raw texts only; any other text is absent.
std::optional<SessionStatus> sessionStatusFromString(std::string_view text);

}  // namespace qm
