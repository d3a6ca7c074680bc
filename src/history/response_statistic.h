#pragma once
// Which statistic the idle stats show: the median or the average wait.

#include <array>
#include <optional>
#include <string_view>

#include "history/response_statistics.h"

namespace qm {

enum class ResponseStatistic { median, average };

// In the order the picker lists them.
inline constexpr std::array<ResponseStatistic, 2> kResponseStatistics = {
    ResponseStatistic::median, ResponseStatistic::average};

std::string_view toString(ResponseStatistic statistic);  // "median", "average"
std::optional<ResponseStatistic> responseStatisticFromString(std::string_view text);

// The picked value of `statistics`; absent when they hold no duration.
std::optional<double> statisticValue(ResponseStatistic statistic,
                                     const ResponseStatistics& statistics);
// "Median", "Average": the picker's label.
std::string_view statisticLabel(ResponseStatistic statistic);
// "Median ", "Average ": put before a spoken value.
std::string_view statisticSpokenPrefix(ResponseStatistic statistic);

}  // namespace qm
