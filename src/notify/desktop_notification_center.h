#pragma once
// The desktop's notification center: the org.freedesktop.Notifications server on the session
// bus, plus our own plan of notifications that wait for their instant.
//
// - Permission: none to ask for. The app may notify while the bus has, or can start, a
//   notification server (`authorized`); otherwise notifications are `unavailable`. Whether the
//   name has an owner is asked once, then followed through the bus's owner changes.
// - Delivery: `Notify` with the app name, the actions ["default", ""], the hint "desktop-entry"
//   (the bundle identifier) and no expiry. The server has no subtitle, so the subtitle becomes
//   the body's first line; a server that reads markup in bodies gets &, < and > escaped, since
//   titles come from the agents.
// - Clicks: `ActionInvoked` with "default" on a notification we sent becomes a response; other
//   actions and notifications of other programs are ignored. Only signals of the server that
//   owns the name are heard.
// - Withdrawing a shown notification is `CloseNotification`.
// - Waiting requests are kept in a JSON file (written atomically, mode 0600, in a 0700 folder)
//   and fire at their UTC instant through a CLOCK_REALTIME timerfd: it counts through suspend,
//   is re-armed after the clock is set, and no time zone moves it. A request that fell due while
//   the program was not running is delivered once at start.
//
// Main thread only; answers come from the event loop.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notify/session_notification_center.h"
#include "notify/user_notification_center.h"

class QSocketNotifier;

namespace qm {

// The notification body as sent: the subtitle (when there is one) as its first line, then the
// body; with `markup` the characters &, < and > are written as entities.
std::string desktopNotificationBody(const NotificationRequest& request, bool markup);

class DesktopNotificationCenter final : public QObject, public UserNotificationCenter {
  Q_OBJECT

 public:
  static constexpr const char* kServiceName = "org.freedesktop.Notifications";
  // Shown notifications remembered for their clicks; servers that never report a notification
  // closed would otherwise make the list grow for the life of the program.
  static constexpr std::size_t kMaxShownNotifications = 256;

  struct Options {
    // Where the waiting requests are kept; absent: in memory only.
    std::optional<std::filesystem::path> planFile = std::nullopt;
    // The bus name of the server; tests give their own.
    QString serviceName = kServiceName;
    QString applicationName = "Quillmere";
    // The "desktop-entry" hint; the bundle identifier when empty.
    QString desktopEntry = {};
  };

  // Loads the waiting requests and arms the timer; requests already due are delivered once the
  // event loop runs. Due times are read from the system's wall clock, which the timer follows.
  DesktopNotificationCenter(QDBusConnection bus, Options options);
  ~DesktopNotificationCenter() override;

  // $XDG_STATE_HOME/<bundle id>/scheduled-notifications.json; absent when the bundle identifier
  // is not a single folder name.
  static std::optional<std::filesystem::path> defaultPlanFile();

  void authorization(AuthorizationAnswer answer) override;
  // No permission to ask for: checks again and succeeds.
  void requestAuthorization(Completion done) override;
  void add(NotificationRequest request, Completion done) override;
  void pending(PendingAnswer answer) override;
  void removePending(std::vector<std::string> identifiers) override;
  void removeDelivered(std::vector<std::string> identifiers) override;
  void setResponseHandler(ResponseHandler handler) override;

 private slots:
  void onActionInvoked(uint id, const QString& actionKey);
  void onNotificationClosed(uint id, uint reason);
  void onServerChanged();

 private:
  struct Shown {
    std::string identifier;
    Json userInfo;
  };

  // Sends `request` now; `done` (may be empty) hears how it ended.
  void deliver(NotificationRequest request, Completion done);
  // Runs `then` once the server has said whether it reads markup in bodies (asked once per
  // server).
  void withCapabilities(std::function<void(bool bodyMarkup)> then);
  // Delivers what is due and arms the timer for the next instant.
  void fireDue();
  void armTimer();
  // Writes `plan`; false when it is too large or cannot be written.
  bool persist(const std::vector<NotificationRequest>& plan, std::string* error);
  // Answers from the bus's list of services it can start.
  void askActivatable(AuthorizationAnswer answer);
  // Runs `work` from the event loop, never inside the current call.
  void later(std::function<void()> work);

  QDBusConnection bus_;
  Options options_;
  std::vector<NotificationRequest> plan_;  // ordered by instant, then identifier
  std::map<uint, Shown> shown_;            // by the server's notification id
  std::optional<bool> bodyMarkup_;         // absent until the server was asked
  std::vector<std::function<void(bool bodyMarkup)>> awaitingCapabilities_;
  bool askingCapabilities_ = false;
  std::uint64_t serverGeneration_ = 0;  // counts changes of the server's owner
  // Whether the server's name has an owner: from the bus's answer, then from the watcher.
  std::optional<bool> serverOwned_;
  ResponseHandler responseHandler_;
  int timerDescriptor_ = -1;
  QSocketNotifier* timerNotifier_ = nullptr;
};

// The application's notification center: the desktop's notification server on the session bus,
// scheduled notifications in `DesktopNotificationCenter::defaultPlanFile()`. Arguments as for
// `SessionNotificationCenter`.
std::unique_ptr<SessionNotificationCenter> makeDesktopSessionNotificationCenter(
    UserDefaults& defaults, bool enablesAllOnFirstRun, Scheduler& mainScheduler,
    HelperLauncher& helpers);

}  // namespace qm
