/*
 * Checks the updater against a fake framework and then against the feed-based one. In the first
 * group the framework, the observable values and the availability callback all write to one log,
 * so a single comparison checks both what happened and in which order. The updater makes its
 * framework through a factory, takes over its can-check flag and then starts it; later changes
 * arrive through delegate calls that the tests make directly.
 */
#include "platform/app_updater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/feed_update_framework.h"
#include "support/fake_update_framework.h"

namespace qm {
namespace {

using test::FakeUpdateFramework;

// Member order matters: the factory runs while updater is being built and writes to log and
// framework, so both are declared before it. The tokens come last and are therefore destroyed
// first. The callbacks hold this object's address, so it must stay where it was built.
struct UpdaterWorld {
  explicit UpdaterWorld(bool canCheckAtCreation = false)
      : updater([&](UpdateFrameworkDelegate& delegate) {
          auto made = std::make_unique<FakeUpdateFramework>(delegate, log);
          // Set before the framework is handed over, so the updater has to read the flag's present
          // value and not just wait for a change.
          made->canCheck.set(canCheckAtCreation);
          log.push_back(canCheckAtCreation ? "created, can check" : "created");
          framework = made.get();
          return made;
        }) {
    updater.availabilityChanged = [this](bool available) {
      log.push_back(available ? "available" : "unavailable");
    };
    // Subscribing happens after the updater is complete and does not report the current value, so
    // the log holds later changes only.
    tokens.push_back(updater.availableVersion.subscribe(
        [this](const std::optional<std::string>& v) { log.push_back("version " + v.value_or("-")); }));
    tokens.push_back(updater.isInstallingUpdate.subscribe(
        [this](const bool& v) { log.push_back(v ? "installing" : "not installing"); }));
    tokens.push_back(updater.canCheckForUpdates.subscribe(
        [this](const bool& v) { log.push_back(v ? "can check" : "cannot check"); }));
  }

  // Empties the log as it returns it, so each comparison covers just the steps since the previous
  // one.
  std::vector<std::string> take() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  FakeUpdateFramework* framework = nullptr;
  AppUpdater updater;
  std::vector<ObservationToken> tokens;
};

TEST(AppUpdaterTest, CreatesTheControllerThenFollowsItsFlagThenStartsIt) {
  UpdaterWorld world(true);
  EXPECT_EQ(world.take(), (std::vector<std::string>{"created, can check", "start"}));
  EXPECT_TRUE(world.updater.canCheckForUpdates.get());
  EXPECT_FALSE(world.updater.isInstallingUpdate.get());
  EXPECT_EQ(world.updater.availableVersion.get(), std::nullopt);
  EXPECT_EQ(&world.updater.controller(), world.framework);
}

TEST(AppUpdaterTest, CanCheckFollowsTheFrameworkAndTellsOnlyOfChanges) {
  UpdaterWorld world;
  world.take();
  EXPECT_FALSE(world.updater.canCheckForUpdates.get());
  world.framework->canCheck.set(true);
  // The repeated true leaves no entry: three sets give two log lines.
  world.framework->canCheck.set(true);
  world.framework->canCheck.set(false);
  EXPECT_EQ(world.take(), (std::vector<std::string>{"can check", "cannot check"}));
  // The flag is false at this point, yet the request still reaches the framework; the updater does
  // not filter it.
  world.updater.checkForUpdates();
  EXPECT_EQ(world.take(), (std::vector<std::string>{"check"}));
}

TEST(AppUpdaterTest, WalksTheStateTableAndTellsOnlyOfChanges) {
  UpdaterWorld world;
  world.take();
  AppUpdater& updater = world.updater;

  updater.updateWillBeShown(false, {"1.4.0", false}, false);
  EXPECT_EQ(world.take(), (std::vector<std::string>{"version 1.4.0", "available"}));
  updater.updateWillBeShown(true, {"1.4.0", false}, true);  // same version: only the callback
  EXPECT_EQ(world.take(), (std::vector<std::string>{"available"}));

  // Installing keeps the version, so both values are set at the same time.
  updater.updateWillInstall({"1.4.0", false});
  EXPECT_EQ(world.take(), (std::vector<std::string>{"installing"}));
  EXPECT_EQ(updater.availableVersion.get(), std::optional<std::string>("1.4.0"));

  // The values are reset before the callback runs, so a listener told "unavailable" already finds
  // the idle state.
  updater.updateSessionWillFinish();
  EXPECT_EQ(world.take(),
            (std::vector<std::string>{"not installing", "version -", "unavailable"}));
  updater.updateSessionWillFinish();  // already idle: nothing changes but the callback
  EXPECT_EQ(world.take(), (std::vector<std::string>{"unavailable"}));

  // The callback may be empty; the observable values go on reporting without it.
  updater.availabilityChanged = nullptr;
  updater.updateWillBeShown(true, {"2.0", true}, true);
  updater.updateSessionWillFinish();
  EXPECT_EQ(world.take(), (std::vector<std::string>{"version 2.0", "version -"}));
}

TEST(AppUpdaterTest, LetsTheFrameworkShowOnlyCriticalScheduledUpdates) {
  UpdaterWorld world;
  EXPECT_TRUE(world.updater.prefersQuietReminders());
  // The update's own critical flag decides. The last argument changes nothing: true and false give
  // the same answer for a critical update, and true does not help an ordinary one.
  EXPECT_TRUE(world.updater.showsScheduledUpdateItself({"1.0", true}, false));
  EXPECT_TRUE(world.updater.showsScheduledUpdateItself({"1.0", true}, true));
  EXPECT_FALSE(world.updater.showsScheduledUpdateItself({"1.0", false}, true));
}

// The Linux framework with its presenter standing in for the window.
TEST(FeedUpdateFrameworkTest, WithoutAFeedNothingCanBeChecked) {
  // A missing feed and one with a plain http address are treated alike.
  for (std::optional<std::string> feed : {std::optional<std::string>(),
                                          std::optional<std::string>("http://example.com/f")}) {
    int presented = 0;
    AppUpdater updater([&](UpdateFrameworkDelegate& delegate) {
      return std::make_unique<FeedUpdateFramework>(
          delegate, FeedUpdateFramework::Options{
                        feed, "1.0", [&](auto&&...) { ++presented; }});
    });
    EXPECT_FALSE(updater.canCheckForUpdates.get());
    // Asking in spite of the flag must have no effect: the presenter is not called and no
    // installation begins.
    updater.checkForUpdates();
    EXPECT_EQ(presented, 0);
    EXPECT_FALSE(updater.isInstallingUpdate.get());
  }
}

TEST(FeedUpdateFrameworkTest, CanCheckOnceStartedWithAnHttpsFeed) {
  std::vector<std::string> log;
  AppUpdater updater([&](UpdateFrameworkDelegate& delegate) {
    auto framework = std::make_unique<FeedUpdateFramework>(
        delegate, FeedUpdateFramework::Options{"https://example.com/feed.json", "1.0", {}});
    // Runs inside the factory, before the updater can start the framework, so "created" shows that
    // an https feed alone does not yet allow a check.
    log.push_back(framework->canCheckForUpdates().get() ? "can check before start" : "created");
    return framework;
  });
  EXPECT_EQ(log, (std::vector<std::string>{"created"}));
  EXPECT_TRUE(updater.canCheckForUpdates.get());
}

}  // namespace
}  // namespace qm
