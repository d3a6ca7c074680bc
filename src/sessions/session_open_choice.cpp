/*
 * Weighs two ready-made reasons, one per target, where an absent reason means that target can
 * open, and words a target for display.
 */
#include "sessions/session_open_choice.h"

namespace qm {

SessionOpenChoice SessionOpenChoice::decide(SessionOpenTarget preferred,
                                            const std::optional<std::string>& terminalReason,
                                            const std::optional<std::string>& desktopReason) {
  // Only desktop gives way: a preferred terminal that has a reason stays chosen and blocked, even
  // when the desktop app could open.
  if (preferred == SessionOpenTarget::desktop && desktopReason && !terminalReason) {
    return {SessionOpenTarget::terminal, std::nullopt};
  }
  return {preferred, preferred == SessionOpenTarget::terminal ? terminalReason : desktopReason};
}

std::string_view desktopAppTitle(std::string_view provider) {
  return provider.starts_with("Codex") ? "Codex Desktop" : "Claude Desktop";
}

std::string openTargetTitle(SessionOpenTarget target, std::string_view provider) {
  if (target == SessionOpenTarget::terminal) return "Open in Terminal";
  return "Open in " + std::string(desktopAppTitle(provider));
}

}  // namespace qm
