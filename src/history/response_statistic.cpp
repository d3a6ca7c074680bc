/*
 * Maps the choice between median and average to its stored name, its display texts and the
 * matching field of the statistics.
 */
#include "history/response_statistic.h"

namespace qm {

std::string_view toString(ResponseStatistic statistic) {
  return statistic == ResponseStatistic::average ? "average" : "median";
}

std::optional<ResponseStatistic> responseStatisticFromString(std::string_view text) {
  // Matching is exact, so the label "Median" is not accepted.
  if (text == "median") return ResponseStatistic::median;
  if (text == "average") return ResponseStatistic::average;
  return std::nullopt;
}

std::optional<double> statisticValue(ResponseStatistic statistic,
                                     const ResponseStatistics& statistics) {
  // For waits of 10, 20 and 90 s the average is 40 and the median 20.
  return statistic == ResponseStatistic::average ? statistics.average : statistics.median;
}

std::string_view statisticLabel(ResponseStatistic statistic) {
  return statistic == ResponseStatistic::average ? "Average" : "Median";
}

std::string_view statisticSpokenPrefix(ResponseStatistic statistic) {
  return statistic == ResponseStatistic::average ? "Average " : "Median ";
}

}  // namespace qm
