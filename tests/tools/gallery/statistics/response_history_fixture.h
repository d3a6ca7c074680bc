#pragma once
// A fixed idle stats report for pictures and pixel tests: the first block on Wednesday
// 15 January 2025 at 15:00 UTC, now Thursday 30 January 2025 at noon, weeks from Monday in UTC.
// One wait per week, sized so that every bar is a whole number of pixels high on the 10-minute
// scale they produce (84 px for 1,200 s: 0.07 px per second).

#include <map>
#include <utility>
#include <vector>

#include "base/calendar.h"
#include "base/date.h"
#include "history/response_history.h"

namespace qm::gallery {

inline Date responseComparisonDate() { return *parseISO8601("2025-01-15T15:00:00Z"); }
inline Date responseNow() { return *parseISO8601("2025-01-30T12:00:00Z"); }

struct FixtureWait {
  std::int64_t offset;  // the week it falls in
  const char* start;
  double seconds;
  UsageLimitProbeProvider tool;
};

// Weeks -4 … +3 hold one wait each; week +4 is still to come.
inline std::vector<FixtureWait> responseFixtureWaits() {
  using enum UsageLimitProbeProvider;
  return {{-4, "2024-12-24T10:00:00Z", 300, claude}, {-3, "2024-12-31T10:00:00Z", 900, claude},
          {-2, "2025-01-07T10:00:00Z", 600, claude}, {-1, "2025-01-14T10:00:00Z", 700, claude},
          {1, "2025-01-16T10:00:00Z", 500, claude},  {2, "2025-01-21T10:00:00Z", 200, claude},
          {3, "2025-01-28T10:00:00Z", 100, codex}};
}

inline ResponseHistoryReports responseFixtureReports() {
  std::map<UsageLimitProbeProvider, std::vector<ResponseInterval>> intervals;
  int id = 0;
  for (const FixtureWait& wait : responseFixtureWaits()) {
    const Date start = *parseISO8601(wait.start);
    intervals[wait.tool].push_back(ResponseInterval{"wait-" + std::to_string(++id),
                                                    ResponseMetric::betweenTurns, start,
                                                    start.addingSeconds(wait.seconds)});
  }
  return ResponseHistory::reports(intervals, responseNow(), responseComparisonDate(),
                                  *Calendar::make("en_GB", "UTC"));
}

}  // namespace qm::gallery
