#pragma once
// The usage-limit resets one provider observation announces: one reminder per future reset of an
// account's 5-hour and weekly window. Accounts are never named here, in stored data or in
// notification identifiers: an account is known only by its account key, a SHA-256 digest of its
// identity.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "sessions/agent_session.h"

namespace qm {

// The windows reminded of; the raw value is the window's length in minutes and its stored form.
enum class UsageResetWindow : std::int64_t { fiveHour = 300, weekly = 10080 };

// Every window, in the order in which they are visited.
inline constexpr std::array<UsageResetWindow, 2> kUsageResetWindows = {UsageResetWindow::fiveHour,
                                                                       UsageResetWindow::weekly};

constexpr std::int64_t toMinutes(UsageResetWindow window) {
  return static_cast<std::int64_t>(window);
}
// Absent for any length other than 300 and 10080.
std::optional<UsageResetWindow> usageResetWindowFromMinutes(std::int64_t minutes);

// 64 lower-case hexadecimal digits of SHA-256 over provider, U+0000 and account id (an id holding
// U+0000 itself is hashed as it is).
std::string usageAccountKey(std::string_view provider, std::string_view accountID);

// Account key, ".", window length in minutes: names one window of one account.
std::string usageResetWindowKey(std::string_view accountKey, UsageResetWindow window);

// One future reset of one window of one account.
struct UsageResetReminder {
  using Window = UsageResetWindow;

  std::string provider;    // of the observation that produced it
  std::string accountKey;  // see usageAccountKey
  Window window = Window::fiveHour;
  Date resetsAt;           // always a whole second since 1970
  double usedPercent = 0;  // as sampled
  Date sampledAt;

  std::string windowKey() const { return usageResetWindowKey(accountKey, window); }

  // "usage-reset.<account key>.<minutes>.<reset time in whole seconds since 1970>": names the
  // scheduled notification and orders reminders.
  std::string identifier() const;

  friend bool operator==(const UsageResetReminder&, const UsageResetReminder&) = default;
};

// What one provider observation says about its accounts' resets.
struct UsageResetNotificationPlan {
  std::string provider;
  bool accountsResolved = false;  // the account list is known to be complete
  std::set<std::string> accountKeys;           // every account of the observation
  std::set<std::string> confirmedAccountKeys;  // accounts whose usage was read
  // At most one per window of each confirmed account, sorted by identifier (so the weekly
  // reminder of an account comes before its 5-hour one).
  std::vector<UsageResetReminder> reminders;
  // Window key → the account's sampling time, for windows that show no usage and no reset time.
  std::map<std::string, Date> clearedWithoutDeadline;

  UsageResetNotificationPlan() = default;
  explicit UsageResetNotificationPlan(const ProviderObservation& observation);

  friend bool operator==(const UsageResetNotificationPlan&,
                         const UsageResetNotificationPlan&) = default;
};

}  // namespace qm
