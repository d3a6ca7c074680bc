#pragma once
// Count, median and average of a list of waits, in seconds.

#include <cstddef>
#include <optional>
#include <vector>

namespace qm {

struct ResponseStatistics {
  std::size_t count = 0;
  std::optional<double> median;   // absent when count is 0
  std::optional<double> average;  // absent when count is 0

  ResponseStatistics() = default;
  // The statistics of `durations` in any order: the median of an even count is the mean of the
  // two middle values; the average adds the values in ascending order.
  explicit ResponseStatistics(std::vector<double> durations);

  friend bool operator==(const ResponseStatistics&, const ResponseStatistics&) = default;
};

}  // namespace qm
