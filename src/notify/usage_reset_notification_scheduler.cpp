/*
 * Keeps the pending usage-reset reminders in step with the latest plan of each provider and
 * announces resets that came early. Changes to the shared state call requestSync(), which runs one
 * pass at a time: read the pending requests, withdraw outdated ones, add early notices, then add
 * missing reminders. Adds go one by one, the next starting from the answer to the last. A change
 * during a pass raises needsSync_, which cuts the adds short and leads to another pass.
 */
#include "notify/usage_reset_notification_scheduler.h"

#include <algorithm>
#include <set>
#include <utility>

#include "notify/date_distance.h"

namespace qm {

// One synchronization pass after the pending requests were read: the adds still to make.
struct UsageResetNotificationScheduler::Pass {
  // Resumes the sync loop. Each path through a pass has to end by calling it once, or
  // synchronizing_ stays set and no later pass starts.
  std::function<void()> done;
  // Early resets to announce, by identifier in ascending order.
  std::vector<std::pair<std::string, UsageResetReminder>> earlyNotices;
  // Advanced before the add, so a refused entry is not tried again within the same pass.
  std::size_t nextEarlyNotice = 0;
  // Desired reminders, earliest reset first.
  std::vector<UsageResetReminder> reminders;
  std::size_t nextReminder = 0;
  // Window keys whose reminder is already pending.
  std::set<std::string> matched;
};

namespace {

bool withinSameReset(Date a, Date b) { return microsecondsApart(a, b) <= kSameResetMicroseconds; }

// The user info a scheduled reminder carries, so that a later pass can tell what it stands for.
Json reminderUserInfo(const UsageResetReminder& reminder) {
  return Json{{"provider", reminder.provider},
              {"accountKey", reminder.accountKey},
              {"windowKey", reminder.windowKey()},
              {"resetsAt", reminder.resetsAt.secondsSince1970()}};
}

// The reminders to have pending: the future ones not suppressed, one per window key, the earlier
// reset winning (the first met on a tie).
std::vector<UsageResetReminder> desiredReminders(
    const std::map<std::string, UsageResetNotificationPlan>& plans,
    const UsageResetTracker& tracker, Date now) {
  std::map<std::string, UsageResetReminder> desired;
  for (const auto& [provider, plan] : plans) {
    for (const auto& reminder : plan.reminders) {
      if (!(reminder.resetsAt > now)) continue;
      const std::string key = reminder.windowKey();
      // A suppressed deadline holds back only a reminder for about the same reset; a later reset
      // of the same window gets through.
      if (auto suppressed = tracker.suppressedDeadlines.find(key);
          suppressed != tracker.suppressedDeadlines.end() &&
          withinSameReset(suppressed->second, reminder.resetsAt)) {
        continue;
      }
      auto [found, inserted] = desired.try_emplace(key, reminder);
      if (!inserted && reminder.resetsAt < found->second.resetsAt) found->second = reminder;
    }
  }
  std::vector<UsageResetReminder> ordered;
  ordered.reserve(desired.size());
  for (auto& [key, reminder] : desired) ordered.push_back(std::move(reminder));
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const UsageResetReminder& a, const UsageResetReminder& b) {
                     return a.resetsAt < b.resetsAt;
                   });
  return ordered;
}

}  // namespace

UsageResetNotificationScheduler::UsageResetNotificationScheduler(UserNotificationCenter& center,
                                                                 bool enabled,
                                                                 UserDefaults& defaults,
                                                                 Scheduler& mainScheduler,
                                                                 const Clock& clock)
    : center_(center),
      defaults_(defaults),
      mainScheduler_(mainScheduler),
      clock_(clock),
      enabled_(enabled) {
  if (!enabled) return;
  if (auto stored = defaults_.dataValue(kTrackerKey)) {
    if (auto tracker = UsageResetTracker::fromStoredForm(*stored)) tracker_ = std::move(*tracker);
  }
}

UsageResetNotificationScheduler::~UsageResetNotificationScheduler() = default;

void UsageResetNotificationScheduler::setEnabled(bool enabled) {
  enabled_ = enabled;
  // The sync is requested even when switching off, because that pass is what withdraws the pending
  // reminders; reset() clears only what the scheduler itself remembers.
  if (!enabled) reset();
  requestSync();
}

void UsageResetNotificationScheduler::authorizationChanged(
    NotificationAuthorization authorization) {
  if (authorization == authorization_) return;
  authorization_ = authorization;
  // Only a denial discards the plans. With any other answer they stay, ready to be scheduled once
  // the permission allows it.
  if (authorization == NotificationAuthorization::denied) reset();
  requestSync();
}

void UsageResetNotificationScheduler::setMonitoringActive(bool active) {
  // Before the first call the value is unset and equals neither answer, so that call takes effect
  // even with false.
  if (monitoringActive_ == active) return;
  monitoringActive_ = active;
  if (!active) reset();
  requestSync();
}

void UsageResetNotificationScheduler::update(const ProviderObservation& observation) {
  if (!enabled_ || authorization_ == NotificationAuthorization::denied) return;
  UsageResetNotificationPlan plan(observation);
  const Date now = clock_.now();
  auto stored = plans_.find(plan.provider);
  if (stored != plans_.end() && stored->second == plan) {
    // The steady state: nothing changed, unless a refused request is due for another try.
    if (!retryAfter_ || *retryAfter_ > now) return;
  } else if (stored != plans_.end()) {
    stored->second = std::move(plan);
  } else {
    stored = plans_.emplace(plan.provider, std::move(plan)).first;
  }

  const UsageResetTracker before = tracker_;
  // Early resets wait under their identifier until a notice is accepted, so finding the same one
  // again replaces the entry and adds no second notice.
  for (auto& early : tracker_.reconcile(stored->second, now)) {
    std::string identifier = early.identifier();
    earlyResets_.insert_or_assign(std::move(identifier), std::move(early));
  }
  if (!(tracker_ == before)) persistTracker();
  requestSync();
}

void UsageResetNotificationScheduler::reset() {
  plans_.clear();
  earlyResets_.clear();
  tracker_ = UsageResetTracker{};
  defaults_.remove(kTrackerKey);
}

NotificationRequest UsageResetNotificationScheduler::makeContent(
    const UsageResetReminder& reminder) {
  NotificationRequest request;
  request.title = reminder.provider == "Claude" ? "Claude Code" : "Codex";
  request.body = reminder.window == UsageResetWindow::weekly ? "Your weekly usage limit has reset."
                                                             : "Your 5-hour usage limit has reset.";
  request.sound = true;
  return request;
}

void UsageResetNotificationScheduler::persistTracker() {
  // Our JSON writer cannot fail, so the key is never removed for want of an encoding.
  defaults_.set(kTrackerKey, DefaultsValue::data(tracker_.storedForm()));
}

void UsageResetNotificationScheduler::refused() {
  // Before this time update() returns at once for an unchanged plan; from then on the next
  // observation requests another pass.
  retryAfter_ = clock_.now().addingSeconds(kRetryDelaySeconds);
  if (onError) onError();
}

void UsageResetNotificationScheduler::requestSync() {
  // Set before the check, so a pass that is already running sees it. Several calls during one pass
  // therefore lead to a single further pass.
  needsSync_ = true;
  if (synchronizing_) return;
  synchronizing_ = true;
  mainScheduler_.post(lifetime_.guard([this] { runSyncLoop(); }));
}

void UsageResetNotificationScheduler::runSyncLoop() {
  if (!needsSync_) {
    synchronizing_ = false;
    return;
  }
  // Cleared before the requests are read, so a change that arrives during the read raises it again
  // and is not lost.
  needsSync_ = false;
  center_.pending(lifetime_.guard([this](std::vector<NotificationRequest> pending) {
    synchronize(std::move(pending), lifetime_.guard([this] { runSyncLoop(); }));
  }));
}

void UsageResetNotificationScheduler::synchronize(std::vector<NotificationRequest> pending,
                                                  std::function<void()> done) {
  std::erase_if(pending, [](const NotificationRequest& request) {
    return !request.identifier.starts_with(kIdentifierPrefix);
  });
  retryAfter_.reset();

  // An explicit false withdraws everything, whereas a value not set yet falls through to the next
  // check, which leaves the pending reminders alone.
  if (!enabled_ || monitoringActive_ == false ||
      authorization_ == NotificationAuthorization::denied) {
    std::vector<std::string> all;
    all.reserve(pending.size());
    for (auto& request : pending) all.push_back(std::move(request.identifier));
    center_.removePending(std::move(all));
    done();
    return;
  }
  if (!monitoringActive_ || !isDeliverable(authorization_)) {
    done();
    return;
  }

  const Date now = clock_.now();
  auto pass = std::make_shared<Pass>();
  pass->done = std::move(done);
  pass->reminders = desiredReminders(plans_, tracker_, now);
  // The pointers lead into pass->reminders, which must not be resized while this map is in use.
  std::map<std::string, const UsageResetReminder*> desiredByKey;
  for (const auto& reminder : pass->reminders)
    desiredByKey.emplace(reminder.windowKey(), &reminder);

  // A pending reminder stays unless a plan can vouch that its account no longer has it.
  std::vector<std::string> removals;
  for (const auto& request : pending) {
    auto provider = jsonString(request.userInfo, "provider");
    auto accountKey = jsonString(request.userInfo, "accountKey");
    auto windowKey = jsonString(request.userInfo, "windowKey");
    auto seconds = jsonNumber(request.userInfo, "resetsAt");
    if (!provider || !accountKey || !windowKey || !seconds) continue;
    const Date resetsAt = Date::fromSecondsSince1970(*seconds);
    if (!(resetsAt > now)) continue;
    if (auto desired = desiredByKey.find(*windowKey);
        desired != desiredByKey.end() && withinSameReset(desired->second->resetsAt, resetsAt)) {
      // The window is covered, so addReminders() skips it even if the two times differ within the
      // tolerance.
      pass->matched.insert(*windowKey);
      continue;
    }
    // Without a plan for the provider nothing is known about its accounts, so the reminder stays.
    auto plan = plans_.find(*provider);
    if (plan == plans_.end()) continue;
    // A confirmed account's reminder goes when it is no longer desired. An unconfirmed one goes
    // only when the accounts are resolved and it is not among them: with "a" and "b" listed and
    // only "a" confirmed, a reminder of "b" stays and one of "c" is withdrawn.
    if (plan->second.confirmedAccountKeys.contains(*accountKey)) {
      removals.push_back(request.identifier);
    } else if (plan->second.accountsResolved && !plan->second.accountKeys.contains(*accountKey)) {
      removals.push_back(request.identifier);
    }
  }
  center_.removePending(std::move(removals));

  // A copy, because the answers erase from earlyResets_ while the pass walks its list, and
  // update() may add to it meanwhile.
  pass->earlyNotices.assign(earlyResets_.begin(), earlyResets_.end());
  addEarlyNotices(std::move(pass));
}

void UsageResetNotificationScheduler::addEarlyNotices(std::shared_ptr<Pass> pass) {
  if (pass->nextEarlyNotice == pass->earlyNotices.size()) {
    addReminders(std::move(pass));
    return;
  }
  // The notices not sent yet stay in earlyResets_ and are taken up by the next pass.
  if (needsSync_) {
    pass->done();
    return;
  }
  const auto& entry = pass->earlyNotices[pass->nextEarlyNotice++];
  std::string identifier = entry.first;
  NotificationRequest request = makeContent(entry.second);
  request.identifier = std::string(kEarlyNoticePrefix) + identifier;
  center_.add(std::move(request),
              lifetime_.guard([this, pass, identifier](std::optional<std::string> error) {
                if (error) {
                  refused();  // the notice stays for the next pass
                } else {
                  earlyResets_.erase(identifier);
                }
                addEarlyNotices(pass);
              }));
}

void UsageResetNotificationScheduler::addReminders(std::shared_ptr<Pass> pass) {
  while (pass->nextReminder < pass->reminders.size()) {
    const UsageResetReminder& reminder = pass->reminders[pass->nextReminder++];
    if (pass->matched.contains(reminder.windowKey())) continue;
    // Newer state may make the rest of this list outdated; leaving the loop ends the pass through
    // done().
    if (needsSync_) break;
    // The clock is read again because waiting for earlier adds takes time, in which a reset may
    // have passed.
    if (!(reminder.resetsAt > clock_.now())) continue;
    NotificationRequest request = makeContent(reminder);
    request.identifier = reminder.identifier();
    request.userInfo = reminderUserInfo(reminder);
    // The reset time is a whole second: its components in the Gregorian calendar of UTC name
    // exactly this instant, which no time zone setting moves.
    request.fireAt = reminder.resetsAt;
    center_.add(std::move(request), lifetime_.guard([this, pass](std::optional<std::string> error) {
      if (error) refused();  // still desired and not pending: the next pass tries again
      addReminders(pass);
    }));
    // The answer carries on from nextReminder; without this return the loop would start another
    // add before that answer is in.
    return;
  }
  pass->done();
}

}  // namespace qm
