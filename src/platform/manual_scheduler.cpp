/*
 * Runs scheduled work on a clock that moves only when told to. Posting, delaying and repeating all
 * end in `schedule()`, which stores an entry with a due time and a sequence number; `runNext()`
 * picks the earliest entry, moves the clock to it and runs it. `advance()` and `runPending()`
 * repeat that up to a limit fixed at their start, so work queued by running work joins the same
 * loop if it is due by then.
 */
#include "platform/manual_scheduler.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

// NaN, infinite and negative values all become 0, so they cannot upset the due-time comparisons.
double validDelay(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

}  // namespace

ManualScheduler::ManualScheduler()
    : ownClock_(std::make_unique<ManualClock>()), clock_(ownClock_.get()) {}

ManualScheduler::ManualScheduler(ManualClock& clock) : clock_(&clock) {}

void ManualScheduler::post(std::function<void()> work) { schedule(0, std::nullopt, std::move(work)); }

TimerId ManualScheduler::postAfter(double delaySeconds, std::function<void()> work) {
  return schedule(delaySeconds, std::nullopt, std::move(work));
}

TimerId ManualScheduler::repeat(double firstDelaySeconds, double intervalSeconds,
                                std::function<void()> work) {
  return schedule(firstDelaySeconds, std::max(validDelay(intervalSeconds), kMinimumInterval),
                  std::move(work));
}

void ManualScheduler::cancel(TimerId timer) { entries_.erase(timer); }

TimerId ManualScheduler::schedule(double delaySeconds, std::optional<double> interval,
                                  std::function<void()> work) {
  TimerId id = nextId_++;
  Entry entry;
  entry.due = clock_->continuousSeconds() + validDelay(delaySeconds);
  entry.sequence = nextSequence_++;
  entry.interval = interval;
  entry.work = std::make_shared<std::function<void()>>(std::move(work));
  entries_.emplace(id, std::move(entry));
  return id;
}

bool ManualScheduler::runNext(double until) {
  auto next = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.due > until) continue;
    if (next == entries_.end() || it->second.due < next->second.due ||
        (it->second.due == next->second.due && it->second.sequence < next->second.sequence)) {
      next = it;
    }
  }
  if (next == entries_.end()) return false;

  double due = next->second.due;
  // Work that is already overdue runs at the present time; the clock is never moved back.
  if (due > clock_->continuousSeconds()) clock_->advance(due - clock_->continuousSeconds());
  // Keep the work alive while it runs: it may cancel its own timer.
  auto work = next->second.work;
  // Rearmed before the work runs, so that a cancel from inside it removes the timer for good. The
  // next due time counts from the old one, not from now: with interval 10, due 5010 and the clock
  // at 5035, `runPending()` runs it for 5010, 5020 and 5030.
  if (next->second.interval) {
    next->second.due = due + *next->second.interval;
    next->second.sequence = nextSequence_++;
  } else {
    entries_.erase(next);
  }
  if (*work) (*work)();
  return true;
}

void ManualScheduler::advance(double seconds) {
  double target = clock_->continuousSeconds() + validDelay(seconds);
  while (runNext(target)) {
  }
  // Covers the stretch after the last entry: `advance(10)` with one timer due in 4 still has 6
  // seconds to go.
  if (target > clock_->continuousSeconds()) clock_->advance(target - clock_->continuousSeconds());
}

void ManualScheduler::runPending() {
  double now = clock_->continuousSeconds();
  while (runNext(now)) {
  }
}

std::optional<double> ManualScheduler::nextDueIn() const {
  std::optional<double> earliest;
  for (const auto& [id, entry] : entries_) {
    if (!earliest || entry.due < *earliest) earliest = entry.due;
  }
  if (!earliest) return std::nullopt;
  return std::max(0.0, *earliest - clock_->continuousSeconds());
}

}  // namespace qm
