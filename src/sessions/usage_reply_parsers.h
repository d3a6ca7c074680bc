#pragma once
// Turns the agents' own usage replies into usage accounts and windows: the Codex app server's
// "account/read" and "account/rateLimits/read" results, and the Claude command-line tool's
// authentication status ("auth status --json") and its "initialize" and "get_usage" control
// responses. Pure functions of parsed JSON and "now"; they never fail. Malformed or missing input
// gives fewer fields, no windows or no account. A value of the wrong JSON type counts as absent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "sessions/usage_model.h"

namespace qm {

// The Claude command-line tool's "authMethod" for a subscription (web-account) login. The tool
// reports "oauth_token", "api_key" or "none" for the other ways of being signed in or out.
inline constexpr std::string_view kClaudeSubscriptionAuthMethod = "claude.ai";

// A JSON string with at least one character (not trimmed); anything else is absent.
std::optional<std::string> nonEmptyString(const Json* value);
inline std::optional<std::string> nonEmptyString(const Json& value) {
  return nonEmptyString(&value);
}

// ---- Codex ------------------------------------------------------------------------------------
// `rateLimits` is the "account/rateLimits/read" result, `account` the "account/read" result. A
// limit object ("snapshot") holds "limitId", "primary", "secondary", "credits" and
// "rateLimitReachedType".

// The window `name` ("primary" or "secondary") of a limit object, when its "usedPercent" is a
// finite number ≥ 0 (stored at most 100).
std::optional<ProviderUsageWindow> codexWindow(std::string_view name, const Json& snapshot);
// The limit's "primary" window, then its "secondary" window, each only when readable.
std::vector<ProviderUsageWindow> codexWindowsFromSnapshot(const Json& snapshot);

// The main ("codex") limit: the "codex" member of `byLimitID` (the reply's "rateLimitsByLimitId")
// when it is an object, else the reply's "rateLimits"; accepted only when its "limitId" is "codex".
// Points into `rateLimits` or `byLimitID`; null when there is no main limit.
const Json* codexRateLimitSnapshot(const Json& rateLimits, const Json& byLimitID);
// The windows of the main limit; empty without one.
std::vector<ProviderUsageWindow> codexWindowsFromRateLimits(const Json& rateLimits);

// When one limit becomes usable again: none with credits or an unlimited plan, else the latest
// future reset among its full windows.
std::optional<Date> codexSnapshotExhaustedUntil(const Json& snapshot, Date now);
// When the account becomes usable again: only when ordinary usage is not allowed, the main limit
// says a limit was reached and every other non-null limit is exhausted too; then the earliest of
// their reset times.
std::optional<Date> codexExhaustedUntil(const Json& rateLimits, Date now);

// The Codex account from its two replies, or none when the reply names no account and shows
// neither a current window nor an exhaustion. The id is the Codex identity when both the account
// id and the user id are known, else "codex:" + account id, else `fallbackID`.
std::optional<ProviderUsageAccount> codexUsageAccount(const Json& account, const Json& rateLimits,
                                                      std::string_view fallbackID,
                                                      const std::optional<std::string>& profileName,
                                                      Date now);

// ---- Claude -----------------------------------------------------------------------------------
// `auth` is the authentication status, `account` the "initialize" control-response payload and
// `usage` the "get_usage" control-response payload.

// The "five_hour" (300 min) and "seven_day" (10080 min) windows of a "rate_limits" object.
std::vector<ProviderUsageWindow> claudeWindowsFromRateLimits(const Json& rateLimits);
// The windows of a usage reply; empty unless it says rate limits are available.
std::vector<ProviderUsageWindow> claudeWindowsFromUsage(const Json& usage);

// When the account becomes usable again: only when the reply's extra usage is disabled or spent;
// then the latest future reset among its full windows. A reply without "extra_usage" never is.
std::optional<Date> claudeExhaustedUntil(const Json& usage, Date now);

// The account named by a signed-in authentication status with an e-mail and an organization id,
// without windows and marked quota-unavailable; none otherwise.
std::optional<ProviderUsageAccount> claudeIdentity(const Json& auth,
                                                   const std::optional<std::string>& profileName,
                                                   Date now);

// The Claude account from its three replies, or none when the account reply has no e-mail and
// shows neither a current window nor an exhaustion. The identity is confirmed (and the
// organization id kept) only when the account reply's e-mail matches the authentication status's
// ignoring case, its organization name matches exactly and the status has an organization id;
// otherwise the id is `fallbackID`.
std::optional<ProviderUsageAccount> claudeUsageAccount(
    const Json& account, const Json& auth, const Json& usage, std::string_view fallbackID,
    const std::optional<std::string>& profileName, Date now);

}  // namespace qm
