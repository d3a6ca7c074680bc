#include "platform/qt_scheduler.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qm {

namespace {

double validDelay(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

// A relative timerfd setting of `seconds` (at least 1 ns: zero would disarm it).
itimerspec relativeSetting(double seconds) {
  itimerspec setting{};
  // About 68 years is far beyond any timer of ours.
  const double clamped = std::clamp(seconds, 1e-9, 2147483647.0);
  setting.it_value.tv_sec = static_cast<time_t>(clamped);
  setting.it_value.tv_nsec =
      static_cast<long>((clamped - static_cast<double>(setting.it_value.tv_sec)) * 1e9);
  if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0) setting.it_value.tv_nsec = 1;
  return setting;
}

}  // namespace

QtScheduler::QtScheduler(QThread* thread, const Clock& clock)
    : clock_(clock), context_(std::make_unique<QObject>()) {
  context_->setObjectName("QtScheduler");
  timerFd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timerFd_ < 0) {
    throw std::runtime_error(std::string("cannot create a boot-time timer: ") +
                             std::strerror(errno));
  }
  // A child moves with its parent to the scheduler's thread and watches the timerfd from there.
  notifier_ = new QSocketNotifier(timerFd_, QSocketNotifier::Read, context_.get());
  QObject::connect(notifier_, &QSocketNotifier::activated, context_.get(),
                   [this] { runDueTimers(); });
  if (thread && thread != QThread::currentThread()) context_->moveToThread(thread);
}

QtScheduler::~QtScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    timers_.clear();
    queue_.clear();
  }
  // Deletes the notifier with its parent; queued calls to the context are discarded with it.
  context_.reset();
  ::close(timerFd_);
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
  return schedule(firstDelaySeconds, std::max(validDelay(intervalSeconds), kMinimumInterval),
                  std::move(work));
}

TimerId QtScheduler::schedule(double delaySeconds, std::optional<double> intervalSeconds,
                              std::function<void()> work) {
  auto timer = std::make_shared<Timer>();
  timer->work = std::move(work);
  timer->interval = intervalSeconds;
  std::lock_guard lock(mutex_);
  const TimerId id = nextId_++;
  if (stopped_) return id;
  timer->due = clock_.continuousSeconds() + validDelay(delaySeconds);
  queue_.emplace(timer->due, id);
  timers_.emplace(id, std::move(timer));
  armLocked();
  return id;
}

void QtScheduler::armLocked() {
  itimerspec setting{};  // zero: disarmed
  if (!stopped_ && !queue_.empty()) {
    setting = relativeSetting(queue_.begin()->first - clock_.continuousSeconds());
  }
  ::timerfd_settime(timerFd_, 0, &setting, nullptr);
}

void QtScheduler::runDueTimers() {
  // Level-triggered: the expiry count must be read, or the notifier fires again at once.
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t read = ::read(timerFd_, &expirations, sizeof expirations);

  // Only what is due now runs, each timer once, so that a short repeating timer whose work takes
  // longer than its interval cannot keep the event loop from everything else.
  double now = 0;
  {
    std::lock_guard lock(mutex_);
    now = clock_.continuousSeconds();
  }
  for (;;) {
    std::shared_ptr<Timer> timer;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      if (queue_.empty() || queue_.begin()->first > now) {
        armLocked();
        return;
      }
      const auto [due, id] = *queue_.begin();
      queue_.erase(queue_.begin());
      auto found = timers_.find(id);
      timer = found->second;
      if (timer->interval) {
        // The next time on the timer's own schedule; one missed during a suspend or a long
        // piece of work is dropped rather than run late in a burst.
        double next = due + *timer->interval;
        if (next <= now) next = now + *timer->interval;
        timer->due = next;
        queue_.emplace(next, id);
      } else {
        timers_.erase(found);
      }
    }
    // `timer` keeps the work alive even if it cancels itself.
    if (timer->work) timer->work();
  }
}

void QtScheduler::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  queue_.erase({found->second->due, id});
  timers_.erase(found);
  // The timerfd may still wake the loop for it; nothing is due then, and it is armed anew.
}

void QtScheduler::shutdown() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  timers_.clear();
  queue_.clear();
  armLocked();
}

}  // namespace qm
