#pragma once
// The memory behind usage-reset notifications: the reminder last accepted for every window, and
// the reset times already reported as early. Successive plans are reconciled into it, which tells
// when a limit reset before its announced time.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "notify/usage_reset_plan.h"

namespace qm {

struct UsageResetTracker {
  // Window key → the reminder taken from the newest sample seen.
  std::map<std::string, UsageResetReminder> confirmed;
  // Window key → a reset time already reported early while the newer sample still shows the same
  // reset time (within 3 s); no reminder is scheduled for it.
  std::map<std::string, Date> suppressedDeadlines;

  // Takes in a plan and returns the stored reminders whose reset came early, in no particular
  // order. Windows of other providers are never touched; an account missing from an incomplete
  // account list, or listed without readable usage, keeps its reminders.
  std::vector<UsageResetReminder> reconcile(const UsageResetNotificationPlan& plan, Date now);

  // UTF-8 JSON: {"confirmed": {key: reminder}, "suppressedDeadlines": {key: time}}, a reminder
  // being {"provider", "accountKey", "window": 300|10080, "resetsAt", "usedPercent", "sampledAt"}
  // and times seconds since 2001-01-01 UTC.
  std::string storedForm() const;
  // Absent when the text is not that form: not JSON, a required member missing or of another
  // type, or a window other than 300 or 10080. Unknown members are ignored. An entry holding a
  // time outside the distant past … distant future is dropped; the rest is kept.
  static std::optional<UsageResetTracker> fromStoredForm(std::string_view text);

  friend bool operator==(const UsageResetTracker&, const UsageResetTracker&) = default;
};

}  // namespace qm
