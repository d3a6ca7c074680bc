#include "platform/qt_scheduler.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/manual_scheduler.h"
#include "platform/worker_thread.h"
#include "support/qt_application.h"

namespace qm {
namespace {

// Collects what work did, from whichever thread it ran on.
class Recorder {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  bool contains(const std::string& entry) const {
    auto all = entries();
    return std::find(all.begin(), all.end(), entry) != all.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class QtSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApplication(); }
};

TEST_F(QtSchedulerTest, PostedWorkRunsOnTheNamedWorkerThreadInPostingOrder) {
  WorkerThread worker;
  Recorder recorder;
  std::atomic<QThread*> ranOn{nullptr};
  std::string threadName;
  worker.scheduler().post([&] {
    ranOn = QThread::currentThread();
    threadName = QThread::currentThread()->objectName().toStdString();
    recorder.add("first");
  });
  worker.scheduler().post([&] { recorder.add("second"); });
  worker.scheduler().post([&] { recorder.add("third"); });

  ASSERT_TRUE(test::runEventLoopUntil([&] { return recorder.entries().size() == 3; }));
  EXPECT_EQ(recorder.entries(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(ranOn.load(), worker.thread());
  EXPECT_NE(ranOn.load(), QThread::currentThread());
  EXPECT_EQ(threadName, "Quillmere.observation");
}

TEST_F(QtSchedulerTest, TimersFireInDueOrderAndCancelledOnesNever) {
  WorkerThread worker;
  Recorder recorder;
  Scheduler& scheduler = worker.scheduler();
  // Scheduled together on the worker thread, so that only their delays order them.
  scheduler.post([&] {
    scheduler.postAfter(0.15, [&] { recorder.add("late"); });
    TimerId cancelled = scheduler.postAfter(0.01, [&] { recorder.add("cancelled"); });
    scheduler.postAfter(0, [&] { recorder.add("early"); });
    scheduler.cancel(cancelled);
    scheduler.cancel(cancelled);  // a second cancel does nothing
    scheduler.cancel(987654);     // nor does an unknown id
    scheduler.postAfter(0.3, [&] { recorder.add("done"); });
  });

  ASSERT_TRUE(test::runEventLoopUntil([&] { return recorder.contains("done"); }));
  EXPECT_EQ(recorder.entries(), (std::vector<std::string>{"early", "late", "done"}));
}

TEST_F(QtSchedulerTest, RepeatingTimerRunsUntilItCancelsItself) {
  WorkerThread worker;
  Scheduler& scheduler = worker.scheduler();
  std::atomic<int> runs{0};
  std::atomic<TimerId> timer{0};
  std::atomic<bool> done{false};
  scheduler.post([&] {
    timer = scheduler.repeat(0, 0.005, [&] {
      if (++runs == 3) {
        scheduler.cancel(timer);
        // Leaves time for a fourth run that must not come.
        scheduler.postAfter(0.05, [&] { done = true; });
      }
    });
  });

  ASSERT_TRUE(test::runEventLoopUntil([&] { return done.load(); }));
  EXPECT_EQ(runs.load(), 3);
}

TEST_F(QtSchedulerTest, CancelFromAnotherThreadStopsTheTimer) {
  WorkerThread worker;
  Recorder recorder;
  Scheduler& scheduler = worker.scheduler();
  // The worker stays busy until both timers are cancelled, so neither can fire before.
  std::promise<void> cancelled;
  scheduler.post([future = cancelled.get_future().share()] { future.wait(); });
  TimerId once = scheduler.postAfter(0, [&] { recorder.add("once"); });
  TimerId repeating = scheduler.repeat(0, 0.01, [&] { recorder.add("repeat"); });
  scheduler.cancel(once);
  scheduler.cancel(repeating);
  cancelled.set_value();
  scheduler.postAfter(0.1, [&] { recorder.add("done"); });

  ASSERT_TRUE(test::runEventLoopUntil([&] { return recorder.contains("done"); }));
  EXPECT_EQ(recorder.entries(), std::vector<std::string>{"done"});
}

TEST_F(QtSchedulerTest, TimerCancelledFromAnotherThreadAfterItStartedStops) {
  WorkerThread worker;
  Scheduler& scheduler = worker.scheduler();
  std::atomic<int> runs{0};
  TimerId repeating = scheduler.repeat(0, 0.001, [&] { ++runs; });
  ASSERT_TRUE(test::runEventLoopUntil([&] { return runs.load() >= 2; }));
  scheduler.cancel(repeating);
  // Once a job posted after the cancel has run, the timer has seen it.
  std::atomic<bool> drained{false};
  scheduler.postAfter(0.02, [&] { drained = true; });
  ASSERT_TRUE(test::runEventLoopUntil([&] { return drained.load(); }));
  int settled = runs.load();
  std::atomic<bool> later{false};
  scheduler.postAfter(0.05, [&] { later = true; });
  ASSERT_TRUE(test::runEventLoopUntil([&] { return later.load(); }));
  EXPECT_EQ(runs.load(), settled);
}

TEST_F(QtSchedulerTest, StopRunsPostedWorkThenDropsLaterWork) {
  Recorder recorder;
  {
    WorkerThread worker;
    worker.scheduler().post([&] { recorder.add("before stop"); });
    worker.scheduler().repeat(3600, 3600, [&] { recorder.add("timer"); });
    worker.stop();
    EXPECT_TRUE(worker.thread()->isFinished());
    EXPECT_EQ(recorder.entries(), std::vector<std::string>{"before stop"});

    worker.scheduler().post([&] { recorder.add("after stop"); });
    worker.scheduler().postAfter(0, [&] { recorder.add("after stop"); });
    worker.stop();  // a second stop does nothing
  }
  EXPECT_EQ(recorder.entries(), std::vector<std::string>{"before stop"});
}

TEST_F(QtSchedulerTest, DestroyingAWorkerWithPendingTimersIsClean) {
  std::atomic<int> runs{0};
  {
    WorkerThread worker("Quillmere.test");
    worker.scheduler().repeat(0, 0.001, [&] { ++runs; });
    worker.scheduler().postAfter(3600, [&] { ++runs; });
    ASSERT_TRUE(test::runEventLoopUntil([&] { return runs.load() > 0; }));
  }
  int after = runs.load();
  EXPECT_GT(after, 0);
}

TEST_F(QtSchedulerTest, SchedulerOnTheMainThread) {
  QtScheduler scheduler;
  EXPECT_TRUE(scheduler.isCurrentThread());
  Recorder recorder;
  scheduler.postAfter(0.05, [&] { recorder.add("timer"); });
  scheduler.post([&] { recorder.add("posted"); });
  TimerId cancelled = scheduler.postAfter(0, [&] { recorder.add("cancelled"); });
  scheduler.cancel(cancelled);

  ASSERT_TRUE(test::runEventLoopUntil([&] { return recorder.contains("timer"); }));
  EXPECT_EQ(recorder.entries(), (std::vector<std::string>{"posted", "timer"}));
}

// Due times are read from the clock's continuous reading (CLOCK_BOOTTIME for the system clock),
// which keeps counting while the computer sleeps; the monotonic reading, which Qt's own timers
// follow, stops. The readings are injected here: a suspend moves only the continuous one.
TEST_F(QtSchedulerTest, TimersWaitOnTheContinuousClockSoThatASuspendCounts) {
  ManualClock clock;
  QtScheduler scheduler(nullptr, clock);
  Recorder recorder;
  scheduler.postAfter(600, [&] { recorder.add("pause ends"); });
  scheduler.postAfter(1800, [&] { recorder.add("much later"); });

  // Monotonic time alone moving on brings nothing due. (The injected clock stands still in real
  // time, so only timers due at its reading run.)
  clock.setMonotonicSeconds(clock.monotonicSeconds() + 900);
  scheduler.postAfter(0, [&] { recorder.add("awake"); });
  ASSERT_TRUE(test::runEventLoopUntil([&] { return recorder.contains("awake"); }));
  EXPECT_EQ(recorder.entries(), std::vector<std::string>{"awake"});

  // A suspend of 900 s: the pause ran out while the computer slept and ends at the wake. (The
  // kernel's boot-time timer fires at the wake; a timer scheduled now stands in for it here.)
  clock.sleep(900);
  scheduler.postAfter(0, [&] { recorder.add("woken"); });
  ASSERT_TRUE(test::runEventLoopUntil([&] { return recorder.contains("woken"); }));
  EXPECT_EQ(recorder.entries(), (std::vector<std::string>{"awake", "pause ends", "woken"}));
}

// A repeating timer that missed runs while the computer slept runs once at the wake, then keeps
// its interval from there.
TEST_F(QtSchedulerTest, ARepeatingTimerRunsOnceAfterASuspendAndKeepsItsInterval) {
  ManualClock clock;
  QtScheduler scheduler(nullptr, clock);
  int runs = 0;
  scheduler.repeat(3, 3, [&] { ++runs; });
  clock.sleep(100);  // 33 runs fell due
  scheduler.postAfter(0, [] {});
  ASSERT_TRUE(test::runEventLoopUntil([&] { return runs > 0; }));
  bool settled = false;
  scheduler.postAfter(0, [&] { settled = true; });
  ASSERT_TRUE(test::runEventLoopUntil([&] { return settled; }));
  EXPECT_EQ(runs, 1);
  clock.advance(3);
  scheduler.postAfter(0, [] {});
  ASSERT_TRUE(test::runEventLoopUntil([&] { return runs == 2; }));
}

}  // namespace
}  // namespace qm
