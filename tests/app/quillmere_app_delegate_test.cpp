/*
 * Drives the application delegate through launch, update, quit and reopen events and checks what
 * it did to its surroundings. A test builds an AppDelegateWorld, calls the delegate, then compares
 * the log returned by take(), which also empties it, so a later take() shows only what is new.
 * Time moves only through world.scheduler: runPending() runs queued work and advance() passes
 * seconds. A real quit therefore goes in steps: applicationShouldTerminate() answers later, the
 * queued teardown runs, and either finishMedia() or the time bound leads to "terminate".
 */
#include "app/quillmere_app_delegate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate_world.h"
#include "platform/logging.h"
#include "support/gui/gui_application.h"
#include "ui/appearance/app_appearance.h"

namespace qm {
namespace {

using test::AppDelegateWorld;
using test::CallLog;

class QuillmereAppDelegateTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the GUI application exists before any world is built.
  void SetUp() override { test::guiApplication(); }
};

// Log records of the "App" category while the object lives.
class CapturedLog {
 public:
  // The sink keeps a bare pointer to this object, and the destructor body removes it while the
  // members still exist. There is one sink for the process: a second object alive at the same time
  // would take over the records, and the first one destroyed would end capture for both.
  CapturedLog() {
    setLogSink([this](const LogRecord& record) {
      const std::lock_guard guard(mutex_);
      if (record.category == "App") records_.push_back(record);
    });
  }
  ~CapturedLog() { setLogSink({}); }
  // Returns copies made under the lock, so the caller can read them while logging goes on.
  std::vector<LogRecord> errors() {
    const std::lock_guard guard(mutex_);
    std::vector<LogRecord> found;
    for (const auto& record : records_) {
      if (record.level == LogLevel::error) found.push_back(record);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<LogRecord> records_;
};

TEST_F(QuillmereAppDelegateTest, LaunchAppliesTheStoredAppearanceMirrorsUpdatesAndStartsTheModel) {
  struct Case {
    std::optional<DefaultsValue> stored;
    std::string applied;
  };
  // Only the exact lower-case words count. Another spelling such as "Dark", a value that is not a
  // string, or no value at all falls back to the system appearance.
  const Case cases[] = {
      {std::nullopt, "appearance system"},
      {DefaultsValue(std::string("light")), "appearance light"},
      {DefaultsValue(std::string("dark")), "appearance dark"},
      {DefaultsValue(std::string("system")), "appearance system"},
      {DefaultsValue(std::string("Dark")), "appearance system"},
      {DefaultsValue(std::string("LIGHT")), "appearance system"},
      {DefaultsValue(1), "appearance system"},
  };
  for (const auto& c : cases) {
    AppDelegateWorld world;
    if (c.stored) world.defaults.set(std::string(kAppAppearanceKey), *c.stored);
    // A manifest that cannot be written does not stop the launch.
    world.manifestError = "Cannot write the manifest";
    world.delegate().applicationWillFinishLaunching();
    // The comparison is exact and ordered: the appearance is applied first, then the manifest is
    // tried, and nothing else is logged.
    EXPECT_EQ(world.take(), (CallLog{c.applied, "chrome manifest"})) << c.applied;
    EXPECT_TRUE(world.model.isStarted());
    EXPECT_FALSE(world.model.updateAvailable());
  }
}

TEST_F(QuillmereAppDelegateTest, TheModelFollowsTheUpdatersAvailabilityFromLaunchOn) {
  AppDelegateWorld world;
  // Known before launch: stored once, directly.
  world.updater.updateWillBeShown(false, {"2.0", false}, false);
  world.delegate().applicationWillFinishLaunching();
  EXPECT_TRUE(world.model.updateAvailable());

  // From here on the model changes with no further call to the delegate, so launch must subscribe
  // to the updater as well as copy its current value.
  world.updater.updateSessionWillFinish();
  EXPECT_FALSE(world.model.updateAvailable());
  world.updater.updateWillBeShown(true, {"2.1", false}, true);
  EXPECT_TRUE(world.model.updateAvailable());
}

TEST_F(QuillmereAppDelegateTest, APlainQuitClosesOrdinaryWindowsAndStaysInTheTray) {
  AppDelegateWorld world;
  // Only "main" and "settings" are closed. The sheet gets no entry of its own because its parent
  // ends it; the tray panel and the shield each have one of the first two flags false and are left
  // alone.
  world.windows.shown = {
      {"main", true, true, false, true},       // carries the setup's sheet
      {"setup sheet", true, true, true, false},
      {"settings", true, true, false, false},
      {"tray panel", false, true, false, false},
      {"shield", true, false, false, false},
  };
  EXPECT_EQ(world.delegate().applicationShouldTerminate(), TerminateReply::cancel);
  // A window's sheet ends before the window is ordered out and closed, and the shell becomes an
  // accessory only after the last window.
  EXPECT_EQ(world.take(), (CallLog{"main: end sheet", "main: order out", "main: close",
                                   "settings: order out", "settings: close",
                                   "shell policy accessory"}));
  EXPECT_FALSE(world.delegate().isFinishingTermination());

  // A second plain quit, with nothing left to close, changes nothing else.
  world.windows.shown.clear();
  EXPECT_EQ(world.delegate().applicationShouldTerminate(), TerminateReply::cancel);
  // Ten seconds is past the teardown bound, so a teardown started by mistake would show up in the
  // log.
  world.scheduler.advance(10);
  EXPECT_EQ(world.take(), (CallLog{"shell policy accessory"}));
}

TEST_F(QuillmereAppDelegateTest, SystemQuitsAreTheReasonedOnesAndAnyWhileAnUpdateInstalls) {
  struct Case {
    std::optional<QuitEvent> event;
    bool installing;
    bool systemQuit;
  };
  // A reason makes a system quit whether or not an update is installing. An event without a reason
  // counts only during an install, and a missing event never does.
  const Case cases[] = {
      {std::nullopt, false, false},
      {std::nullopt, true, false},
      {QuitEvent{}, false, false},
      {QuitEvent{}, true, true},
      {QuitEvent{QuitReason::terminateSignal}, false, true},
      {QuitEvent{QuitReason::interruptSignal}, false, true},
      {QuitEvent{QuitReason::hangupSignal}, false, true},
      {QuitEvent{QuitReason::sessionEnd}, false, true},
      {QuitEvent{QuitReason::sessionEnd}, true, true},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    EXPECT_EQ(QuillmereAppDelegate::isSystemQuit(c.event, c.installing), c.systemQuit) << index;
  }

  // The delegate asks the updater.
  AppDelegateWorld world;
  EXPECT_FALSE(world.delegate().isSystemQuit(QuitEvent{}));
  // The same empty event turns from false to true here, as in the third and fourth rows above.
  world.updater.updateWillInstall({"2.0", false});
  EXPECT_TRUE(world.delegate().isSystemQuit(QuitEvent{}));
}

TEST_F(QuillmereAppDelegateTest, ConfirmedAndSystemQuitsTearDownOnceThenEndTheProcess) {
  struct Case {
    std::string name;
    bool confirmed;
    std::optional<QuitEvent> event;
  };
  const Case cases[] = {
      {"tray's confirmed quit", true, std::nullopt},
      {"SIGTERM", false, QuitEvent{QuitReason::terminateSignal}},
      {"session end", false, QuitEvent{QuitReason::sessionEnd}},
  };
  for (const auto& c : cases) {
    AppDelegateWorld world;
    world.windows.shown = {{"main"}};
    // The confirmation is set beforehand because the call itself carries no event; without it this
    // would be a plain quit, answered with cancel.
    if (c.confirmed) world.delegate().setConfirmedMenuBarQuit();
    EXPECT_EQ(world.delegate().applicationShouldTerminate(c.event), TerminateReply::later) << c.name;
    EXPECT_TRUE(world.delegate().isFinishingTermination());
    // The teardown is a task of its own on the main thread.
    EXPECT_EQ(world.take(), CallLog{}) << c.name;
    world.scheduler.runPending();
    // The log ends at the wait for the media: "terminate" must not appear before the player has
    // answered.
    EXPECT_EQ(world.take(), (CallLog{"blocker finishing", "blocker stop", "media desired: none",
                                     "await media"}))
        << c.name;

    // Asked again while finishing: later, and no second teardown; not even a plain quit's close.
    EXPECT_EQ(world.delegate().applicationShouldTerminate(), TerminateReply::later);
    EXPECT_EQ(world.delegate().applicationShouldTerminate(QuitEvent{QuitReason::hangupSignal}),
              TerminateReply::later);
    world.scheduler.runPending();
    EXPECT_EQ(world.take(), CallLog{}) << c.name;

    world.teardown.finishMedia();
    EXPECT_EQ(world.take(), CallLog{"terminate"}) << c.name;
    EXPECT_TRUE(world.delegate().hasFinishedTermination());
    // The bound does not end it a second time.
    world.scheduler.advance(QuillmereAppDelegate::kTeardownBound * 2);
    EXPECT_EQ(world.take(), CallLog{}) << c.name;
  }
}

TEST_F(QuillmereAppDelegateTest, AHungMediaPlayerHoldsTheExitForTheBoundAtMost) {
  // Declared before the world, so it is destroyed after it and also catches what the world logs
  // while going away.
  CapturedLog captured;
  AppDelegateWorld world;
  world.delegate().setConfirmedMenuBarQuit();
  world.delegate().applicationShouldTerminate();
  world.scheduler.runPending();
  world.take();

  // At 4.99 s nothing has ended and no error is logged; the next 0.01 s reaches the bound and
  // brings both.
  world.scheduler.advance(QuillmereAppDelegate::kTeardownBound - 0.01);
  EXPECT_EQ(world.take(), CallLog{});
  EXPECT_TRUE(captured.errors().empty());
  world.scheduler.advance(0.01);
  EXPECT_EQ(world.take(), CallLog{"terminate"});
  const auto errors = captured.errors();
  ASSERT_EQ(errors.size(), 1u);
  // The text spells out the bound, as do the "tenths" entries in the next test, so changing
  // kTeardownBound means changing these too.
  EXPECT_NE(errors[0].message.find("did not finish within 5 s"), std::string::npos)
      << errors[0].message;

  // The player answering late changes nothing.
  world.teardown.finishMedia();
  EXPECT_EQ(world.take(), CallLog{});
}

TEST_F(QuillmereAppDelegateTest, TheEventLoopsEndFinishesWhatTheTeardownLeftWithinTheBound) {
  // No teardown asked for: all of it, with the whole bound for the media.
  {
    AppDelegateWorld world;
    // Here the whole teardown happens inside the call, without the scheduler, and the media wait
    // is given in tenths of a second: 5 s is 50.
    world.delegate().applicationWillQuit();
    EXPECT_EQ(world.take(), (CallLog{"blocker finishing", "blocker stop", "media desired: none",
                                     "wait for media 50 tenths"}));
    EXPECT_TRUE(world.delegate().isFinishingTermination());
    world.delegate().applicationWillQuit();
    EXPECT_EQ(world.take(), CallLog{});
  }
  // Asked for but still queued: the queued task finds it done.
  {
    AppDelegateWorld world;
    world.delegate().applicationShouldTerminate(QuitEvent{QuitReason::interruptSignal});
    world.delegate().applicationWillQuit();
    world.scheduler.advance(10);
    EXPECT_EQ(world.take(), (CallLog{"blocker finishing", "blocker stop", "media desired: none",
                                     "wait for media 50 tenths"}));
  }
  // Waiting for the media: only what is left of the bound; the timer no longer fires.
  {
    CapturedLog captured;
    AppDelegateWorld world;
    // The player never answers, so the wait inside applicationWillQuit() runs out and logs the one
    // error expected below.
    world.teardown.mediaAnswers = false;
    world.delegate().applicationShouldTerminate(QuitEvent{QuitReason::terminateSignal});
    world.scheduler.runPending();
    world.take();
    // Two of the five seconds are used up, which leaves 3 s, or 30 tenths, for the final wait.
    world.scheduler.advance(2);
    world.delegate().applicationWillQuit();
    world.scheduler.advance(10);
    EXPECT_EQ(world.take(), CallLog{"wait for media 30 tenths"});
    EXPECT_EQ(captured.errors().size(), 1u);
  }
  // After the teardown ended: nothing.
  {
    AppDelegateWorld world;
    world.delegate().setConfirmedMenuBarQuit();
    world.delegate().applicationShouldTerminate();
    world.scheduler.runPending();
    world.teardown.finishMedia();
    world.take();
    world.delegate().applicationWillQuit();
    EXPECT_EQ(world.take(), CallLog{});
  }
}

TEST_F(QuillmereAppDelegateTest, AReopenWithoutAShownWindowRequestsTheOverview) {
  struct Case {
    bool visibleWindows;
    ActivationPolicy policy;
    bool platformDefault;
  };
  // The platform's own handling is enough only when a window is visible and the policy is regular;
  // an accessory application requests the overview even with visible windows.
  const Case cases[] = {
      {true, ActivationPolicy::regular, true},
      {true, ActivationPolicy::accessory, false},
      {false, ActivationPolicy::regular, false},
      {false, ActivationPolicy::accessory, false},
  };
  for (const auto& c : cases) {
    AppDelegateWorld world;
    world.shell.policy = c.policy;
    // Kept so that the default case can prove the request was left untouched, whatever it was at
    // the start.
    const std::optional<Uuid> before = world.model.overviewRequest();
    EXPECT_EQ(world.delegate().applicationShouldHandleReopen(c.visibleWindows), c.platformDefault);
    if (c.platformDefault) {
      EXPECT_EQ(world.model.overviewRequest(), before);
    } else {
      ASSERT_TRUE(world.model.overviewRequest().has_value());
      // The request is an identifier, so two reopens in a row are told apart by value.
      const Uuid first = *world.model.overviewRequest();
      world.delegate().applicationShouldHandleReopen(c.visibleWindows);
      EXPECT_NE(world.model.overviewRequest(), first) << "each reopen asks anew";
    }
  }
}

}  // namespace
}  // namespace qm
