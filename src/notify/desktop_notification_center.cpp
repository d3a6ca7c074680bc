/*
 * Shows notifications through the desktop's notification service on the session bus and holds
 * those with a future time in a plan. The plan is sorted by time and mirrored to a file, and one
 * wall-clock timer is set for its first entry; when it fires, the due entries leave the plan and
 * take the same delivery path as immediate ones. Delivery first learns whether the server reads
 * markup, then remembers the id the server returns, so that clicks, closings and removals can be
 * matched to the request. What is known of a server is dropped when the owner of its bus name
 * changes. Whoever changes the plan must keep it sorted and set the timer again afterwards.
 */
#include "notify/desktop_notification_center.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>
#include <QVariantMap>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "notify/scheduled_notifications_file.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/scheduler.h"

namespace qm {

namespace {

constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

const Logger& logger() {
  static const Logger log(BundleInfo::bundleIdentifier(), "Notifications");
  return log;
}

Date wallClockNow() { return SystemClock::shared().now(); }

// Both requests must have a `fireAt`, which holds for what `add` puts into the plan. The
// identifier settles ties, so requests for the same instant have a definite order.
bool firesBefore(const NotificationRequest& a, const NotificationRequest& b) {
  if (*a.fireAt != *b.fireAt) return *a.fireAt < *b.fireAt;
  return a.identifier < b.identifier;
}

// Addresses the bus itself, which can tell about the notification server without starting it.
QDBusMessage busCall(const QString& method) {
  return QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", method);
}

// Calls `handle` with the reply of `call` from the event loop; the watcher dies with `owner`.
void whenAnswered(QObject* owner, const QDBusPendingCall& call,
                  std::function<void(const QDBusMessage& reply)> handle) {
  auto* watcher = new QDBusPendingCallWatcher(call, owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                   [handle = std::move(handle)](QDBusPendingCallWatcher* finished) {
                     // Deleted later, not here, because the watcher is still emitting the signal
                     // that runs this code.
                     finished->deleteLater();
                     // A failed call also ends up here, as an error message, so each handler
                     // checks the reply's type before reading arguments.
                     handle(finished->reply());
                   });
}

}  // namespace

std::string desktopNotificationBody(const NotificationRequest& request, bool markup) {
  std::string text =
      request.subtitle.empty() ? request.body : request.subtitle + "\n" + request.body;
  // Without markup support the server would show escaped characters literally, so the text goes
  // out as it is.
  if (!markup) return text;
  std::string escaped;
  escaped.reserve(text.size());
  // Works through the original text once, so the ampersands that the replacements bring in are not
  // escaped a second time.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::optional<std::filesystem::path> DesktopNotificationCenter::defaultPlanFile() {
  const std::string bundle = BundleInfo::bundleIdentifier();
  // The identifier becomes a single folder name, so one that would mean another folder or contains
  // a slash or a null character is refused. The length of 2 is given because the null character
  // would otherwise end the set. With no path the plan lives in memory only.
  if (bundle == "." || bundle == ".." ||
      bundle.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  return stateHomeDirectory() / bundle / "scheduled-notifications.json";
}

DesktopNotificationCenter::DesktopNotificationCenter(QDBusConnection bus, Options options)
    : bus_(std::move(bus)), options_(std::move(options)) {
  if (options_.desktopEntry.isEmpty()) {
    options_.desktopEntry = QString::fromStdString(BundleInfo::bundleIdentifier());
  }

  // Naming the service makes the bus deliver only the signals of the name's current owner.
  bus_.connect(options_.serviceName, kObjectPath, kInterface, "ActionInvoked", this,
               SLOT(onActionInvoked(uint, QString)));
  bus_.connect(options_.serviceName, kObjectPath, kInterface, "NotificationClosed", this,
               SLOT(onNotificationClosed(uint, uint)));
  auto* watcher = new QDBusServiceWatcher(options_.serviceName, bus_,
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          &DesktopNotificationCenter::onServerChanged);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            // An empty new owner means the name was given up. From the first change on,
            // `authorization` can rely on this value and need not ask the bus who owns the name.
            serverOwned_ = !newOwner.isEmpty();
          });

  if (options_.planFile) {
    // A missing file is normal and passes silently, while any other failure is logged; in both
    // cases the plan starts empty.
    auto text = readFileCapped(*options_.planFile, kMaxScheduledNotificationsSize);
    if (text) {
      plan_ = readScheduledNotifications(*text.contents);
    } else if (!text.notFound) {
      logger().error("Scheduled notifications unreadable: " + text.error);
    }
  }
  // `add` inserts by binary search, `armTimer` looks only at the front and `fireDue` takes a
  // leading run, so all three need this order from the start.
  std::sort(plan_.begin(), plan_.end(), firesBefore);

  // The real-time clock matches `fireAt`, which is a calendar instant and not a delay.
  // Non-blocking matters for `fireDue`, whose read would otherwise hang the event loop when
  // nothing has expired.
  timerDescriptor_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  // The object stays usable for immediate notifications; `armTimer` then returns at once.
  if (timerDescriptor_ < 0) {
    logger().error(std::string("No timer for scheduled notifications: ") + std::strerror(errno));
  } else {
    timerNotifier_ = new QSocketNotifier(timerDescriptor_, QSocketNotifier::Read, this);
    connect(timerNotifier_, &QSocketNotifier::activated, this, [this] { fireDue(); });
  }
  // A request that fell due while we were not running is in the past: the timer fires at once.
  armTimer();
}

DesktopNotificationCenter::~DesktopNotificationCenter() {
  // The notifier goes first, so that the event loop never watches a closed descriptor, whose
  // number may soon belong to something else.
  delete timerNotifier_;
  if (timerDescriptor_ >= 0) ::close(timerDescriptor_);
}

void DesktopNotificationCenter::later(std::function<void()> work) {
  // Runs the work from the event loop, after the caller has returned, so callers need not expect a
  // callback in the middle of their own call. Work still queued when this object is destroyed is
  // dropped.
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// `serverOwned_` has three states: true answers at once, unset first asks the bus for an owner,
// and false goes straight to the question whether the bus could start the server.
void DesktopNotificationCenter::authorization(AuthorizationAnswer answer) {
  // The heartbeat asks every few seconds: a server known to run is the answer without asking the
  // bus again, since the watcher hears the moment it leaves.
  if (serverOwned_ == true) {
    later([answer = std::move(answer)] { answer(NotificationAuthorization::authorized); });
    return;
  }
  if (!serverOwned_) {
    QDBusMessage hasOwner = busCall("NameHasOwner");
    hasOwner << options_.serviceName;
    whenAnswered(this, bus_.asyncCall(hasOwner), [this, answer](const QDBusMessage& reply) {
      // Replies and owner changes arrive in the bus's order, so the reply is the latest word; a
      // failed call leaves the question open for next time.
      const bool answered =
          reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
      if (answered) serverOwned_ = reply.arguments().first().toBool();
      if (answered && *serverOwned_) {
        answer(NotificationAuthorization::authorized);
      } else {
        askActivatable(answer);
      }
    });
    return;
  }
  askActivatable(std::move(answer));
}

void DesktopNotificationCenter::askActivatable(AuthorizationAnswer answer) {
  // No server runs; the bus may still start one on the first call.
  whenAnswered(this, bus_.asyncCall(busCall("ListActivatableNames")),
               [this, answer = std::move(answer)](const QDBusMessage& names) {
                 const bool activatable =
                     names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
                     names.arguments().first().toStringList().contains(options_.serviceName);
                 // A server that came up while the bus was asked counts as well.
                 answer(activatable || serverOwned_ == true
                            ? NotificationAuthorization::authorized
                            : NotificationAuthorization::unavailable);
               });
}

// There is no permission to ask for here, so this merely looks the state up. `done` gets no error
// even when the service is unavailable; `authorization` is what tells the difference.
void DesktopNotificationCenter::requestAuthorization(Completion done) {
  authorization([done = std::move(done)](NotificationAuthorization) { done(std::nullopt); });
}

void DesktopNotificationCenter::add(NotificationRequest request, Completion done) {
  // A new request replaces a waiting one of the same identifier.
  std::vector<NotificationRequest> plan = plan_;
  // Done on a copy, so that `plan_` stays as it was if the changed plan cannot be saved.
  const bool replaced = std::erase_if(plan, [&](const NotificationRequest& waiting) {
                          return waiting.identifier == request.identifier;
                        }) > 0;

  // A time equal to now is no longer in the future and is delivered at once, like a request
  // without a time.
  if (request.fireAt && *request.fireAt > wallClockNow()) {
    plan.insert(std::upper_bound(plan.begin(), plan.end(), request, firesBefore), request);
    std::string error;
    if (!persist(plan, &error)) {
      // The plan in memory is untouched here, so a waiting request of the same identifier remains
      // scheduled.
      later([done = std::move(done), error] { done(error); });
      return;
    }
    plan_ = std::move(plan);
    // Follows the assignment because the timer is set from the front of `plan_`, and the new
    // request may have become the earliest.
    armTimer();
    later([done = std::move(done)] { done(std::nullopt); });
    return;
  }

  // A request shown now also takes back the waiting one of its identifier, which would otherwise
  // fire later as well.
  if (replaced) {
    std::string error;
    if (persist(plan, &error)) {
      plan_ = std::move(plan);
      armTimer();
    }
  }
  request.fireAt.reset();
  deliver(std::move(request), std::move(done));
}

void DesktopNotificationCenter::pending(PendingAnswer answer) {
  // The plan is read when the queued job runs, so changes made between the question and the answer
  // are included.
  later([this, answer = std::move(answer)] { answer(plan_); });
}

void DesktopNotificationCenter::removePending(std::vector<std::string> identifiers) {
  const std::set<std::string> removed(identifiers.begin(), identifiers.end());
  std::vector<NotificationRequest> plan = plan_;
  // When no identifier matches, neither the file nor the timer is touched.
  if (std::erase_if(
          plan, [&](const auto& request) { return removed.contains(request.identifier); }) == 0) {
    return;
  }
  std::string error;
  if (!persist(plan, &error)) logger().error("Scheduled notifications not saved: " + error);
  // Removed in memory in any case: the request must not fire while the program runs.
  plan_ = std::move(plan);
  armTimer();
}

void DesktopNotificationCenter::removeDelivered(std::vector<std::string> identifiers) {
  const std::set<std::string> removed(identifiers.begin(), identifiers.end());
  for (auto shown = shown_.begin(); shown != shown_.end();) {
    // The map is keyed by the server's ids, so several shown notifications can share an
    // identifier, and all of them are closed.
    if (!removed.contains(shown->second.identifier)) {
      ++shown;
      continue;
    }
    QDBusMessage close = QDBusMessage::createMethodCall(options_.serviceName, kObjectPath,
                                                        kInterface, "CloseNotification");
    close << shown->first;
    bus_.send(close);
    // Forgotten without waiting for the server; the closing signal that follows then finds no
    // entry and changes nothing.
    shown = shown_.erase(shown);
  }
}

void DesktopNotificationCenter::setResponseHandler(ResponseHandler handler) {
  responseHandler_ = std::move(handler);
}

void DesktopNotificationCenter::deliver(NotificationRequest request, Completion done) {
  // The body depends on whether the server reads markup, so the call is built only once that is
  // known. This may be at once or after a reply, hence the request is moved into the closure.
  withCapabilities([this, request = std::move(request), done = std::move(done)](bool markup) {
    QVariantMap hints{{"desktop-entry", options_.desktopEntry}};
    if (!request.sound) hints.insert("suppress-sound", true);
    QDBusMessage notify =
        QDBusMessage::createMethodCall(options_.serviceName, kObjectPath, kInterface, "Notify");
    // The bus checks argument types strictly, so the zero and the minus one are given their exact
    // types. Zero replaces no earlier notification, and minus one leaves the display time to the
    // server. The "default" action is what makes a click on the notification come back to
    // `onActionInvoked`.
    notify << options_.applicationName << uint(0) << QString()
           << QString::fromStdString(request.title)
           << QString::fromStdString(desktopNotificationBody(request, markup))
           << QStringList{"default", ""} << hints << int(-1);
    whenAnswered(this, bus_.asyncCall(notify),
                 [this, identifier = request.identifier, userInfo = request.userInfo,
                  done](const QDBusMessage& reply) {
                   if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                     const std::string error = reply.errorMessage().toStdString();
                     // The server is whichever program holds its name on the session bus.
                     logger().error("Notification not delivered: " + loggableText(error));
                     // `done` is empty for requests coming from `fireDue`, so it is checked before
                     // each call. A failure without a message is reported as "no answer", because
                     // an empty error text would tell the caller nothing.
                     if (done) done(error.empty() ? std::string("no answer") : error);
                     return;
                   }
                   const uint id = reply.arguments().first().toUInt();
                   // Kept under the server's id, the only thing its later signals carry. Assigning
                   // overwrites an older entry if the id was used before.
                   shown_.insert_or_assign(id, Shown{identifier, userInfo});
                   // Server ids grow, so the smallest is the oldest.
                   while (shown_.size() > kMaxShownNotifications) shown_.erase(shown_.begin());
                   if (done) done(std::nullopt);
                 });
  });
}

// Runs `then` at once when the answer is already known, otherwise keeps it until the reply. Three
// deliveries right after the start thus cause one question and then go out in the order they came.
void DesktopNotificationCenter::withCapabilities(std::function<void(bool bodyMarkup)> then) {
  if (bodyMarkup_) {
    then(*bodyMarkup_);
    return;
  }
  awaitingCapabilities_.push_back(std::move(then));
  if (askingCapabilities_) return;
  askingCapabilities_ = true;
  QDBusMessage ask = QDBusMessage::createMethodCall(options_.serviceName, kObjectPath, kInterface,
                                                    "GetCapabilities");
  whenAnswered(
      this, bus_.asyncCall(ask), [this, generation = serverGeneration_](const QDBusMessage& reply) {
        askingCapabilities_ = false;
        const bool answered = reply.type() == QDBusMessage::ReplyMessage;
        // Without an answer the waiting deliveries still run, with plain text, and learn from
        // their own call whether the server can be reached.
        const bool markup = answered && !reply.arguments().isEmpty() &&
                            reply.arguments().first().toStringList().contains("body-markup");
        // Kept only for the server that answered; without an answer (no server yet)
        // the next delivery asks again.
        if (answered && generation == serverGeneration_) bodyMarkup_ = markup;
        // The list is emptied before the work runs, so anything that calls `withCapabilities`
        // meanwhile is added to a fresh list and not to the one being walked.
        for (auto& work : std::exchange(awaitingCapabilities_, {})) work(markup);
      });
}

void DesktopNotificationCenter::onServerChanged() {
  // A new server knows nothing of the old one's notifications and may read other markup.
  ++serverGeneration_;
  bodyMarkup_.reset();
  // A new server may give out the same ids again, and a click on its notification must not be
  // matched to an old request.
  shown_.clear();
}

void DesktopNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
  if (actionKey != QLatin1String(kDefaultNotificationAction.data(),
                                 static_cast<qsizetype>(kDefaultNotificationAction.size()))) {
    return;
  }
  auto shown = shown_.find(id);
  // An id that is not in the map belongs to a notification this object did not show or has already
  // forgotten, so the click is ignored.
  if (shown == shown_.end() || !responseHandler_) return;
  // Copied out of the map before the handler runs, because the handler may call `removeDelivered`
  // and erase the entry.
  NotificationResponse response{shown->second.identifier, shown->second.userInfo,
                                std::string(kDefaultNotificationAction)};
  // A copy: the handler may replace itself while it runs.
  ResponseHandler handler = responseHandler_;
  handler(response);
}

void DesktopNotificationCenter::onNotificationClosed(uint id, uint) { shown_.erase(id); }

void DesktopNotificationCenter::fireDue() {
  // Drains the expiration count, or ECANCELED after the wall clock was set: either way the plan
  // is looked at afresh and the timer armed again.
  std::uint64_t expirations = 0;
  [[maybe_unused]] ssize_t ignored = ::read(timerDescriptor_, &expirations, sizeof expirations);

  const Date now = wallClockNow();
  // Since the plan is sorted, everything before the first later request is due, including one set
  // for exactly now. With requests at 10:00, 10:05 and 10:20 and the time 10:05, the first two are
  // taken.
  auto firstLater =
      std::find_if(plan_.begin(), plan_.end(),
                   [&](const NotificationRequest& request) { return *request.fireAt > now; });
  // Nothing is due when, for example, the clock was set back; the timer is simply set anew for the
  // same first request.
  if (firstLater == plan_.begin()) {
    armTimer();
    return;
  }
  std::vector<NotificationRequest> due(std::make_move_iterator(plan_.begin()),
                                       std::make_move_iterator(firstLater));
  // The elements before `firstLater` have been moved from, so they must leave the plan before it
  // is saved or the timer looks at it.
  plan_.erase(plan_.begin(), firstLater);
  // Saved before delivery, so that a request is delivered once even if we stop right after.
  std::string error;
  // A failed save is only logged, and the due requests are delivered all the same.
  if (!persist(plan_, &error)) logger().error("Scheduled notifications not saved: " + error);
  armTimer();
  for (auto& request : due) deliver(std::move(request), {});
}

void DesktopNotificationCenter::armTimer() {
  if (timerDescriptor_ < 0) return;
  // A zeroed time disarms the timer, which is what an empty plan needs.
  itimerspec spec{};
  if (!plan_.empty()) {
    const std::int64_t us = plan_.front().fireAt->microsecondsSince1970();
    // Floor division, so an instant before 1970 still names the right second.
    std::int64_t seconds = us / kMicrosecondsPerSecond;
    std::int64_t rest = us % kMicrosecondsPerSecond;
    // Division rounds toward zero, so -1 microsecond first gives second 0 and rest -1; the
    // correction makes that second -1 and rest 999,999.
    if (rest < 0) {
      --seconds;
      rest += kMicrosecondsPerSecond;
    }
    // An instant at or before the epoch would disarm the timer; the earliest instant fires now.
    if (seconds <= 0) {
      seconds = 0;
      rest = 1;
    }
    spec.it_value.tv_sec = static_cast<time_t>(seconds);
    // The rest is in microseconds and the field in nanoseconds, so 250,000 becomes 250,000,000.
    // After the correction above it stays below one second, as the timer call requires.
    spec.it_value.tv_nsec = static_cast<long>(rest * 1000);
  }
  // The time is absolute, so no delay has to be worked out. Cancelling on a clock change wakes
  // `fireDue`, which then judges the plan by the new time.
  if (timerfd_settime(timerDescriptor_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec,
                      nullptr) != 0) {
    logger().error(std::string("Timer for scheduled notifications not set: ") +
                   std::strerror(errno));
  }
}

// Writes the given plan without touching `plan_`, so each caller decides what a failure means for
// the plan in memory. `error` must not be null and is meaningful only when the result is false.
bool DesktopNotificationCenter::persist(const std::vector<NotificationRequest>& plan,
                                        std::string* error) {
  // Without a file, saving counts as successful and the plan lasts as long as this object.
  if (!options_.planFile) return true;
  const std::string text = scheduledNotificationsText(plan);
  // The constructor reads with the same limit, so a larger file could not be loaded at the next
  // start.
  if (text.size() > kMaxScheduledNotificationsSize) {
    *error = "too many scheduled notifications";
    return false;
  }
  if (!createPrivateDirectory(options_.planFile->parent_path(), error)) return false;
  // The file holds notification texts, so only its owner may read it. The atomic write leaves
  // either the old plan or the new one, never half of one.
  return writeFileAtomically(*options_.planFile, text, 0600, error);
}

std::unique_ptr<SessionNotificationCenter> makeDesktopSessionNotificationCenter(
    UserDefaults& defaults, bool enablesAllOnFirstRun, Scheduler& mainScheduler,
    HelperLauncher& helpers) {
  // Only the plan file is set here; the constructor fills the empty desktop entry with the bundle
  // identifier.
  auto desktop = std::make_unique<DesktopNotificationCenter>(
      QDBusConnection::sessionBus(),
      DesktopNotificationCenter::Options{.planFile = DesktopNotificationCenter::defaultPlanFile()});
  return std::make_unique<SessionNotificationCenter>(defaults, enablesAllOnFirstRun,
                                                     std::move(desktop), mainScheduler,
                                                     SystemClock::shared(), helpers);
}

}  // namespace qm
