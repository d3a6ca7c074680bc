#pragma once
// The Scheduler of runtime code: work runs on the event loop of one Qt thread. Any thread may
// post, schedule and cancel; work and timers always run on the scheduler's thread. Timers are
// precise (no coalescing), like timer sources with zero leeway.
//
// Timers wait on the clock's continuous reading, which keeps counting while the computer sleeps
// (CLOCK_BOOTTIME for the system clock): a timer due during a suspend fires at the wake, not later
// by the suspend's length as Qt's own timers, which wait on the monotonic clock, would. One
// timerfd on CLOCK_BOOTTIME, watched by a socket notifier, is armed for the earliest timer.

#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/scheduler.h"

class QSocketNotifier;

namespace qm {

class QtScheduler final : public Scheduler {
 public:
  // Runs work on `thread`'s event loop; on the calling thread's when `thread` is null. Due times
  // are read from `clock.continuousSeconds()`; `clock` must outlive the scheduler and be safe to
  // read from every thread that schedules.
  explicit QtScheduler(QThread* thread = nullptr, const Clock& clock = SystemClock::shared());
  // Must run on the scheduler's thread, or after that thread has ended.
  ~QtScheduler() override;
  QtScheduler(const QtScheduler&) = delete;
  QtScheduler& operator=(const QtScheduler&) = delete;

  void post(std::function<void()> work) override;
  TimerId postAfter(double delaySeconds, std::function<void()> work) override;
  TimerId repeat(double firstDelaySeconds, double intervalSeconds,
                 std::function<void()> work) override;
  void cancel(TimerId timer) override;

  // An object living on the scheduler's thread, e.g. the receiver of queued calls.
  QObject* context() const { return context_.get(); }
  QThread* thread() const { return context_->thread(); }
  bool isCurrentThread() const { return QThread::currentThread() == context_->thread(); }

  // Stops every timer and drops all work posted from now on. On the scheduler's thread.
  void shutdown();

  // Repeating intervals are raised to this, so that a zero interval cannot spin the loop.
  static constexpr double kMinimumInterval = 0.001;

 private:
  struct Timer {
    std::function<void()> work;
    std::optional<double> interval;  // repeating timers only
    double due = 0;                  // on the clock's continuous reading
  };

  TimerId schedule(double delaySeconds, std::optional<double> intervalSeconds,
                   std::function<void()> work);
  // Runs the timers due when it is called, each once, then arms for the next.
  void runDueTimers();
  // Sets the timerfd to the earliest due time, or disarms it. Under `mutex_`.
  void armLocked();
  // Queues `call` on the scheduler's thread unless the scheduler has shut down.
  void dispatch(std::function<void()> call);

  const Clock& clock_;
  std::unique_ptr<QObject> context_;
  int timerFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;  // a child of `context_`
  std::mutex mutex_;  // guards the fields below; never held while work runs
  bool stopped_ = false;
  TimerId nextId_ = 1;
  std::unordered_map<TimerId, std::shared_ptr<Timer>> timers_;
  std::set<std::pair<double, TimerId>> queue_;  // (due, id): ties in scheduling order
};

}  // namespace qm
