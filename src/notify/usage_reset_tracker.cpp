/*
 * Compares each plan with the reminders kept from earlier samples, and turns that memory into JSON
 * and back. The reconciliation makes two passes: the first settles stored windows that the plan
 * has no reminder for, the second takes in the plan's reminders. Either pass can report a stored
 * reminder as reset early, and the second also marks a reported time that the new sample still
 * names.
 */
#include "notify/usage_reset_tracker.h"

#include <cmath>
#include <cstdint>
#include <set>

#include "base/json.h"
#include "notify/date_distance.h"

namespace qm {

namespace {

Json storedTime(Date date) { return date.secondsSinceReferenceDate(); }

// One stored value: unreadable (the whole form is refused), readable but dropped, or a value.
template <typename T>
struct StoredEntry {
  bool readable = false;
  std::optional<T> value;  // absent when dropped
};

// Seconds since 2001-01-01; a number outside the distant past … distant future is dropped, so
// that no conversion can overflow.
StoredEntry<Date> readStoredTime(const Json* value) {
  auto seconds = jsonNumber(value);
  if (!seconds) return {};
  // NaN needs its own test: comparisons with it are false, so it would slip through both range
  // checks.
  if (!std::isfinite(*seconds) ||
      *seconds < Date::distantPast().secondsSinceReferenceDate() ||
      *seconds > Date::distantFuture().secondsSinceReferenceDate()) {
    return {true, std::nullopt};
  }
  return {true, Date::fromSecondsSinceReferenceDate(*seconds)};
}

Json reminderJson(const UsageResetReminder& reminder) {
  return Json{{"provider", reminder.provider},
              {"accountKey", reminder.accountKey},
              {"window", toMinutes(reminder.window)},
              {"resetsAt", storedTime(reminder.resetsAt)},
              {"usedPercent", reminder.usedPercent},
              {"sampledAt", storedTime(reminder.sampledAt)}};
}

StoredEntry<UsageResetReminder> readReminder(const Json& json) {
  auto provider = jsonString(json, "provider");
  auto accountKey = jsonString(json, "accountKey");
  auto minutes = jsonInteger(json, "window");
  auto window = minutes ? usageResetWindowFromMinutes(*minutes) : std::nullopt;
  auto resetsAt = readStoredTime(jsonMember(json, "resetsAt"));
  auto usedPercent = jsonNumber(json, "usedPercent");
  auto sampledAt = readStoredTime(jsonMember(json, "sampledAt"));
  // Checked before the dropped times: a malformed member refuses the whole form, even if a time in
  // the same entry is merely out of range.
  if (!provider || !accountKey || !window || !resetsAt.readable || !usedPercent ||
      !sampledAt.readable) {
    return {};
  }
  if (!resetsAt.value || !sampledAt.value) return {true, std::nullopt};
  return {true, UsageResetReminder{*provider, *accountKey, *window, *resetsAt.value,
                                   *usedPercent, *sampledAt.value}};
}

}  // namespace

std::vector<UsageResetReminder> UsageResetTracker::reconcile(
    const UsageResetNotificationPlan& plan, Date now) {
  std::vector<UsageResetReminder> early;

  std::set<std::string> plannedKeys;
  for (const auto& reminder : plan.reminders) plannedKeys.insert(reminder.windowKey());

  // Stored windows of this provider that the plan has no reminder for.
  for (auto entry = confirmed.begin(); entry != confirmed.end();) {
    const std::string& key = entry->first;
    const UsageResetReminder& stored = entry->second;
    if (stored.provider != plan.provider || plannedKeys.contains(key)) {
      ++entry;
      continue;
    }
    // A newer sample shows the window cleared, with no reset time left.
    auto cleared = plan.clearedWithoutDeadline.find(key);
    // Example: a stored reminder at 40 percent, sampled at 100 and resetting at 1000, meets a
    // cleared sample from 490 while now is 500. The reset was still 500 s away, so it came early.
    // Within 3 s of the announced time it counts as punctual, and a window stored at 0 percent had
    // nothing to reset.
    if (cleared != plan.clearedWithoutDeadline.end() && cleared->second > stored.sampledAt &&
        stored.usedPercent > 0 &&
        microsecondsAfter(stored.resetsAt, now) > kSameResetMicroseconds) {
      early.push_back(stored);
    }
    // One of three reasons is enough to forget the window, whether or not it was just reported. An
    // account missing from the plan counts as gone only when the account list is complete.
    const bool passed = stored.resetsAt <= now;
    const bool readWithoutIt = plan.confirmedAccountKeys.contains(stored.accountKey);
    const bool accountGone = plan.accountsResolved && !plan.accountKeys.contains(stored.accountKey);
    if (passed || readWithoutIt || accountGone) {
      // The key refers into the entry that the next line destroys, so the suppressed time has to
      // be erased first.
      suppressedDeadlines.erase(key);
      entry = confirmed.erase(entry);
    } else {
      ++entry;
    }
  }

  // The plan's reminders, each only when its sample is newer than the stored one.
  for (const auto& reminder : plan.reminders) {
    const std::string key = reminder.windowKey();
    auto found = confirmed.find(key);
    // An equal sampling time is not newer, so taking in the same plan again neither changes a
    // stored reminder nor reports its reset twice.
    if (found != confirmed.end() && !(reminder.sampledAt > found->second.sampledAt)) continue;

    // A suppressed time is lifted once usage shows again or the reset time moves. With 1000
    // suppressed, a sample at 0 percent naming 1002 keeps it, while one naming 1004, or one at 5
    // percent, lifts it.
    if (auto suppressed = suppressedDeadlines.find(key);
        suppressed != suppressedDeadlines.end() &&
        (reminder.usedPercent > 0 ||
         microsecondsApart(reminder.resetsAt, suppressed->second) > kSameResetMicroseconds)) {
      suppressedDeadlines.erase(suppressed);
    }

    // A window seen for the first time has no earlier sample to compare with, so it is never
    // reported here.
    if (found == confirmed.end()) {
      confirmed.emplace(key, reminder);
      continue;
    }
    const UsageResetReminder& stored = found->second;
    // Example: 80 percent is stored with a reset at 10000, and now is 4000. A new sample at 0
    // percent is early whatever reset it names; one at 20 percent is early only if its reset lies
    // more than 3 s after 10000, since a lower figure alone does not prove a reset.
    if (microsecondsAfter(stored.resetsAt, now) > kSameResetMicroseconds &&
        stored.usedPercent > reminder.usedPercent &&
        (reminder.usedPercent == 0 ||
         microsecondsAfter(reminder.resetsAt, stored.resetsAt) > kSameResetMicroseconds)) {
      early.push_back(stored);
      // The new sample still names the reset just reported: keep it from being announced again.
      if (microsecondsApart(reminder.resetsAt, stored.resetsAt) <= kSameResetMicroseconds) {
        // Reached only with a sample at 0 percent, as other samples must name a later reset to be
        // reported. It runs after the lifting step above, which therefore cannot remove the new
        // mark in the same round.
        suppressedDeadlines.insert_or_assign(key, stored.resetsAt);
      }
    }
    // Overwrites the value that "stored" refers to, so it must follow the last use of it.
    found->second = reminder;
  }
  return early;
}

std::string UsageResetTracker::storedForm() const {
  Json confirmedJson = Json::object();
  for (const auto& [key, reminder] : confirmed) confirmedJson[key] = reminderJson(reminder);
  Json suppressedJson = Json::object();
  for (const auto& [key, deadline] : suppressedDeadlines) {
    suppressedJson[key] = storedTime(deadline);
  }
  return dumpJson(Json{{"confirmed", std::move(confirmedJson)},
                       {"suppressedDeadlines", std::move(suppressedJson)}});
}

std::optional<UsageResetTracker> UsageResetTracker::fromStoredForm(std::string_view text) {
  auto json = parseJsonValue(text);
  if (!json) return std::nullopt;
  const Json* confirmedJson = jsonObject(*json, "confirmed");
  const Json* suppressedJson = jsonObject(*json, "suppressedDeadlines");
  if (!confirmedJson || !suppressedJson) return std::nullopt;

  // Filled locally and returned only at the end, so a refused form never yields a partly read
  // tracker.
  UsageResetTracker tracker;
  for (const auto& [key, value] : confirmedJson->items()) {
    auto reminder = readReminder(value);
    if (!reminder.readable) return std::nullopt;
    if (reminder.value) tracker.confirmed.emplace(key, std::move(*reminder.value));
  }
  for (const auto& [key, value] : suppressedJson->items()) {
    auto deadline = readStoredTime(&value);
    if (!deadline.readable) return std::nullopt;
    if (deadline.value) tracker.suppressedDeadlines.emplace(key, *deadline.value);
  }
  return tracker;
}

}  // namespace qm
