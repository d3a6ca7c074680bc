#pragma once
// Launch at login as the views see it: mirrors the login-item service's status, changes the
// registration, and keeps the last failure as a message for the user. The registration itself
// lives with the desktop (the autostart entry), not in the application's settings, so the status
// is read when the control is made, on `refresh()` and after each change. Each view that shows
// launch at login makes its own control. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/login_item_service.h"
#include "platform/observable.h"

namespace qm {

class LaunchAtLoginControl {
 public:
  // Prefixes the service's reason when a change fails.
  static constexpr std::string_view kErrorPrefix = "Could not update launch at login: ";
  // Shown when neither the desktop's startup applications nor their folder could be opened.
  static constexpr std::string_view kOpenSettingsError = "Could not open Startup Applications.";

  // Takes the status from `service`, which must outlive the control.
  explicit LaunchAtLoginControl(LoginItemService& service);
  ~LaunchAtLoginControl();
  LaunchAtLoginControl(const LaunchAtLoginControl&) = delete;
  LaunchAtLoginControl& operator=(const LaunchAtLoginControl&) = delete;

  // Observable: each tells only of a change of its value.
  LoginItemStatus status() const { return status_.get(); }
  // A change of the registration is under way.
  bool isUpdating() const { return isUpdating_.get(); }
  // The message of the last failed change; cleared when the next change starts or the status
  // moves.
  const std::optional<std::string>& errorMessage() const { return errorMessage_.get(); }
  // Calls `handler` after each change of any of the three, until the token is gone.
  ObservationToken subscribe(std::function<void()> handler);

  // Registers (true) or unregisters (false) the application, then calls `done` with whether
  // the requested state was reached. Refused (false at once) while another change runs. Enabling
  // an item that is already enabled answers true, one waiting for approval false, both without
  // asking the service. `done` does not run when the control is gone before the service answers.
  void setEnabled(bool enabled, std::function<void(bool reached)> done = {});
  // Reads the status again; a new status clears the message.
  void refresh();
  // Shows where the desktop lists the programs started at log-in; when nothing opened, which may
  // be known only a few seconds later, that becomes the message (and is logged).
  void openLoginItems();
  // Forgets the message of a past failure: a view shown again reports the present state.
  void clearErrorMessage();

 private:
  LoginItemService& service_;
  Observable<LoginItemStatus> status_;
  Observable<bool> isUpdating_{false};
  Observable<std::optional<std::string>> errorMessage_;
  // The service's answer holds the control through this and does nothing once it is gone.
  std::shared_ptr<LaunchAtLoginControl*> self_;
};

}  // namespace qm
