/*
 * Drives an animation by calling onFrame_ from a repeating timer, while progress() works out the
 * eased value from the clock on demand. A nonzero frameTimer_ is the sole sign of a running
 * transition, and late or skipped frames do not stretch the duration.
 */
#include "ui/controls/transition.h"

#include <algorithm>
#include <cmath>

#include "platform/qt_scheduler.h"

namespace qm {

Transition::Transition(std::function<void()> onFrame, Scheduler* scheduler, const Clock* clock)
    : onFrame_(std::move(onFrame)),
      scheduler_(scheduler),
      clock_(clock ? clock : &SystemClock::shared()) {
  if (!scheduler_) {
    ownScheduler_ = std::make_unique<QtScheduler>();
    scheduler_ = ownScheduler_.get();
  }
}

Transition::~Transition() {
  if (frameTimer_ != 0) scheduler_->cancel(frameTimer_);
}

void Transition::start(double seconds) {
  if (frameTimer_ != 0) scheduler_->cancel(frameTimer_);
  frameTimer_ = 0;
  // Written as a negation so that NaN also ends at once.
  if (!(seconds > 0)) {
    if (onFrame_) onFrame_();
    return;
  }
  startedAt_ = clock_->monotonicSeconds();
  duration_ = seconds;
  frameTimer_ = scheduler_->repeat(kFrameInterval, kFrameInterval, [this] {
    if (clock_->monotonicSeconds() - startedAt_ >= duration_) {
      scheduler_->cancel(frameTimer_);
      // Cleared before onFrame_ runs, so the last frame reads a progress of exactly 1.
      frameTimer_ = 0;
    }
    if (onFrame_) onFrame_();
  });
  if (onFrame_) onFrame_();
}

void Transition::finish() {
  if (frameTimer_ == 0) return;
  scheduler_->cancel(frameTimer_);
  frameTimer_ = 0;
  if (onFrame_) onFrame_();
}

double Transition::progress() const {
  if (frameTimer_ == 0) return 1;
  return easeInOut((clock_->monotonicSeconds() - startedAt_) / duration_);
}

double Transition::easeInOut(double t) {
  if (!(t > 0)) return 0;
  if (t >= 1) return 1;
  // x(s) = 3(1−s)²s·0.42 + 3(1−s)s²·0.58 + s³, y(s) likewise with 0 and 1; x is increasing, so
  // bisection finds the s with x(s) = t.
  auto bezier = [](double s, double p1, double p2) {
    const double r = 1 - s;
    return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
  };
  // Forty halvings narrow s to about 1e-12. For t = 0.2744 s comes to about 0.25, and the eased
  // value is about 0.156.
  double low = 0;
  double high = 1;
  for (int i = 0; i < 40; ++i) {
    const double middle = (low + high) / 2;
    if (bezier(middle, 0.42, 0.58) < t) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return bezier((low + high) / 2, 0, 1);
}

}  // namespace qm
