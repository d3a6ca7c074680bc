#include "platform/app_updater.h"

namespace qm {

AppUpdater::AppUpdater(const FrameworkFactory& makeFramework)
    : controller_(makeFramework(*this)) {
  Observable<bool>& canCheck = controller_->canCheckForUpdates();
  canCheckForUpdates.set(canCheck.get());
  observation_ = canCheck.subscribe([this](const bool& value) { canCheckForUpdates.set(value); });
  controller_->startUpdater();
}

// The subscription goes before the controller it listens to.
AppUpdater::~AppUpdater() { observation_.reset(); }

bool AppUpdater::showsScheduledUpdateItself(const UpdateItem& item, bool) {
  // Other scheduled updates are carried by the application's own notices.
  return item.critical;
}

void AppUpdater::updateWillBeShown(bool, const UpdateItem& item, bool) {
  availableVersion.set(item.displayVersion);
  if (availabilityChanged) availabilityChanged(true);
}

void AppUpdater::updateSessionWillFinish() {
  isInstallingUpdate.set(false);
  availableVersion.set(std::nullopt);
  if (availabilityChanged) availabilityChanged(false);
}

void AppUpdater::updateWillInstall(const UpdateItem&) { isInstallingUpdate.set(true); }

}  // namespace qm
