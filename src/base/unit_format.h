#pragma once
// Short, locale-aware duration texts made of units ("1h 2m", "4m 12s"; "1 Std., 2 Min." in
// German), in the narrow width of ICU's measure format.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"

namespace qm {

enum class DurationUnit { hours, minutes, seconds };

struct DurationUnitsStyle {
  std::vector<DurationUnit> allowedUnits;       // any order; none allowed means seconds
  std::optional<std::size_t> maximumUnitCount;  // absent: as many as the allowed units
};

// `seconds` in the allowed units, largest first, units of value zero left out:
// - at most `maximumUnitCount` units: the largest unit that is not zero and the allowed units
//   right below it; what remains below the last of them is rounded into it, halves up
//   (3,725 s in hours and minutes is "1h 2m", 3,690 s is "1h 2m" too);
// - a duration of zero shows the smallest allowed unit ("0s");
// - a negative duration carries its sign on the first unit.
// `localeID` is an ICU locale id ("en_US", "de_DE"); a text ICU cannot make falls back to
// "1h 2m" forms.
std::string formatDurationUnits(std::int64_t seconds, const DurationUnitsStyle& style,
                                const std::string& localeID);

// The whole seconds from `now` until `end`, a started second counting as whole; 0 once `end` is
// not later than `now`.
std::int64_t wholeSecondsUntil(Date end, Date now);

// `seconds` as minutes and two-digit seconds: "60:00", "4:05", "0:00". Negative counts as 0.
std::string minutesSecondsText(std::int64_t seconds);

}  // namespace qm
