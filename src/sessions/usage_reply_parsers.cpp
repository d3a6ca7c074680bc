/*
 * Reads the usage replies of both agent tools along two parallel paths. Each path turns limit
 * objects into windows, works out from those windows until when the account is blocked, and joins
 * both with the identity fields into one account. Shared helpers reject or clamp the numbers
 * first, so that a full window holds exactly 100, the value the exhaustion rule tests for. Nothing
 * is kept between calls but one constant empty object, and a reply that does not clearly show a
 * block gives no blocking time.
 */
#include "sessions/usage_reply_parsers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/text.h"
#include "sessions/agent_session.h"

namespace qm {

namespace {

// Static because objectOrEmpty hands it out by reference, and callers go on reading or iterating
// over that reference after the call returns.
const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

// The member `key` when it is an object, else an empty object.
const Json& objectOrEmpty(const Json& value, std::string_view key) {
  const Json* object = jsonObject(value, key);
  return object ? *object : emptyObject();
}

// A share used: a finite number ≥ 0, stored at most 100 (negative zero reads as 0).
std::optional<double> usedPercent(const Json* value) {
  const std::optional<double> number = jsonNumber(value);
  // The finite check is needed because NaN compares false with everything and would pass the test
  // for negative numbers.
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  // A reading of 130 is stored as 100 and counts as full; 99.9 stays as it is and does not.
  return *number == 0 ? 0.0 : std::min(*number, ProviderUsageWindow::fullWindowLimit);
}

// Drops windows whose reset time has come, including one that resets exactly at `now`, because
// their share belongs to a finished period. A window without a reset time stays, since nothing
// shows that it is over.
std::vector<ProviderUsageWindow> resettingAfter(std::vector<ProviderUsageWindow> windows,
                                                Date now) {
  std::erase_if(windows, [now](const ProviderUsageWindow& window) {
    return window.resetsAt && *window.resetsAt <= now;
  });
  return windows;
}

}  // namespace

// Reply ids pass through here before an identity is built, so an empty one counts as unknown and
// leads to the fallback id.
std::optional<std::string> nonEmptyString(const Json* value) {
  std::optional<std::string> text = jsonString(value);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// ---- Codex ------------------------------------------------------------------------------------

std::optional<ProviderUsageWindow> codexWindow(std::string_view name, const Json& snapshot) {
  const Json* window = jsonObject(snapshot, name);
  if (!window) return std::nullopt;
  const std::optional<double> used = usedPercent(jsonMember(*window, "usedPercent"));
  // Without a usable share there is no window at all, whereas a missing duration or reset time
  // only leaves that field empty.
  if (!used) return std::nullopt;

  ProviderUsageWindow result;
  result.id = std::string(name);
  result.usedPercent = *used;
  // Only a whole number of minutes is a duration; the window stays without one otherwise.
  result.durationMinutes = jsonInteger(*window, "windowDurationMins");
  const std::optional<double> resetsAt = jsonNumber(jsonMember(*window, "resetsAt"));
  // The number counts seconds since 1970. Zero or less is taken as no reset time; such a window is
  // still listed, but even at 100 it cannot supply a blocking time.
  if (resetsAt && std::isfinite(*resetsAt) && *resetsAt > 0) {
    result.resetsAt = Date::fromSecondsSince1970(*resetsAt);
  }
  return result;
}

std::vector<ProviderUsageWindow> codexWindowsFromSnapshot(const Json& snapshot) {
  std::vector<ProviderUsageWindow> windows;
  for (std::string_view name : {"primary", "secondary"}) {
    if (auto window = codexWindow(name, snapshot)) windows.push_back(std::move(*window));
  }
  return windows;
}

const Json* codexRateLimitSnapshot(const Json& rateLimits, const Json& byLimitID) {
  const Json* candidate = jsonObject(byLimitID, "codex");
  // The fallback applies only when the map has no object under "codex". If that object exists with
  // another "limitId", the result is null and "rateLimits" is not tried. A missing "limitId"
  // compares unequal as well.
  if (!candidate) candidate = jsonObject(rateLimits, "rateLimits");
  if (!candidate || jsonString(*candidate, "limitId") != "codex") return nullptr;
  return candidate;
}

std::vector<ProviderUsageWindow> codexWindowsFromRateLimits(const Json& rateLimits) {
  // The pointer leads into `rateLimits` itself, never into a temporary, so it is still valid when
  // the windows are read.
  const Json* snapshot =
      codexRateLimitSnapshot(rateLimits, objectOrEmpty(rateLimits, "rateLimitsByLimitId"));
  return snapshot ? codexWindowsFromSnapshot(*snapshot) : std::vector<ProviderUsageWindow>{};
}

std::optional<Date> codexSnapshotExhaustedUntil(const Json& snapshot, Date now) {
  if (const Json* credits = jsonObject(snapshot, "credits")) {
    // Credits or an unlimited plan let work continue past full windows. An absent flag does not
    // equal true, so it leaves the decision to the windows.
    if (jsonBool(*credits, "hasCredits") == true || jsonBool(*credits, "unlimited") == true) {
      return std::nullopt;
    }
  }
  // All full windows must reset before the limit is usable: primary full until 12:00 and secondary
  // full until 15:00 gives 15:00. Windows already reset need no filtering here because
  // exhaustedUntil skips them.
  return ProviderUsageWindow::exhaustedUntil(codexWindowsFromSnapshot(snapshot), now);
}

std::optional<Date> codexExhaustedUntil(const Json& rateLimits, Date now) {
  const Json& byLimitID = objectOrEmpty(rateLimits, "rateLimitsByLimitId");
  const Json* main = codexRateLimitSnapshot(rateLimits, byLimitID);
  // Only an explicit false goes on; a missing "ordinaryUsageAllowed" counts like true, as not
  // blocked. "rateLimitReachedType" just has to be text, and its value is not examined.
  if (!main || jsonBool(rateLimits, "ordinaryUsageAllowed") != false ||
      !jsonString(*main, "rateLimitReachedType")) {
    return std::nullopt;
  }
  std::optional<Date> result = codexSnapshotExhaustedUntil(*main, now);
  if (!result) return std::nullopt;

  // The account is usable as soon as any of its limits is; every other limit must be exhausted.
  for (auto member = byLimitID.begin(); member != byLimitID.end(); ++member) {
    const Json& limit = member.value();
    // The main limit is already in `result`, and a null entry holds no limit to check.
    if (member.key() == "codex" || limit.is_null()) continue;
    // An entry of another shape cannot be shown to be exhausted, so the account is not reported as
    // blocked.
    if (!limit.is_object()) return std::nullopt;
    const std::optional<Date> until = codexSnapshotExhaustedUntil(limit, now);
    if (!until) return std::nullopt;
    // Across limits the earliest time wins, unlike the latest time within one limit. A main limit
    // blocked until 15:00 and another until 14:00 give 14:00.
    result = std::min(*result, *until);
  }
  return result;
}

std::optional<ProviderUsageAccount> codexUsageAccount(const Json& account, const Json& rateLimits,
                                                      std::string_view fallbackID,
                                                      const std::optional<std::string>& profileName,
                                                      Date now) {
  const Json& accountObject = objectOrEmpty(account, "account");
  const std::optional<std::string> userID = nonEmptyString(jsonMember(account, "userId"));
  const std::optional<std::string> accountID = nonEmptyString(jsonMember(rateLimits, "accountId"));

  std::vector<ProviderUsageWindow> windows =
      resettingAfter(codexWindowsFromRateLimits(rateLimits), now);
  const std::optional<Date> exhaustion = codexExhaustedUntil(rateLimits, now);
  // Ids alone do not make an account: a reply with an "accountId" but no account details and no
  // current window gives none.
  if (accountObject.empty() && windows.empty() && !exhaustion) return std::nullopt;

  ProviderUsageAccount result;
  if (const auto identity = CodexAccountIdentity::from(accountID, userID)) {
    result.id = identity->usageAccountID();
  } else if (accountID) {
    // An account id "acct" without a user id gives "codex:acct", which differs from the identity
    // built once the user id is known.
    result.id = codexUsageAccountID(*accountID);
  } else {
    result.id = std::string(fallbackID);
  }
  result.email = nonEmptyString(jsonMember(accountObject, "email"));
  result.workspace = nonEmptyString(jsonMember(accountObject, "workspaceName"));
  result.profileName = profileName;
  result.windows = std::move(windows);
  result.exhaustedUntil = exhaustion;
  result.sampledAt = now;
  // Even an empty window list counts as a successful reading here, so carryingForwardWindows does
  // not bring back older windows.
  result.quotaUnavailable = false;
  result.codexAccountID = accountID;
  return result;
}

// ---- Claude -----------------------------------------------------------------------------------

std::vector<ProviderUsageWindow> claudeWindowsFromRateLimits(const Json& rateLimits) {
  struct Kind {
    std::string_view key;
    std::int64_t durationMinutes;
  };
  // The order here is the order of the resulting windows. Durations come from this table, not from
  // the reply: 5 × 60 = 300 and 7 × 24 × 60 = 10080 minutes.
  static constexpr Kind kinds[] = {{"five_hour", 300}, {"seven_day", 10080}};

  std::vector<ProviderUsageWindow> windows;
  for (const Kind& kind : kinds) {
    const Json* window = jsonObject(rateLimits, kind.key);
    if (!window) continue;
    const std::optional<double> used = usedPercent(jsonMember(*window, "utilization"));
    // An unreadable share skips this window only; the other one is still returned.
    if (!used) continue;

    ProviderUsageWindow result;
    result.id = std::string(kind.key);
    result.durationMinutes = kind.durationMinutes;
    result.usedPercent = *used;
    // With or without fractional seconds; an unreadable time leaves the window without one.
    if (const auto resetsAt = jsonString(*window, "resets_at")) {
      result.resetsAt = parseISO8601(*resetsAt);
    }
    windows.push_back(std::move(result));
  }
  return windows;
}

std::vector<ProviderUsageWindow> claudeWindowsFromUsage(const Json& usage) {
  const Json* rateLimits = jsonObject(usage, "rate_limits");
  if (jsonBool(usage, "rate_limits_available") != true || !rateLimits) return {};
  return claudeWindowsFromRateLimits(*rateLimits);
}

std::optional<Date> claudeExhaustedUntil(const Json& usage, Date now) {
  const Json* rateLimits = jsonObject(usage, "rate_limits");
  if (jsonBool(usage, "rate_limits_available") != true || !rateLimits) return std::nullopt;
  const Json* extraUsage = jsonObject(*rateLimits, "extra_usage");
  if (!extraUsage) return std::nullopt;

  // Full windows block the account only when it cannot spill over into paid extra usage.
  const bool extraUsageUnavailable = jsonBool(*extraUsage, "is_enabled") == false ||
                                     jsonBool(*extraUsage, "user_disabled") == true ||
                                     jsonBool(*extraUsage, "spend_limit_reached") == true;
  // Each flag needs its explicit value, so a reply that omits all three gives no blocking time.
  // With "is_enabled" false, a five_hour window at 100 resetting at 14:00 and a seven_day window
  // at 40 give 14:00.
  if (!extraUsageUnavailable) return std::nullopt;
  return ProviderUsageWindow::exhaustedUntil(claudeWindowsFromRateLimits(*rateLimits), now);
}

std::optional<ProviderUsageAccount> claudeIdentity(const Json& auth,
                                                   const std::optional<std::string>& profileName,
                                                   Date now) {
  const std::optional<std::string> email = nonEmptyString(jsonMember(auth, "email"));
  const std::optional<std::string> organizationID = nonEmptyString(jsonMember(auth, "orgId"));
  if (jsonBool(auth, "loggedIn") != true || !email || !organizationID) return std::nullopt;

  ProviderUsageAccount result;
  // Built by the same function as the confirmed id in claudeUsageAccount, so both results for one
  // account share an id and can be matched.
  result.id = claudeUsageAccountID(*email, *organizationID);
  result.email = email;
  result.workspace = nonEmptyString(jsonMember(auth, "orgName"));
  result.profileName = profileName;
  result.sampledAt = now;
  // No usage has been read at this point; the mark lets carryingForwardWindows fill in the windows
  // of an earlier reading.
  result.quotaUnavailable = true;
  result.claudeOrganizationID = organizationID;
  return result;
}

std::optional<ProviderUsageAccount> claudeUsageAccount(
    const Json& account, const Json& auth, const Json& usage, std::string_view fallbackID,
    const std::optional<std::string>& profileName, Date now) {
  const Json& accountObject = objectOrEmpty(account, "account");
  const std::optional<std::string> email = nonEmptyString(jsonMember(accountObject, "email"));
  const std::optional<std::string> organization =
      nonEmptyString(jsonMember(accountObject, "organization"));

  std::vector<ProviderUsageWindow> windows = resettingAfter(claudeWindowsFromUsage(usage), now);
  const std::optional<Date> exhaustion = claudeExhaustedUntil(usage, now);

  // The session's own account reply names the account; the authentication status supplies the
  // organization id, and only when both clearly describe the same account.
  const std::optional<std::string> authEmail = nonEmptyString(jsonMember(auth, "email"));
  const std::optional<std::string> authOrganization = nonEmptyString(jsonMember(auth, "orgName"));
  const std::optional<std::string> organizationID = nonEmptyString(jsonMember(auth, "orgId"));
  // The organization names are compared as optionals, so two absent names match, while one present
  // and one absent do not.
  const bool confirmed = email && authEmail && equalsIgnoringCase(*email, *authEmail) &&
                         organization == authOrganization && organizationID;

  // Usage without an e-mail still gives an account, but under `fallbackID`, because `confirmed`
  // requires the e-mail.
  if (!email && windows.empty() && !exhaustion) return std::nullopt;

  // Missing windows mean an unreadable quota only where limits are expected. Another kind of login
  // whose reply offers no limits is not marked.
  const bool limitsExpected = jsonString(auth, "authMethod") == kClaudeSubscriptionAuthMethod ||
                              jsonBool(usage, "rate_limits_available") == true;

  ProviderUsageAccount result;
  if (confirmed) {
    result.id = claudeUsageAccountID(*email, *organizationID);
    result.claudeOrganizationID = organizationID;
  } else {
    result.id = std::string(fallbackID);
  }
  result.email = email;
  result.workspace = organization;
  result.profileName = profileName;
  // Must run before `windows` is moved from on the next line, or the emptiness test would no
  // longer see the real list. Windows dropped as already reset count as missing here too.
  result.quotaUnavailable = email && limitsExpected && windows.empty() && !exhaustion;
  result.windows = std::move(windows);
  result.exhaustedUntil = exhaustion;
  result.sampledAt = now;
  return result;
}

}  // namespace qm
