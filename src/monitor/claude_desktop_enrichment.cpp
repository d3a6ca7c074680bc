/*
 * Reads the desktop app's files to tell when its sessions are blocked, whose account they run
 * under and how much of the plan is used. Account metadata and usage history are kept as decoded
 * members, each with its own read time, and every question is answered from the kept reading. The
 * limit file has no such cache.
 */
#include "monitor/claude_desktop_enrichment.h"

#include <set>
#include <string>
#include <utility>

#include "base/tick_timing.h"
#include "observers/claude/claude_session_catalog.h"

namespace qm {

namespace {

// A cached reading is used again for 15 s; a clock set back forces a new one.
bool isRereadDue(Date lastRead, Date now) {
  return now < lastRead || hasElapsedOnTick(lastRead, now, ClaudeDesktopEnrichment::kRereadSeconds);
}

}  // namespace

ClaudeDesktopEnrichment::ClaudeDesktopEnrichment(std::filesystem::path home)
    : home_(std::move(home)), limitFile_(supportDirectory(home_) / "ccd-limit-auto-resume.json") {}

std::filesystem::path ClaudeDesktopEnrichment::supportDirectory(const std::filesystem::path& home) {
  // The folder that also holds the desktop app's session records.
  return claudeDesktopSessionsDirectory(home).parent_path();
}

std::optional<Date> ClaudeDesktopEnrichment::claudeDesktopExhaustedUntil(
    const ProviderObservation& observation, Date now) const {
  if (!observation.healthy || observation.sessions.empty()) return std::nullopt;
  std::set<std::string> desktopIDs;
  for (const AgentSession& session : observation.sessions) {
    // One session that opens elsewhere ends the search, because the caller attributes every
    // session to the desktop limit once a time is returned. A desktop session without a desktop id
    // does not end it; it only adds no id.
    if (session.navigation.lastKnownTarget != SessionOpenTarget::desktop) return std::nullopt;
    if (session.navigation.desktopID) desktopIDs.insert(*session.navigation.desktopID);
  }
  auto data = readClaudeDesktopFile(limitFile_);
  if (!data) return std::nullopt;
  return ProviderUsageLimits::desktopExhaustedUntil(*data, desktopIDs, now);
}

void ClaudeDesktopEnrichment::attributeClaudeSession(
    AgentSession& session, const std::optional<ProviderUsageAccount>& account, Date now) {
  session.usageAccountID =
      account ? std::optional<std::string>(account->id) : std::optional<std::string>();
  if (session.origin != SessionOrigin::desktop) {
    session.usageAccountAttributionVerified = session.origin == SessionOrigin::cli;
    return;
  }
  // Set before the early returns below, so a missing account or unreadable metadata leaves the
  // session unconfirmed.
  session.usageAccountAttributionVerified = false;
  if (!account) return;
  if (isRereadDue(lastAccountMetadataRead_, now)) {
    // The time is stamped and the old value dropped before reading, so a failure is kept as well:
    // after a failed read at second 100, a call at second 110 does not try again.
    lastAccountMetadataRead_ = now;
    accountMetadata_.reset();
    if (auto data = readClaudeDesktopFile(home_ / ".claude.json")) {
      accountMetadata_ = ClaudeDesktopAccountMetadata::decode(*data);
    }
  }
  if (!accountMetadata_) return;
  session.usageAccountAttributionVerified = accountMetadata_->ownsDesktopSession(
      session, *account, claudeDesktopSessionsDirectory(home_));
}

std::optional<ClaudeDesktopUsageSnapshot> ClaudeDesktopEnrichment::claudeDesktopUsageSnapshot(
    std::string_view organization, Date now) {
  if (isRereadDue(lastHistoryRead_, now)) {
    lastHistoryRead_ = now;
    history_.reset();
    if (auto data = readClaudeDesktopFile(limitFile_.parent_path() / "plan-usage-history.json")) {
      history_ = ClaudeDesktopUsageHistory::decode(*data);
    }
  }
  if (!history_) return std::nullopt;
  // The kept history is not tied to one organization; the choice of organization and the age check
  // against `now` are made afresh on each call.
  return history_->snapshot(organization, now);
}

}  // namespace qm
