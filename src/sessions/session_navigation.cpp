/*
 * Turns what is known about an observed session into ways back to it: a desktop deep link or a
 * shell line that resumes it. Both builders answer nothing unless the ids and paths they put into
 * the result pass the checks at the top, so a result is either complete or absent. The identity of
 * a hosting terminal process is taken from one process record, can travel as JSON, and is
 * confirmed later by reading the process again and comparing every field.
 */
#include "sessions/session_navigation.h"

#include <limits>
#include <vector>

#include "base/files.h"
#include "base/shell_quote.h"
#include "base/uuid.h"
#include "base/percent_encoding.h"

namespace qm {

namespace {

constexpr std::string_view kDevicePrefix = "/dev/";
constexpr std::string_view kClaudeDesktopPrefix = "local_";
// Bounds the whole id, prefix included: "local_" takes 6 characters, which leaves 64 for the rest.
constexpr std::size_t kClaudeDesktopIDMaxLength = 70;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A NUL, carriage return or line feed could end or split the command line the terminal runs.
bool holdsLineBreakOrNul(std::string_view text) {
  // The length 3 is needed because the set begins with a NUL; without it the view would end there,
  // be empty and match nothing.
  return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

// The command line changes directory before it starts the tool, so a relative executable path
// would be looked up in the session's folder.
bool isSafeAbsolutePath(std::string_view path) {
  return path.starts_with("/") && !holdsLineBreakOrNul(path);
}

bool isClaudeDesktopID(std::string_view id) {
  if (!id.starts_with(kClaudeDesktopPrefix) || id.size() > kClaudeDesktopIDMaxLength) return false;
  std::string_view rest = id.substr(kClaudeDesktopPrefix.size());
  if (rest.empty()) return false;
  for (char c : rest) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-') return false;
  }
  return true;
}

// The Claude configuration folder a saved session belongs to, or absent when it is unusable.
std::optional<std::filesystem::path> claudeConfigFolder(const std::filesystem::path& registry) {
  // The path is normalized before its parent is taken because parent_path only cuts at the last
  // separator: "/c/sessions/" would give "/c/sessions", not "/c".
  std::filesystem::path folder = normalizedPath(normalizedPath(registry).parent_path());
  if (holdsLineBreakOrNul(folder.native())) return std::nullopt;
  return folder;
}

}  // namespace

std::string_view toString(SessionOpenTarget target) {
  switch (target) {
    case SessionOpenTarget::desktop: return "desktop";
    case SessionOpenTarget::terminal: return "terminal";
  }
  return "desktop";
}

std::optional<SessionOpenTarget> sessionOpenTargetFromString(std::string_view text) {
  for (auto target : {SessionOpenTarget::desktop, SessionOpenTarget::terminal}) {
    if (toString(target) == text) return target;
  }
  return std::nullopt;
}

bool isAcceptedTerminalName(std::string_view deviceName) {
  constexpr std::string_view kPseudoTerminalPrefix = "pts/";
  if (!deviceName.starts_with(kPseudoTerminalPrefix)) return false;
  for (char c : deviceName.substr(kPseudoTerminalPrefix.size())) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

std::optional<TerminalProcessIdentity> TerminalProcessIdentity::fromProcess(
    pid_t pid, const ProcessTable& processes) {
  // One record, so the terminal cannot belong to a process that took over the pid between the
  // reads of its start time and its terminal.
  auto record = processes.record(pid);
  if (!record) return std::nullopt;
  return fromRecord(pid, *record);
}

std::optional<TerminalProcessIdentity> TerminalProcessIdentity::fromRecord(
    pid_t pid, const ProcessRecord& record) {
  // A pid alone can be reused, so a record without a start time is refused just like one without a
  // controlling terminal.
  if (!record.start || !record.controllingTerminal) return std::nullopt;
  const std::string& terminal = *record.controllingTerminal;
  if (!terminal.starts_with(kDevicePrefix)) return std::nullopt;
  std::string_view name = std::string_view(terminal).substr(kDevicePrefix.size());
  if (!isAcceptedTerminalName(name)) return std::nullopt;
  return TerminalProcessIdentity{static_cast<std::int32_t>(pid), record.start->seconds,
                                 record.start->microseconds, terminal};
}

bool TerminalProcessIdentity::isStillValid(const ProcessTable& processes) const {
  // A process that has exited yields no identity, and a reused pid yields another start time;
  // either way the answer is false.
  auto current = fromProcess(pid, processes);
  return current && *current == *this;
}

Json TerminalProcessIdentity::toJson() const {
  return Json{{"pid", pid},
              {"startedSeconds", startedSeconds},
              {"startedMicroseconds", startedMicroseconds},
              {"tty", tty}};
}

namespace {

std::optional<std::uint64_t> jsonUnsigned(const Json* value) {
  // Unsigned numbers are read directly, so values beyond the signed range survive. Others must be
  // shown not to be negative before the cast, which would turn -1 into a huge number.
  if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
  auto integer = jsonInteger(value);
  if (!integer || *integer < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*integer);
}

}  // namespace

std::optional<TerminalProcessIdentity> TerminalProcessIdentity::fromJson(const Json& json) {
  auto pid = jsonInteger(json, "pid");
  auto seconds = jsonUnsigned(jsonMember(json, "startedSeconds"));
  auto microseconds = jsonUnsigned(jsonMember(json, "startedMicroseconds"));
  auto tty = jsonString(json, "tty");
  if (!pid || !seconds || !microseconds || !tty) return std::nullopt;
  // Checked before narrowing, since 4294967297 cast to 32 bits would become pid 1.
  if (*pid < std::numeric_limits<std::int32_t>::min() ||
      *pid > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return TerminalProcessIdentity{static_cast<std::int32_t>(*pid), *seconds, *microseconds, *tty};
}

std::optional<std::string> SessionNavigation::desktopURL(std::string_view provider) const {
  if (!desktopID) return std::nullopt;
  if (provider.starts_with("Codex") && isUuidText(*desktopID)) {
    return "codex://threads/" + *desktopID;
  }
  if (provider.starts_with("Claude") && isClaudeDesktopID(*desktopID)) {
    return "claude://code/continue?session=" + percentEncoded(*desktopID, isUnreservedURLCharacter);
  }
  return std::nullopt;
}

std::optional<std::string> SessionNavigation::terminalCommand(std::string_view provider,
                                                              std::string_view executable) const {
  if (!resumeID || !isUuidText(*resumeID)) return std::nullopt;
  if (!isSafeAbsolutePath(executable) || !isSafeAbsolutePath(directory)) return std::nullopt;

  std::vector<std::string> arguments;
  if (provider.starts_with("Codex")) {
    arguments.emplace_back(executable);
    if (daemonSocket) {
      // No fallback to a command without the socket: that would start a second session.
      if (!isSafeAbsolutePath(*daemonSocket)) return std::nullopt;
      arguments.emplace_back("--remote");
      arguments.push_back("unix://" + *daemonSocket);
    }
    arguments.emplace_back("resume");
    arguments.push_back(*resumeID);
  } else if (provider.starts_with("Claude")) {
    if (savedClaudeTranscript) {
      if (!claudeRegistry) return std::nullopt;
      auto folder = claudeConfigFolder(*claudeRegistry);
      if (!folder) return std::nullopt;
      // The variable goes through env because exec would take a quoted NAME=value word for the
      // program to run. With the default folder it is left out and the tool finds its own.
      if (*folder != normalizedPath(homeDirectory() / ".claude")) {
        arguments.emplace_back("/usr/bin/env");
        arguments.push_back("CLAUDE_CONFIG_DIR=" + folder->native());
      }
    }
    arguments.emplace_back(executable);
    arguments.emplace_back("--resume");
    arguments.push_back(*resumeID);
  } else {
    return std::nullopt;
  }

  // "&&" keeps the tool from starting in the wrong folder when cd fails, and exec lets it replace
  // the shell. Each argument is quoted on its own, so spaces or quotes in a path cannot split it.
  std::string line = "cd -- " + shellQuoted(directory) + " && exec";
  for (const auto& argument : arguments) {
    line += ' ';
    line += shellQuoted(argument);
  }
  return line;
}

}  // namespace qm
