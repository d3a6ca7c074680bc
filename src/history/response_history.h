#pragma once
// The reports of every agent tool and of all of them together.

#include <map>
#include <optional>
#include <vector>

#include "base/calendar.h"
#include "base/date.h"
#include "history/response_history_report.h"
#include "history/response_interval.h"
#include "sessions/usage_model.h"

namespace qm {

struct ResponseHistoryReports {
  std::map<UsageLimitProbeProvider, ResponseHistoryReport> individual;  // one per tool given
  // Over all tools, or the only tool's report; absent when no tool was given.
  std::optional<ResponseHistoryReport> combined;

  friend bool operator==(const ResponseHistoryReports&, const ResponseHistoryReports&) = default;
};

struct ResponseHistory {
  // One report per tool in `intervals`, and the combined report over the tools' lists in map
  // order (codex, claude) with each id prefixed by the tool's raw value and ":".
  static ResponseHistoryReports reports(
      const std::map<UsageLimitProbeProvider, std::vector<ResponseInterval>>& intervals, Date now,
      Date comparisonDate, const Calendar& calendar);
};

}  // namespace qm
