/*
 * Turns launch, reopen and quit requests into actions on the model, the windows and the blocker. A
 * quit either closes the ordinary windows and keeps the process, or starts a single teardown that
 * is posted to the main scheduler. That teardown ends when the media work finishes or the time
 * bound runs out, whichever comes first, and replied_ makes the loser do nothing. If the event
 * loop ends earlier, applicationWillQuit() completes the remaining steps synchronously.
 */
#include "app/quillmere_app_delegate.h"

#include <QPointer>

#include <algorithm>
#include <string>
#include <utility>

#include "app/app_blocker_teardown.h"
#include "app/application_windows.h"
#include "platform/app_updater.h"
#include "platform/bundle_info.h"
#include "policy/app_model.h"
#include "ui/main_window/application_shell.h"

namespace qm {

QuillmereAppDelegate::QuillmereAppDelegate(AppModel& model, AppUpdater& updater,
                                           Services services)
    : model_(model),
      updater_(updater),
      services_(std::move(services)),
      log_(BundleInfo::bundleIdentifier(), "App") {}

QuillmereAppDelegate::~QuillmereAppDelegate() {
  // The other callbacks left behind check alive_, which expires with this object.
  if (teardownBound_) services_.mainScheduler.cancel(*teardownBound_);
}

void QuillmereAppDelegate::applicationWillFinishLaunching() {
  if (services_.applyAppearance) services_.applyAppearance(storedAppAppearance(model_.defaults()));

  // Captures the model and not the delegate, because the updater keeps this callback after the
  // delegate is gone.
  updater_.availabilityChanged = [model = QPointer<AppModel>(&model_)](bool available) {
    if (model) model->setUpdateAvailable(available);
  };
  model_.setUpdateAvailable(updater_.availableVersion.get().has_value());

  // The Chrome channel reports its own state; a manifest that cannot be written stops nothing.
  if (services_.installChromeManifest) (void)services_.installChromeManifest();

  model_.start();
}

bool QuillmereAppDelegate::isSystemQuit(const std::optional<QuitEvent>& event,
                                        bool isInstallingUpdate) {
  if (!event) return false;
  if (isInstallingUpdate) return true;
  // An event without a reason is a plain quit here, yet the same event during an update
  // installation has already returned true.
  return event->reason.has_value();
}

bool QuillmereAppDelegate::isSystemQuit(const std::optional<QuitEvent>& event) const {
  return isSystemQuit(event, updater_.isInstallingUpdate.get());
}

TerminateReply QuillmereAppDelegate::applicationShouldTerminate(
    const std::optional<QuitEvent>& event) {
  // The teardown already running gives the answer.
  if (isFinishingTermination_) return TerminateReply::later;

  if (!confirmedMenuBarQuit_ && !isSystemQuit(event)) {
    closeOrdinaryWindows();
    services_.shell.setActivationPolicy(ActivationPolicy::accessory);
    return TerminateReply::cancel;
  }

  isFinishingTermination_ = true;
  // Posted so that the caller has its answer before the teardown begins. The weak pointer covers a
  // delegate destroyed before the task runs.
  services_.mainScheduler.post([alive = std::weak_ptr<int>(alive_), this] {
    if (!alive.expired()) finishTermination();
  });
  return TerminateReply::later;
}

void QuillmereAppDelegate::closeOrdinaryWindows() {
  for (const auto& window : services_.windows.windows()) {
    // Sheets are passed over here because they are ended through the window that carries them.
    if (!window->isNormalLevel() || !window->canBecomeKey() || window->isSheet()) continue;
    if (window->hasAttachedSheet()) window->endAttachedSheet();
    window->orderOut();
    window->close();
  }
}

bool QuillmereAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  // A visible window is not enough: under the accessory policy the overview is still requested and
  // the answer is false.
  if (hasVisibleWindows && services_.shell.activationPolicy() != ActivationPolicy::accessory) {
    return true;
  }
  model_.requestOverview();
  return false;
}

void QuillmereAppDelegate::takeDownBlocker() {
  teardownStarted_ = true;
  teardownStart_ = services_.clock.continuousSeconds();
  log_.notice("Quitting: removing shields and resuming paused media");
  services_.blocker.setFinishing();
  services_.blocker.stop();
  services_.blocker.releaseMedia();
}

double QuillmereAppDelegate::teardownSecondsLeft() const {
  // Measured from the start of the teardown, not from the call: 1.5 s in leaves 3.5 s, and 7 s in
  // gives 0 instead of -2.
  return std::max(0.0, kTeardownBound - (services_.clock.continuousSeconds() - teardownStart_));
}

void QuillmereAppDelegate::finishTermination() {
  // applicationWillQuit() may have done all the work while this task was queued.
  if (replied_) return;
  takeDownBlocker();
  // The timer is set before the media wait, so that a media answer arriving at once finds it and
  // cancels it.
  teardownBound_ = services_.mainScheduler.postAfter(
      teardownSecondsLeft(), [alive = std::weak_ptr<int>(alive_), this] {
        if (alive.expired()) return;
        teardownBound_.reset();
        replyToTermination(false);
      });
  services_.blocker.whenMediaFinished([alive = std::weak_ptr<int>(alive_), this] {
    if (!alive.expired()) replyToTermination(true);
  });
}

void QuillmereAppDelegate::endTeardown(bool mediaFinished) {
  replied_ = true;
  if (teardownBound_) {
    services_.mainScheduler.cancel(*teardownBound_);
    teardownBound_.reset();
  }
  if (!mediaFinished) {
    log_.error("Quitting before the media players answered: resuming paused media did not "
               "finish within " +
               std::to_string(static_cast<int>(kTeardownBound)) + " s");
  }
}

void QuillmereAppDelegate::replyToTermination(bool mediaFinished) {
  if (replied_) return;
  endTeardown(mediaFinished);
  // Called only on this path; applicationWillQuit() leaves it out because the loop is already
  // ending.
  if (services_.terminate) services_.terminate();
}

void QuillmereAppDelegate::applicationWillQuit() {
  if (replied_) return;
  // A teardown still queued, or never asked for, runs here, all at once.
  isFinishingTermination_ = true;
  // A teardown under way is not started again, only waited for: begun 2 s ago, it has at most 3 s
  // left.
  if (!teardownStarted_) takeDownBlocker();
  endTeardown(services_.blocker.waitForMedia(teardownSecondsLeft()));
}

}  // namespace qm
