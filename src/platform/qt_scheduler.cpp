#include "platform/qt_scheduler.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qm {

namespace {

int milliseconds(double seconds, int minimum) {
  if (!std::isfinite(seconds) || seconds <= 0) return minimum;
  // QTimer takes an int; about 24 days is far beyond any timer of ours.
  double ms = std::ceil(seconds * 1000.0);
  return static_cast<int>(std::clamp(ms, static_cast<double>(minimum), 2147483647.0));
}

}  // namespace

QtScheduler::QtScheduler(QThread* thread) : context_(std::make_unique<QObject>()) {
  context_->setObjectName("QtScheduler");
  if (thread && thread != QThread::currentThread()) context_->moveToThread(thread);
}

QtScheduler::~QtScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    timers_.clear();
  }
  // Deletes the timers with their parent; queued calls to the context are discarded with it.
  context_.reset();
}

void QtScheduler::dispatch(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  QMetaObject::invokeMethod(context_.get(), std::move(call), Qt::QueuedConnection);
}

void QtScheduler::post(std::function<void()> work) { dispatch(std::move(work)); }

TimerId QtScheduler::postAfter(double delaySeconds, std::function<void()> work) {
  return schedule(delaySeconds, std::nullopt, std::move(work));
}

TimerId QtScheduler::repeat(double firstDelaySeconds, double intervalSeconds,
                            std::function<void()> work) {
  return schedule(firstDelaySeconds, intervalSeconds, std::move(work));
}

TimerId QtScheduler::schedule(double delaySeconds, std::optional<double> intervalSeconds,
                              std::function<void()> work) {
  auto timer = std::make_shared<Timer>();
  timer->work = std::move(work);
  // A zero interval would spin the event loop.
  if (intervalSeconds) timer->intervalMilliseconds = milliseconds(*intervalSeconds, 1);
  int delay = milliseconds(delaySeconds, 0);
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    if (stopped_) return id;
    timers_.emplace(id, std::move(timer));
  }
  if (isCurrentThread()) {
    startTimer(id, delay);
  } else {
    dispatch([this, id, delay] { startTimer(id, delay); });
  }
  return id;
}

void QtScheduler::startTimer(TimerId id, int delayMilliseconds) {
  std::lock_guard lock(mutex_);
  auto found = timers_.find(id);
  if (stopped_ || found == timers_.end()) return;  // cancelled before it started
  auto* qtimer = new QTimer(context_.get());
  qtimer->setTimerType(Qt::PreciseTimer);
  qtimer->setSingleShot(true);
  QObject::connect(qtimer, &QTimer::timeout, context_.get(),
                   [this, id, qtimer] { fire(id, qtimer); });
  found->second->qtimer = qtimer;
  qtimer->start(delayMilliseconds);
}

void QtScheduler::fire(TimerId id, QTimer* qtimer) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(mutex_);
    auto found = timers_.find(id);
    if (stopped_ || found == timers_.end()) {
      // Cancelled from another thread: the timer removes itself here.
      qtimer->stop();
      qtimer->deleteLater();
      return;
    }
    timer = found->second;
    if (timer->intervalMilliseconds) {
      if (qtimer->isSingleShot()) {
        qtimer->setSingleShot(false);
        qtimer->start(*timer->intervalMilliseconds);
      }
    } else {
      timers_.erase(found);
      qtimer->deleteLater();
    }
  }
  // `timer` keeps the work alive even if it cancels itself.
  if (timer->work) timer->work();
}

void QtScheduler::cancel(TimerId id) {
  QTimer* qtimer = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    qtimer = found->second->qtimer;
    timers_.erase(found);
  }
  // From another thread the timer finds its entry gone when it next fires.
  if (qtimer && isCurrentThread()) {
    qtimer->stop();
    qtimer->deleteLater();
  }
}

void QtScheduler::shutdown() {
  std::vector<QTimer*> qtimers;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [id, timer] : timers_) {
      if (timer->qtimer) qtimers.push_back(timer->qtimer);
    }
    timers_.clear();
  }
  for (QTimer* qtimer : qtimers) delete qtimer;
}

}  // namespace qm
