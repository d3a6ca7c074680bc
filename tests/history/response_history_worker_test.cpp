/*
 * Checks that the worker runs posted work in order on one thread of its own, and that delayed and
 * repeating work can be cancelled or dropped. Most tests end with drain, which posts a last item
 * and waits until it has run, before they look at shared results.
 */
#include "history/response_history_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace qm {
namespace {

// Waits (boundedly) for everything posted so far to have run.
void drain(ResponseHistoryWorker& worker) {
  std::promise<void> done;
  worker.post([&done] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(ResponseHistoryWorkerTest, RunsPostedWorkInOrderOnItsOwnThread) {
  ResponseHistoryWorker worker;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 5; ++i) {
    // The index is captured by value because the loop moves on before the work runs.
    worker.post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  drain(worker);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (std::thread::id thread : threads) {
    EXPECT_EQ(thread, worker.threadID());
    EXPECT_NE(thread, std::this_thread::get_id());
  }
}

TEST(ResponseHistoryWorkerTest, CancelledWorkNeverRunsAndLaterWorkIsNotHeldUp) {
  ResponseHistoryWorker worker;
  std::atomic<bool> ran = false;
  const TimerId timer = worker.postAfter(3600, [&ran] { ran = true; });
  worker.cancel(timer);
  worker.cancel(timer);   // a second time does nothing
  worker.cancel(987654);  // nor does an unknown timer
  drain(worker);
  EXPECT_FALSE(ran);
}

TEST(ResponseHistoryWorkerTest, RepeatingWorkRunsUntilCancelled) {
  ResponseHistoryWorker worker;
  std::promise<void> thrice;
  std::atomic<int> runs = 0;
  TimerId timer = 0;
  timer = worker.repeat(0, 0.001, [&] {
    // Only the third run may set the promise; setting it again would throw.
    if (++runs == 3) thrice.set_value();
  });
  ASSERT_EQ(thrice.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  worker.cancel(timer);
  // A run may be under way during the cancel, so the count is read only after draining. The second
  // drain gives a stray run the chance to show.
  drain(worker);
  const int after = runs;
  drain(worker);
  EXPECT_EQ(runs, after);
}

TEST(ResponseHistoryWorkerTest, EndingDropsWorkThatIsNotDue) {
  std::atomic<bool> ran = false;
  {
    // Leaving this scope destroys the worker while its work is still an hour away.
    ResponseHistoryWorker worker;
    worker.postAfter(3600, [&ran] { ran = true; });
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qm
