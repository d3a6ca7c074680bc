#pragma once
// Keeps one notification scheduled for each future reset of every account's 5-hour and weekly
// usage window, and posts a notice at once when a window reset earlier than announced. It is the
// only code that adds or removes the requests whose identifier begins with "usage-reset.", and it
// never touches any other request.
//
// Main thread only. Its exchanges with the notification center are serialised by one
// synchronization loop: every change requests a pass, requests that arrive while a pass runs
// collapse into one more pass, and a running pass gives up its remaining adds as soon as one is
// requested. After every wait a pass reads the scheduler's fields afresh. Destroying the scheduler
// ends a running loop; answers that arrive afterwards do nothing.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "notify/lifetime_guard.h"
#include "notify/usage_reset_plan.h"
#include "notify/usage_reset_tracker.h"
#include "notify/user_notification_center.h"
#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "sessions/agent_session.h"

namespace qm {

class UsageResetNotificationScheduler {
 public:
  // The user default holding the tracker's stored form (as data).
  static constexpr std::string_view kTrackerKey = "notifications.usageResetTracker";
  // Own requests begin with this; early notices are "early-" followed by a reminder's identifier.
  static constexpr std::string_view kIdentifierPrefix = "usage-reset.";
  static constexpr std::string_view kEarlyNoticePrefix = "early-";
  // How long a refused request waits before an observation may try it again.
  static constexpr double kRetryDelaySeconds = 60;

  // Creation schedules nothing. With `enabled` the stored tracker is read (missing or unreadable
  // data gives an empty one, silently); otherwise the stored key is neither read nor removed.
  // `center`, `defaults`, `mainScheduler` and `clock` must outlive the scheduler.
  UsageResetNotificationScheduler(UserNotificationCenter& center, bool enabled,
                                  UserDefaults& defaults, Scheduler& mainScheduler,
                                  const Clock& clock);
  ~UsageResetNotificationScheduler();
  UsageResetNotificationScheduler(const UsageResetNotificationScheduler&) = delete;
  UsageResetNotificationScheduler& operator=(const UsageResetNotificationScheduler&) = delete;

  // Called once for every request the center refused to add.
  std::function<void()> onError;

  // The user's switch; stored even when unchanged. Off forgets everything (`reset`).
  void setEnabled(bool enabled);
  // A changed status is stored; denied forgets everything.
  void authorizationChanged(NotificationAuthorization authorization);
  // Whether session monitoring runs; the same value again does nothing. False forgets everything.
  void setMonitoringActive(bool active);
  // Takes in one observation: its plan, the early resets it reveals and the tracker it leaves.
  // An unchanged plan costs one plan construction and one comparison, unless a refused request
  // is due to be tried again.
  void update(const ProviderObservation& observation);
  // Forgets plans, early resets and the tracker (removing its stored key). Pending requests are
  // removed by the pass that every caller requests next.
  void reset();

  // A reminder's notification: the agent tool as title, the window's reset as body, the default
  // sound; no user info.
  static NotificationRequest makeContent(const UsageResetReminder& reminder);

  const UsageResetTracker& tracker() const { return tracker_; }
  const std::map<std::string, UsageResetReminder>& earlyResets() const { return earlyResets_; }
  const std::map<std::string, UsageResetNotificationPlan>& plans() const { return plans_; }
  bool enabled() const { return enabled_; }
  std::optional<bool> monitoringActive() const { return monitoringActive_; }
  NotificationAuthorization authorization() const { return authorization_; }
  const std::optional<Date>& retryAfter() const { return retryAfter_; }
  bool synchronizing() const { return synchronizing_; }

 private:
  struct Pass;

  void requestSync();
  void runSyncLoop();
  void synchronize(std::vector<NotificationRequest> pending, std::function<void()> done);
  void addEarlyNotices(std::shared_ptr<Pass> pass);
  void addReminders(std::shared_ptr<Pass> pass);
  // A refused add: try again with an observation at least a minute from now.
  void refused();
  void persistTracker();

  UserNotificationCenter& center_;
  UserDefaults& defaults_;
  Scheduler& mainScheduler_;
  const Clock& clock_;
  UsageResetTracker tracker_;
  std::map<std::string, UsageResetReminder> earlyResets_;
  std::map<std::string, UsageResetNotificationPlan> plans_;
  bool enabled_;
  std::optional<bool> monitoringActive_;
  NotificationAuthorization authorization_ = NotificationAuthorization::notDetermined;
  bool synchronizing_ = false;
  bool needsSync_ = false;
  std::optional<Date> retryAfter_;
  LifetimeGuard lifetime_;  // last: answers stop before anything else goes
};

}  // namespace qm
