#include "web/chrome_host_registration.h"

#include <QSocketNotifier>

#include <utility>

#include "platform/file_change_watch.h"
#include "platform/workspace.h"

namespace qm {

ChromeHostRegistration::ChromeHostRegistration(const Workspace& workspace, Install install)
    : workspace_(workspace), install_(std::move(install)) {}

ChromeHostRegistration::~ChromeHostRegistration() = default;

std::optional<std::string> ChromeHostRegistration::start() { return follow(); }

std::optional<std::string> ChromeHostRegistration::follow() {
  for (int placement = 1;; ++placement) {
    const bool watching = placeWatch();
    std::optional<std::string> outcome = registerInstalled();
    // A change since the watch was placed may have come after the entries were read.
    if (!watching || !watch_->changed()) return outcome;
    if (placement == kMaxPlacements) {
      // A writer that does not stop must not hold the main thread; the watch stays changed, so
      // the next turn places a new one.
      QMetaObject::invokeMethod(
          notifier_.get(), [this] { entriesMayHaveChanged(); }, Qt::QueuedConnection);
      return outcome;
    }
  }
}

bool ChromeHostRegistration::placeWatch() {
  // The notifier lets go of the old descriptor before the old watch closes it.
  if (notifier_) notifier_->setEnabled(false);
  watch_ = std::make_unique<FileChangeWatch>();
  watchChromeBrowsers(workspace_, *watch_);
  // One that could not be placed would wake nobody. One that has seen events already is still
  // followed: they are read with the entries.
  if (!watch_->placed()) return false;
  if (!notifier_) {
    notifier_ = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { entriesMayHaveChanged(); });
  }
  notifier_->setSocket(watch_->descriptor());
  notifier_->setEnabled(true);
  return true;
}

void ChromeHostRegistration::entriesMayHaveChanged() {
  // Events about other entries of the same folders are read and passed over.
  if (!watch_->changed()) return;
  (void)follow();
}

std::optional<std::string> ChromeHostRegistration::registerInstalled() {
  return install_(findChromeBrowsers(workspace_));
}

}  // namespace qm
