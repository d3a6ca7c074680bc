#include "history/response_statistics.h"

#include <algorithm>
#include <cmath>

namespace qm {

ResponseStatistics::ResponseStatistics(std::vector<double> durations) {
  if (std::any_of(durations.begin(), durations.end(), [](double d) { return std::isnan(d); })) {
    // A value that is not a number sorts last instead of breaking the order the sort relies on.
    std::sort(durations.begin(), durations.end(),
              [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
  } else {
    std::sort(durations.begin(), durations.end());
  }
  count = durations.size();
  if (count == 0) return;
  median = (durations[(count - 1) / 2] + durations[count / 2]) * 0.5;
  double sum = 0;
  for (double duration : durations) sum += duration;
  average = sum / static_cast<double>(count);
}

}  // namespace qm
