#pragma once
// The short wait texts of the idle stats, in the user's locale unless one is given (an ICU
// locale id such as "de_DE").

#include <cstdint>
#include <string>

namespace qm {

// Seconds rounded to whole seconds (halves away from zero), in hours, minutes and seconds, at
// most two units: "45s", "4m 12s", "1h 2m"; zero is "0s". For the before and after values.
std::string responseDurationText(double seconds);
std::string responseDurationText(double seconds, const std::string& localeID);

// Whole minutes, never turned into hours: "90m", "180m"; zero is "0m". For the chart's axis.
std::string responseMinutesText(std::int64_t minutes);
std::string responseMinutesText(std::int64_t minutes, const std::string& localeID);

// Seconds as whole minutes (halves away from zero) for the value over a weekly bar; a real wait
// under 30 s reads "<1m", not zero.
std::string responseBarValueText(double seconds);
std::string responseBarValueText(double seconds, const std::string& localeID);

}  // namespace qm
