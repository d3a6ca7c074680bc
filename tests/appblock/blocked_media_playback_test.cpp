// The media pauser against scripted players on a manual scheduler: what it pauses, what it
// resumes and when it leaves a player alone, its retries, and the bounded wait for its worker.

#include "appblock/blocked_media_playback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/manual_scheduler.h"
#include "platform/worker_thread.h"
#include "support/qt_application.h"

namespace qm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Target = MediaPlayback::Target;

// One player as the scripted controls see it.
struct ScriptedPlayer {
  std::optional<bool> playing;  // absent: its controls are not found
  MediaPlaybackPosition position;
  // When false, press() fails and changes nothing, although the controls are still found.
  bool pressWorks = true;
  double offsetMovedByPause = 0;  // a player that plays on a moment after the press
  std::vector<double> lookups;    // when its controls were looked up
  // Runs once, at the start of the next position() call, to let a test act in the middle of a
  // check.
  std::function<void()> onPosition;
};

// Keeps no playback state of its own. Everything lives in the ScriptedPlayer, so a second control
// made for the same target carries on where the first left off.
class ScriptedControl final : public MediaPlaybackControl {
 public:
  ScriptedControl(ScriptedPlayer& player, std::string name, const Clock& clock,
                  std::vector<std::string>& log)
      : player_(player), name_(std::move(name)), clock_(clock), log_(log) {}

  std::optional<MediaPlaybackControls> controls() override {
    // Recorded before the check for missing controls, so failed lookups count as attempts as well.
    player_.lookups.push_back(clock_.continuousSeconds());
    if (!player_.playing) return std::nullopt;
    return MediaPlaybackControls{*player_.playing};
  }
  std::optional<MediaPlaybackPosition> position() override {
    // The hook is taken out before it is called, so a position() call made from inside it, or any
    // later one, does not run it again.
    if (player_.onPosition) std::exchange(player_.onPosition, nullptr)();
    if (!player_.playing) return std::nullopt;
    return player_.position;
  }
  // The argument is the state the caller believes the player is in, not the one it wants:
  // press(true) pauses and press(false) resumes. A mismatch fails, and so does a player without
  // controls, since an empty optional equals neither value.
  bool press(bool playing) override {
    if (!player_.pressWorks || player_.playing != playing) return false;
    log_.push_back(name_ + (playing ? " paused" : " resumed"));
    player_.playing = !playing;
    // Only a pause moves the offset, so a position read before the press differs from one read
    // after it.
    if (playing) player_.position.offset += player_.offsetMovedByPause;
    return true;
  }

 private:
  ScriptedPlayer& player_;
  std::string name_;
  const Clock& clock_;
  std::vector<std::string>& log_;
};

class BlockedMediaPlaybackTest : public ::testing::Test {
 protected:
  // Targets from here differ only by pid and launch time; the bundle identifier is the same for
  // all.
  static Target target(pid_t pid, double launch = 1000) {
    return {pid, "org.example.Player", Date::fromSecondsSince1970(launch)};
  }
  // Gives the prefix used in the log, such as "100@1000" for pid 100 launched at second 1000.
  static std::string nameOf(const Target& target) {
    return std::to_string(target.processIdentifier) + "@" +
           std::to_string(static_cast<long long>(target.launchDate.secondsSince1970()));
  }

  // Asking for an unknown target creates a player with no controls, which is how tests get one
  // that is still loading.
  ScriptedPlayer& player(const Target& target) { return players_[target]; }
  // Sets state and position only; pressWorks, the hook and the recorded lookups stay as they were.
  // The returned reference lets a test adjust the rest in the same statement.
  ScriptedPlayer& showing(const Target& target, bool isPlaying, std::string item, double offset) {
    auto& found = players_[target];
    found.playing = isPlaying;
    found.position = {std::move(item), offset};
    return found;
  }
  ScriptedPlayer& playing(const Target& target, std::string item, double offset) {
    return showing(target, true, std::move(item), offset);
  }
  ScriptedPlayer& paused(const Target& target, std::string item, double offset) {
    return showing(target, false, std::move(item), offset);
  }
  // update() leaves its work on the scheduler, so nothing is pressed until runPending(). Retries
  // due later stay queued until a test advances the clock.
  void block(std::set<Target> targets) {
    playback_.update(targets);
    scheduler_.runPending();
  }

  ManualClock clock_;
  ManualScheduler scheduler_{clock_};
  std::map<Target, ScriptedPlayer> players_;
  std::vector<std::string> log_;
  // Declared after everything its factory and scheduler use, so it is destroyed before them. The
  // controls hold references into players_, which stay valid when other players are added because
  // a std::map does not move its elements.
  BlockedMediaPlayback playback_{scheduler_, [this](const Target& target) {
                                   return std::make_unique<ScriptedControl>(
                                       players_[target], nameOf(target), clock_, log_);
                                 }};
};

// attempted holds targets that have been dealt with, paused only those that were really stopped.
// An idle player enters the first and not the second, which is why its release presses nothing.
TEST_F(BlockedMediaPlaybackTest, PlayerThatIsNotPlayingIsLeftAlone) {
  const Target idle = target(100);
  paused(idle, "file:///a.ogg", 12);

  block({idle});
  EXPECT_THAT(log_, IsEmpty());
  EXPECT_EQ(playback_.state().attempted, std::set<Target>{idle});
  EXPECT_THAT(playback_.state().paused, IsEmpty());

  block({});
  EXPECT_THAT(log_, IsEmpty());
  EXPECT_THAT(playback_.state().attempted, IsEmpty());
}

TEST_F(BlockedMediaPlaybackTest, PausesAndRecordsWherePlaybackStopped) {
  const Target music = target(100);
  // The player stands at 12 when pressed and ends at 12.1.
  playing(music, "file:///a.ogg", 12).offsetMovedByPause = 0.1;

  block({music});
  EXPECT_THAT(log_, ElementsAre("100@1000 paused"));
  // The offset is read after the press, where the player really stopped.
  EXPECT_EQ(playback_.state().paused.at(music), (MediaPlaybackPosition{"file:///a.ogg", 12.1}));
  EXPECT_THAT(playback_.state().pendingRetries, IsEmpty());

  // The same set again is nothing new.
  block({music});
  EXPECT_THAT(log_, ElementsAre("100@1000 paused"));
}

// What the user did while the player was shielded, and whether it is resumed on release.
struct ReleaseCase {
  const char* name;
  // Applied to the player between the pause and the release.
  std::function<void(ScriptedPlayer&)> meanwhile;
  bool resumed;
};

class ResumeTest : public BlockedMediaPlaybackTest,
                   public ::testing::WithParamInterface<ReleaseCase> {};

// The records must be cleared whether or not the player was resumed; a leftover would affect the
// next block of the same target.
TEST_P(ResumeTest, ResumesOnlyWhenNothingChanged) {
  const Target music = target(100);
  playing(music, "file:///a.ogg", 60);
  block({music});
  ASSERT_THAT(log_, ElementsAre("100@1000 paused"));

  GetParam().meanwhile(player(music));
  block({});
  if (GetParam().resumed) {
    EXPECT_THAT(log_, ElementsAre("100@1000 paused", "100@1000 resumed"));
  } else {
    EXPECT_THAT(log_, ElementsAre("100@1000 paused"));
  }
  EXPECT_THAT(playback_.state().attempted, IsEmpty());
  EXPECT_THAT(playback_.state().paused, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Release, ResumeTest,
    ::testing::Values(
        ReleaseCase{"Untouched", [](ScriptedPlayer&) {}, true},
        ReleaseCase{"NudgedWithinTolerance",
                    [](ScriptedPlayer& p) { p.position.offset += 0.25; }, true},
        ReleaseCase{"SeekedForward", [](ScriptedPlayer& p) { p.position.offset += 0.3; }, false},
        ReleaseCase{"SeekedBack", [](ScriptedPlayer& p) { p.position.offset -= 0.3; }, false},
        ReleaseCase{"OtherTrack", [](ScriptedPlayer& p) { p.position.item = "file:///b.ogg"; },
                    false},
        ReleaseCase{"PlayingAgain", [](ScriptedPlayer& p) { p.playing = true; }, false},
        ReleaseCase{"Quit", [](ScriptedPlayer& p) { p.playing.reset(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers a block that arrives after the release has started but before the resume is pressed. The
// resume has to look at the wanted set again after reading the position; otherwise it would start
// a player that is blocked once more.
TEST_F(BlockedMediaPlaybackTest, BlockedAgainBeforeTheResumeStaysPausedWithItsPosition) {
  const Target music = target(100);
  playing(music, "file:///a.ogg", 30);
  block({music});
  // A copy, so it can be compared with the state after the interrupted resume.
  const MediaPlaybackPosition recorded = playback_.state().paused.at(music);

  // The block comes back while the resume is checking the player.
  player(music).onPosition = [&] { playback_.update({music}); };
  block({});
  // Runs whatever the update made inside the hook has left queued.
  scheduler_.runPending();
  EXPECT_THAT(log_, ElementsAre("100@1000 paused"));
  EXPECT_EQ(playback_.state().attempted, std::set<Target>{music});
  EXPECT_EQ(playback_.state().paused.at(music), recorded);

  // The next release resumes from that record.
  block({});
  EXPECT_THAT(log_, ElementsAre("100@1000 paused", "100@1000 resumed"));
}

// The pid is the same and only the launch time differs, so this fails if targets are matched by
// pid alone. Item and offset are equal on purpose: the old record would then pass the position
// check and start a player that was never paused here.
TEST_F(BlockedMediaPlaybackTest, RelaunchedPlayerIsANewTarget) {
  const Target first = target(100, 1000);
  const Target relaunched = target(100, 2000);
  playing(first, "file:///a.ogg", 30);
  block({first});

  // The player quits and starts again, paused at the very place the old run was paused.
  player(first).playing.reset();
  paused(relaunched, "file:///a.ogg", 30);
  block({relaunched});
  EXPECT_EQ(playback_.state().attempted, std::set<Target>{relaunched});
  EXPECT_THAT(playback_.state().paused, IsEmpty());

  // The old run's record is never applied to the new one.
  block({});
  EXPECT_THAT(log_, ElementsAre("100@1000 paused"));
}

// The first lookup happens at once and the retries follow it, so there is one lookup more than
// kRetries. With eight retries they fall at 0, 0.75, 1.5 and so on up to 6 seconds, well inside
// the 30 that are advanced.
TEST_F(BlockedMediaPlaybackTest, RetriesEightTimesSevenHundredFiftyMillisecondsApart) {
  const Target loading = target(100);  // its controls are not there yet
  const double start = clock_.continuousSeconds();
  block({loading});
  scheduler_.advance(30);

  std::vector<double> expected;
  for (int attempt = 0; attempt <= BlockedMediaPlayback::kRetries; ++attempt) {
    expected.push_back(start + attempt * 0.75);
  }
  ASSERT_EQ(player(loading).lookups.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The times are sums of doubles, so they are compared with a small margin.
    EXPECT_NEAR(player(loading).lookups[i], expected[i], 1e-9) << "attempt " << i;
  }
  // Given up: attempted without a position, nothing scheduled.
  EXPECT_EQ(playback_.state().attempted, std::set<Target>{loading});
  EXPECT_THAT(playback_.state().pendingRetries, IsEmpty());
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

// Here the controls are found and the player is playing, but the press fails, which must lead to a
// retry just as missing controls do. The attempts at 0, 0.75 and 1.5 seconds fail and the one at
// 2.25 succeeds.
TEST_F(BlockedMediaPlaybackTest, ARetryPausesThePlayerOnceItCanBePressed) {
  const Target music = target(100);
  playing(music, "file:///a.ogg", 30).pressWorks = false;
  block({music});
  scheduler_.advance(1.5);  // two retries fail
  EXPECT_THAT(log_, IsEmpty());

  player(music).pressWorks = true;
  scheduler_.advance(0.75);
  EXPECT_THAT(log_, ElementsAre("100@1000 paused"));
  EXPECT_THAT(playback_.state().pendingRetries, IsEmpty());
  // Success must also end the retry chain, leaving no timer behind.
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(BlockedMediaPlaybackTest, ReleaseCancelsThePendingRetry) {
  const Target loading = target(100);
  block({loading});
  ASSERT_EQ(player(loading).lookups.size(), 1u);

  block({});
  // Long enough for the whole series of retries, so a timer that survived the release would show
  // as a second lookup.
  scheduler_.advance(30);
  EXPECT_EQ(player(loading).lookups.size(), 1u);
  EXPECT_THAT(playback_.state().attempted, IsEmpty());
}

// A callback given to whenFinished() must run after the resumes that the emptied set caused, and
// must not wait for a player that is still being retried.
TEST_F(BlockedMediaPlaybackTest, FinishAfterEmptyingTheSetHasAttemptedEveryResume) {
  const std::set<Target> players = {target(100), target(200), target(300)};
  for (const Target& each : players) playing(each, "file:///" + nameOf(each), 5);
  const Target loading = target(400);  // still retrying when the set empties
  std::set<Target> blocked = players;
  blocked.insert(loading);
  block(blocked);
  // Three entries for four targets: the loading player has no controls, so nothing is logged for
  // it.
  ASSERT_EQ(log_.size(), 3u);

  // Called directly instead of through block(), so that whenFinished() is registered while the
  // resumes are still waiting to run.
  playback_.update({});
  playback_.whenFinished([&] { log_.push_back("finished"); });
  scheduler_.runPending();
  EXPECT_THAT(log_, ElementsAre("100@1000 paused", "200@1000 paused", "300@1000 paused",
                                "100@1000 resumed", "200@1000 resumed", "300@1000 resumed",
                                "finished"));
  // The retry that was due later finds nothing to do.
  scheduler_.advance(1);
  EXPECT_EQ(player(loading).lookups.size(), 1u);
}

// A player whose lookup does not return until the test lets it.
class HangingControl final : public MediaPlaybackControl {
 public:
  // Shared between the test thread and the worker. The mutex guards both flags, and the one
  // condition variable announces changes to either, so each waiter checks its own flag.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
  };
  explicit HangingControl(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

  // Reports that the worker has arrived, then blocks it. Waiting releases the mutex, which lets
  // the test see entered and the interrupt set open. The gate never closes again, so later lookups
  // return at once.
  std::optional<MediaPlaybackControls> controls() override {
    std::unique_lock lock(gate_->mutex);
    gate_->entered = true;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [&] { return gate_->open; });
    return std::nullopt;
  }
  std::optional<MediaPlaybackPosition> position() override { return std::nullopt; }
  bool press(bool) override { return false; }

 private:
  std::shared_ptr<Gate> gate_;
};

// Uses a real worker thread, since a manual scheduler cannot hang. The third argument is the
// interrupt that frees the blocked lookup; without it the join at the end would wait forever.
TEST(BlockedMediaPlaybackWorkerTest, FinishGivesUpAfterItsBoundWhenAPlayerHangs) {
  test::qtApplication();
  auto gate = std::make_shared<HangingControl::Gate>();
  BlockedMediaPlayback playback(
      std::make_unique<WorkerThread>("Quillmere.media-playback"),
      [gate](const Target&) { return std::make_unique<HangingControl>(gate); },
      [gate] {
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
      });
  EXPECT_TRUE(playback.finish(5)) << "an idle worker finishes at once";

  playback.update({{100, "org.example.Player", Date::fromSecondsSince1970(1000)}});
  {
    // Waits until the worker is really inside the lookup, so the short finish() below cannot
    // succeed just because the work had not begun. The inner scope gives the mutex back before the
    // pauser is destroyed, as the interrupt needs to lock it.
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->entered; });
  }
  // The release is requested while the worker is still held in the lookup, so finish() has to
  // return false when its bound runs out.
  playback.update({});
  EXPECT_FALSE(playback.finish(0.05));
  // Ending the pauser opens the gate (its interrupt) and joins the worker.
}

}  // namespace
}  // namespace qm
