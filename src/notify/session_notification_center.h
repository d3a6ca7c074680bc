#pragma once
// The notifications subsystem's one long-lived service: it keeps the three switches (needs input,
// finishes, usage-limit resets) in the user defaults, follows the app's notification permission,
// turns the detector's events into notifications, feeds the usage-reset scheduler, hands clicked
// session notifications to the application model, and sends the settings' test notification.
//
// Main thread only; no locks. Posting, permission and test work run as tasks on the main
// scheduler and wait for the desktop's notification center. Three guards keep overlapping work
// apart: `generation` (a post started before a detector reset is dropped), `sendingTest` (one
// test at a time) and `requesting` (one permission request at a time). Failures are not thrown:
// they become `errorMessage`, or `testMessage` for the test. Destroying the center does no
// further work; answers that arrive afterwards do nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notify/lifetime_guard.h"
#include "notify/session_notification_detector.h"
#include "notify/usage_reset_notification_scheduler.h"
#include "notify/user_notification_center.h"
#include "platform/helper_launch.h"
#include "platform/observable.h"
#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_model_services.h"

namespace qm {

// The programs that show the desktop's notification settings, found in `searchPath` (a PATH
// value), in the order they are tried: GNOME's Settings and KDE's System Settings on their
// notifications panels, KDE's single-module shells, then the notification settings of Xfce, MATE,
// Cinnamon, Budgie and LXQt. Empty when none is installed.
std::vector<std::vector<std::string>> notificationSettingsCommands(std::string_view searchPath);

class SessionNotificationCenter final : public SessionNotifier {
 public:
  static constexpr std::string_view kNeedsInputKey = "notifications.needsInput";
  static constexpr std::string_view kFinishesKey = "notifications.finishes";
  static constexpr std::string_view kUsageResetsKey = "notifications.usageResets";
  static constexpr std::string_view kTestIdentifier = "setup-test";
  // The user-info key of a session notification.
  static constexpr std::string_view kSessionIDKey = "sessionID";

  // With `enablesAllOnFirstRun` (the guided setup was never completed) and none of the three
  // switches stored yet, all three are stored as on. Becomes the center's response handler.
  // `defaults`, `mainScheduler` and `clock` must outlive the center. `helpers` starts the
  // notification settings and must outlive it too.
  SessionNotificationCenter(UserDefaults& defaults, bool enablesAllOnFirstRun,
                            std::unique_ptr<UserNotificationCenter> center,
                            Scheduler& mainScheduler, const Clock& clock,
                            HelperLauncher& helpers);
  ~SessionNotificationCenter() override;
  SessionNotificationCenter(const SessionNotificationCenter&) = delete;
  SessionNotificationCenter& operator=(const SessionNotificationCenter&) = delete;

  // The application model's calls.
  void setMonitoringActive(bool active) override;
  void process(const ProviderObservation& observation) override;
  void setOpenSession(OpenSession handler) override;
  void deliverPendingClicks() override;
  void resetDetector() override;
  void refreshAuthorization() override;

  // Asks the desktop for the permission; a changed answer is stored, reaches the scheduler and
  // resets the detector. `done` runs after the answer is taken in.
  void refreshAuthorization(std::function<void()> done);
  // The permission is undecided and some switch is on.
  bool canRequestAuthorization() const;
  // The permission state in one sentence for the settings.
  std::string authorizationDescription() const;

  // The settings' switches. Turning needs input or finishes changes resets the detector; usage
  // resets goes to the scheduler. Turning one on with `requestPermission` asks for permission
  // unless a request runs.
  void setEnabled(bool enabled, SessionNotificationKind kind, bool requestPermission);
  void setUsageResetsEnabled(bool enabled, bool requestPermission);
  // Asks for permission when it can be asked, then refreshes; clears `requesting` at its end.
  // Callers that start it set `requesting` first and start no second one while it is set.
  void requestAuthorization(std::function<void()> done = {});
  // Withdraws the previous test notification and sends a new one; `testMessage` tells the
  // outcome. Returns at once while a test is under way.
  void sendTestNotification(std::function<void()> done = {});
  // Opens the desktop's notification settings: tries `notificationSettingsCommands` as helpers
  // (platform/helper_launch.h); when none opens anything, which may be known only a few seconds
  // later, says so in `errorMessage` and the log.
  void openNotificationSettings();
  // Forgets what earlier presses left in the lines: the opener's failure and the test's outcome
  // (unless a test runs). A view shown again reports the present state. Failures that report a
  // state (delivery, scheduling, the permission request) stay until that state changes: a new
  // permission state clears every line, a delivered notification the delivery failure.
  void clearPressResults();

  const Observable<bool>& needsInput() const { return needsInput_; }
  const Observable<bool>& finishes() const { return finishes_; }
  const Observable<bool>& usageResets() const { return usageResets_; }
  const Observable<NotificationAuthorization>& authorization() const { return authorization_; }
  // Views may write these three.
  Observable<std::optional<std::string>>& errorMessage() { return errorMessage_; }
  Observable<std::optional<std::string>>& testMessage() { return testMessage_; }
  Observable<bool>& sendingTest() { return sendingTest_; }
  bool requesting() const { return requesting_; }
  void setRequesting(bool requesting) { requesting_ = requesting; }

  std::uint64_t generation() const { return generation_; }
  const SessionNotificationDetector& detector() const { return detector_; }
  UsageResetNotificationScheduler& usageResetScheduler() { return *usageResetScheduler_; }
  const std::vector<std::string>& pendingClicks() const { return pendingClicks_; }

 private:
  void post(SessionNotificationEvent event, std::uint64_t generation);
  void receive(const NotificationResponse& response);
  bool kindEnabled(SessionNotificationKind kind) const;
  void startAuthorizationRequest();

  Observable<bool> needsInput_;
  Observable<bool> finishes_;
  Observable<bool> usageResets_;
  Observable<NotificationAuthorization> authorization_{NotificationAuthorization::notDetermined};
  Observable<std::optional<std::string>> errorMessage_;
  Observable<std::optional<std::string>> testMessage_;
  Observable<bool> sendingTest_;
  std::unique_ptr<UserNotificationCenter> center_;
  std::unique_ptr<UsageResetNotificationScheduler> usageResetScheduler_;
  UserDefaults& defaults_;
  Scheduler& mainScheduler_;
  SessionNotificationDetector detector_;
  std::uint64_t generation_ = 0;
  bool requesting_ = false;
  OpenSession openSession_;
  std::vector<std::string> pendingClicks_;
  HelperLauncher& helpers_;
  LifetimeGuard lifetime_;  // last: answers stop before anything else goes
};

}  // namespace qm
