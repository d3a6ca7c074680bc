#pragma once
// The account signed in to the Claude desktop app, as its ".claude.json" records it, and the test
// of whether a desktop session belongs to that account and to a given usage account.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/uuid.h"
#include "sessions/agent_session.h"
#include "sessions/usage_model.h"

namespace qm {

struct ClaudeDesktopAccountMetadata {
  struct Account {
    Uuid accountUuid;          // "accountUuid"
    Uuid organizationUuid;     // "organizationUuid"
    std::string emailAddress;  // "emailAddress"
  };

  // "oauthAccount": missing or null gives none.
  std::optional<Account> oauthAccount;

  // Decodes one JSON object; other keys are ignored. An "oauthAccount" that is present, not null
  // and not a complete account (three keys, the two ids UUID texts) fails the whole decode.
  static std::optional<ClaudeDesktopAccountMetadata> fromJson(const Json& json);
  static std::optional<ClaudeDesktopAccountMetadata> decode(std::string_view text);

  // The session is a desktop session of this desktop account ("local_<uuid>" with its record
  // file at <sessionsDirectory>/<account>/<organization>/<desktopID>.json, a regular file) and
  // that account is `account` (same e-mail ignoring case, same organization UUID).
  bool ownsDesktopSession(const AgentSession& session, const ProviderUsageAccount& account,
                          const std::filesystem::path& sessionsDirectory) const;
};

}  // namespace qm
