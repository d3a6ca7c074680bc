#pragma once
// What opening a session fails with: the launcher's own failures (`OpenError`, one sentence for
// the user) or a failure of the file system, a child process or the desktop, passed through
// unchanged (`OpenSystemError`). Callers show the message of whichever arrives.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm {

struct OpenError {
  std::string message;
  friend bool operator==(const OpenError&, const OpenError&) = default;
};

struct OpenSystemError {
  std::string message;
  friend bool operator==(const OpenSystemError&, const OpenSystemError&) = default;
};

using OpenFailure = std::variant<OpenError, OpenSystemError>;

// The text to show for a failure: its message, unchanged.
inline const std::string& failureMessage(const OpenFailure& failure) {
  return std::visit([](const auto& error) -> const std::string& { return error.message; }, failure);
}

// The launcher's own texts.
namespace open_text {
inline constexpr std::string_view kNoDesktopLink = "This session has no Desktop link.";
inline constexpr std::string_view kDesktopAppMissing = "The Desktop app is not installed.";
inline constexpr std::string_view kClaudeAlreadyOpen =
    "This Claude session is already open. A second terminal session cannot be attached safely.";
inline constexpr std::string_view kWaitForTask =
    "Wait for the current task to stop before resuming it in a terminal.";
inline constexpr std::string_view kResumeUnavailable =
    "The CLI or session resume information is unavailable.";
inline constexpr std::string_view kTerminalMoved =
    "This terminal no longer hosts the selected session. Wait for monitoring to refresh.";
inline constexpr std::string_view kConnectionClosed =
    "The CLI connection has closed. Wait for monitoring to reconnect.";
inline constexpr std::string_view kSavedSessionUnverified =
    "Could not verify that this saved Claude session can be resumed. Check whether it is "
    "already open.";
inline constexpr std::string_view kTerminalUnavailable = "Terminal or the CLI is unavailable.";
inline constexpr std::string_view kTerminalClosed = "The terminal session has closed.";
inline constexpr std::string_view kOtherTerminal =
    "The session is running in another terminal or tmux. Switch to its existing tab manually.";
inline constexpr std::string_view kFocusFailed =
    "Could not focus the terminal tab. Switch to its existing tab manually.";
}  // namespace open_text

}  // namespace qm
