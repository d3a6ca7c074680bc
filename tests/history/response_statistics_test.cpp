/*
 * Checks the count, median and average worked out from a list of durations, and then the choice of
 * one of these figures by name, with its label and its stored text.
 */
#include "history/response_statistics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "history/response_statistic.h"

namespace qm {
namespace {

TEST(ResponseStatisticsTest, CountMedianAverage) {
  struct Case {
    std::vector<double> durations;
    std::size_t count;
    std::optional<double> median;
    std::optional<double> average;
  };
  // An even count takes the mean of the middle two: 10, 20, 30, 40 gives (20 + 30) / 2 = 25. For
  // 5, 7, 100 the median is 7 and the average 112 / 3. Without durations both are absent, not
  // zero.
  const Case cases[] = {
      {{}, 0, std::nullopt, std::nullopt},
      {{42}, 1, 42, 42},
      {{10, 40, 20, 30}, 4, 25, 25},
      {{5, 100, 7}, 3, 7, 112.0 / 3},
  };
  for (const auto& c : cases) {
    ResponseStatistics statistics(c.durations);
    EXPECT_EQ(statistics.count, c.count);
    EXPECT_EQ(statistics.median, c.median);
    ASSERT_EQ(statistics.average.has_value(), c.average.has_value());
    if (c.average) {
      EXPECT_DOUBLE_EQ(*statistics.average, *c.average);
    }
  }
  EXPECT_EQ(ResponseStatistics(), ResponseStatistics(std::vector<double>{}));
  // A value that is not a number sorts last and makes the average not a number.
  ResponseStatistics withNaN({3, std::nan(""), 1});
  EXPECT_EQ(withNaN.count, 3u);
  // The order is 1, 3, NaN, so the middle value is 3.
  EXPECT_EQ(withNaN.median, 3);
  // NaN is unequal even to itself, so it needs isnan.
  EXPECT_TRUE(std::isnan(*withNaN.average));
}

TEST(ResponseStatisticTest, PicksLabelsAndRawValues) {
  ResponseStatistics statistics({5, 100, 7});
  EXPECT_EQ(kResponseStatistics[0], ResponseStatistic::median);
  EXPECT_EQ(statisticValue(ResponseStatistic::median, statistics), 7);
  EXPECT_EQ(statisticValue(ResponseStatistic::average, statistics), statistics.average);
  EXPECT_EQ(statisticValue(ResponseStatistic::average, ResponseStatistics()), std::nullopt);
  EXPECT_EQ(statisticLabel(ResponseStatistic::median), "Median");
  // The prefix ends in a space of its own.
  EXPECT_EQ(statisticSpokenPrefix(ResponseStatistic::average), "Average ");
  EXPECT_EQ(toString(ResponseStatistic::average), "average");
  EXPECT_EQ(responseStatisticFromString("median"), ResponseStatistic::median);
  EXPECT_EQ(responseStatisticFromString("mean"), std::nullopt);
}

}  // namespace
}  // namespace qm
