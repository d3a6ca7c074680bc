#pragma once
// Rules of work that runs on a repeating tick: "a pass when at least 3 s passed since the last
// one", "reset when more than 8 s passed since the attempt". A tick begins a little early or late
// as the load on the machine moves its start, so two ticks lie their period apart give or take a
// few milliseconds. Compared exactly, a rule whose limit is a whole number of periods would wait a
// whole period more whenever a tick came a moment early (a pass every 6 s instead of every 3 s),
// or act a period early when it came a moment late. These comparisons count a time within
// `kTickToleranceMicroseconds` of the limit as the limit itself.

#include <cmath>
#include <cstdint>

#include "base/date.h"

namespace qm {

inline constexpr std::int64_t kTickToleranceMicroseconds = 100'000;

// `now` has reached `due`, or falls less than the tolerance before it.
inline bool isDueOnTick(Date due, Date now) {
  return now.microsecondsSince1970() > due.microsecondsSince1970() - kTickToleranceMicroseconds;
}

// At least `limitSeconds` passed from `since` to `now`, allowing for the tick's jitter.
inline bool hasElapsedOnTick(Date since, Date now, double limitSeconds) {
  const std::int64_t elapsed = now.microsecondsSince1970() - since.microsecondsSince1970();
  return elapsed > std::llround(limitSeconds * 1e6) - kTickToleranceMicroseconds;
}

// More than `limitSeconds` passed from `since` to `now`, allowing for the tick's jitter.
inline bool hasExceededOnTick(Date since, Date now, double limitSeconds) {
  const std::int64_t elapsed = now.microsecondsSince1970() - since.microsecondsSince1970();
  return elapsed >= std::llround(limitSeconds * 1e6) + kTickToleranceMicroseconds;
}

// When work that runs every `intervalSeconds` and is due at `now` (its last run counted at
// `last`) counts as having run: at its planned time, `last` + the interval, when the tick came
// late, so that a late tick on a busy machine does not make the next tick find it not yet due and
// push it a whole tick later; at `now` when the tick came early, or when a whole interval or more
// was missed (a pause, the first run), so that the plan starts afresh.
inline Date plannedRunTime(Date last, Date now, double intervalSeconds) {
  const Date planned = last.addingSeconds(intervalSeconds);
  if (now <= planned || hasElapsedOnTick(planned, now, intervalSeconds)) return now;
  return planned;
}

}  // namespace qm
