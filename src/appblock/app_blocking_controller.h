#pragma once
// The app blocker: turns the policy's verdict for the apps channel into shields. Every policy
// pass hands it the ids of the enabled app rules and what the shields show (nothing when apps are
// not blocked). From then on it works by itself: it follows which blocked applications run,
// keeps an input filter on each, hands them to the media pauser, and every
// 0.5 s lays one shield over every visible window of theirs, stacked directly above the window it
// covers. The layout timer runs only while a blocked application runs.
//
// Main thread only. Its services are handed in, so that tests drive it with fakes, a manual
// scheduler and a manual clock. Short deadlines (the layout's suspension after a workspace
// switch, a clicked shield's floating time) run on the monotonic clock, so a change of the
// wall-clock time cannot hold the layout back; the moments handed to `didBlock` are wall-clock
// dates.

#include <sys/types.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appblock/media_playback.h"
#include "appblock/shield_overlay.h"
#include "appblock/shield_panel.h"
#include "platform/accessibility_trust.h"
#include "platform/input_filter.h"
#include "platform/power_events.h"
#include "platform/running_applications.h"
#include "platform/scheduler.h"
#include "platform/window_system.h"
#include "policy/app_model_services.h"

namespace qm {

class AppBlockingController final : public AppBlocker {
 public:
  using Presentation = AppBlockingPresentation;

  struct Services {
    WindowSystem& windowSystem;
    RunningApplications& runningApplications;
    AccessibilityTrust& accessibilityTrust;
    std::function<std::unique_ptr<InputFilter>()> makeInputFilter;
    ShieldPanelFactory makePanel;
    Scheduler& scheduler;  // the main thread's
    const Clock& clock;
    std::unique_ptr<MediaPlayback> mediaPlayback;  // none: `NoMediaPlayback`
    pid_t ownProcess = 0;                          // 0: this process
    // The name and icon a shield shows of the blocked application; none: its id, no icon.
    ShieldApplicationLookup describeApplication = {};
    // The computer's sleep and wake (must outlive the controller); none: wakes go unheard.
    PowerEvents* powerEvents = nullptr;
  };

  static constexpr double kLayoutInterval = 0.5;
  static constexpr double kLayoutSuspension = 0.25;
  static constexpr double kActivationFloatTime = 0.35;
  static constexpr double kMinimumShieldWidth = 120;
  static constexpr double kMinimumShieldHeight = 60;

  explicit AppBlockingController(Services services);
  // Removes every shield and filter and resumes paused media.
  ~AppBlockingController() override;
  AppBlockingController(const AppBlockingController&) = delete;
  AppBlockingController& operator=(const AppBlockingController&) = delete;

  // The policy pass's entry.
  void update(const std::set<std::string>& bundleIDs,
              const std::optional<Presentation>& presentation) override;
  void setOpenSession(OpenSession handler) override { openSession_ = std::move(handler); }
  void setDidBlock(DidBlock handler) override { didBlock_ = std::move(handler); }
  void setProviderIcon(ProviderIcon icon) override { providerIcon_ = std::move(icon); }

  // Removes everything: timer, observers, targets, filters, media targets, shields. The ids and
  // the presentation stay.
  void stop();
  // Recomputes the running blocked applications.
  void rescanRunningApplications();
  // One layout pass (the 0.5 s tick).
  void refresh();
  // Suspends layout for 0.25 s, as after a workspace switch.
  void postponeLayout();
  // Hides every shield and forgets it.
  void removeAllPanels();
  // The computer woke from sleep: the running applications are read again. Heard from the power
  // events while the controller observes.
  void systemDidWake();
  // Set once by the application when it terminates: later updates are ignored.
  void setFinishing() { isFinishing_ = true; }
  bool isFinishing() const { return isFinishing_; }

  // A click on the shield of `target`: the shield floats for 0.35 s and the window is brought
  // forward, unless it has the focus already.
  void activateTargetWindow(pid_t pid, WindowNumber target, const std::weak_ptr<ShieldPanel>& panel);

  // What the shield over `window` of `application` shows for `presentation`: the application's
  // name (its id when the look has none, else empty) and icon, and callbacks that hold the
  // controller weakly: the agents' icons, opening a card's session, leaving full screen.
  ShieldOverlayContent makeOverlay(const RunningApplication& application,
                                   const ShieldApplicationLook& look,
                                   const Presentation& presentation, bool isFullScreen,
                                   WindowNumber window) const;
  // Asks for `window` to leave full screen. X11 reports no workspace change for it, as the Mac
  // does, so layout is suspended here, and the first pass after that makes its shield anew as a
  // windowed one.
  void exitFullScreen(WindowNumber window);

  // What shields show besides the presentation: a session card's click, the agents' icons.
  const OpenSession& openSession() const { return openSession_; }
  const ProviderIcon& providerIcon() const { return providerIcon_; }

  const std::set<std::string>& bundleIDs() const { return bundleIDs_; }
  const std::optional<Presentation>& presentation() const { return presentation_; }
  const std::map<pid_t, RunningApplication>& runningTargets() const { return runningTargets_; }
  const std::map<pid_t, std::unique_ptr<InputFilter>>& filters() const { return filters_; }
  const std::map<WindowNumber, std::shared_ptr<ShieldPanel>>& panels() const { return panels_; }
  bool hasTimer() const { return timer_.has_value(); }
  bool isObserving() const { return runningApplicationsObservation_.has_value(); }
  MediaPlayback& mediaPlayback() { return *mediaPlayback_; }

 private:
  static constexpr double kDistantPast = -std::numeric_limits<double>::infinity();

  void installObservers();
  void removeFilter(pid_t pid);
  std::shared_ptr<ShieldPanel> makePanel(const RunningApplication& application,
                                         WindowNumber target, const DisplayRect& frame);
  double now() const { return clock_.monotonicSeconds(); }

  WindowSystem& windowSystem_;
  RunningApplications& runningApplications_;
  AccessibilityTrust& accessibilityTrust_;
  std::function<std::unique_ptr<InputFilter>()> makeInputFilter_;
  ShieldPanelFactory makePanel_;
  ShieldApplicationLookup describeApplication_;
  Scheduler& scheduler_;
  const Clock& clock_;
  pid_t ownProcess_;
  PowerEvents* powerEvents_;

  OpenSession openSession_;
  DidBlock didBlock_;
  std::set<std::string> bundleIDs_;
  std::optional<Presentation> presentation_;
  std::map<pid_t, std::unique_ptr<InputFilter>> filters_;
  std::unique_ptr<MediaPlayback> mediaPlayback_;
  ProviderIcon providerIcon_;
  std::map<WindowNumber, std::shared_ptr<ShieldPanel>> panels_;
  std::optional<TimerId> timer_;
  std::map<pid_t, RunningApplication> runningTargets_;
  std::optional<ObservationToken> runningApplicationsObservation_;
  std::vector<ObservationToken> workspaceObservers_;
  double resumeLayoutAt_ = kDistantPast;
  bool isFinishing_ = false;

  // Jobs and handlers hold the controller through this, reset first when it goes.
  std::shared_ptr<AppBlockingController*> self_;
};

}  // namespace qm
