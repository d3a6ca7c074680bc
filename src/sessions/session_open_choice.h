#pragma once
// Where pressing a session's open control takes the user, and whether it can. The session
// launcher decides it by one rule, and every view that opens sessions shows that decision: the
// open control of the session rows, the shields over blocked apps and the usage cards agree on
// the target, on whether it can open and on its title.

#include <optional>
#include <string>
#include <string_view>

#include "sessions/session_navigation.h"

namespace qm {

struct SessionOpenChoice {
  SessionOpenTarget target = SessionOpenTarget::terminal;
  std::optional<std::string> unavailableReason;  // why it cannot open; the control is disabled

  // The rule: the preferred target, except that a preferred desktop app that cannot open the
  // session gives way to a terminal that can. When neither can, the preferred target stays with
  // its own reason.
  static SessionOpenChoice decide(SessionOpenTarget preferred,
                                  const std::optional<std::string>& terminalReason,
                                  const std::optional<std::string>& desktopReason);

  bool canOpen() const { return !unavailableReason; }
  // The session opens in its agent's desktop app.
  bool opensInDesktop() const { return target == SessionOpenTarget::desktop && canOpen(); }

  friend bool operator==(const SessionOpenChoice&, const SessionOpenChoice&) = default;
};

// "Codex Desktop" when the provider begins with "Codex", else "Claude Desktop".
std::string_view desktopAppTitle(std::string_view provider);
// A target as the open controls name it: "Open in Terminal", or "Open in " and the desktop app's
// title.
std::string openTargetTitle(SessionOpenTarget target, std::string_view provider);

}  // namespace qm
