#pragma once
// The Scheduler of runtime code: work runs on the event loop of one Qt thread. Any thread may
// post, schedule and cancel; work and timers always run on the scheduler's thread. Timers are
// precise (no coalescing), like timer sources with zero leeway.

#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/scheduler.h"

class QTimer;

namespace qm {

class QtScheduler final : public Scheduler {
 public:
  // Runs work on `thread`'s event loop; on the calling thread's when `thread` is null.
  explicit QtScheduler(QThread* thread = nullptr);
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

 private:
  struct Timer {
    std::function<void()> work;
    std::optional<int> intervalMilliseconds;  // repeating timers only
    QTimer* qtimer = nullptr;                 // created and used on the scheduler's thread
  };

  TimerId schedule(double delaySeconds, std::optional<double> intervalSeconds,
                   std::function<void()> work);
  void startTimer(TimerId id, int delayMilliseconds);
  void fire(TimerId id, QTimer* qtimer);
  // Queues `call` on the scheduler's thread unless the scheduler has shut down.
  void dispatch(std::function<void()> call);

  std::unique_ptr<QObject> context_;
  std::mutex mutex_;  // guards the fields below; never held while work runs
  bool stopped_ = false;
  TimerId nextId_ = 1;
  std::unordered_map<TimerId, std::shared_ptr<Timer>> timers_;
};

}  // namespace qm
