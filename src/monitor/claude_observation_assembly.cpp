/*
 * Merges what the default configuration and the Claude profiles report into one observation.
 * claudeObservation works in a fixed order: observe and attribute sessions, merge them, settle the
 * accounts, append vanished sessions, refresh the saved ones, then list those not seen yet.
 * previousClaude_ carries the sessions to the next tick, while savedVersion_ and savedByResumeID_
 * are renewed together by indexSavedSessions when the catalog changes. fillDesktopUsage adds plan
 * usage to the default account through chooseDesktopUsage.
 */
#include "monitor/claude_observation_assembly.h"

#include <set>
#include <unordered_set>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "base/tick_timing.h"
#include "usage/saved_usage.h"

namespace qm {

namespace {

bool isClaudeProfile(const UsageProfile& profile) {
  return profile.provider == UsageLimitProbeProvider::claude;
}

ProviderUsageAccount desktopLimitAccount(Date exhaustedUntil, Date now) {
  ProviderUsageAccount account;
  account.id = std::string(kClaudeDesktopLimitAccountID);
  account.exhaustedUntil = exhaustedUntil;
  account.sampledAt = now;
  return account;
}

}  // namespace

DesktopUsageChoice chooseDesktopUsage(const std::optional<ClaudeDesktopUsageSnapshot>& snapshot,
                                      const std::optional<ClaudeUsageSample>& saved, Date now) {
  auto savedAsSnapshot = [&saved] {
    return ClaudeDesktopUsageSnapshot{saved->sampledAt, saved->windows};
  };
  if (!snapshot) {
    if (saved && saved->sampledAt <= now) return {savedAsSnapshot(), false};
    return {};
  }
  // With a snapshot from 10:00 and a sample from 10:00, the sample wins at 10:05, so a tie causes
  // no write. A sample stamped 10:10 lies in the future at 10:05, so the snapshot is chosen and
  // replaces it.
  if (saved && saved->sampledAt >= snapshot->observedAt && saved->sampledAt <= now) {
    return {savedAsSnapshot(), false};
  }
  return {snapshot, true};
}

ClaudeObservationAssembly::ClaudeObservationAssembly(std::filesystem::path home,
                                                     UserDefaults& defaults,
                                                     const ProcessTable& processes)
    : home_(std::move(home)),
      defaults_(defaults),
      processes_(processes),
      claude_(home_, std::nullopt, processes),
      enrichment_(home_) {}

ClaudeObserver& ClaudeObservationAssembly::profileObserver(const UsageProfile& profile) {
  // Looked up first, so an observer is built only for a folder without one. Adding further
  // profiles to the map leaves returned references valid.
  auto found = profileObservers_.find(profile.directory);
  if (found == profileObservers_.end()) {
    found = profileObservers_
                .emplace(profile.directory, ClaudeObserver(home_, profile.directory, processes_))
                .first;
  }
  return found->second;
}

void ClaudeObservationAssembly::forgetProfile(const UsageProfile& profile) {
  if (!isClaudeProfile(profile)) return;
  profileObservers_.erase(profile.directory);
  // Both sides are normalized, so two spellings of the same folder still match. Without this
  // removal the profile's sessions would come back as vanished ones on the next tick.
  const std::filesystem::path registry = normalizedPath(profile.directory / "sessions");
  std::erase_if(previousClaude_, [&registry](const AgentSession& session) {
    return session.navigation.claudeRegistry &&
           normalizedPath(*session.navigation.claudeRegistry) == registry;
  });
}

void ClaudeObservationAssembly::indexSavedSessions() {
  // catalogList_ compares this number instead of the sessions, so it must move with every change
  // or the old list would be handed out again.
  ++savedVersion_;
  savedByResumeID_.clear();
  for (const auto& [id, session] : claudeCatalog_.sessions()) {
    if (session.navigation.resumeID) {
      savedByResumeID_.emplace(lowercased(*session.navigation.resumeID), id);
    }
  }
}

void ClaudeObservationAssembly::fillDesktopUsage(ProviderUsageAccount& account, Date now) {
  // The organization id must be present; claudeObservation checks that before calling.
  auto snapshot = enrichment_.claudeDesktopUsageSnapshot(*account.claudeOrganizationID, now);
  auto saved = savedClaudeUsageSample(account, defaults_, /*desktop=*/true);
  DesktopUsageChoice choice = chooseDesktopUsage(snapshot, saved, now);
  // storeSnapshot is set only where a snapshot exists, which makes the dereference below valid.
  if (choice.storeSnapshot) {
    saveClaudeUsageSample(ClaudeUsageSample{snapshot->windows, snapshot->observedAt}, account,
                          defaults_, /*desktop=*/true);
  }
  account.desktopUsage = std::move(choice.usage);
}

ProviderObservation ClaudeObservationAssembly::claudeObservation(
    Date now, const UsageProbe* claudeUsage, const std::vector<ProfileProbe>& profiles) {
  // The default configuration.
  ProviderObservation observation = claude_.observe(now);
  std::optional<ProviderUsageAccount> account;
  if (claudeUsage) account = claudeUsage->account();
  std::optional<Date> exhaustion;
  // The limit file is consulted only while the probe gives no account; a limit found there then
  // serves as the account.
  if (!account) {
    exhaustion = enrichment_.claudeDesktopExhaustedUntil(observation, now);
    if (exhaustion) account = desktopLimitAccount(*exhaustion, now);
  }
  // Having no account still counts as resolved when there is nothing to attribute: the tool is
  // missing or signed out, and no session is live. One live session without an account makes it
  // false.
  bool resolved = account.has_value() ||
                  ((!claudeUsage || claudeUsage->isSignedOut()) && observation.sessions.empty());
  for (AgentSession& session : observation.sessions) {
    enrichment_.attributeClaudeSession(session, account, now);
    // An exhaustion time exists only when every session here opens in the desktop app, so the
    // limit account covers them all. This overrides what attributeClaudeSession has just set.
    if (exhaustion) session.usageAccountAttributionVerified = true;
  }
  std::vector<ProviderUsageAccount> rawAccounts;
  if (account) rawAccounts.push_back(*account);
  std::optional<ProviderUsageAccount> shownDefault = account;
  if (claudeUsage) {
    if (auto current = claudeUsage->currentAccount(now)) shownDefault = std::move(current);
  }
  std::vector<ProviderUsageAccount> shownAccounts;
  if (shownDefault) shownAccounts.push_back(*shownDefault);

  // The usage profiles, each with a registry of its own.
  std::vector<ProviderObservation> profileObservations;
  for (const ProfileProbe& entry : profiles) {
    if (!isClaudeProfile(entry.profile)) continue;
    ProviderObservation profileObservation = profileObserver(entry.profile).observe(now);
    std::optional<ProviderUsageAccount> profileAccount;
    if (entry.probe) profileAccount = entry.probe->account();
    if (profileAccount) {
      rawAccounts.push_back(*profileAccount);
    } else {
      // A single Claude profile without an account leaves the whole observation unresolved,
      // whatever the default configuration gave.
      resolved = false;
    }
    if (entry.probe) {
      if (auto current = entry.probe->currentAccount(now)) shownAccounts.push_back(*current);
    }
    for (AgentSession& session : profileObservation.sessions) {
      enrichment_.attributeClaudeSession(session, profileAccount, now);
    }
    profileObservations.push_back(std::move(profileObservation));
  }

  ProviderObservation merged =
      ClaudeObserver::merge(std::move(observation), std::move(profileObservations));
  const bool complete = ClaudeObserver::attributionComplete(merged, resolved);

  // Usage accounts: the shown readings are listed, the raw ones decide exhaustion.
  std::vector<ProviderUsageAccount> accounts = ProviderUsageAccount::uniqueByID(shownAccounts);
  if (shownDefault) {
    for (ProviderUsageAccount& entry : accounts) {
      // Desktop usage fills in only for a default account that has no quota reading of its own;
      // windows already present are not replaced.
      if (entry.id == shownDefault->id && entry.quotaUnavailable && entry.windows.empty() &&
          entry.claudeOrganizationID) {
        fillDesktopUsage(entry, now);
      }
    }
  }
  merged.usageAccounts = std::move(accounts);
  merged.usageAccountsResolved = complete;
  merged.usageExhaustedUntil = ProviderUsageAccount::allExhaustedUntil(
      ProviderUsageAccount::uniqueByID(rawAccounts), complete, now);

  // Sessions seen before and gone now stay, with an unknown status.
  std::unordered_set<std::string> liveIDs;
  for (const AgentSession& session : merged.sessions) liveIDs.insert(session.id);
  // Marks where the live sessions end. The vanished ones are appended behind it and picked out by
  // index later, so the list must not be reordered in between.
  const std::size_t liveCount = merged.sessions.size();
  for (const AgentSession& previous : previousClaude_) {
    if (liveIDs.contains(previous.id)) continue;
    AgentSession vanished = previous;
    vanished.status = SessionStatus::unknown;
    vanished.notificationEvidence.reset();
    merged.sessions.push_back(std::move(vanished));
  }

  // Saved sessions.
  // A clock set back forces a new reading.
  if (now < lastClaudeCatalogRead_ ||
      hasElapsedOnTick(lastClaudeCatalogRead_, now, kCatalogRereadSeconds)) {
    lastClaudeCatalogRead_ = now;
    std::vector<std::filesystem::path> folders{claude_.registry().parent_path()};
    for (const ProfileProbe& entry : profiles) {
      if (isClaudeProfile(entry.profile)) folders.push_back(entry.profile.directory);
    }
    // The index is rebuilt only when the update reports a change; otherwise the version stays and
    // the shared list can be reused.
    if (claudeCatalog_.update(home_, folders)) indexSavedSessions();
  }
  const std::map<std::string, AgentSession>& savedClaudeSessions = claudeCatalog_.sessions();
  for (AgentSession& session : merged.sessions) {
    auto saved = savedClaudeSessions.find(session.id);
    if (saved != savedClaudeSessions.end() && saved->second.lastActivityAt) {
      // The later of the two dates is kept, so an older saved transcript cannot move a session's
      // activity back.
      session.lastActivityAt = latestDate(session.lastActivityAt, saved->second.lastActivityAt);
    }
  }
  // Taken after the vanished sessions are added, so they survive further ticks, and before their
  // navigation is replaced below, so forgetProfile can still match them by their original
  // registry.
  previousClaude_ = merged.sessions;
  // A vanished session can be resumed from its saved transcript.
  for (std::size_t i = liveCount; i < merged.sessions.size(); ++i) {
    AgentSession& session = merged.sessions[i];
    auto saved = savedClaudeSessions.find(session.id);
    if (saved != savedClaudeSessions.end() && saved->second.navigation.savedClaudeTranscript) {
      session.navigation = saved->second.navigation;
    }
  }

  // Saved sessions that are, or were, live under their own id or their resume id are not listed
  // again. Looked up from the few sessions seen, not from the many saved ones.
  std::set<std::string> seen;
  // Goes through previousClaude_ rather than merged.sessions because it still has the original
  // resume ids. A session resuming "AB12" finds the key "ab12" and hides every saved id filed
  // under it, as several can share one resume id.
  for (const AgentSession& session : previousClaude_) {
    if (savedClaudeSessions.contains(session.id)) seen.insert(session.id);
    if (!session.navigation.resumeID) continue;
    auto [first, last] = savedByResumeID_.equal_range(lowercased(*session.navigation.resumeID));
    for (auto it = first; it != last; ++it) seen.insert(it->second);
  }
  merged.catalogSessions = catalogList_.list(savedClaudeSessions, savedVersion_, seen);
  return merged;
}

}  // namespace qm
