/*
 * Pins down a scheduler that runs without real time: work runs when advance or runPending is
 * called, and advance sets the clock to the moment the work is due. The fixture's callbacks append
 * a name and the clock reading to one list, from which the tests read order and time. The last two
 * tests pass in a clock of their own and move it from outside, to show that due work is found from
 * the clock and not through advance alone.
 */
#include "platform/manual_scheduler.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm {
namespace {

struct Fired {
  std::string name;
  double at;  // monotonic seconds when it ran
};

class ManualSchedulerTest : public ::testing::Test {
 protected:
  // The clock is read when the callback runs, not when it is made, so the entry shows the time the
  // scheduler had reached by then.
  std::function<void()> record(std::string name) {
    return [this, name] { fired_.push_back({name, scheduler_.clock().monotonicSeconds()}); };
  }
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& fired : fired_) result.push_back(fired.name);
    return result;
  }

  ManualScheduler scheduler_;
  std::vector<Fired> fired_;
};

TEST_F(ManualSchedulerTest, TimersFireInTimeOrderAndTiesInPostingOrder) {
  double start = scheduler_.clock().monotonicSeconds();
  scheduler_.postAfter(3, record("c"));
  scheduler_.postAfter(1, record("a1"));
  scheduler_.postAfter(2, record("b"));
  scheduler_.postAfter(1, record("a2"));
  // Posted last, yet it runs first, being due at once while the others wait at least a second.
  scheduler_.post(record("now"));

  scheduler_.advance(0.5);
  EXPECT_EQ(names(), std::vector<std::string>{"now"});
  scheduler_.advance(10);
  EXPECT_EQ(names(), (std::vector<std::string>{"now", "a1", "a2", "b", "c"}));
  // Each ran with the clock at its due time; the clock ends at the target.
  EXPECT_DOUBLE_EQ(fired_[1].at, start + 1);
  EXPECT_DOUBLE_EQ(fired_[4].at, start + 3);
  EXPECT_DOUBLE_EQ(scheduler_.clock().monotonicSeconds(), start + 10.5);
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(ManualSchedulerTest, AdvanceMovesWallClockAndMonotonicTimeTogether) {
  Date before = scheduler_.clock().now();
  // Looks at the clock in the middle of the span: 5 when the work runs, though the advance goes on
  // to 7.
  scheduler_.postAfter(5, [this, before] {
    EXPECT_DOUBLE_EQ(scheduler_.clock().now().secondsSince(before), 5);
  });
  scheduler_.advance(7);
  EXPECT_DOUBLE_EQ(scheduler_.clock().now().secondsSince(before), 7);
}

TEST_F(ManualSchedulerTest, RepeatingTimerIsRearmedUntilCancelled) {
  TimerId timer = scheduler_.repeat(1, 3, record("tick"));
  scheduler_.postAfter(4, record("once"));
  scheduler_.advance(7);
  // Ticks at 1, 4 and 7. Both "once" and the second tick are due at 4; "once" was posted before
  // the tick was re-armed, so it runs first.
  EXPECT_EQ(names(), (std::vector<std::string>{"tick", "once", "tick", "tick"}));
  scheduler_.cancel(timer);
  scheduler_.advance(100);
  EXPECT_EQ(fired_.size(), 4u);
}

TEST_F(ManualSchedulerTest, WorkCanCancelItselfAndOthersWhileRunning) {
  TimerId other = 0;
  TimerId self = 0;
  int runs = 0;
  // self and other are captured by reference, as their ids are known only once the calls return.
  // The second run, at 2 seconds, cancels both: the timer must not be re-armed after its callback,
  // and the work due at 2.5 never runs.
  self = scheduler_.repeat(1, 1, [&] {
    if (++runs == 2) {
      scheduler_.cancel(self);
      scheduler_.cancel(other);
    }
  });
  other = scheduler_.postAfter(2.5, record("other"));
  scheduler_.advance(10);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(fired_.empty());
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(ManualSchedulerTest, WorkScheduledWhileAdvancingRunsWithinTheSpan) {
  scheduler_.postAfter(1, [this] {
    scheduler_.post(record("posted at 1"));
    scheduler_.postAfter(2, record("at 3"));
    scheduler_.postAfter(10, record("at 11"));
  });
  scheduler_.advance(5);
  EXPECT_EQ(names(), (std::vector<std::string>{"posted at 1", "at 3"}));
  // The clock stands at 5 and the remaining work is due at 11.
  EXPECT_EQ(scheduler_.nextDueIn(), 6.0);
}

TEST_F(ManualSchedulerTest, RunPendingRunsOnlyWhatIsDueNow) {
  double start = scheduler_.clock().monotonicSeconds();
  scheduler_.post(record("a"));
  scheduler_.postAfter(0, record("b"));
  scheduler_.postAfter(1, record("later"));
  scheduler_.runPending();
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(scheduler_.clock().monotonicSeconds(), start);
}

TEST_F(ManualSchedulerTest, ZeroIntervalAndInvalidDelaysDoNotHang) {
  int runs = 0;
  scheduler_.repeat(-1, 0, [&] { ++runs; });
  scheduler_.postAfter(std::nan(""), record("nan delay"));
  scheduler_.advance(0.01);
  EXPECT_EQ(names(), std::vector<std::string>{"nan delay"});
  // At 0, 0.001, … up to 0.01, give or take rounding at the end of the span.
  EXPECT_GE(runs, 10);
  EXPECT_LE(runs, 11);
  int before = runs;
  // A negative span must not run the timer again.
  scheduler_.advance(-5);
  EXPECT_EQ(runs, before);
}

// As the real scheduler: due times count the time asleep, and only that.
TEST(ManualSchedulerSharedClockTest, WorkDueDuringASuspendRunsAtTheWake) {
  ManualClock clock;
  ManualScheduler scheduler(clock);
  std::vector<std::string> ran;
  scheduler.postAfter(600, [&] { ran.push_back("pause ends"); });
  scheduler.postAfter(1200, [&] { ran.push_back("later"); });
  clock.setMonotonicSeconds(clock.monotonicSeconds() + 900);  // not time that counts
  scheduler.runPending();
  EXPECT_TRUE(ran.empty());
  // The 900 seconds asleep are enough for the first, due at 600; the second, due at 1200, stays
  // pending.
  clock.sleep(900);
  scheduler.runPending();
  EXPECT_EQ(ran, std::vector<std::string>{"pause ends"});
}

TEST(ManualSchedulerSharedClockTest, UsesTheClockItIsGiven) {
  ManualClock clock(Date::fromSecondsSince1970(100), 50);
  ManualScheduler scheduler(clock);
  bool ran = false;
  scheduler.postAfter(2, [&] { ran = true; });
  clock.advance(10);  // time passed elsewhere
  // The clock stands 8 seconds past the due time; late work still runs.
  scheduler.runPending();
  EXPECT_TRUE(ran);
  EXPECT_EQ(&scheduler.clock(), &clock);
}

}  // namespace
}  // namespace qm
