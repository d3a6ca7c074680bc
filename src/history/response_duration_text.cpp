/*
 * Turns waits given in seconds or minutes into short localized texts. Each value is first made a
 * whole number and then handed to formatDurationUnits as seconds. The overloads without a locale
 * look up userLocaleID() and forward. The bar text is built on the minutes text, so both share one
 * format.
 */
#include "history/response_duration_text.h"

#include <algorithm>
#include <cmath>

#include "base/unit_format.h"
#include "base/user_locale.h"

namespace qm {

namespace {

// Whole number, halves away from zero. Statistics are always finite; anything else reads as 0.
std::int64_t roundedHalfAwayFromZero(double value) {
  if (!std::isfinite(value)) return 0;
  // The clamp must come before the cast: converting a double outside the 64-bit range is undefined
  // behaviour.
  return static_cast<std::int64_t>(std::round(std::clamp(value, -1e15, 1e15)));
}

}  // namespace

std::string responseDurationText(double seconds) {
  return responseDurationText(seconds, userLocaleID());
}

std::string responseDurationText(double seconds, const std::string& localeID) {
  static const DurationUnitsStyle kStyle{
      {DurationUnit::hours, DurationUnit::minutes, DurationUnit::seconds}, 2};
  return formatDurationUnits(roundedHalfAwayFromZero(seconds), kStyle, localeID);
}

std::string responseMinutesText(std::int64_t minutes) {
  return responseMinutesText(minutes, userLocaleID());
}

std::string responseMinutesText(std::int64_t minutes, const std::string& localeID) {
  static const DurationUnitsStyle kStyle{{DurationUnit::minutes}, std::nullopt};
  // Far beyond any wait; keeps minutes × 60 inside 64 bits.
  constexpr std::int64_t kLargestMinutes = std::int64_t{1} << 50;
  return formatDurationUnits(std::clamp(minutes, -kLargestMinutes, kLargestMinutes) * 60, kStyle,
                             localeID);
}

std::string responseBarValueText(double seconds) {
  return responseBarValueText(seconds, userLocaleID());
}

std::string responseBarValueText(double seconds, const std::string& localeID) {
  // Rounding is done on minutes: 29 s is 0.48, so 0 and "<1m"; 30 s is 0.5, so 1; 90 s is 1.5, so
  // 2.
  const std::int64_t minutes = roundedHalfAwayFromZero(seconds / 60);
  if (minutes == 0 && seconds > 0) return "<" + responseMinutesText(1, localeID);
  return responseMinutesText(minutes, localeID);
}

}  // namespace qm
