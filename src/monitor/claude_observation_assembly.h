#pragma once
// The Claude observation of one monitor tick: the live registry of the default configuration and
// of every Claude usage profile, each session attributed to its usage account, the accounts with
// their desktop usage and exhaustion, the sessions seen before and gone since (kept with status
// unknown), and the saved sessions that are not live as catalog sessions. Keeps what must last
// between ticks; used on the observation thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/date.h"
#include "monitor/catalog_list_cache.h"
#include "monitor/claude_desktop_enrichment.h"
#include "monitor/profile_probe.h"
#include "observers/claude/claude_observer.h"
#include "observers/claude/claude_session_catalog.h"
#include "platform/process_table.h"
#include "platform/user_defaults.h"
#include "sessions/agent_session.h"
#include "sessions/usage_model.h"
#include "usage/usage_probe.h"

namespace qm {

// The Claude desktop app's limit as an account, for when the default probe holds none.
inline constexpr std::string_view kClaudeDesktopLimitAccountID = "claude:desktop";

// Which desktop usage an account shows: the desktop app's snapshot, or the sample saved from an
// earlier one when that is at least as new as the snapshot and not from the future.
struct DesktopUsageChoice {
  std::optional<ClaudeDesktopUsageSnapshot> usage;
  bool storeSnapshot = false;  // the snapshot was chosen and becomes the saved sample
};
DesktopUsageChoice chooseDesktopUsage(const std::optional<ClaudeDesktopUsageSnapshot>& snapshot,
                                      const std::optional<ClaudeUsageSample>& saved, Date now);

class ClaudeObservationAssembly {
 public:
  // Saved sessions are read again after this long (or at once after the clock was set back).
  static constexpr double kCatalogRereadSeconds = 15;

  // `home` is the observed home folder. `defaults` holds the saved desktop samples; it and
  // `processes` must outlive the assembly.
  ClaudeObservationAssembly(std::filesystem::path home, UserDefaults& defaults,
                            const ProcessTable& processes = ProcessTable::system());

  // The Claude observation at `now`, from the registries and the probes as this tick's poll left
  // them. `claudeUsage` is the default configuration's probe (null when the tool is missing);
  // `profiles` are all usage profiles in order (only Claude ones are read). Never fails.
  ProviderObservation claudeObservation(Date now, const UsageProbe* claudeUsage,
                                        const std::vector<ProfileProbe>& profiles);

  // The next observation reads the saved sessions again (the Claude profiles changed).
  void rereadSavedSessions() { lastClaudeCatalogRead_ = Date::distantPast(); }
  // Forgets the sessions of a removed Claude profile (those whose registry is its "sessions"
  // folder) and its registry reader.
  void forgetProfile(const UsageProfile& profile);

  const ClaudeObserver& defaultObserver() const { return claude_; }
  const std::vector<AgentSession>& previousSessions() const { return previousClaude_; }
  ClaudeDesktopEnrichment& enrichment() { return enrichment_; }

 private:
  ClaudeObserver& profileObserver(const UsageProfile& profile);
  void fillDesktopUsage(ProviderUsageAccount& account, Date now);
  void indexSavedSessions();

  std::filesystem::path home_;
  UserDefaults& defaults_;
  const ProcessTable& processes_;
  ClaudeObserver claude_;
  // One registry reader per profile folder, kept so that unchanged entries are not read again.
  std::map<std::filesystem::path, ClaudeObserver> profileObservers_;
  ClaudeDesktopEnrichment enrichment_;
  std::vector<AgentSession> previousClaude_;
  ClaudeSessionCatalog claudeCatalog_;  // holds the saved sessions of the last read
  Date lastClaudeCatalogRead_ = Date::distantPast();
  std::uint64_t savedVersion_ = 0;  // raised whenever a read changed the saved sessions
  // Saved session ids by lower-cased resume id, built whenever they change.
  std::unordered_multimap<std::string, std::string> savedByResumeID_;
  CatalogListCache catalogList_;
};

}  // namespace qm
