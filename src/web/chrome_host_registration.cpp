#include "web/chrome_host_registration.h"

#include <QSocketNotifier>

#include <utility>

#include "platform/file_change_watch.h"
#include "platform/workspace.h"

namespace qm {

ChromeHostRegistration::ChromeHostRegistration(const Workspace& workspace, Install install)
    : workspace_(workspace), install_(std::move(install)) {}

ChromeHostRegistration::~ChromeHostRegistration() = default;

std::optional<std::string> ChromeHostRegistration::start() {
  follow();
  return registerInstalled();
}

void ChromeHostRegistration::follow() {
  // The notifier lets go of the old descriptor before the old watch closes it.
  if (notifier_) notifier_->setEnabled(false);
  watch_ = std::make_unique<FileChangeWatch>();
  watchChromeBrowsers(workspace_, *watch_);
  // A watch that could not be placed counts as changed at once; it would wake nobody.
  if (watch_->changed()) return;
  if (!notifier_) {
    notifier_ = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { entriesMayHaveChanged(); });
  }
  notifier_->setSocket(watch_->descriptor());
  notifier_->setEnabled(true);
}

void ChromeHostRegistration::entriesMayHaveChanged() {
  // Events about other entries of the same folders are read and passed over.
  if (!watch_->changed()) return;
  follow();
  (void)registerInstalled();
}

std::optional<std::string> ChromeHostRegistration::registerInstalled() {
  return install_(findChromeBrowsers(workspace_));
}

}  // namespace qm
