/*
 * Runs one release check at a time and tells the delegate when it finds a newer release. busy_
 * spans the check and the window showing its result, so closing that window is what allows the
 * next check.
 */
#include "platform/feed_update_framework.h"

#include <utility>

#include "platform/bundle_info.h"

namespace qm {

FeedUpdateFramework::FeedUpdateFramework(UpdateFrameworkDelegate& delegate, Options options)
    : delegate_(delegate), options_(std::move(options)), check_(options_.extraTrusted) {
  // An address that is not HTTPS counts as no feed, so checking stays unavailable.
  if (options_.feedAddress && !isHttpsAddress(*options_.feedAddress)) options_.feedAddress.reset();
}

void FeedUpdateFramework::startUpdater() {
  started_ = true;
  updateCanCheck();
}

void FeedUpdateFramework::updateCanCheck() {
  canCheck_.set(started_ && options_.feedAddress.has_value() && !busy_);
}

void FeedUpdateFramework::checkForUpdates() {
  if (!canCheck_.get()) return;
  busy_ = true;
  updateCanCheck();
  check_.start(*options_.feedAddress, options_.currentVersion,
               [this](const ReleaseCheckResult& result) { present(result); });
}

void FeedUpdateFramework::present(const ReleaseCheckResult& result) {
  const bool offered = result.kind == ReleaseCheckResult::Kind::newer;
  if (offered) {
    delegate_.updateWillBeShown(true, {result.latest.version, result.latest.critical}, true);
  }
  // Holds its own share of the alive flag, which can still be read after this object is gone.
  auto closed = [this, offered, alive = alive_] {
    if (!*alive) return;
    busy_ = false;
    if (offered) delegate_.updateSessionWillFinish();
    updateCanCheck();
  };
  if (options_.present) {
    options_.present(result, options_.currentVersion, std::move(closed));
  } else {
    // With no presenter there is no window to wait for, so the session ends at once.
    closed();
  }
}

}  // namespace qm
