#pragma once
// The application's delegate: it connects the model and the updater and starts monitoring when
// launching finishes, decides what a quit request means, runs the teardown that removes the app
// blocker's shields and resumes paused media before the process may end, and turns a new launch
// of the running application into a request for the main window.
//
// What quitting means. A plain quit (Ctrl+Q, the window menu's Quit) does not end the process: it
// closes the ordinary windows and leaves Quillmere in the tray, still watching the agents. The
// process ends only after the tray's confirmed "Quit", a system quit (SIGTERM, SIGINT, SIGHUP, the
// session manager ending the session) or any quit while an update installs; and then only after
// the teardown. The teardown's wait for the media player is bounded, so that a player that stops
// answering cannot hold the exit.
//
// States: running → (plain quit) tray only → running again when a window shows; running or tray
// only → (confirmed or system quit) finishing → ended. Finishing never returns to running.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/logging.h"
#include "platform/scheduler.h"
#include "ui/appearance/app_appearance.h"

namespace qm {

class AppBlockerTeardown;
class AppModel;
class AppUpdater;
class ApplicationShell;
class ApplicationWindows;

// How a termination request is answered: `cancel` keeps the process, `later` promises an answer
// (the teardown gives it). The delegate never answers `now`.
enum class TerminateReply { cancel, now, later };

// Why the system asks the application to quit.
enum class QuitReason { terminateSignal, interruptSignal, hangupSignal, sessionEnd };

// A quit request that came from outside the application's own controls. Ctrl+Q, the window menu's
// Quit and the tray's confirmed "Quit" come with none.
struct QuitEvent {
  // Absent: a quit asked without a reason, which counts as a plain quit.
  std::optional<QuitReason> reason;
};

class QuillmereAppDelegate {
 public:
  // How long the teardown may take in all before the process ends regardless.
  static constexpr double kTeardownBound = 5.0;

  struct Services {
    // The activation policy: regular with a window shown, accessory in the tray only.
    ApplicationShell& shell;
    ApplicationWindows& windows;
    AppBlockerTeardown& blocker;
    Scheduler& mainScheduler;
    const Clock& clock;
    // Makes the stored appearance the application's.
    std::function<void(AppAppearance)> applyAppearance;
    // Registers the Chrome host manifest; absent on success, else why not.
    std::function<std::optional<std::string>()> installChromeManifest;
    // The pending termination proceeds: the process ends.
    std::function<void()> terminate;
  };

  // `model`, `updater` and the services must outlive the delegate.
  QuillmereAppDelegate(AppModel& model, AppUpdater& updater, Services services);
  ~QuillmereAppDelegate();
  QuillmereAppDelegate(const QuillmereAppDelegate&) = delete;
  QuillmereAppDelegate& operator=(const QuillmereAppDelegate&) = delete;

  AppModel& model() { return model_; }
  AppUpdater& updater() { return updater_; }

  // Set by the tray's confirmed "Quit" just before it asks to terminate; never cleared.
  bool confirmedMenuBarQuit() const { return confirmedMenuBarQuit_; }
  void setConfirmedMenuBarQuit() { confirmedMenuBarQuit_ = true; }
  // True from the teardown's start on.
  bool isFinishingTermination() const { return isFinishingTermination_; }
  // True once the teardown has let the process end.
  bool hasFinishedTermination() const { return replied_; }

  // Launch, in order: the stored appearance ("light", "dark", else the desktop's), the updater's
  // availability mirrored into the model (the current value at once), the Chrome host manifest
  // (a failure is ignored), the model started.
  void applicationWillFinishLaunching();

  // A quit request, with the outside event that asked (absent for the application's own
  // controls). While finishing: `later`, nothing else. A plain quit closes the ordinary windows
  // (ending an attached sheet first), leaves the tray only and answers `cancel`. Otherwise the
  // teardown starts and the answer is `later`.
  TerminateReply applicationShouldTerminate(const std::optional<QuitEvent>& event = std::nullopt);

  // Whether `event` is a system quit: an event with a reason, or any event while an update
  // installs. No event is never one.
  static bool isSystemQuit(const std::optional<QuitEvent>& event, bool isInstallingUpdate);
  bool isSystemQuit(const std::optional<QuitEvent>& event) const;

  // Closing the last window never ends the process.
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

  // A new launch of the running application. With a window shown and a task bar entry: true, the
  // desktop's default (the caller brings the application forward). Otherwise the main window is
  // requested through the model and the answer is false.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  // The event loop is ending whatever the delegate said (the session manager ended the session):
  // the teardown not yet over is finished here, waiting for the media at most what is left of
  // the bound.
  void applicationWillQuit();

 private:
  void closeOrdinaryWindows();
  // The teardown as a main-thread task: the blocker taken down, then the wait for the media.
  void finishTermination();
  // Its first steps: finishing, stopped, media released.
  void takeDownBlocker();
  double teardownSecondsLeft() const;
  // Marks the teardown over; logs when the bound cut the media's wait short.
  void endTeardown(bool mediaFinished);
  // The teardown's last step, once: the media work ran, or the bound cut it short.
  void replyToTermination(bool mediaFinished);

  AppModel& model_;
  AppUpdater& updater_;
  Services services_;
  Logger log_;
  bool confirmedMenuBarQuit_ = false;
  bool isFinishingTermination_ = false;
  bool teardownStarted_ = false;
  bool replied_ = false;
  double teardownStart_ = 0;
  std::optional<TimerId> teardownBound_;
  // Held weakly by the work the teardown leaves behind.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qm
