#pragma once
// How the user gets back into an observed agent session: a deep link into the agent's desktop app,
// or a shell command line that resumes it in a terminal, and the identity of the terminal process
// that hosts a live command-line session.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/process_table.h"

namespace qm {

// The two ways of opening a session. The raw texts are stored and sent by other subsystems; any
// other text reads as no target.
enum class SessionOpenTarget { desktop, terminal };

std::string_view toString(SessionOpenTarget target);
std::optional<SessionOpenTarget> sessionOpenTargetFromString(std::string_view text);

// The terminal process of a live command-line session, pinned down by its start time so that a
// reused pid is never mistaken for it.
struct TerminalProcessIdentity {
  std::int32_t pid = 0;
  std::uint64_t startedSeconds = 0;       // start time, whole seconds since 1970 UTC
  std::uint64_t startedMicroseconds = 0;  // the microseconds part
  std::string tty;                        // controlling terminal, e.g. "/dev/pts/3"

  // The identity of a running process that has an accepted controlling terminal, else absent.
  static std::optional<TerminalProcessIdentity> fromProcess(
      pid_t pid, const ProcessTable& processes = ProcessTable::system());
  // The same from facts already read in one record of the process.
  static std::optional<TerminalProcessIdentity> fromRecord(pid_t pid,
                                                           const ProcessRecord& record);

  // The same process (same start time) still runs on the same terminal.
  bool isStillValid(const ProcessTable& processes = ProcessTable::system()) const;

  // {"pid", "startedSeconds", "startedMicroseconds", "tty"}: three integers and a string.
  Json toJson() const;
  // All four keys required with those types (pid within 32 bits, the times not negative).
  static std::optional<TerminalProcessIdentity> fromJson(const Json& json);

  friend bool operator==(const TerminalProcessIdentity&,
                         const TerminalProcessIdentity&) = default;
};

// The platform's rule for which terminal device names a command-line session may be brought
// forward on. `deviceName` is the path below "/dev/". Linux pseudo-terminals are "pts/" followed
// by digits; consoles and other devices are refused.
bool isAcceptedTerminalName(std::string_view deviceName);

// Everything needed to reopen a session. Lives only in memory inside `AgentSession`.
struct SessionNavigation {
  std::string directory;                     // working directory (absolute when known)
  std::optional<std::string> desktopID;      // Codex thread UUID, or Claude "local_…" id
  std::optional<std::string> resumeID;       // session UUID the command-line tool resumes
  std::optional<std::string> daemonSocket;   // Codex command-line daemon holding the session
  std::optional<TerminalProcessIdentity> terminalProcess;
  bool liveClaudeProcess = false;            // found in Claude's live-session registry
  std::optional<std::filesystem::path> claudeRegistry;  // "<config folder>/sessions"
  std::optional<SessionOpenTarget> lastKnownTarget;
  std::optional<std::filesystem::path> savedClaudeTranscript;  // "<uuid>.jsonl" of a saved session

  // The deep link into the provider's desktop app: "codex://threads/<uuid>" or
  // "claude://code/continue?session=local_…". `provider` is the session's provider text; only
  // its beginning ("Codex", "Claude") matters.
  std::optional<std::string> desktopURL(std::string_view provider) const;

  // One POSIX shell line that resumes the session in a terminal:
  // cd -- '<dir>' && exec '<executable>' … 'resume' '<uuid>'. `executable` is the absolute path
  // of the agent's command-line tool. Absent when anything needed is missing or unsafe.
  // Reads the user's home folder (qm::homeDirectory) to recognise Claude's default configuration.
  std::optional<std::string> terminalCommand(std::string_view provider,
                                             std::string_view executable) const;

  friend bool operator==(const SessionNavigation&, const SessionNavigation&) = default;
};

}  // namespace qm
