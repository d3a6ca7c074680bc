/*
 * Builds the Codex observation from the catalog, the desktop state, the command line view, the
 * usage probes and the rollout statuses. codexObservation collects the accounts first, because
 * desktopSession keeps an account id only when it is among them. It then makes a desktop view of
 * each candidate thread and merges these with the command line sessions by id. Rollout statuses
 * come after the merge and stand in only where it left no known status; health, message and
 * catalog list follow from those results. The sources are copied, apart from a catalog list cache
 * that the caller may hand in.
 */
#include "monitor/codex_observation_assembly.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/tick_timing.h"

namespace qm {

namespace {

bool isCodexProfile(const UsageProfile& profile) {
  return profile.provider == UsageLimitProbeProvider::codex;
}

}  // namespace

CodexCLIView CodexCLIView::of(const CodexCLIObserver& observer) {
  CodexCLIView view;
  view.sessions = observer.sessions();
  view.usageAccounts = observer.usageAccounts();
  view.usageAccountsResolved = observer.usageAccountsResolved();
  view.completedInitialDiscovery = observer.completedInitialDiscovery();
  // A client whose socket is no longer discovered has been reset, so it is never ready.
  for (const std::string& path : observer.discoveredPaths()) {
    // The lookup may give no client for a discovered path. One ready client is enough for the
    // flag.
    const CodexDaemonClient* client = observer.client(path);
    if (client && client->ready()) view.anyClientReady = true;
  }
  return view;
}

std::optional<AgentSession> desktopSession(const std::string& id,
                                           const std::set<std::string>& accountIDs,
                                           const CodexCatalog::Sessions& catalog,
                                           const CodexDesktopState& desktop) {
  auto found = catalog.find(id);
  // A thread outside the catalog has no desktop view, even when it was observed or has a
  // projection.
  if (found == catalog.end()) return std::nullopt;
  AgentSession session = found->second;
  auto projection = desktop.projections.find(id);
  const bool projected = projection != desktop.projections.end();
  // The catalog's own status is never passed on: without a projection the status is unknown.
  session.status =
      projected ? CodexProjection::status(projection->second.fields) : SessionStatus::unknown;
  // This can be true without a projection, as after a disconnect. The thread is then observed with
  // an unknown status, which keeps codexObservation from reporting healthy unless the command line
  // knows better.
  session.observed = desktop.observedIDs.contains(id);
  // Cleared first, so that an account is named only when the creator identity leads to one of the
  // known accounts.
  session.usageAccountID.reset();
  if (session.codexCreatorIdentity) {
    std::string account = session.codexCreatorIdentity->usageAccountID();
    if (accountIDs.contains(account)) session.usageAccountID = std::move(account);
  }
  session.notificationEvidence.reset();
  if (projected) {
    session.notificationEvidence = projection->second.notificationEvidence();
    // Target and origin are overwritten only while the app streams the thread; otherwise the
    // catalog's values stand.
    session.navigation.lastKnownTarget = SessionOpenTarget::desktop;
    session.origin = SessionOrigin::desktop;
  }
  return session;
}

std::vector<AgentSession> mergeCodexSessions(const std::vector<AgentSession>& desktop,
                                             const std::vector<AgentSession>& commandLine) {
  std::unordered_map<std::string, AgentSession> index;
  // The first of several desktop sessions with the same id is kept.
  for (const AgentSession& session : desktop) index.try_emplace(session.id, session);

  for (AgentSession c : commandLine) {
    auto found = index.find(c.id);
    if (found == index.end()) {
      // The key needs its own copy, because the session that holds the id is moved from in the
      // same call.
      std::string id = c.id;
      index.emplace(std::move(id), std::move(c));
      continue;
    }
    AgentSession& d = found->second;
    // Both sides get the later activity, so the result is the same whichever session is kept
    // below.
    const std::optional<Date> latest = latestDate(c.lastActivityAt, d.lastActivityAt);
    c.lastActivityAt = latest;
    d.lastActivityAt = latest;
    // An unknown command line status gives way only to a desktop status that is both observed and
    // known. In the remaining cases the command line session is the base, and desktop values are
    // copied into it.
    if (c.status == SessionStatus::unknown && d.observed && d.status != SessionStatus::unknown) {
      continue;  // the desktop's live status is the better one
    }
    // A thread that waits for the user in the app must not look busy. In other disagreements the
    // command line status stands.
    if (c.status == SessionStatus::working && d.status == SessionStatus::needsAttention) {
      c.status = SessionStatus::needsAttention;
    }
    // The desktop app's target when it streams the thread; else where the daemon saw it run.
    if (d.navigation.lastKnownTarget) c.navigation.lastKnownTarget = d.navigation.lastKnownTarget;
    if (!c.origin) c.origin = d.origin;
    // Taken over even when empty, so the desktop view alone decides the account of a thread both
    // sides know. Evidence, in contrast, is replaced only when the desktop has some.
    c.usageAccountID = d.usageAccountID;
    if (d.notificationEvidence) c.notificationEvidence = d.notificationEvidence;
    // A daemon's thread without a name of its own takes the catalog's title and counts as seen.
    if (c.title == kDefaultCodexSessionTitle) {
      c.title = d.title;
      c.observed = true;
      c.usageAccountAttributionVerified = true;
      c.codexCreatorIdentity.reset();
    }
    d = std::move(c);
  }

  std::vector<AgentSession> merged;
  merged.reserve(index.size());
  // The index is unordered, so callers cannot rely on the order of the merged sessions.
  for (auto& [id, session] : index) merged.push_back(std::move(session));
  return merged;
}

ProviderObservation codexObservation(const CodexObservationSources& sources, Date now) {
  const CodexDesktopState& desktop = sources.desktop;
  const CodexCLIView& cli = sources.cli;

  // Usage accounts: the default probe's, the daemons', then each Codex profile's.
  std::vector<ProviderUsageAccount> accounts;
  if (sources.codexUsage && sources.codexUsage->account()) {
    accounts.push_back(*sources.codexUsage->account());
  }
  accounts.insert(accounts.end(), cli.usageAccounts.begin(), cli.usageAccounts.end());
  for (const ProfileProbe& entry : sources.profiles) {
    if (isCodexProfile(entry.profile) && entry.probe && entry.probe->account()) {
      accounts.push_back(*entry.probe->account());
    }
  }
  // The same account can come from several sources. It must count once in the exhaustion check and
  // the published list.
  accounts = ProviderUsageAccount::uniqueByID(accounts);
  std::set<std::string> accountIDs;
  for (const ProviderUsageAccount& account : accounts) accountIDs.insert(account.id);

  // The desktop view of every thread something knows about.
  std::set<std::string> candidates = desktop.observedIDs;
  for (const auto& [id, report] : sources.rolloutStatuses) candidates.insert(id);
  for (const AgentSession& session : cli.sessions) candidates.insert(session.id);
  std::vector<AgentSession> desktopSessions;
  for (const std::string& id : candidates) {
    if (auto session = desktopSession(id, accountIDs, sources.catalog, desktop)) {
      desktopSessions.push_back(std::move(*session));
    }
  }

  std::vector<AgentSession> merged = mergeCodexSessions(desktopSessions, cli.sessions);
  std::unordered_set<std::string> observedIDs;
  std::unordered_set<std::string> knownIDs;
  bool anyObservedUnknown = false;
  for (const AgentSession& session : merged) {
    // Sessions that are not observed count neither in the message nor against health.
    if (!session.observed) continue;
    observedIDs.insert(session.id);
    if (session.status == SessionStatus::unknown) {
      anyObservedUnknown = true;
    } else {
      knownIDs.insert(session.id);
    }
  }

  // Rollout statuses stand in where no live status is known.
  std::vector<AgentSession> rolloutSessions;
  // Stays true only while every rollout report of unknown belongs to a thread whose live status is
  // known. A single uncovered one makes it false for good.
  bool rolloutUnknownCovered = true;
  for (const AgentSession& session : desktopSessions) {
    auto report = sources.rolloutStatuses.find(session.id);
    if (report == sources.rolloutStatuses.end()) continue;
    const bool known = knownIDs.contains(session.id);
    if (report->second.status == SessionStatus::unknown) {
      rolloutUnknownCovered = rolloutUnknownCovered && known;
      continue;
    }
    if (known) continue;
    // Starts from the desktop view, so title and account are kept, and takes status and evidence
    // from the rollout report. The merged list still holds the thread as well.
    AgentSession rollout = session;
    rollout.status = report->second.status;
    rollout.origin = SessionOrigin::desktop;
    rollout.navigation.lastKnownTarget = SessionOpenTarget::desktop;
    rollout.notificationEvidence = report->second.evidence;
    rolloutSessions.push_back(std::move(rollout));
  }

  const bool desktopUsable = desktop.ready && sources.catalogHealthy && !desktop.issue;
  // While the catalog has threads, a discovery that has not started counts as being in the grace,
  // just like one that began too recently. An empty catalog has nothing to wait for.
  const bool discoveryGrace =
      !sources.catalog.empty() &&
      (!desktop.discoveryStartedAt ||
       !hasElapsedOnTick(*desktop.discoveryStartedAt, now, kCodexDiscoveryGraceSeconds));

  ProviderObservation observation;
  observation.provider = "Codex";
  observation.healthy = (!sources.desktopRunning || (desktopUsable && !discoveryGrace)) &&
                        cli.completedInitialDiscovery && rolloutSessions.empty() &&
                        !anyObservedUnknown;
  observation.rolloutCoverageReady = sources.catalogHealthy && cli.completedInitialDiscovery &&
                                     !rolloutSessions.empty() && rolloutUnknownCovered;

  std::string message;
  if (!sources.desktopRunning) {
    message = kCodexDesktopClosedMessage;
  } else if (desktopUsable) {
    message = kCodexDesktopConnectedMessage;
  } else {
    // The fixed text covers a desktop that is not ready, or a catalog that is not healthy, when no
    // issue was recorded.
    message = desktop.issue ? *desktop.issue : std::string(kCodexDesktopUnavailableMessage);
  }
  message += ' ';
  message += cli.anyClientReady ? kCodexCLIConnectedMessage : kCodexCLIWaitingMessage;
  message += " Observed sessions: " + std::to_string(observedIDs.size()) + ".";
  if (!rolloutSessions.empty()) message += kCodexRolloutSuffix;
  observation.message = std::move(message);

  // Every account is known: the default one is settled, the daemons' are, every profile's is.
  bool defaultSettled;
  if (sources.codexUsage && sources.codexUsage->account()) {
    defaultSettled = true;
  } else if (!sources.codexUsage || sources.codexUsage->isSignedOut()) {
    // Without a probe, or signed out, a missing default account is acceptable only while no
    // desktop thread is observed. A probe that is neither signed out nor has an account stays
    // unsettled.
    defaultSettled = std::none_of(desktopSessions.begin(), desktopSessions.end(),
                                  [](const AgentSession& session) { return session.observed; });
  } else {
    defaultSettled = false;
  }
  bool profilesSettled = true;
  for (const ProfileProbe& entry : sources.profiles) {
    // A Codex profile without a probe or an account leaves the accounts unresolved; profiles of
    // other providers have no say.
    if (isCodexProfile(entry.profile) && !(entry.probe && entry.probe->account())) {
      profilesSettled = false;
    }
  }
  observation.usageAccountsResolved = defaultSettled && cli.usageAccountsResolved && profilesSettled;

  observation.observedAt = now;
  observation.connected = desktopUsable || cli.anyClientReady;
  // Has to come before the accounts are moved into the observation below, as it still reads them.
  observation.usageExhaustedUntil =
      ProviderUsageAccount::allExhaustedUntil(accounts, observation.usageAccountsResolved, now);
  observation.usageAccounts = std::move(accounts);
  observation.multiProfileSessionCoverageIncomplete = false;

  // Catalog threads neither observed nor known from their rollout file.
  std::set<std::string> listedElsewhere(observedIDs.begin(), observedIDs.end());
  // Read here, before the rollout sessions are moved out at the end.
  for (const AgentSession& session : rolloutSessions) listedElsewhere.insert(session.id);
  CatalogListCache fresh;
  // Without a cache from the caller the local one serves this call alone, and nothing is reused
  // next time.
  CatalogListCache& catalogList = sources.catalogList ? *sources.catalogList : fresh;
  observation.catalogSessions =
      catalogList.list(sources.catalog, sources.catalogVersion, listedElsewhere);
  observation.sessions = std::move(merged);
  observation.rolloutSessions = std::move(rolloutSessions);
  return observation;
}

}  // namespace qm
