// The overview paired companion devices fetch: a bounded picture of the sessions and the usage
// limits, built in every policy pass while a device is paired.

#include <algorithm>
#include <set>

#include "base/text.h"
#include "policy/app_model.h"
#include "policy/app_model_memory.h"

namespace qm {

namespace {

// What travels to a device is bounded, whatever the computer holds.
constexpr std::size_t kMaxSessions = 300;
constexpr std::size_t kPreferredPerGroup = 2;
constexpr std::size_t kMaxAccountsPerProvider = 20;
constexpr std::size_t kMaxWindowsPerAccount = 12;
constexpr std::size_t kTitleCharacters = 160;
constexpr std::size_t kProviderCharacters = 40;
constexpr std::size_t kAccountCharacters = 100;
constexpr std::size_t kWindowIDCharacters = 64;

// A group's first sessions, which the overview lists whatever the budget.
constexpr SessionGroup kPreferredGroups[] = {SessionGroup::recentlyWorking, SessionGroup::inactive,
                                             SessionGroup::working};
constexpr SessionGroup kDisplayOrder[] = {SessionGroup::needsInput, SessionGroup::recentlyWorking,
                                          SessionGroup::inactive, SessionGroup::working};

CompanionOverview::Session overviewSession(const AgentSession& session, SessionGroup group,
                                           AppModelMemory& memory) {
  return CompanionOverview::Session{
      memory.hashedIdentifier(session.id),
      prefixCharacters(session.title, kTitleCharacters),
      prefixCharacters(session.provider, kProviderCharacters),
      group,
      companionOverviewStatus(session.status),
      session.lastActivityAt,
  };
}

CompanionOverview::Usage overviewUsage(const std::string& provider,
                                       const ProviderUsageAccount& account, Date now,
                                       AppModelMemory& memory) {
  // The desktop app's own reading stands in for an account that has none of its own.
  const bool fromDesktop = account.windows.empty() && account.desktopUsage.has_value();
  std::vector<ProviderUsageWindow> windows;
  if (fromDesktop) {
    windows = account.desktopUsage->windows;
  } else if (account.usesSavedClaudeUsage) {
    windows = account.windows;
  } else {
    windows = account.currentWindows(now, account.quotaUnavailable);
  }
  if (windows.size() > kMaxWindowsPerAccount) windows.resize(kMaxWindowsPerAccount);

  CompanionOverview::Usage usage;
  usage.id = memory.hashedIdentifier(provider + account.id);
  usage.provider = provider;
  const std::optional<std::string>& label =
      account.workspace ? account.workspace : account.email ? account.email : account.profileName;
  if (label) usage.account = prefixCharacters(*label, kAccountCharacters);
  // The e-mail goes on a line of its own only when something else names the account.
  if (account.email && label && *label != *account.email) {
    usage.accountDetail = prefixCharacters(*account.email, kAccountCharacters);
  }
  for (const auto& window : windows) {
    usage.windows.push_back({prefixCharacters(window.id, kWindowIDCharacters),
                             window.durationMinutes, window.usedPercent, window.resetsAt});
  }
  usage.sampledAt = fromDesktop ? account.desktopUsage->observedAt : account.sampledAt;
  usage.exhaustedUntil = account.exhaustedUntil;
  usage.isCached = (account.quotaUnavailable && !windows.empty()) || fromDesktop;
  usage.unavailable = account.quotaUnavailable && windows.empty();
  return usage;
}

}  // namespace

std::optional<CompanionOverview> AppModel::makeCompanionOverview(Date now) const {
  const CompanionOverview* overview = currentCompanionOverview(now);
  if (overview == nullptr) return std::nullopt;
  return *overview;
}

const CompanionOverview* AppModel::currentCompanionOverview(Date now) const {
  const auto& latest = observations();
  if (!latest.contains("Codex") || !latest.contains("Claude")) return nullptr;
  AppModelMemory& memory = *memory_;
  const std::string& facts = timeFactsAt(now);
  auto& kept = memory.overview;
  if (!kept || kept->observationsRevision != memory.observationsRevision ||
      kept->timeFacts != facts) {
    kept = AppModelMemory::Overview{memory.observationsRevision, facts, overviewSessions(now)};
  }
  CompanionOverview& overview = kept->overview;

  // The usage entries follow `now` in ways of their own, and there are few: made every time.
  overview.limits.clear();
  // The map orders the tools by name: Claude before Codex.
  std::set<std::string> providersWithUsage;
  for (const auto& [provider, observation] : latest) {
    // The accounts only: their sessions are not sent.
    auto accounts = observation.listedUsageAccounts();
    if (accounts.size() > kMaxAccountsPerProvider) accounts.resize(kMaxAccountsPerProvider);
    for (const ProviderUsageAccount* account : accounts) {
      overview.limits.push_back(overviewUsage(observation.provider, *account, now, memory));
      providersWithUsage.insert(observation.provider);
    }
  }
  std::vector<std::string> pending;
  for (const auto& [provider, observation] : latest) {
    if (!observation.usageAccountsResolved && !providersWithUsage.contains(observation.provider)) {
      pending.push_back(observation.provider);
    }
  }
  std::sort(pending.begin(), pending.end());
  overview.pendingUsageProviders.reset();
  if (!pending.empty()) overview.pendingUsageProviders = std::move(pending);
  return &overview;
}

CompanionOverview AppModel::overviewSessions(Date now) const {
  const std::vector<const AgentSession*> all = sessionPointers();
  const auto groups = groupedSessionPointers(all, now);
  auto groupSessions = [&groups](SessionGroup group) -> const std::vector<const AgentSession*>& {
    static const std::vector<const AgentSession*> none;
    auto found = groups.find(group);
    return found == groups.end() ? none : found->second;
  };

  // The first sessions of the calmer groups are always in, so that a flood of waiting sessions
  // cannot hide what works.
  std::set<std::string_view> preferred;
  for (SessionGroup group : kPreferredGroups) {
    const auto& sessions = groupSessions(group);
    for (std::size_t i = 0; i < std::min(kPreferredPerGroup, sessions.size()); ++i) {
      preferred.insert(sessions[i]->id);
    }
  }
  std::int64_t budget =
      static_cast<std::int64_t>(kMaxSessions) - static_cast<std::int64_t>(preferred.size());

  CompanionOverview overview;
  for (SessionGroup group : kDisplayOrder) {
    for (const AgentSession* session : groupSessions(group)) {
      if (!preferred.contains(session->id)) {
        if (budget <= 0) continue;
        --budget;
      }
      overview.sessions.push_back(overviewSession(*session, group, *memory_));
    }
  }

  const ObservedSessionSummary counts(all);
  overview.needsInput = counts.needsInput;
  overview.working = counts.working;
  overview.idle = counts.idle;
  overview.monitoring = true;
  return overview;
}

}  // namespace qm
