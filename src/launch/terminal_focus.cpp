/*
 * Answers the questions that come up on the way to a session's terminal. liveTerminalProcess
 * confirms through the registry that a recorded process still runs the session,
 * terminalEmulatorProcess climbs from a process to the emulator hosting it, and isShownAnswer
 * reads the reply of the program asked to raise the window. agentExecutableCandidates supplies an
 * ordered list of paths to try. No state is kept here between calls.
 */
#include "launch/terminal_focus.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "observers/claude/claude_observer.h"

namespace qm {

namespace {

// Executable names of terminal emulators that host their shells' pseudo-terminals themselves.
// Emulators written in interpreted languages (Terminator, Guake) run as "python3" and cannot be
// told apart from other programs by name.
constexpr std::string_view kTerminalEmulators[] = {
    "alacritty",   "contour",        "foot",    "ghostty",    "gnome-terminal-server",
    "kgx",         "kitty",          "konsole", "lxterminal", "mate-terminal",
    "ptyxis",      "qterminal",      "rxvt",    "sakura",     "st",
    "terminology", "tilda",          "tilix",   "urxvt",      "urxvtd",
    "wezterm-gui", "xfce4-terminal", "xterm",   "yakuake"};

constexpr std::string_view kTerminalMultiplexers[] = {"tmux", "screen", "zellij"};

}  // namespace

std::vector<std::filesystem::path> agentExecutableCandidates(std::string_view provider,
                                                             const std::filesystem::path& home,
                                                             std::string_view searchPath) {
  const std::string name = provider.starts_with("Codex") ? "codex" : "claude";
  std::vector<std::filesystem::path> candidates{
      std::filesystem::path("/usr/local/bin") / name,
      home / ".local/bin" / name,
      std::filesystem::path("/usr/bin") / name,
  };
  // Nothing here drops duplicates: a search path that holds /usr/bin can list that place twice,
  // which does not change which path comes first.
  for (auto& candidate : searchPathCandidates(name, searchPath)) {
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::optional<TerminalProcessIdentity> liveTerminalProcess(const SessionNavigation& navigation,
                                                           const ProcessTable& processes,
                                                           const std::filesystem::path& home) {
  const auto& identity = navigation.terminalProcess;
  // A pid can pass to another process, so the identity is checked before its registry file is
  // trusted. The resume id must be present because it is dereferenced below.
  if (!identity || !identity->isStillValid(processes) || !navigation.resumeID) return std::nullopt;
  const std::filesystem::path registry =
      navigation.claudeRegistry ? *navigation.claudeRegistry
                                : ClaudeObserver(home, std::nullopt, processes).registry();
  auto read = readFileCapped(registry / (std::to_string(identity->pid) + ".json"),
                             ClaudeObserver::kEntrySizeLimit - 1);
  if (!read) return std::nullopt;
  auto entry = parseJsonValue(*read.contents);
  if (!entry || !entry->is_object()) return std::nullopt;
  // The file is named by pid alone, so the session id inside is compared too: the same process may
  // by now run another session.
  if (jsonString(*entry, "sessionId") != *navigation.resumeID ||
      jsonString(*entry, "entrypoint") != "cli") {
    return std::nullopt;
  }
  return identity;
}

bool isTerminalEmulatorName(std::string_view executableName) {
  return std::ranges::find(kTerminalEmulators, executableName) != std::end(kTerminalEmulators);
}

bool isTerminalMultiplexerName(std::string_view executableName) {
  return std::ranges::find(kTerminalMultiplexers, executableName) !=
         std::end(kTerminalMultiplexers);
}

std::optional<pid_t> terminalEmulatorProcess(pid_t pid, const ProcessTable& processes) {
  // If shell 500 has parent 400 running kitty, the result is 400; if 400 is tmux, the result is
  // none even with an emulator further up. The bound also ends a walk whose parent links, read one
  // by one while processes change, form a loop.
  for (int walked = 0; walked < kMaxWalkedProcesses; ++walked) {
    // A process whose executable cannot be read is passed over and its parent is tried next.
    if (auto executable = processes.executablePath(pid)) {
      const std::string name = executable->filename().string();
      if (isTerminalEmulatorName(name)) return pid;
      if (isTerminalMultiplexerName(name)) return std::nullopt;
    }
    auto parent = processes.parent(pid);
    if (!parent || *parent < 2) return std::nullopt;
    pid = *parent;
  }
  return std::nullopt;
}

bool isShownAnswer(int exitStatus, std::string_view output) {
  return exitStatus == 0 && isValidUtf8(output) && trimmedWhitespace(output) == "shown";
}

}  // namespace qm
