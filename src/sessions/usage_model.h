#pragma once
// The values that carry an agent account's rate-limit windows from the places that read them (the
// usage probes, the Codex daemon client, the Claude observation) to the places that use them (the
// observations, the blocking policy, notifications, the usage views), and the rules they share.
// Plain values; every rule is a pure function and takes "now" as an argument.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"

namespace qm {

// ---------------------------------------------------------------------------------------------
// The two agent tools. `UsageLimitProbe` names this type as its `Provider`; it lives here because
// usage profiles, sessions and the response history all refer to it, beneath the probe itself.
enum class UsageLimitProbeProvider { codex, claude };

std::string_view toString(UsageLimitProbeProvider provider);  // "codex", "claude"
std::optional<UsageLimitProbeProvider> usageLimitProbeProviderFromString(std::string_view text);

// ---------------------------------------------------------------------------------------------
// An additional agent configuration folder (a Claude config directory or a Codex home) whose
// account is observed as well as the default one.
struct UsageProfile {
  UsageLimitProbeProvider provider = UsageLimitProbeProvider::claude;
  std::filesystem::path directory;  // absolute folder path

  // Provider raw value, ":", the folder's path without a trailing separator
  // ("codex:/home/a/.codex-work").
  std::string id() const;

  // {"provider": "codex", "directory": "file:///home/a/.codex-work/"}; the folder as an absolute
  // file URL with a trailing slash, unsafe characters percent-encoded.
  Json toJson() const;
  // Requires both keys; the directory must be a "file:" URL of an absolute path. Anything else
  // (another scheme, a host other than "localhost", a bad or NUL escape) is refused.
  static std::optional<UsageProfile> fromJson(const Json& json);

  // Same provider and same folder; a trailing separator does not make another folder, so a
  // profile equals itself after a JSON round trip (which always writes the directory form).
  friend bool operator==(const UsageProfile& a, const UsageProfile& b);
};

// ---------------------------------------------------------------------------------------------
// One rate-limit window of one account.
//
// Window ids in use: "five_hour" (300 min) and "seven_day" (10080 min) from the Claude command-line
// usage reply; "primary" and "secondary" from the Codex rate-limit reply; "fh" (300 min) and "sd"
// (10080 min), without reset times, from the Claude desktop app's plan-usage history.
struct ProviderUsageWindow {
  std::string id;
  std::optional<std::int64_t> durationMinutes;
  double usedPercent = 0;  // 0 … 100; the parsers clamp larger readings down to 100
  std::optional<Date> resetsAt;

  // A window is full only at exactly this share; the parsers store every reading of 100 or more
  // as this value.
  static constexpr double fullWindowLimit = 100.0;

  // When the full windows of `windows` that reset after `now` reset: the latest such time.
  // Absent when no full window resets after `now`.
  static std::optional<Date> exhaustedUntil(const std::vector<ProviderUsageWindow>& windows,
                                            Date now);

  // {"id", "durationMinutes"?, "usedPercent", "resetsAt"?}; times as seconds since 2001-01-01 UTC
  // (the form of the saved Claude sample, the one document that holds windows). Absent optional
  // fields are left out.
  Json toJson() const;
  // Requires "id" (text) and "usedPercent" (number); optional keys may be missing or null but
  // fail when present with another type. No clamping.
  static std::optional<ProviderUsageWindow> fromJson(const Json& json);

  friend bool operator==(const ProviderUsageWindow&, const ProviderUsageWindow&) = default;
};

// ---------------------------------------------------------------------------------------------
// The Claude desktop app's plan usage at one moment ("fh" and "sd" windows).
// `ClaudeDesktopUsageHistory` names this type as its `Snapshot`.
struct ClaudeDesktopUsageSnapshot {
  Date observedAt;
  std::vector<ProviderUsageWindow> windows;

  friend bool operator==(const ClaudeDesktopUsageSnapshot&,
                         const ClaudeDesktopUsageSnapshot&) = default;
};

// ---------------------------------------------------------------------------------------------
// The saved windows of a Claude account.
struct ClaudeUsageSample {
  std::vector<ProviderUsageWindow> windows;
  Date sampledAt;

  // {"windows": [...], "sampledAt": seconds since 2001-01-01 UTC}.
  Json toJson() const;
  // Both keys required; any window that does not decode fails the whole sample.
  static std::optional<ClaudeUsageSample> fromJson(const Json& json);

  friend bool operator==(const ClaudeUsageSample&, const ClaudeUsageSample&) = default;
};

// ---------------------------------------------------------------------------------------------
// The Codex account a session was created by, and the identity of a Codex usage account.
struct CodexAccountIdentity {
  std::string accountID;
  std::string userID;

  // A value only when both are present and non-empty.
  static std::optional<CodexAccountIdentity> from(const std::optional<std::string>& accountID,
                                                  const std::optional<std::string>& userID);

  // "codex-account:" + UTF-8 byte count of accountID in decimal + ":" + accountID + userID
  // (acct, u1 → "codex-account:4:acctu1"); the length keeps the unseparated pair unambiguous.
  std::string usageAccountID() const;

  friend bool operator==(const CodexAccountIdentity&, const CodexAccountIdentity&) = default;
};

// ---------------------------------------------------------------------------------------------
// Account identity texts (`ProviderUsageAccount::id`, `AgentSession::usageAccountID`).

// A confirmed Claude account: "claude:" + e-mail in lower case + NUL (U+0000) + organization id.
// The NUL is part of the identity wherever it is stored, compared or hashed.
std::string claudeUsageAccountID(std::string_view email, std::string_view organizationID);
// A Codex account with an account id but no user id: "codex:" + account id. (With both ids the
// identity is `CodexAccountIdentity::usageAccountID()`.)
std::string codexUsageAccountID(std::string_view accountID);
// An account that could not be identified, named after the probe's source: provider raw value +
// ":default" for the default configuration, else provider raw value + ":" + the profile folder's
// path (the same text as `UsageProfile::id()`).
std::string usageProbeSourceID(UsageLimitProbeProvider provider,
                               const std::optional<std::filesystem::path>& profileFolder);

// ---------------------------------------------------------------------------------------------
// One signed-in account of one agent tool as last read. Lives only in memory.
struct ProviderUsageAccount {
  std::string id;                               // identity (forms above)
  std::optional<std::string> email;             // as reported
  std::optional<std::string> workspace;         // Claude organization or Codex workspace name
  std::optional<std::string> profileName;       // last component of the profile folder
  std::vector<ProviderUsageWindow> windows;     // current windows, in the reader's order
  std::optional<Date> exhaustedUntil;           // unusable until then
  Date sampledAt;                               // when the windows were read
  bool quotaUnavailable = false;                // known account, windows unreadable last time
  std::optional<std::string> claudeOrganizationID;
  std::optional<std::string> codexAccountID;    // from the rate-limit reply
  std::optional<ClaudeDesktopUsageSnapshot> desktopUsage;
  bool usesSavedClaudeUsage = false;            // windows come from the saved last good sample

  // Anything to show: windows, an exhaustion time, or an unreadable quota.
  bool hasUsageData() const;

  // The windows still current at `now`: those resetting after `now`, and those without a reset
  // time when sampled less than 300 s ago or `quotaUnavailable` is false. Nothing when sampled in
  // the future.
  std::vector<ProviderUsageWindow> currentWindows(Date now, bool quotaUnavailable) const;

  // When the provider becomes usable again: only when `resolved`, the list is non-empty and every
  // account is exhausted beyond `now`; then the earliest of those times.
  static std::optional<Date> allExhaustedUntil(const std::vector<ProviderUsageAccount>& accounts,
                                               bool resolved, Date now);

  // This freshly built account, or, when its quota is unreadable and `previous` is the same
  // account (id, e-mail, workspace), a copy holding the previous account's still-current windows.
  ProviderUsageAccount carryingForwardWindows(const std::optional<ProviderUsageAccount>& previous,
                                              Date now) const;

  // One account per id, in the order the ids first occur. A later duplicate replaces the kept one
  // when it is readable and the kept one is not, or when both are alike in that and it was not
  // sampled earlier.
  static std::vector<ProviderUsageAccount> uniqueByID(
      const std::vector<ProviderUsageAccount>& accounts);

  // The earliest time (the first of equal ones); absent for an empty list.
  static std::optional<Date> minimumDate(const std::vector<Date>& dates);

  friend bool operator==(const ProviderUsageAccount&, const ProviderUsageAccount&) = default;
};

}  // namespace qm

template <>
struct std::hash<qm::UsageProfile> {
  std::size_t operator()(const qm::UsageProfile& profile) const noexcept;
};
