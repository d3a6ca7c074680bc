/*
 * Covers the windows of blocked applications with shield panels and installs an input filter for
 * each of their processes. update() takes the policy and starts or stops the work;
 * rescanRunningApplications() keeps runningTargets_ in step with it, and refresh() derives the
 * filters, media targets and panels from that map. refresh() runs on a timer while a target exists
 * and also on window events, and each pass starts from the current state of the desktop. Callbacks
 * reach the controller through weak copies of self_, and stop() takes everything down so that a
 * later update() can start afresh.
 */
#include "appblock/app_blocking_controller.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <ranges>

#include "appblock/onscreen_window.h"
#include "policy/app_blocking_rule.h"

namespace qm {

namespace {

using Self = std::weak_ptr<AppBlockingController*>;

}  // namespace

// self_ holds a cell with this object's address, and callbacks keep weak references to that cell.
// Locking one shows that the controller still existed at that moment, but does not extend the
// controller's life. A missing media pauser becomes a NoMediaPlayback, so mediaPlayback_ can be
// called without a test; an ownProcess of 0 or less becomes the real process ID.
AppBlockingController::AppBlockingController(Services services)
    : windowSystem_(services.windowSystem),
      runningApplications_(services.runningApplications),
      accessibilityTrust_(services.accessibilityTrust),
      makeInputFilter_(std::move(services.makeInputFilter)),
      makePanel_(std::move(services.makePanel)),
      describeApplication_(std::move(services.describeApplication)),
      scheduler_(services.scheduler),
      clock_(services.clock),
      ownProcess_(services.ownProcess > 0 ? services.ownProcess : ::getpid()),
      powerEvents_(services.powerEvents),
      mediaPlayback_(services.mediaPlayback ? std::move(services.mediaPlayback)
                                            : std::make_unique<NoMediaPlayback>()),
      self_(std::make_shared<AppBlockingController*>(this)) {}

AppBlockingController::~AppBlockingController() {
  stop();
  // Jobs already posted find no controller.
  self_.reset();
}

void AppBlockingController::update(const std::set<std::string>& bundleIDs,
                                   const std::optional<Presentation>& presentation) {
  if (isFinishing_) return;
  std::set<std::string> blocked;
  const auto& neverBlocked = AppBlockingRule::neverBlockedBundleIDs();
  std::ranges::copy_if(bundleIDs, std::inserter(blocked, blocked.end()),
                       [&](const std::string& id) { return !neverBlocked.contains(id); });
  const bool presentationChanged = presentation != presentation_;
  const bool idsUnchanged = blocked == bundleIDs_;
  bundleIDs_ = std::move(blocked);
  // Every policy pass hands a presentation, nearly always the one kept: not copied again then.
  if (presentationChanged) presentation_ = presentation;

  // The IDs and the presentation stay stored after this stop(). Once trust is back, the next
  // update() with the same values finds no observers and starts again.
  if (bundleIDs_.empty() || !presentation_ || !accessibilityTrust_.isProcessTrusted()) {
    stop();
    return;
  }
  if (presentationChanged) {
    for (const auto& [window, panel] : panels_) panel->refreshContent(*presentation_);
  }
  if (!isObserving()) {
    installObservers();
    rescanRunningApplications();
  } else if (!idsUnchanged) {
    rescanRunningApplications();
  }
}

// Can be called twice in a row, and from refresh() inside the timer's own callback. Filters are
// invalidated before they are dropped, the empty set tells the media pauser that no target is
// left, and the cleared suspension lets the next start lay out shields at once.
void AppBlockingController::stop() {
  if (timer_) scheduler_.cancel(*timer_);
  timer_.reset();
  workspaceObservers_.clear();
  runningApplicationsObservation_.reset();
  runningTargets_.clear();
  for (auto& [pid, filter] : filters_) filter->invalidate();
  filters_.clear();
  mediaPlayback_->update({});
  removeAllPanels();
  resumeLayoutAt_ = kDistantPast;
}

void AppBlockingController::installObservers() {
  runningApplicationsObservation_ =
      runningApplications_.observeChanges([self = Self(self_), &scheduler = scheduler_] {
        // The list may change while its owner is busy; the rescan runs on its own turn.
        scheduler.post([self] {
          if (auto controller = self.lock()) (*controller)->rescanRunningApplications();
        });
      });
  // A change of desktop holds the layout still for a while; a change of the active window is
  // answered at once, since it decides which shield floats.
  workspaceObservers_.push_back(windowSystem_.observe([self = Self(self_)](WindowSystemEvent event) {
    auto controller = self.lock();
    if (!controller) return;
    if (event == WindowSystemEvent::currentDesktopChanged) {
      (*controller)->postponeLayout();
    } else if (event == WindowSystemEvent::activeWindowChanged &&
               !(*controller)->runningTargets_.empty()) {
      (*controller)->refresh();
    }
  }));
  // Applications may have started or ended while the computer slept, unseen by the window list.
  if (powerEvents_) {
    workspaceObservers_.push_back(powerEvents_->onDidWake([self = Self(self_)] {
      if (auto controller = self.lock()) (*controller)->systemDidWake();
    }));
  }
}

void AppBlockingController::systemDidWake() { rescanRunningApplications(); }

void AppBlockingController::removeFilter(pid_t pid) {
  auto it = filters_.find(pid);
  if (it == filters_.end()) return;
  it->second->invalidate();
  filters_.erase(it);
}

// Builds the new target map and compares it with the old one. Both are ordered by process ID, so a
// pairwise comparison suffices, and an unchanged list ends the scan without a refresh().
void AppBlockingController::rescanRunningApplications() {
  if (!isObserving()) return;
  std::map<pid_t, RunningApplication> found;
  for (auto& application : runningApplications_.runningApplications()) {
    const pid_t pid = application.processIdentifier;
    if (!application.bundleIdentifier || !bundleIDs_.contains(*application.bundleIdentifier) ||
        pid < 1 || pid == ownProcess_ || application.isTerminated) {
      continue;
    }
    found.emplace(pid, std::move(application));
  }
  auto sameInstance = [](const auto& a, const auto& b) {
    return a.first == b.first && isSameApplicationInstance(a.second, b.second);
  };
  if (std::ranges::equal(found, runningTargets_, sameInstance)) return;

  for (const auto& [pid, application] : runningTargets_) {
    auto it = found.find(pid);
    // The system may reuse a process ID: if 500 was one blocked application and is now another,
    // the ID is still found, but its filter belongs to the old instance. It is removed here, and
    // refresh() tries to install a new one.
    if (it == found.end() || !isSameApplicationInstance(it->second, application)) removeFilter(pid);
  }
  runningTargets_ = std::move(found);
  refresh();
}

// Counted from now, so each further event starts the full suspension again.
void AppBlockingController::postponeLayout() { resumeLayoutAt_ = now() + kLayoutSuspension; }

void AppBlockingController::removeAllPanels() {
  // panels_ is empty before the first orderOut(), so code that this call reaches finds no shield
  // half removed.
  auto panels = std::exchange(panels_, {});
  for (const auto& [window, panel] : panels) panel->orderOut();
}

// Returns null when the factory or the presentation is missing, or when the factory gives no
// panel; refresh() then tries again in a later pass or keeps the shield it has. `target` is the
// number from the application's window list, while panels_ is keyed by the on-screen window's ID.
std::shared_ptr<ShieldPanel> AppBlockingController::makePanel(
    const RunningApplication& application, WindowNumber target, const DisplayRect& frame) {
  if (!makePanel_ || !presentation_) return nullptr;
  const bool fullScreen = windowSystem_.isFullScreen(target).value_or(false);
  // A full-screen window is neither moved nor resized from its shield.
  const WindowActions actions = fullScreen ? WindowActions{} : windowSystem_.allowedActions(target);
  // The icon is read once, when the shield is made.
  ShieldApplicationLook look;
  if (describeApplication_) look = describeApplication_(application);
  auto panel = makePanel_(ShieldPanelRequest{
      application,
      target,
      frame,
      fullScreen,
      actions.canMove,
      actions.canResize,
      makeOverlay(application, look, *presentation_, fullScreen, target),
      [self = Self(self_), application, look, fullScreen, target](const Presentation& presentation) {
        auto controller = self.lock();
        if (!controller) return ShieldOverlayContent{};
        return (*controller)->makeOverlay(application, look, presentation, fullScreen, target);
      }});
  if (!panel) return nullptr;
  panel->targetWindow = target;
  panel->isTargetFullScreen = fullScreen;
  // The panel stores this function itself, so a shared pointer to the panel in it would keep the
  // panel alive for good.
  panel->activateTarget = [self = Self(self_), pid = application.processIdentifier, target,
                           weak = std::weak_ptr<ShieldPanel>(panel)] {
    if (auto controller = self.lock()) (*controller)->activateTargetWindow(pid, target, weak);
  };
  return panel;
}

ShieldOverlayContent AppBlockingController::makeOverlay(const RunningApplication& application,
                                                        const ShieldApplicationLook& look,
                                                        const Presentation& presentation,
                                                        bool isFullScreen,
                                                        WindowNumber window) const {
  ShieldOverlayContent content;
  content.appName = look.name ? *look.name : application.bundleIdentifier.value_or(std::string());
  content.appIcon = look.icon;
  content.presentation = presentation;
  content.isFullScreen = isFullScreen;
  // The handler is looked up at each call, so one that is set or replaced after the shield was
  // made still takes effect.
  content.icon = [self = Self(self_)](std::string_view provider) -> std::optional<QImage> {
    auto controller = self.lock();
    if (!controller || !(*controller)->providerIcon_) return std::nullopt;
    return (*controller)->providerIcon_(provider);
  };
  content.openSession = [self = Self(self_)](const std::string& sessionID) {
    auto controller = self.lock();
    if (!controller || !(*controller)->openSession_) return;
    OpenSession open = (*controller)->openSession_;  // the handler may replace itself
    open(sessionID);
  };
  content.exitFullScreen = [self = Self(self_), window] {
    if (auto controller = self.lock()) (*controller)->exitFullScreen(window);
  };
  return content;
}

void AppBlockingController::exitFullScreen(WindowNumber window) {
  windowSystem_.setFullScreen(window, false);
  // The suspension leaves the shields alone while the window changes; the first pass after it can
  // see the new state and rebuild the shield.
  postponeLayout();
}

void AppBlockingController::activateTargetWindow(pid_t pid, WindowNumber target,
                                                 const std::weak_ptr<ShieldPanel>& weakPanel) {
  if (!runningTargets_.contains(pid)) return;  // the application ended
  const bool wasActive = windowSystem_.activeProcess() == pid;
  if (wasActive && windowSystem_.activeWindow() == target) return;
  // The shield is raised before its window is activated, so that the window does not come up
  // uncovered. The deadline keeps refresh() from lowering the shield while the window system has
  // not yet reported the new active window.
  if (auto panel = weakPanel.lock()) {
    panel->activationDeadline = now() + kActivationFloatTime;
    panel->setLevel(ShieldPanel::kFloatingLevel);
    panel->orderFrontRegardless();
  }
  windowSystem_.activateWindow(target);
}

void AppBlockingController::refresh() {
  // 1. Nothing to show, or no right to show it.
  if (!presentation_ || !accessibilityTrust_.isProcessTrusted()) {
    stop();
    return;
  }
  // 2. The timer runs while a blocked application does.
  if (runningTargets_.empty()) {
    if (timer_) scheduler_.cancel(*timer_);
    timer_.reset();
  } else if (!timer_) {
    timer_ = scheduler_.repeat(kLayoutInterval, kLayoutInterval, [self = Self(self_)] {
      if (auto controller = self.lock()) (*controller)->refresh();
    });
  }
  // 3. Filters of ended applications, and filters the desktop took away, go.
  for (auto it = filters_.begin(); it != filters_.end();) {
    // An interrupted filter of a running target is dropped here, and step 4 of the same pass tries
    // to install another.
    if (runningTargets_.contains(it->first) && !it->second->interrupted()) {
      ++it;
    } else {
      it->second->invalidate();
      it = filters_.erase(it);
    }
  }
  // 4. Every blocked application without a filter gets one; a failed one is tried next time.
  for (const auto& [pid, application] : runningTargets_) {
    if (filters_.contains(pid) || !makeInputFilter_) continue;
    auto filter = makeInputFilter_();
    if (filter && filter->install(pid)) {
      filters_.emplace(pid, std::move(filter));
    } else if (filter) {
      filter->invalidate();
    }
  }
  // 5. The filtered applications, for their media players: on Linux any application may own
  // one (MPRIS), and only the pauser's worker asks the bus which do.
  std::set<MediaPlayback::Target> media;
  for (const auto& [pid, application] : runningTargets_) {
    if (!filters_.contains(pid) || !application.bundleIdentifier || !application.launchDate) {
      continue;
    }
    media.insert({pid, *application.bundleIdentifier, *application.launchDate});
  }
  mediaPlayback_->update(media);

  // 6. Without a filter there is nothing to cover; without a screen nowhere to cover it. X11
  // coordinates start at the top-left corner like the shields', so the screen is not used to
  // turn them over.
  if (filters_.empty() || !windowSystem_.primaryScreen()) {
    removeAllPanels();
    return;
  }
  // 7. Within the suspension no shield is touched.
  const double moment = now();
  // With resumeLayoutAt_ at 100.5, a pass at 100.2 ends here, while one at 100.5 goes on with
  // `resumed` true. The reset below makes the pass after that an ordinary one. Filters and media
  // were already brought up to date above.
  if (moment < resumeLayoutAt_) return;
  const bool resumed = resumeLayoutAt_ != kDistantPast;
  resumeLayoutAt_ = kDistantPast;

  // 8, 9. The visible windows, front-most first, and each one's place in that order.
  std::vector<OnscreenWindow> windows;
  for (const auto& entry : windowSystem_.onscreenWindows()) {
    if (auto window = OnscreenWindow::make(entry)) windows.push_back(*window);
  }
  std::map<WindowNumber, std::size_t> stackingIndex;
  // Place 0 is the front-most. The shields' own windows are looked up in this map too, which is
  // how their places are found below.
  for (std::size_t i = 0; i < windows.size(); ++i) stackingIndex.emplace(windows[i].id, i);

  // 10. Windows large enough to cover, of filtered processes.
  std::vector<OnscreenWindow> candidates;
  std::ranges::copy_if(windows, std::back_inserter(candidates), [&](const OnscreenWindow& w) {
    return filters_.contains(w.pid) && w.bounds.width >= kMinimumShieldWidth &&
           w.bounds.height >= kMinimumShieldHeight;
  });
  const auto groups = groupWindowsByProcess(candidates);

  // 11, 12. One shield per window, from the back-most to the front-most of each application.
  std::set<WindowNumber> seen;
  const std::optional<pid_t> activePid = windowSystem_.activeProcess();
  for (const auto& [pid, application] : runningTargets_) {
    auto group = groups.find(pid);
    if (group == groups.end() || group->second.empty()) continue;
    const std::vector<OnscreenWindow>& groupWindows = group->second;

    std::vector<ApplicationWindow> applicationWindows;
    // The application's window list is asked for only when some window still lacks a shield; known
    // shields do not need it. Windows without a frame are left out, which is why the frame is read
    // below without a test.
    const bool allShielded = std::ranges::all_of(
        groupWindows, [&](const OnscreenWindow& w) { return panels_.contains(w.id); });
    if (!allShielded) {
      for (auto& window : windowSystem_.applicationWindows(pid)) {
        if (window.frame) applicationWindows.push_back(window);
      }
    }

    for (const OnscreenWindow& window : groupWindows | std::views::reverse) {
      const DisplayRect panelFrame = window.bounds;
      std::shared_ptr<ShieldPanel> panel;
      std::shared_ptr<ShieldPanel> replaced;
      if (auto existing = panels_.find(window.id); existing != panels_.end()) {
        panel = existing->second;
        // After a suspension the covered window may have entered or left full screen: such a
        // shield is made anew.
        if (resumed && panel->targetWindow) {
          // When the state is unknown or the new shield cannot be made, the old one stays in
          // place.
          auto fullScreen = windowSystem_.isFullScreen(*panel->targetWindow);
          if (fullScreen && *fullScreen != panel->isTargetFullScreen) {
            if (auto rebuilt = makePanel(application, *panel->targetWindow, panelFrame)) {
              replaced = panel;
              panel = rebuilt;
              panels_[window.id] = panel;
            }
          }
        }
      } else {
        // The on-screen window and the application's window are matched by their frames; when
        // several match, the first one listed is taken.
        auto match = std::ranges::find_if(applicationWindows, [&](const ApplicationWindow& w) {
          return framesMatch(*w.frame, window.bounds);
        });
        if (match == applicationWindows.end()) continue;  // tried again next pass
        panel = makePanel(application, match->number, panelFrame);
        if (!panel) continue;
        panels_[window.id] = panel;
      }
      seen.insert(window.id);

      if (panel->frame() != panelFrame) panel->setFrame(panelFrame);

      // Stacking, from the order read before this pass moved anything.
      std::optional<std::size_t> panelPos;
      if (auto number = panel->windowNumber()) {
        if (auto it = stackingIndex.find(*number); it != stackingIndex.end()) panelPos = it->second;
      }
      const auto windowIt = stackingIndex.find(window.id);
      const std::size_t windowPos = windowIt != stackingIndex.end()
                                        ? windowIt->second
                                        : std::numeric_limits<std::size_t>::max();
      const bool frontMostOfActive =
          activePid == pid && groupWindows.front().id == window.id;
      // Two cases float: the active application's front-most window, and a shield whose target was
      // activated a moment ago.
      if (frontMostOfActive || moment < panel->activationDeadline) {
        if (panel->level() != ShieldPanel::kFloatingLevel) {
          panel->setLevel(ShieldPanel::kFloatingLevel);
          panel->orderFrontRegardless();
        } else if (!panel->isVisible() || !panelPos || *panelPos >= windowPos) {
          // A floating shield is left alone only when it is visible and in front of its window: at
          // place 1 over a window at 2 it stays, at place 4 it is raised.
          panel->orderFrontRegardless();
        }
      } else if (panel->level() != ShieldPanel::kNormalLevel) {
        panel->setLevel(ShieldPanel::kNormalLevel);
        panel->orderAbove(window.id);
      } else if (!(panel->isVisible() && panelPos && *panelPos + 1 == windowPos)) {
        // A normal shield belongs directly in front of its window: place 4 over 5 is right, since
        // 4 + 1 = 5, while place 3 leaves something between them and is corrected.
        panel->orderAbove(window.id);
      }

      // Reported for each visible shield in each pass, not just when a shield appears.
      if (panel->isVisible() && didBlock_) {
        DidBlock didBlock = didBlock_;  // the handler may remove itself
        didBlock(clock_.now());
      }
      // The old shield leaves only after the new one has been ordered, so that the window is not
      // bare in between.
      if (replaced && replaced != panel) replaced->orderOut();
    }
  }

  // 13. Shields whose window is gone, shrank or lost its filter.
  for (auto it = panels_.begin(); it != panels_.end();) {
    if (seen.contains(it->first)) {
      ++it;
    } else {
      // The local pointer keeps the shield alive after its entry is erased, so that it can still
      // be ordered out.
      auto panel = std::move(it->second);
      it = panels_.erase(it);
      panel->orderOut();
    }
  }
}

}  // namespace qm
