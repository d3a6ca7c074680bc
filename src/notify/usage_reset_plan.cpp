/*
 * Reduces one provider observation to the plan that the tracker reconciles. Each account becomes a
 * hashed key, and for both window lengths the candidate that resets first turns into a reminder, a
 * mark for a cleared window, or nothing. The observation's own time serves as the present, so no
 * clock is read and the same observation gives an equal plan.
 */
#include "notify/usage_reset_plan.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"

namespace qm {

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

// The candidate of `window`'s length that resets first (a window without reset time counting as
// resetting in the distant future; the earlier of equals wins).
const ProviderUsageWindow* soonestWindow(const std::vector<ProviderUsageWindow>& windows,
                                         UsageResetWindow window) {
  const ProviderUsageWindow* chosen = nullptr;
  for (const auto& candidate : windows) {
    if (candidate.durationMinutes != toMinutes(window)) continue;
    if (!chosen || candidate.resetsAt.value_or(Date::distantFuture()) <
                       chosen->resetsAt.value_or(Date::distantFuture())) {
      chosen = &candidate;
    }
  }
  return chosen;
}

}  // namespace

std::optional<UsageResetWindow> usageResetWindowFromMinutes(std::int64_t minutes) {
  for (UsageResetWindow window : kUsageResetWindows) {
    if (toMinutes(window) == minutes) return window;
  }
  return std::nullopt;
}

std::string usageAccountKey(std::string_view provider, std::string_view accountID) {
  std::string identity(provider);
  // The separator keeps the boundary between the parts: without it "ab" with "c" and "a" with "bc"
  // would share one key.
  identity += '\0';
  identity += accountID;
  return hexEncode(sha256(identity));
}

std::string usageResetWindowKey(std::string_view accountKey, UsageResetWindow window) {
  return std::string(accountKey) + "." + std::to_string(toMinutes(window));
}

std::string UsageResetReminder::identifier() const {
  // Truncated toward zero; reset times are whole seconds, so nothing is cut.
  return "usage-reset." + windowKey() + "." +
         std::to_string(resetsAt.microsecondsSince1970() / kMicrosecondsPerSecond);
}

UsageResetNotificationPlan::UsageResetNotificationPlan(const ProviderObservation& observation)
    : provider(observation.provider), accountsResolved(observation.usageAccountsResolved) {
  for (const auto& account : observation.usageAccounts) {
    const std::string accountKey = usageAccountKey(provider, account.id);
    accountKeys.insert(accountKey);
    // Such an account stays in accountKeys alone, so the tracker can tell "listed but not read"
    // from "read, and the window is gone".
    if (account.quotaUnavailable || account.windows.empty()) continue;
    confirmedAccountKeys.insert(accountKey);
    for (UsageResetWindow window : kUsageResetWindows) {
      const ProviderUsageWindow* chosen = soonestWindow(account.windows, window);
      if (!chosen) continue;
      if (!chosen->resetsAt) {
        // Usage above zero without a reset time leaves neither a reminder nor a mark.
        if (chosen->usedPercent == 0) {
          clearedWithoutDeadline.insert_or_assign(usageResetWindowKey(accountKey, window),
                                                  account.sampledAt);
        }
        continue;
      }
      // Admitted only before the distant future, so the seconds always fit an identifier.
      const Date resetsAt = *chosen->resetsAt;
      if (resetsAt <= observation.observedAt || resetsAt >= Date::distantFuture()) continue;
      // Rounding absorbs jitter between samples: resets at 99.8 and 100.3 both become 100 and
      // share one identifier.
      reminders.push_back({provider, accountKey, window, nearestWholeSecond(resetsAt),
                           chosen->usedPercent, account.sampledAt});
    }
  }
  // Identifiers compare as text, so "10080" sorts before "300". The fixed order also lets plans
  // compare equal when the accounts arrive in another order.
  std::stable_sort(reminders.begin(), reminders.end(),
                   [](const UsageResetReminder& a, const UsageResetReminder& b) {
                     return a.identifier() < b.identifier();
                   });
}

}  // namespace qm
