#pragma once
// The desktop's notification center as the notification services see it: whether the app may
// notify, requests delivered at once or at an instant, the requests still waiting for their
// instant, and the user's clicks. The Linux implementation speaks org.freedesktop.Notifications
// over D-Bus (`DesktopNotificationCenter`); tests use a fake that holds its answers.
//
// Main thread only. Every answer comes later on the main thread, never inside the call that asked
// for it, so a caller that waits must read its own state afresh when the answer comes. A center
// that is destroyed gives no further answers.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"

namespace qm {

// The app's permission to notify. The desktop has no permission model: it can notify while a
// notification server runs or can be started (`authorized`), and otherwise not at all
// (`unavailable`, a value outside the four that a permission model knows).
enum class NotificationAuthorization {
  notDetermined,
  denied,
  authorized,
  provisional,
  ephemeral,
  unavailable,
};

// Authorized or provisional: notifications reach the user.
constexpr bool isDeliverable(NotificationAuthorization authorization) {
  return authorization == NotificationAuthorization::authorized ||
         authorization == NotificationAuthorization::provisional;
}

// The action of a click on the notification itself.
inline constexpr std::string_view kDefaultNotificationAction = "default";

struct NotificationRequest {
  // Adding a request replaces a waiting one with the same identifier.
  std::string identifier;
  std::string title;
  std::string subtitle;  // empty: none
  std::string body;
  bool sound = true;  // the desktop's default notification sound
  Json userInfo = Json::object();
  // Absent: delivered at once. Otherwise the absolute (UTC) instant at which it is delivered;
  // time zones do not move it.
  std::optional<Date> fireAt;

  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

// The user acted on a delivered notification.
struct NotificationResponse {
  std::string requestIdentifier;
  Json userInfo = Json::object();
  std::string actionIdentifier;  // kDefaultNotificationAction for a click on the notification
};

class UserNotificationCenter {
 public:
  using AuthorizationAnswer = std::function<void(NotificationAuthorization authorization)>;
  // Absent on success, else why it failed.
  using Completion = std::function<void(std::optional<std::string> error)>;
  using PendingAnswer = std::function<void(std::vector<NotificationRequest> requests)>;
  using ResponseHandler = std::function<void(const NotificationResponse& response)>;

  virtual ~UserNotificationCenter() = default;

  virtual void authorization(AuthorizationAnswer answer) = 0;
  // Asks the user for permission where the desktop has such a question.
  virtual void requestAuthorization(Completion done) = 0;
  virtual void add(NotificationRequest request, Completion done) = 0;
  // The requests waiting for their instant.
  virtual void pending(PendingAnswer answer) = 0;
  virtual void removePending(std::vector<std::string> identifiers) = 0;
  // Withdraws notifications already shown.
  virtual void removeDelivered(std::vector<std::string> identifiers) = 0;
  // Called on the main thread for every response; an empty function removes the handler.
  virtual void setResponseHandler(ResponseHandler handler) = 0;
};

}  // namespace qm
