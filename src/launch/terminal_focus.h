#pragma once
// The terminal side of opening a session, as plain decisions: where the agent's command-line
// tool is, whether a Claude command-line session still runs in its terminal, which terminal
// emulator hosts a process, and whether the focus program said it brought the window forward.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process_table.h"
#include "sessions/session_navigation.h"

namespace qm {

// The places the agent's tool ("codex" for a provider beginning with "Codex", else "claude") is
// looked for, in order: /usr/local/bin, the home folder's .local/bin, /usr/bin, then the absolute
// folders of `searchPath` (a PATH value).
std::vector<std::filesystem::path> agentExecutableCandidates(std::string_view provider,
                                                             const std::filesystem::path& home,
                                                             std::string_view searchPath);

// The navigation's terminal process when it still runs the session there: the identity is still
// valid, the navigation has a resume id, and the registry (the navigation's, else Claude's
// default one for `home`) holds "<pid>.json", smaller than `ClaudeObserver::kEntrySizeLimit`
// (1 MiB), whose JSON object names that session ("sessionId") run from the command line
// ("entrypoint" "cli"). Any read failure means none.
std::optional<TerminalProcessIdentity> liveTerminalProcess(const SessionNavigation& navigation,
                                                           const ProcessTable& processes,
                                                           const std::filesystem::path& home);

// At most this many processes are looked at: the session's own and its 31 nearest ancestors.
inline constexpr int kMaxWalkedProcesses = 32;

// Whether an executable's file name is one of the terminal emulators whose window can be
// brought forward, or a terminal multiplexer, whose sessions no emulator window shows for sure.
bool isTerminalEmulatorName(std::string_view executableName);
bool isTerminalMultiplexerName(std::string_view executableName);

// The terminal emulator process that hosts `pid`: walks from `pid` towards the first process
// through the parents, looking at each executable's name. None when a multiplexer (tmux, screen)
// comes first, after kMaxWalkedProcesses processes, when a parent cannot be read, or when the
// walk reaches a parent below 2.
std::optional<pid_t> terminalEmulatorProcess(pid_t pid, const ProcessTable& processes);

// The focus program's answer: true only for exit status 0 and output that is valid UTF-8 and,
// trimmed of white space and line breaks, exactly "shown".
bool isShownAnswer(int exitStatus, std::string_view output);

}  // namespace qm
