/*
 * Lets a test drive the delegate and compare the exact sequence of what it asked for. The fakes
 * share the world's log by reference and answer from plain fields that the test sets beforehand.
 * `delegate` builds the delegate on first use, and `take` hands over the calls recorded so far and
 * empties the record, so each step can be checked by itself.
 */
#pragma once
// The application delegate among fakes that write what is asked of them into one log: windows,
// the app blocker's teardown, the application shell, the appearance, the Chrome manifest and the
// process's end. The model is real, over quiet services, on a hand-driven clock and scheduler;
// the updater is real over a fake update framework.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_blocker_teardown.h"
#include "app/application_windows.h"
#include "app/quillmere_app_delegate.h"
#include "platform/app_updater.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_model.h"
#include "support/fake_application_shell.h"
#include "support/fake_update_framework.h"
#include "support/inert_app_model_services.h"

namespace qm::test {

using CallLog = std::vector<std::string>;

// The defaults describe an ordinary window, so a test sets only the trait that differs.
struct FakeWindowState {
  std::string name;
  bool normalLevel = true;
  bool canBecomeKey = true;
  bool sheet = false;
  bool attachedSheet = false;
};

// Records calls without acting on them: after `endAttachedSheet` the window still reports its
// sheet, because the state is a fixed copy.
class FakeWindow final : public OrdinaryWindow {
 public:
  FakeWindow(FakeWindowState state, CallLog& log) : state_(std::move(state)), log_(log) {}
  bool isNormalLevel() const override { return state_.normalLevel; }
  bool canBecomeKey() const override { return state_.canBecomeKey; }
  bool isSheet() const override { return state_.sheet; }
  bool hasAttachedSheet() const override { return state_.attachedSheet; }
  void endAttachedSheet() override { log_.push_back(state_.name + ": end sheet"); }
  void orderOut() override { log_.push_back(state_.name + ": order out"); }
  void close() override { log_.push_back(state_.name + ": close"); }

 private:
  FakeWindowState state_;
  CallLog& log_;
};

class FakeWindows final : public ApplicationWindows {
 public:
  explicit FakeWindows(CallLog& log) : log_(log) {}
  // Makes new window objects from `shown` on each call. Closing one does not change `shown`, so
  // `hasVisibleWindows` stays true until the test edits the list.
  std::vector<std::unique_ptr<OrdinaryWindow>> windows() const override {
    std::vector<std::unique_ptr<OrdinaryWindow>> made;
    for (const auto& state : shown) made.push_back(std::make_unique<FakeWindow>(state, log_));
    return made;
  }
  bool hasVisibleWindows() const override { return !shown.empty(); }

  std::vector<FakeWindowState> shown;

 private:
  CallLog& log_;
};

// Keeps the media completions until the test runs them; answers blocking waits from a field.
class FakeTeardown final : public AppBlockerTeardown {
 public:
  explicit FakeTeardown(CallLog& log) : log_(log) {}
  void setFinishing() override { log_.push_back("blocker finishing"); }
  void stop() override { log_.push_back("blocker stop"); }
  void releaseMedia() override { log_.push_back("media desired: none"); }
  void whenMediaFinished(std::function<void()> done) override {
    log_.push_back("await media");
    pending.push_back(std::move(done));
  }
  bool waitForMedia(double seconds) override {
    // Adding 0.5 before the cast rounds to the nearest tenth instead of cutting off: 1.96 s gives
    // 20.1 and is logged as 20 tenths.
    log_.push_back("wait for media " + std::to_string(static_cast<int>(seconds * 10 + 0.5)) +
                   " tenths");
    return mediaAnswers;
  }
  void finishMedia() {
    // `pending` is emptied before the callbacks run, so one that asks to wait again joins a new
    // list and does not disturb this loop; it runs at the next `finishMedia`.
    for (auto& done : std::exchange(pending, {})) done();
  }

  std::vector<std::function<void()>> pending;
  bool mediaAnswers = true;

 private:
  CallLog& log_;
};

struct AppDelegateWorld {
  // Members are initialised in the order they are declared, not in the order listed here. The
  // lambdas capture `this`, so the world has to stay where it was built.
  AppDelegateWorld()
      : scheduler(clock),
        model(defaults, std::make_unique<InertAppModelServices>(), scheduler, clock),
        updater([this](UpdateFrameworkDelegate& delegate) {
          auto made = std::make_unique<FakeUpdateFramework>(delegate, frameworkLog);
          // A borrowed pointer for the test; ownership leaves with the return value. It is null
          // until the updater calls this factory.
          framework = made.get();
          return made;
        }),
        windows(log),
        teardown(log) {
    shell.policy = ActivationPolicy::regular;
  }

  // Made on the first call, so a test can prepare the fakes, the clock and the defaults before the
  // delegate exists. Later calls return the same object.
  QuillmereAppDelegate& delegate() {
    if (!delegate_) {
      delegate_ = std::make_unique<QuillmereAppDelegate>(
          model, updater,
          QuillmereAppDelegate::Services{
              shell, windows, teardown, scheduler, clock,
              [this](AppAppearance appearance) {
                log.push_back(std::string("appearance ") + std::string(toString(appearance)));
              },
              [this]() -> std::optional<std::string> {
                log.push_back("chrome manifest");
                return manifestError;
              },
              [this] { log.push_back("terminate"); }});
    }
    return *delegate_;
  }

  // Shell calls are kept in a list of their own and appended after the log, so the result does not
  // show how they interleaved with the other calls.
  CallLog take() {
    CallLog taken = std::move(log);
    // A moved-from vector has no promised content; clearing it makes the next log start empty.
    log.clear();
    for (auto& call : shell.calls) taken.push_back("shell " + call);
    shell.calls.clear();
    return taken;
  }

  // The log, the clock and the scheduler stand before the members built from them; moving them
  // down would hand out objects not yet constructed.
  CallLog log;
  std::vector<std::string> frameworkLog;
  ManualClock clock;
  ManualScheduler scheduler;
  InMemoryUserDefaults defaults;
  AppModel model;
  FakeUpdateFramework* framework = nullptr;
  AppUpdater updater;
  FakeApplicationShell shell;
  FakeWindows windows;
  FakeTeardown teardown;
  std::optional<std::string> manifestError;

 private:
  // Declared last, so it is destroyed first, while the model, the updater and the fakes it was
  // given still exist.
  std::unique_ptr<QuillmereAppDelegate> delegate_;
};

}  // namespace qm::test
