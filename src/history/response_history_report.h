#pragma once
// The weekly report behind the idle stats: how long agents waited for the user before and after
// the comparison date (when the first block was applied), week by week in the user's calendar.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/calendar.h"
#include "base/date.h"
#include "history/response_interval.h"
#include "history/response_statistics.h"

namespace qm {

struct ResponseHistoryReport {
  // One calendar week of waits, or the part of the anchor week before or after the comparison
  // date. Identified in lists by `start`.
  struct Week {
    Date start;               // the week's first moment, or the comparison date for offset +1
    Date lastDay;             // start of the last calendar day the bucket covers
    std::int64_t offset = 0;  // weeks before (negative) or after (positive) the comparison; never 0
    bool isPartial = false;   // cut at the comparison date
    bool isUpcoming = false;  // starts after now
    ResponseStatistics statistics;

    friend bool operator==(const Week&, const Week&) = default;
  };

  Date comparisonDate;  // the earlier of the given comparison date and now
  ResponseStatistics before;
  ResponseStatistics after;
  std::vector<Week> weeks;   // oldest offset first; at least four on each side
  bool isAvailable = false;  // a day has passed since the comparison date and a wait came after it

  // The report over `intervals` of one agent tool. Accepts an interval only if it ended by `now`,
  // lasted from 0 up to its metric's limit (7,200 s between turns, 3,600 s for questions), began
  // and ended on the same calendar day, does not straddle the comparison date, and is the first
  // accepted one with its metric and id.
  static ResponseHistoryReport build(std::span<const ResponseInterval> intervals,
                                     Date comparisonDate, Date now, const Calendar& calendar);

  // Intervals of one tool with the prefix their ids carry in a report over several tools
  // ("claude:"), so equal ids of different tools stay apart.
  struct PrefixedIntervals {
    std::string_view idPrefix;
    std::span<const ResponseInterval> intervals;
  };
  // The report over several lists read one after the other, with a day cache that the caller
  // may share between reports of the same calendar.
  static ResponseHistoryReport build(std::span<const PrefixedIntervals> lists, Date comparisonDate,
                                     Date now, CalendarDayCache& days);

  friend bool operator==(const ResponseHistoryReport&, const ResponseHistoryReport&) = default;
};

}  // namespace qm
