/*
 * Builds one report per provider and one over all of them from the same interval lists.
 */
#include "history/response_history.h"

#include <string>

namespace qm {

ResponseHistoryReports ResponseHistory::reports(
    const std::map<UsageLimitProbeProvider, std::vector<ResponseInterval>>& intervals, Date now,
    Date comparisonDate, const Calendar& calendar) {
  using PrefixedIntervals = ResponseHistoryReport::PrefixedIntervals;
  ResponseHistoryReports reports;
  // One day cache serves every report: they ask about the same days.
  CalendarDayCache days(calendar);
  std::vector<std::string> prefixes;
  // Reserving up front keeps the strings from moving as more are added, so whatever in `all`
  // refers to an earlier prefix stays valid.
  prefixes.reserve(intervals.size());
  std::vector<PrefixedIntervals> all;
  for (const auto& [provider, list] : intervals) {
    const PrefixedIntervals alone{{}, list};
    reports.individual.emplace(
        provider, ResponseHistoryReport::build(std::span(&alone, 1), comparisonDate, now, days));
    prefixes.push_back(std::string(toString(provider)) + ":");
    all.push_back({prefixes.back(), list});
  }
  if (intervals.size() > 1) {
    reports.combined = ResponseHistoryReport::build(all, comparisonDate, now, days);
  } else if (intervals.size() == 1) {
    // A single provider's report is reused as it is, so its ids carry no prefix here.
    reports.combined = reports.individual.begin()->second;
  }
  return reports;
}

}  // namespace qm
