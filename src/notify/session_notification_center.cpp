/*
 * Turns provider observations into notifications, and clicks on them into calls that open a
 * session. An observation goes to the usage reset scheduler and to the detector; each detected
 * event is posted to the main scheduler, and the authorization is asked again before a request
 * reaches the center. The switches are held in memory and in the stored defaults. Changing an
 * agent switch, or a changed authorization, resets the detector and raises the generation that
 * queued events are compared with. Clicks wait in a list until a handler can take them.
 */
#include "notify/session_notification_center.h"

#include <algorithm>
#include <utility>

#include "base/files.h"
#include "base/uuid.h"
#include "platform/bundle_info.h"
#include "platform/detached_process.h"
#include "platform/logging.h"

namespace qm {

namespace {

constexpr std::string_view kDeliveryFailed =
    "This computer could not deliver a notification. Check notification settings.";
constexpr std::string_view kRequestFailed =
    "This computer could not request notification permission. Try again in Settings.";
constexpr std::string_view kSchedulingFailed =
    "This computer could not schedule a usage limit notification.";
constexpr std::string_view kTestNotDeliverable =
    "Enable a notification option and allow notifications on this computer before testing.";
constexpr std::string_view kTestSent =
    "Test notification sent. If no banner appears, check Do Not Disturb and this computer’s "
    "notification settings.";
constexpr std::string_view kTestWithoutService =
    "No notification service is running on this desktop, so the test could not be sent.";
constexpr std::string_view kSettingsUnavailable =
    "Could not open this computer’s notification settings.";
constexpr std::string_view kTestFailed =
    "The test could not be sent. Check this computer’s notification settings and retry.";

// A switch that was never stored counts as off.
bool storedSwitch(const UserDefaults& defaults, std::string_view key) {
  return defaults.boolValue(key).value_or(false);
}

// The random identifier makes each event a request of its own, even for the same session. The
// session ID travels in the user info, where `receive` looks for it after a click.
NotificationRequest sessionRequest(const SessionNotificationEvent& event) {
  NotificationRequest request;
  request.identifier = Uuid::random().text();
  request.title = notificationTitle(event.title);
  request.subtitle = event.provider;
  request.body = event.kind == SessionNotificationKind::needsInput
                     ? "This agent needs your input."
                     : "This agent has finished its response.";
  request.sound = true;
  request.userInfo = Json{{std::string(SessionNotificationCenter::kSessionIDKey), event.sessionID}};
  return request;
}

// The fixed identifier lets the next test withdraw this one. No session ID is set, so a click on
// it opens nothing.
NotificationRequest testRequest() {
  NotificationRequest request;
  request.identifier = std::string(SessionNotificationCenter::kTestIdentifier);
  request.title = "Quillmere is ready to notify you";
  request.body = "This is a setup test, not an agent event.";
  request.sound = true;
  return request;
}

}  // namespace

// Keeps the order of the candidates and replaces each program's name with its resolved path. If
// only kcmshell6 is found, the result is one command: that path followed by "kcm_notifications".
// With no program found the list is empty.
std::vector<std::vector<std::string>> notificationSettingsCommands(std::string_view searchPath) {
  const std::vector<std::vector<std::string_view>> candidates = {
      {"gnome-control-center", "notifications"},
      {"systemsettings", "kcm_notifications"},
      {"kcmshell6", "kcm_notifications"},
      {"kcmshell5", "kcm_notifications"},
      {"xfce4-notifyd-config"},
      {"mate-notification-properties"},
      {"cinnamon-settings", "notifications"},
      {"budgie-control-center", "notifications"},
      {"lxqt-config-notificationd"},
  };
  std::vector<std::vector<std::string>> found;
  for (const auto& candidate : candidates) {
    if (auto path = resolveProgram(candidate.front(), searchPath)) {
      std::vector<std::string> command{path->string()};
      command.insert(command.end(), candidate.begin() + 1, candidate.end());
      found.push_back(std::move(command));
    }
  }
  return found;
}

SessionNotificationCenter::SessionNotificationCenter(UserDefaults& defaults,
                                                     bool enablesAllOnFirstRun,
                                                     std::unique_ptr<UserNotificationCenter> center,
                                                     Scheduler& mainScheduler, const Clock& clock,
                                                     HelperLauncher& helpers)
    : center_(std::move(center)),
      defaults_(defaults),
      mainScheduler_(mainScheduler),
      helpers_(helpers) {
  const std::string_view keys[] = {kNeedsInputKey, kFinishesKey, kUsageResetsKey};
  // Any stored value, even false, means this is not the first run. With one key stored as false
  // the other two stay unset and read as off.
  if (enablesAllOnFirstRun &&
      std::none_of(std::begin(keys), std::end(keys),
                   [&](std::string_view key) { return defaults_.value(key).has_value(); })) {
    for (std::string_view key : keys) defaults_.set(key, true);
  }
  // Read before the scheduler is made, because the scheduler receives the switch's value at
  // construction.
  usageResets_.set(storedSwitch(defaults_, kUsageResetsKey));
  usageResetScheduler_ = std::make_unique<UsageResetNotificationScheduler>(
      *center_, usageResets_.get(), defaults_, mainScheduler_, clock);
  needsInput_.set(storedSwitch(defaults_, kNeedsInputKey));
  finishes_.set(storedSwitch(defaults_, kFinishesKey));
  center_->setResponseHandler(
      lifetime_.guard([this](const NotificationResponse& response) { receive(response); }));
  usageResetScheduler_->onError =
      lifetime_.guard([this] { errorMessage_.set(std::string(kSchedulingFailed)); });
}

SessionNotificationCenter::~SessionNotificationCenter() { center_->setResponseHandler({}); }

void SessionNotificationCenter::setMonitoringActive(bool active) {
  usageResetScheduler_->setMonitoringActive(active);
}

void SessionNotificationCenter::process(const ProviderObservation& observation) {
  // Runs whatever the authorization and the two agent switches say; usage resets have their own
  // switch inside the scheduler.
  usageResetScheduler_->update(observation);
  const bool deliverable = isDeliverable(authorization_.get());
  // The detector is given the observation even when both flags are false. The flags use the last
  // known authorization, which `post` asks for again.
  auto events = detector_.events(observation, needsInput_.get() && deliverable,
                                 finishes_.get() && deliverable);
  for (auto& event : events) {
    // The generation is captured now, so a reset between this point and the delivery makes the
    // event stale.
    mainScheduler_.post(lifetime_.guard(
        [this, event = std::move(event), generation = generation_] { post(event, generation); }));
  }
}

// The checks run only after the authorization has been answered, since switches may change while
// waiting. An event queued in generation 4 is dropped if its switch went off and on again: the
// switch reads true, but the generation is 6. An authorization that changes during this very
// refresh also raises the generation, so the event is dropped even if the new state would allow
// it.
void SessionNotificationCenter::post(SessionNotificationEvent event, std::uint64_t generation) {
  refreshAuthorization(lifetime_.guard([this, event = std::move(event), generation] {
    if (generation != generation_ || !isDeliverable(authorization_.get()) ||
        !kindEnabled(event.kind)) {
      return;
    }
    center_->add(sessionRequest(event), lifetime_.guard([this](std::optional<std::string> error) {
      // Success clears only the delivery error; a scheduling or settings error stays in place.
      if (error) {
        errorMessage_.set(std::string(kDeliveryFailed));
      } else if (errorMessage_.get() == kDeliveryFailed) {
        errorMessage_.set(std::nullopt);  // delivering works again
      }
    }));
  }));
}

bool SessionNotificationCenter::kindEnabled(SessionNotificationKind kind) const {
  return kind == SessionNotificationKind::needsInput ? needsInput_.get() : finishes_.get();
}

// Setting a handler does not hand over clicks already waiting; that takes a call to
// `deliverPendingClicks` or another click.
void SessionNotificationCenter::setOpenSession(OpenSession handler) {
  openSession_ = std::move(handler);
}

void SessionNotificationCenter::deliverPendingClicks() {
  if (!openSession_) return;
  // The list is emptied before any handler runs, so a nested call from the handler cannot deliver
  // the same click twice.
  auto clicks = std::exchange(pendingClicks_, {});
  // A copy: the handler may replace itself while it runs.
  OpenSession open = openSession_;
  for (const auto& sessionID : clicks) open(sessionID);
}

// Other actions and responses without a session ID are ignored. The rest is posted, so the handler
// runs from the main scheduler and not inside the center's callback. Without a handler the click
// stays queued.
void SessionNotificationCenter::receive(const NotificationResponse& response) {
  if (response.actionIdentifier != kDefaultNotificationAction) return;
  auto sessionID = jsonString(response.userInfo, kSessionIDKey);
  if (!sessionID) return;
  mainScheduler_.post(lifetime_.guard([this, sessionID = std::move(*sessionID)] {
    pendingClicks_.push_back(sessionID);
    deliverPendingClicks();
  }));
}

// Raising the generation also invalidates events that were detected earlier but are still waiting
// in `post`.
void SessionNotificationCenter::resetDetector() {
  ++generation_;
  detector_.reset();
}

void SessionNotificationCenter::refreshAuthorization() { refreshAuthorization({}); }

// `done` runs whether or not the state changed, and after the new state is stored and the detector
// reset, so it can read `authorization_` directly. An unchanged state leaves messages, generation
// and detector alone.
void SessionNotificationCenter::refreshAuthorization(std::function<void()> done) {
  center_->authorization(
      lifetime_.guard([this, done = std::move(done)](NotificationAuthorization authorization) {
        if (authorization != authorization_.get()) {
          // What the lines said was about the state before; the test's outcome is set anew
          // by a test running now.
          errorMessage_.set(std::nullopt);
          if (!sendingTest_.get()) testMessage_.set(std::nullopt);
          authorization_.set(authorization);
          usageResetScheduler_->authorizationChanged(authorization);
          resetDetector();
        }
        if (done) done();
      }));
}

// Permission is asked for only while undecided and with at least one switch on; a denied state is
// not asked about again.
bool SessionNotificationCenter::canRequestAuthorization() const {
  return authorization_.get() == NotificationAuthorization::notDetermined &&
         (needsInput_.get() || finishes_.get() || usageResets_.get());
}

std::string SessionNotificationCenter::authorizationDescription() const {
  switch (authorization_.get()) {
    case NotificationAuthorization::notDetermined:
      return "This computer’s permission is required to deliver notifications.";
    case NotificationAuthorization::denied:
      return "Notifications are disabled on this computer. Open Settings → Notifications → "
             "Quillmere and enable Allow Notifications.";
    case NotificationAuthorization::authorized:
      return "Allowed by this computer. Do Not Disturb and your notification settings control "
             "delivery.";
    case NotificationAuthorization::provisional:
      return "Quiet delivery is allowed by this computer.";
    case NotificationAuthorization::unavailable:
      // The desktop's only reason to refuse: nothing serves org.freedesktop.Notifications.
      return "No notification service is running on this desktop.";
    case NotificationAuthorization::ephemeral: break;
  }
  // Reached by `ephemeral`, which leaves the switch without a text of its own.
  return "Notification permission is unavailable.";
}

void SessionNotificationCenter::setEnabled(bool enabled, SessionNotificationKind kind,
                                           bool requestPermission) {
  if (kind == SessionNotificationKind::needsInput) {
    needsInput_.set(enabled);
    defaults_.set(kNeedsInputKey, enabled);
  } else {
    finishes_.set(enabled);
    defaults_.set(kFinishesKey, enabled);
  }
  // The reset covers both kinds: switching one also drops queued events of the other. It happens
  // even when the value did not change.
  resetDetector();
  if (enabled && requestPermission) startAuthorizationRequest();
}

// Leaves the detector and the generation alone, so queued agent events survive a change of this
// switch.
void SessionNotificationCenter::setUsageResetsEnabled(bool enabled, bool requestPermission) {
  usageResets_.set(enabled);
  defaults_.set(kUsageResetsKey, enabled);
  usageResetScheduler_->setEnabled(enabled);
  if (enabled && requestPermission) startAuthorizationRequest();
}

void SessionNotificationCenter::startAuthorizationRequest() {
  if (requesting_) return;
  // Set before posting, so several switches turned on in quick succession lead to one request. The
  // flag falls when `requestAuthorization` finishes.
  requesting_ = true;
  mainScheduler_.post(lifetime_.guard([this] { requestAuthorization(); }));
}

// The state is refreshed twice: first so that a decision already made is not asked about again,
// then to learn what the request led to. Both paths must end in `finish`, or `requesting_` would
// stay true and block later requests from the switches.
void SessionNotificationCenter::requestAuthorization(std::function<void()> done) {
  auto finish = [this, done = std::move(done)] {
    requesting_ = false;
    if (done) done();
  };
  refreshAuthorization(lifetime_.guard([this, finish = std::move(finish)]() mutable {
    if (!canRequestAuthorization()) {
      finish();
      return;
    }
    center_->requestAuthorization(lifetime_.guard(
        [this, finish = std::move(finish)](std::optional<std::string> error) mutable {
          // Set after the refresh, whose change of state would clear it.
          refreshAuthorization(lifetime_.guard([this, error, finish = std::move(finish)] {
            if (error) errorMessage_.set(std::string(kRequestFailed));
            finish();
          }));
        }));
  }));
}

// A call during a running test calls `done` at once and leaves that test alone. Otherwise
// `sendingTest_` stays true until the outcome is known, which also keeps other code from clearing
// the test message.
void SessionNotificationCenter::sendTestNotification(std::function<void()> done) {
  if (sendingTest_.get()) {
    if (done) done();
    return;
  }
  sendingTest_.set(true);
  testMessage_.set(std::nullopt);
  auto finish = [this, done = std::move(done)](std::string_view message) {
    testMessage_.set(std::string(message));
    sendingTest_.set(false);
    if (done) done();
  };
  refreshAuthorization(lifetime_.guard([this, finish = std::move(finish)]() mutable {
    if (!isDeliverable(authorization_.get())) {
      finish(authorization_.get() == NotificationAuthorization::unavailable ? kTestWithoutService
                                                                           : kTestNotDeliverable);
      return;
    }
    // The earlier test has the same identifier, so it is withdrawn before the new one is added;
    // the other order could take away the new one.
    center_->removeDelivered({std::string(kTestIdentifier)});
    center_->add(
        testRequest(),
        lifetime_.guard([finish = std::move(finish)](std::optional<std::string> error) mutable {
          finish(error ? kTestFailed : kTestSent);
        }));
  }));
}

// The programs are looked up at each call, so one installed in the meantime is found.
void SessionNotificationCenter::openNotificationSettings() {
  helpers_.open(notificationSettingsCommands(environmentSearchPath()),
                lifetime_.guard([this](std::optional<std::string> failure) {
                  // Success leaves an earlier error standing; `clearPressResults` removes it.
                  if (!failure) return;
                  Logger(BundleInfo::bundleIdentifier(), "Notifications")
                      .error("No notification settings could be opened. " + *failure);
                  errorMessage_.set(std::string(kSettingsUnavailable));
                }));
}

// Removes only what a press of a button left behind. Delivery, scheduling and permission errors
// stay, and a running test keeps its state.
void SessionNotificationCenter::clearPressResults() {
  if (errorMessage_.get() == kSettingsUnavailable) errorMessage_.set(std::nullopt);
  if (!sendingTest_.get()) testMessage_.set(std::nullopt);
}

}  // namespace qm
