#pragma once
// The updater: the one object that owns the update framework's controller and turns its notices
// into three observable values for the views and the application delegate: whether a check can
// start now, which version is about to be offered, and whether an update is being installed.
//
// States: idle (no version, not installing) → update offered (`updateWillBeShown`: the version)
// → installing (`updateWillInstall`: same version, installing); the end of an update session
// (`updateSessionWillFinish`) returns to idle from either. `canCheckForUpdates` follows the
// framework's own flag independently. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/observable.h"

namespace qm {

// One update as the framework describes it.
struct UpdateItem {
  std::string displayVersion;
  bool critical = false;
};

// The framework's notices and questions to its delegate.
class UpdateFrameworkDelegate {
 public:
  virtual ~UpdateFrameworkDelegate() = default;
  // Whether reminders of scheduled updates should be the quiet kind.
  virtual bool prefersQuietReminders() const = 0;
  // Whether the framework's own window should show a scheduled update.
  virtual bool showsScheduledUpdateItself(const UpdateItem& item, bool immediateFocus) = 0;
  // Just before an update is presented (scheduled or asked for).
  virtual void updateWillBeShown(bool shownByFramework, const UpdateItem& item,
                                 bool userInitiated) = 0;
  // The update session ends: installed, skipped or dismissed.
  virtual void updateSessionWillFinish() = 0;
  // Just before an update is installed.
  virtual void updateWillInstall(const UpdateItem& item) = 0;
};

// The framework's standard controller, as the updater uses it.
class UpdateFramework {
 public:
  virtual ~UpdateFramework() = default;
  // Starts the framework's updater; before this it checks nothing and calls no delegate.
  virtual void startUpdater() = 0;
  // Whether a check can be started now; tells its subscribers when that changes.
  virtual Observable<bool>& canCheckForUpdates() = 0;
  // A check the user asked for; the framework shows its own window for what it finds.
  virtual void checkForUpdates() = 0;
};

class AppUpdater final : public UpdateFrameworkDelegate {
 public:
  // Makes the framework's controller, not started, with the given object as its delegate.
  using FrameworkFactory =
      std::function<std::unique_ptr<UpdateFramework>(UpdateFrameworkDelegate& delegate)>;

  // Creates the controller, follows its can-check flag (the current value at once) and starts it.
  explicit AppUpdater(const FrameworkFactory& makeFramework);
  ~AppUpdater() override;
  AppUpdater(const AppUpdater&) = delete;
  AppUpdater& operator=(const AppUpdater&) = delete;

  Observable<bool> canCheckForUpdates{false};
  Observable<bool> isInstallingUpdate{false};
  Observable<std::optional<std::string>> availableVersion{std::nullopt};
  // Set by the application delegate: true when an update is about to be shown, false when the
  // update session ends.
  std::function<void(bool)> availabilityChanged;

  // The controller; exists for the updater's whole life.
  UpdateFramework& controller() { return *controller_; }
  // The controller's check, as the update commands, buttons and links start it.
  void checkForUpdates() { controller_->checkForUpdates(); }

  bool prefersQuietReminders() const override { return true; }
  bool showsScheduledUpdateItself(const UpdateItem& item, bool immediateFocus) override;
  void updateWillBeShown(bool shownByFramework, const UpdateItem& item,
                         bool userInitiated) override;
  void updateSessionWillFinish() override;
  void updateWillInstall(const UpdateItem& item) override;

 private:
  std::unique_ptr<UpdateFramework> controller_;
  ObservationToken observation_;
};

}  // namespace qm
