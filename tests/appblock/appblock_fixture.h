/*
 * Builds a controller whose surroundings a test sets through plain fields and then reads back.
 * Filters, shields, the media fake, the application observation and cancelled timers append to one
 * log, so a test can check order across them and not just within one. The controller owns the
 * filters and panels that the factories make, while the fixture keeps raw pointers to them and
 * copies of the shield requests. Tests usually fill the window and application fakes first, call
 * the controller, then read the log or the recorded fields.
 */
#pragma once
// The app blocking controller wired to fakes: a declared window system and application list,
// input filters and shields that record what they are told into one shared log, a media pauser
// that keeps every set it gets, and a manual scheduler and clock.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appblock/app_blocking_controller.h"
#include "platform/handler_list.h"
#include "platform/manual_scheduler.h"
#include "support/fake_window_system.h"

namespace qm::test {

using Log = std::vector<std::string>;

class FakeRunningApplications final : public RunningApplications {
 public:
  explicit FakeRunningApplications(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::vector<RunningApplication> list;
  // Counts calls to runningApplications() only; looking up one bundle identifier leaves it alone.
  int reads = 0;

  std::vector<RunningApplication> applications(std::string_view id) const override {
    std::vector<RunningApplication> found;
    for (const auto& application : list) {
      if (application.bundleIdentifier == id) found.push_back(application);
    }
    return found;
  }
  std::vector<RunningApplication> runningApplications() const override {
    // The overridden method is const, so the count goes through a cast. That is defined only while
    // the object itself is not declared const, as with the fixture's applications_.
    ++const_cast<FakeRunningApplications*>(this)->reads;
    return list;
  }
  // The returned token wraps the real one so that letting go of it leaves a log entry before the
  // handler is removed. The inner token sits in a shared_ptr, so copies of the closure share a
  // single registration.
  ObservationToken observeChanges(std::function<void()> handler) override {
    ObservationToken token = handlers_.add(std::move(handler));
    return ObservationToken([log = log_, token = std::make_shared<ObservationToken>(
                                             std::move(token))]() mutable {
      log->push_back("running applications unobserved");
      token->reset();
    });
  }
  // The list is replaced before the handlers run, so a handler that reads it back sees the new
  // applications. Assigning list directly changes it without telling anyone.
  void change(std::vector<RunningApplication> applications) {
    list = std::move(applications);
    handlers_.notify();
  }
  bool hasObservers() const { return !handlers_.empty(); }

 private:
  std::shared_ptr<Log> log_;
  HandlerList<> handlers_;
};

class FakeTrust final : public AccessibilityTrust {
 public:
  bool trusted = true;
  bool isProcessTrusted() override { return trusted; }
};

class FakeInputFilter final : public InputFilter {
 public:
  FakeInputFilter(std::shared_ptr<Log> log, bool installs) : log_(std::move(log)), installs_(installs) {}
  bool isInterrupted = false;
  bool invalidated = false;
  pid_t pid = 0;

  // The pid and the log entry are recorded even when the install is set to fail, so a refused
  // attempt still shows up.
  bool install(pid_t forPid) override {
    pid = forPid;
    log_->push_back("filter install " + std::to_string(forPid));
    return installs_;
  }
  bool interrupted() const override { return isInterrupted; }
  // Logs the pid of the last install, or 0 when install() was never called.
  void invalidate() override {
    invalidated = true;
    log_->push_back("filter invalidate " + std::to_string(pid));
  }

 private:
  std::shared_ptr<Log> log_;
  bool installs_;
};

class FakeShieldPanel final : public ShieldPanel {
 public:
  FakeShieldPanel(std::shared_ptr<Log> log, WindowNumber number, WindowNumber target)
      : log_(std::move(log)), number_(number), target_(target) {}

  std::optional<WindowNumber> windowNumber() const override { return number_; }
  bool isVisible() const override { return visible_; }
  DisplayRect frame() const override { return frame_; }
  // Frame changes are counted but not logged, and setting the same frame again counts too.
  void setFrame(const DisplayRect& frame) override {
    frame_ = frame;
    ++frameChanges;
  }
  int level() const override { return level_; }
  void setLevel(int level) override {
    level_ = level;
    record("level " + std::to_string(level));
  }
  void orderFrontRegardless() override {
    visible_ = true;
    record("front");
  }
  void orderAbove(WindowNumber window) override {
    visible_ = true;
    record("above " + std::to_string(window));
  }
  void orderOut() override {
    visible_ = false;
    record("out");
  }
  void refreshContent(const AppBlockingPresentation& presentation) override {
    content = presentation;
    record("content");
  }

  int frameChanges = 0;
  std::optional<AppBlockingPresentation> content;
  std::vector<std::string> orders;  // this shield's own calls

 private:
  // Writes each call twice: bare in orders, and in the shared log under the target window's
  // number, not the panel's own. A panel over window 7 brought to the front gives "front" and
  // "shield 7 front".
  void record(const std::string& what) {
    orders.push_back(what);
    log_->push_back("shield " + std::to_string(target_) + " " + what);
  }

  std::shared_ptr<Log> log_;
  WindowNumber number_;
  WindowNumber target_;
  DisplayRect frame_;
  bool visible_ = false;
  int level_ = ShieldPanel::kNormalLevel;
};

class FakeMediaPlayback final : public MediaPlayback {
 public:
  explicit FakeMediaPlayback(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::vector<std::set<Target>> updates;
  // The log gets only the size of the set, such as "media 2"; the targets themselves are in
  // updates.
  void update(const std::set<Target>& desired) override {
    updates.push_back(desired);
    log_->push_back("media " + std::to_string(desired.size()));
  }

 private:
  std::shared_ptr<Log> log_;
};

// The manual scheduler, with cancelled timers logged.
class LoggingScheduler final : public Scheduler {
 public:
  LoggingScheduler(ManualScheduler& scheduler, std::shared_ptr<Log> log)
      : scheduler_(scheduler), log_(std::move(log)) {}
  void post(std::function<void()> work) override { scheduler_.post(std::move(work)); }
  TimerId postAfter(double delay, std::function<void()> work) override {
    return scheduler_.postAfter(delay, std::move(work));
  }
  TimerId repeat(double first, double interval, std::function<void()> work) override {
    return scheduler_.repeat(first, interval, std::move(work));
  }
  // Logged without asking whether the timer was still pending, then passed on. Posting and
  // starting timers leave no entry.
  void cancel(TimerId timer) override {
    log_->push_back("timer cancelled");
    scheduler_.cancel(timer);
  }

 private:
  ManualScheduler& scheduler_;
  std::shared_ptr<Log> log_;
};

class AppBlockingFixture : public ::testing::Test {
 protected:
  static constexpr pid_t kOwnPid = 100;
  static constexpr pid_t kViewer = 501;  // runs "org.example.Viewer"
  static constexpr pid_t kOther = 502;   // runs "org.example.Other", never blocked here

  // Runs in the constructor body, after the members below are initialised, because
  // makeController() reads several of them.
  AppBlockingFixture() { controller_ = makeController(); }

  // Each call wires a new controller to the same fakes. power_ is read here, so it must be set
  // before the call, whereas the lambdas read filtersInstall_ and look_ each time they run, so
  // later changes to those apply to the next filter or look. Assigning the result to controller_
  // builds the new controller before the old one is destroyed.
  std::unique_ptr<AppBlockingController> makeController() {
    AppBlockingController::Services services{
        windows_,
        applications_,
        trust_,
        [this]() -> std::unique_ptr<InputFilter> {
          auto filter = std::make_unique<FakeInputFilter>(log_, filtersInstall_);
          // Entries are never removed, so a pointer here dangles once the controller drops its
          // filter.
          madeFilters_.push_back(filter.get());
          return filter;
        },
        [this](const ShieldPanelRequest& request) -> std::shared_ptr<ShieldPanel> {
          auto panel = std::make_shared<FakeShieldPanel>(log_, nextPanelNumber_++,
                                                         request.targetWindow);
          madePanels_.push_back(panel.get());
          // Filled by position, so the order must match the fields of Request. It is pushed
          // together with the panel, so requests_[i] describes madePanels_[i].
          requests_.push_back({request.application.processIdentifier, request.targetWindow,
                               request.frame, request.isTargetFullScreen, request.canMove,
                               request.canResize, request.overlay, request.makeOverlay});
          return panel;
        },
        loggingScheduler_,
        clock_,
        std::make_unique<FakeMediaPlayback>(log_),
        kOwnPid,
        [this](const RunningApplication& running) {
          lookedUp_.push_back(running.processIdentifier);
          return look_;
        },
        power_,
    };
    return std::make_unique<AppBlockingController>(std::move(services));
  }

  // launch is in seconds since 1970. Giving the same pid another value describes a later run under
  // a reused pid.
  static RunningApplication application(pid_t pid, std::string id, double launch = 1000) {
    RunningApplication running;
    running.processIdentifier = pid;
    running.bundleIdentifier = std::move(id);
    running.launchDate = Date::fromSecondsSince1970(launch);
    return running;
  }

  static AppBlockingPresentation presentation(std::string reason = "noAgentWorking") {
    AppBlockingPresentation result;
    result.reason = std::move(reason);
    return result;
  }

  // The viewer runs and is blocked.
  void blockViewer() {
    // The list is in place before update(), so a lookup made during the update finds both
    // applications. No change notification is sent.
    applications_.list = {application(kViewer, "org.example.Viewer"),
                          application(kOther, "org.example.Other")};
    controller_->update({"org.example.Viewer"}, presentation());
  }

  // Null when no shield covers the window. The cast holds because the factory in makeController()
  // makes nothing but FakeShieldPanel.
  FakeShieldPanel* panelOver(WindowNumber window) {
    auto it = controller_->panels().find(window);
    return it == controller_->panels().end() ? nullptr
                                             : static_cast<FakeShieldPanel*>(it->second.get());
  }

  FakeMediaPlayback& media() { return static_cast<FakeMediaPlayback&>(controller_->mediaPlayback()); }

  // A copy of what the factory was asked for, readable after the call has returned. makeOverlay is
  // kept so a test can call it with a presentation of its own.
  struct Request {
    pid_t pid;
    WindowNumber target;
    DisplayRect frame;
    bool fullScreen;
    bool canMove;
    bool canResize;
    ShieldOverlayContent overlay;
    std::function<ShieldOverlayContent(const AppBlockingPresentation&)> makeOverlay;
  };

  // Declaration order matters from here on: the log comes before the fakes that copy its pointer,
  // and the clock before the scheduler that refers to it.
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  ManualClock clock_;
  ManualScheduler scheduler_{clock_};
  LoggingScheduler loggingScheduler_{scheduler_, log_};
  FakeWindowSystem windows_;
  FakeRunningApplications applications_{log_};
  FakeTrust trust_;
  bool filtersInstall_ = true;
  std::vector<FakeInputFilter*> madeFilters_;  // alive while the controller holds them
  std::vector<FakeShieldPanel*> madePanels_;   // alive while the controller holds them
  std::vector<Request> requests_;
  // What the shields show of an application, and whose look was asked for.
  ShieldApplicationLook look_;
  std::vector<pid_t> lookedUp_;
  // Goes up by one per panel, 9000 then 9001, and is not reset for a second controller, so panel
  // numbers do not repeat within a test.
  WindowNumber nextPanelNumber_ = 9000;
  // The sleep and wake the controller hears; none unless a test sets it before making one.
  PowerEvents* power_ = nullptr;
  // Declared last so it is destroyed first, while the fakes it refers to are still alive.
  std::unique_ptr<AppBlockingController> controller_;
};

}  // namespace qm::test
