/*
 * Mirrors the state of the desktop's login item in three observable values and runs one change of
 * it at a time. A change sets the updating flag, asks the service, then reads the status back
 * instead of assuming success. Answers that may come late reach the control through a weak
 * pointer, so they do nothing to a control that is gone.
 */
#include "ui/settings/launch_at_login_control.h"

#include <utility>
#include <vector>

#include "platform/bundle_info.h"
#include "platform/logging.h"

namespace qm {

LaunchAtLoginControl::LaunchAtLoginControl(LoginItemService& service)
    : service_(service),
      status_(service.status()),
      self_(std::make_shared<LaunchAtLoginControl*>(this)) {}

LaunchAtLoginControl::~LaunchAtLoginControl() { self_.reset(); }

// The three subscriptions share one vector, which the returned token clears. One change can call
// `handler` several times, for example when the flag rises, the status moves and the flag falls.
ObservationToken LaunchAtLoginControl::subscribe(std::function<void()> handler) {
  auto tokens = std::make_shared<std::vector<ObservationToken>>();
  tokens->push_back(status_.subscribe([handler](const LoginItemStatus&) { handler(); }));
  tokens->push_back(isUpdating_.subscribe([handler](const bool&) { handler(); }));
  tokens->push_back(
      errorMessage_.subscribe([handler](const std::optional<std::string>&) { handler(); }));
  return ObservationToken([tokens] { tokens->clear(); });
}

void LaunchAtLoginControl::refresh() {
  LoginItemStatus current = service_.status();
  if (current == status_.get()) return;
  errorMessage_.set(std::nullopt);
  status_.set(current);
}

void LaunchAtLoginControl::setEnabled(bool enabled, std::function<void(bool)> done) {
  auto answer = [&done](bool reached) {
    if (done) done(reached);
  };
  if (isUpdating_.get()) return answer(false);
  // Reads the desktop's present state first, since the item may have been changed elsewhere.
  // Disabling has no shortcut below and asks the service even when nothing is registered.
  refresh();
  if (enabled && status_.get() == LoginItemStatus::enabled) return answer(true);
  if (enabled && status_.get() == LoginItemStatus::requiresApproval) return answer(false);

  isUpdating_.set(true);
  errorMessage_.set(std::nullopt);
  // This moves `done` away, so `answer`, which refers to it, must not be used from here on.
  auto conclude = [weak = std::weak_ptr<LaunchAtLoginControl*>(self_), enabled,
                   done = std::move(done)](std::optional<std::string> error) {
    auto self = weak.lock();
    if (!self) return;
    LaunchAtLoginControl& control = **self;
    if (error) control.errorMessage_.set(std::string(kErrorPrefix) + *error);
    // Registration can succeed and still wait for approval; `done` then gets false although there
    // is no error message.
    control.status_.set(control.service_.status());
    const LoginItemStatus reachedStatus =
        enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
    const bool reached = control.status_.get() == reachedStatus;
    // The flag falls last, so observers told of it already find the final message and status.
    control.isUpdating_.set(false);
    if (done) done(reached);
  };
  if (enabled) {
    // Registering returns its result directly, while unregistering hands it to the callback; the
    // flag stays up until that runs.
    conclude(service_.registerApplication());
  } else {
    service_.unregisterApplication(std::move(conclude));
  }
}

void LaunchAtLoginControl::openLoginItems() {
  service_.openSettings([weak = std::weak_ptr<LaunchAtLoginControl*>(self_)](
                            std::optional<std::string> failure) {
    if (!failure) return;
    // Logged before the control is looked up, so the failure is recorded even when the control is
    // gone.
    Logger(BundleInfo::bundleIdentifier(), "App")
        .error("Could not open the startup applications: " + *failure);
    if (auto self = weak.lock()) (*self)->errorMessage_.set(std::string(kOpenSettingsError));
  });
}

void LaunchAtLoginControl::clearErrorMessage() { errorMessage_.set(std::nullopt); }

}  // namespace qm
