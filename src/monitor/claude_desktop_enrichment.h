#pragma once
// What the Claude desktop app's own files add to the Claude observation: until when its
// rate-limited sessions are blocked, which usage account a session runs under (and whether that is
// confirmed), and the latest plan usage of an organization. Read only, each file whole and only
// below 1 MiB; ".claude.json" and "plan-usage-history.json" at most once per 15 s, the limit file
// at every call. Used on the observation thread only.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/date.h"
#include "observers/claude/claude_desktop_account_metadata.h"
#include "sessions/agent_session.h"
#include "sessions/usage_model.h"
#include "usage/claude_desktop_usage.h"

namespace qm {

class ClaudeDesktopEnrichment {
 public:
  // How long a read of ".claude.json" or "plan-usage-history.json" is used again.
  static constexpr double kRereadSeconds = 15;

  explicit ClaudeDesktopEnrichment(std::filesystem::path home);

  // "<home>/Library/Application Support/Claude", where the desktop app keeps its files.
  static std::filesystem::path supportDirectory(const std::filesystem::path& home);
  // "ccd-limit-auto-resume.json" in the support folder.
  const std::filesystem::path& limitFile() const { return limitFile_; }

  // Until when the desktop sessions of a healthy observation whose every session opens in the
  // desktop app are rate-limited; absent otherwise, and when the limit file is missing, too
  // large or names no such time. The file is read at every call.
  std::optional<Date> claudeDesktopExhaustedUntil(const ProviderObservation& observation,
                                                  Date now) const;

  // Sets the session's usage account (the account's id, none without one) and whether that is
  // confirmed: always for a command-line session, never for an editor session or one of unknown
  // origin, and for a desktop session only when the desktop app's signed-in account owns it and
  // is `account`.
  void attributeClaudeSession(AgentSession& session,
                              const std::optional<ProviderUsageAccount>& account, Date now);

  // The desktop app's latest plan usage of `organization` in the past five hours.
  std::optional<ClaudeDesktopUsageSnapshot> claudeDesktopUsageSnapshot(
      std::string_view organization, Date now);

  // The cached readings, for inspection.
  const std::optional<ClaudeDesktopAccountMetadata>& accountMetadata() const {
    return accountMetadata_;
  }
  const std::optional<ClaudeDesktopUsageHistory>& history() const { return history_; }

 private:
  std::filesystem::path home_;
  std::filesystem::path limitFile_;
  Date lastAccountMetadataRead_ = Date::distantPast();
  std::optional<ClaudeDesktopAccountMetadata> accountMetadata_;
  Date lastHistoryRead_ = Date::distantPast();
  std::optional<ClaudeDesktopUsageHistory> history_;
};

}  // namespace qm
