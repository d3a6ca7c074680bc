#pragma once
// Hand-driven time for tests. `ManualClock` says whatever time it is set to; `ManualScheduler`
// runs posted work and timers only when the test advances it, in due-time order (work due at the
// same moment in posting order), moving its clock to each timer's due time before running it.
// Due times are on the clock's continuous reading, as `QtScheduler` waits: after `clock.sleep(s)`
// the work that fell due during the suspend runs at the next `runPending()`.
// Single-threaded: the test and the work it drives share one thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/scheduler.h"

namespace qm {

class ManualClock final : public Clock {
 public:
  // 2023-11-14T22:13:20Z and arbitrary monotonic and continuous origins, unless given.
  explicit ManualClock(Date now = Date::fromSecondsSince1970(1700000000.0),
                       double monotonicSeconds = 1000.0, double continuousSeconds = 5000.0)
      : now_(now), monotonic_(monotonicSeconds), continuous_(continuousSeconds) {}

  Date now() const override { return now_; }
  double monotonicSeconds() const override { return monotonic_; }
  double continuousSeconds() const override { return continuous_; }

  // Each setter moves one of the three times alone, e.g. to model a wall-clock change.
  void setNow(Date now) { now_ = now; }
  void setMonotonicSeconds(double seconds) { monotonic_ = seconds; }
  void setContinuousSeconds(double seconds) { continuous_ = seconds; }
  // Moves all three times forward together.
  void advance(double seconds) {
    now_ = now_.addingSeconds(seconds);
    monotonic_ += seconds;
    continuous_ += seconds;
  }
  // A suspend of `seconds`: wall and continuous time move on, monotonic time stands still.
  void sleep(double seconds) {
    now_ = now_.addingSeconds(seconds);
    continuous_ += seconds;
  }

 private:
  Date now_;
  double monotonic_;
  double continuous_;
};

class ManualScheduler final : public Scheduler {
 public:
  // Uses a clock of its own.
  ManualScheduler();
  // Uses `clock`, which must outlive the scheduler.
  explicit ManualScheduler(ManualClock& clock);

  ManualClock& clock() { return *clock_; }

  void post(std::function<void()> work) override;
  TimerId postAfter(double delaySeconds, std::function<void()> work) override;
  TimerId repeat(double firstDelaySeconds, double intervalSeconds,
                 std::function<void()> work) override;
  void cancel(TimerId timer) override;

  // Moves the clock forward by `seconds` (negative counts as 0), running every piece of work
  // that falls due on the way, including work that this work posts or schedules inside the span.
  void advance(double seconds);
  // Runs the work due now without moving the clock.
  void runPending();

  std::size_t pendingCount() const { return entries_.size(); }
  // Seconds from now until the earliest pending work; absent when nothing is pending.
  std::optional<double> nextDueIn() const;

  // Repeating intervals are raised to this, so that a zero interval cannot run forever.
  static constexpr double kMinimumInterval = 0.001;

 private:
  struct Entry {
    double due = 0;  // on the clock's continuous time, as the real scheduler waits
    std::uint64_t sequence = 0;
    std::optional<double> interval;
    std::shared_ptr<std::function<void()>> work;
  };

  TimerId schedule(double delaySeconds, std::optional<double> interval,
                   std::function<void()> work);
  // Runs the earliest entry due at or before `until`; false when there is none.
  bool runNext(double until);

  std::unique_ptr<ManualClock> ownClock_;
  ManualClock* clock_;
  std::map<TimerId, Entry> entries_;
  TimerId nextId_ = 1;
  std::uint64_t nextSequence_ = 0;
};

}  // namespace qm
