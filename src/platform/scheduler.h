#pragma once
// Time and deferred work as an interface, so that services take a clock and a scheduler and tests
// drive them by hand (`ManualScheduler`) instead of sleeping.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/date.h"

namespace qm {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() const = 0;
  // Monotonic seconds, for measuring gaps (sleep detection); unaffected by wall-clock changes.
  // Stops while the computer sleeps.
  virtual double monotonicSeconds() const = 0;
  // Seconds that keep counting while the computer sleeps (CLOCK_BOOTTIME); unaffected by
  // wall-clock changes. For deadlines and ages that must include time spent asleep.
  virtual double continuousSeconds() const = 0;
};

class SystemClock final : public Clock {
 public:
  Date now() const override;
  double monotonicSeconds() const override;
  double continuousSeconds() const override;
  static const SystemClock& shared();
};

using TimerId = std::uint64_t;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `work` on the scheduler's thread as soon as possible.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` once after `delaySeconds`.
  virtual TimerId postAfter(double delaySeconds, std::function<void()> work) = 0;
  // Runs `work` first after `firstDelaySeconds`, then every `intervalSeconds`.
  virtual TimerId repeat(double firstDelaySeconds, double intervalSeconds,
                         std::function<void()> work) = 0;
  // Cancelling an unknown or finished timer does nothing.
  virtual void cancel(TimerId timer) = 0;
};

}  // namespace qm
