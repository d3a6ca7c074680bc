#pragma once
// The Codex observation: the threads of the Codex state catalog, with the live status the desktop
// app streams for them, the sessions of the command-line daemons merged in, the statuses read from
// the desktop app's rollout files where nothing live is known, the Codex usage accounts, and the
// judgement whether all of it can be trusted. A pure function of the monitor's state.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "monitor/catalog_list_cache.h"
#include "monitor/codex_desktop_connection.h"
#include "monitor/profile_probe.h"
#include "observers/codex/codex_catalog.h"
#include "observers/codex/codex_cli_observer.h"
#include "observers/codex/codex_projection.h"
#include "observers/codex/codex_rollout_observer.h"
#include "sessions/agent_session.h"
#include "usage/usage_probe.h"

namespace qm {

// What the command-line daemons show at one moment.
struct CodexCLIView {
  std::vector<AgentSession> sessions;
  std::vector<ProviderUsageAccount> usageAccounts;
  bool usageAccountsResolved = true;
  bool completedInitialDiscovery = true;
  bool anyClientReady = false;

  static CodexCLIView of(const CodexCLIObserver& observer);
};

// Everything the Codex observation is built from.
struct CodexObservationSources {
  const CodexCatalog::Sessions& catalog;
  bool catalogHealthy = false;
  const CodexDesktopState& desktop;
  bool desktopRunning = false;
  const CodexRolloutObserver::Reports& rolloutStatuses;
  const CodexCLIView& cli;
  const UsageProbe* codexUsage = nullptr;    // the default Codex account's probe, if any
  const std::vector<ProfileProbe>& profiles;  // every usage profile, in order
  // Where the catalog sessions are kept between observations, with the catalog's version (raised
  // whenever the catalog changes); without one the list is made afresh.
  CatalogListCache* catalogList = nullptr;
  std::uint64_t catalogVersion = 0;
};

// The message pieces.
inline constexpr std::string_view kCodexDesktopClosedMessage = "Desktop is closed.";
inline constexpr std::string_view kCodexDesktopConnectedMessage = "Desktop connected.";
inline constexpr std::string_view kCodexDesktopUnavailableMessage =
    "Desktop connection unavailable.";
inline constexpr std::string_view kCodexCLIConnectedMessage = "CLI connected.";
inline constexpr std::string_view kCodexCLIWaitingMessage = "CLI: waiting for a local daemon.";
inline constexpr std::string_view kCodexRolloutSuffix =
    " Local turn activity is visible; live approvals are unavailable.";

// Newly followed threads send their first snapshots within this grace; until it ends the
// observation does not count as healthy.
inline constexpr double kCodexDiscoveryGraceSeconds = 6;

// The Codex observation at `now`.
ProviderObservation codexObservation(const CodexObservationSources& sources, Date now);

// The desktop view of a catalog session: its projection's status and evidence, whether its
// snapshot arrived, and its creator's account when that is among `accountIDs`. Absent for a
// session the catalog does not hold.
std::optional<AgentSession> desktopSession(const std::string& id,
                                           const std::set<std::string>& accountIDs,
                                           const CodexCatalog::Sessions& catalog,
                                           const CodexDesktopState& desktop);

// One list from the desktop and the command-line views of the threads, in no particular order.
std::vector<AgentSession> mergeCodexSessions(const std::vector<AgentSession>& desktop,
                                             const std::vector<AgentSession>& commandLine);

}  // namespace qm
