#pragma once
// The small rules that read one entry of Claude Code's live-session registry
// (`<config>/sessions/<pid>.json`): the process id in the file name, the status texts, the
// entrypoint texts and the process start time Claude Code records in "procStart".

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"
#include "platform/process_table.h"
#include "sessions/session_navigation.h"
#include "sessions/session_status.h"

namespace qm {

// The process id a registry file is named after: an optional sign, then decimal digits only, a
// signed 32-bit value without overflow, greater than 0. `baseName` is the name without ".json".
std::optional<pid_t> claudeRegistryPid(std::string_view baseName);

// "busy"/"shell" → working, "idle" → idle, "waiting" with "permission prompt" or "input needed"
// → needsAttention, anything else → unknown. Exact, case-sensitive texts; never completed.
SessionStatus claudeRegistryStatus(std::string_view status,
                                   std::optional<std::string_view> waitingFor);

// Where an entrypoint text says the session runs: "claude-desktop" → desktop, "cli" → terminal.
struct ClaudeEntrypoint {
  std::optional<SessionOpenTarget> target;
  std::optional<SessionOrigin> origin;
};
ClaudeEntrypoint claudeEntrypoint(const std::optional<std::string>& entrypoint);

// Reads a "procStart" text of the form "EEE MMM d HH:mm:ss yyyy" ("Tue Mar  4 09:05:07 2025", the
// form `ps -o lstart=` prints) as a civil time in UTC (`inUtc`) or in the local time zone. White
// space around the text is ignored and runs of spaces between fields are accepted (the day of
// month is space-padded). Absent when the text does not have that form or names no real date.
std::optional<Date> parseClaudeProcessStart(std::string_view text, bool inUtc);

// Whether a recorded "procStart" names the running process. Claude Code on Linux records the
// kernel's start tick count (decimal digits only), which must equal the process's exactly. Other
// writers record a date text, which matches when, read in UTC or else in local time, it lies
// strictly less than one second from the process's start (whole seconds, like the kernel record).
bool claudeProcessStartMatches(std::string_view text, const ProcessStartTime& processStart);

// Registry entries run the interactive session loop under these kinds: "interactive", and "bg"
// for sessions that `claude --bg` hosts on a pseudo-terminal of its own.
bool isObservedClaudeKind(std::string_view kind);


}  // namespace qm
