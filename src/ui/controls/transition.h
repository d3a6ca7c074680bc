#pragma once
// The short animations of the views: a progress from 0 to 1 over a duration with ease-in-out
// timing, advanced frame by frame on a scheduler and read from the clock's monotonic time, so
// tests step it with a manual scheduler. A duration of 0 (reduce motion) ends at once.

#include <functional>
#include <memory>

#include "platform/scheduler.h"

namespace qm {

class Transition {
 public:
  static constexpr double kFrameInterval = 1.0 / 60;

  // `onFrame` runs after every step of the progress (the owner redraws). `scheduler` and `clock`
  // must outlive the transition; when null, a scheduler on the calling thread's event loop and
  // the system clock serve.
  explicit Transition(std::function<void()> onFrame, Scheduler* scheduler = nullptr,
                      const Clock* clock = nullptr);
  ~Transition();
  Transition(const Transition&) = delete;
  Transition& operator=(const Transition&) = delete;

  // Runs from 0 again over `seconds`; 0 or less jumps to the end.
  void start(double seconds);
  // Jumps to the end.
  void finish();

  bool isRunning() const { return frameTimer_ != 0; }
  // The eased progress: 0 at the start, 1 at the end and whenever nothing runs.
  double progress() const;

  // The ease-in-out timing curve (a cubic Bézier through (0.42, 0) and (0.58, 1)) at `t` in 0 … 1.
  static double easeInOut(double t);

 private:
  std::function<void()> onFrame_;
  std::unique_ptr<Scheduler> ownScheduler_;
  Scheduler* scheduler_;
  const Clock* clock_;
  double startedAt_ = 0;
  double duration_ = 0;
  TimerId frameTimer_ = 0;
};

// `from` moved towards `to` by `progress`.
inline double interpolate(double from, double to, double progress) {
  return from + (to - from) * progress;
}

}  // namespace qm
