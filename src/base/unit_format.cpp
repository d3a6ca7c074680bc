/*
 * Makes duration texts in two stages: unitValues does the arithmetic and returns pairs of unit and
 * value, then ICU words them for the locale. When ICU reports a failure, fallbackText words the
 * same pairs, so the numbers do not depend on which path is taken. The only state kept between
 * calls is one measure format per thread. The countdown helpers at the end use neither ICU nor the
 * unit list.
 */
#include "base/unit_format.h"

#include <unicode/fieldpos.h>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace qm {

namespace {

// Far beyond any duration shown, and small enough that rounding cannot overflow.
constexpr std::int64_t kLargestSeconds = std::int64_t{1} << 60;

std::int64_t unitSeconds(DurationUnit unit) {
  switch (unit) {
    case DurationUnit::hours:
      return 3600;
    case DurationUnit::minutes:
      return 60;
    case DurationUnit::seconds:
      return 1;
  }
  return 1;
}

struct UnitValue {
  DurationUnit unit;
  std::int64_t value;
};

// Picks a window of units, `first` to `last`, rounds the total to the last one and divides it out
// from the largest down. 3,725 s in all three units with at most two shown: the window is hours to
// minutes, the total becomes 3,720, the result 1 h and 2 min.
std::vector<UnitValue> unitValues(std::int64_t seconds, const DurationUnitsStyle& style) {
  std::vector<DurationUnit> units = style.allowedUnits;
  if (units.empty()) units.push_back(DurationUnit::seconds);
  std::sort(units.begin(), units.end(),
            [](DurationUnit a, DurationUnit b) { return unitSeconds(a) > unitSeconds(b); });
  // After the sort duplicates stand side by side; left in, a repeated unit would use up a place of
  // the maximum count.
  units.erase(std::unique(units.begin(), units.end()), units.end());

  const bool negative = seconds < 0;
  // The clamp comes before the minus sign, because the smallest 64-bit value has no positive
  // counterpart.
  std::int64_t total =
      std::min(negative ? -std::max(seconds, -kLargestSeconds) : seconds, kLargestSeconds);
  if (total == 0) return {{units.back(), 0}};

  // Stops at the smallest unit even when the total is below it: 20 s in hours and minutes selects
  // minutes and rounds to 0.
  std::size_t first = 0;
  while (first + 1 < units.size() && total < unitSeconds(units[first])) ++first;
  // A maximum of 0 counts as 1, which keeps the subtraction for `last` from wrapping below zero.
  std::size_t count = std::max<std::size_t>(style.maximumUnitCount.value_or(units.size()), 1);
  std::size_t last = std::min(first + count, units.size()) - 1;

  // What the shown units cannot hold is rounded into the last of them, halves up; a carry may
  // reach a larger unit ("1h 59m 40s" becomes "2h").
  const std::int64_t lastSize = unitSeconds(units[last]);
  total = (total + lastSize / 2) / lastSize * lastSize;

  std::vector<UnitValue> values;
  // Starts at the largest unit, not at `first`, to catch a carry: 3,590 s in hours and minutes has
  // its window at minutes, rounds to 3,600 and must come out as 1 h.
  for (std::size_t i = 0; i <= last; ++i) {
    std::int64_t value = total / unitSeconds(units[i]);
    total -= value * unitSeconds(units[i]);
    if (value != 0) values.push_back({units[i], value});
  }
  if (values.empty()) values.push_back({units[last], 0});
  // Only the first value takes the sign: -90 s in minutes and seconds gives -1 and 30. A value
  // rounded to 0 stays 0.
  if (negative) values.front().value = -values.front().value;
  return values;
}

icu::MeasureUnit* createUnit(DurationUnit unit, UErrorCode& status) {
  switch (unit) {
    case DurationUnit::hours:
      return icu::MeasureUnit::createHour(status);
    case DurationUnit::minutes:
      return icu::MeasureUnit::createMinute(status);
    case DurationUnit::seconds:
      return icu::MeasureUnit::createSecond(status);
  }
  return icu::MeasureUnit::createSecond(status);
}

// Making a measure format loads locale data; the chart asks for many labels in a row, mostly in
// one locale, so each thread keeps its last one.
const icu::MeasureFormat* narrowFormat(const std::string& localeID) {
  struct Cached {
    std::string localeID;
    std::unique_ptr<icu::MeasureFormat> format;
  };
  thread_local Cached cached;
  if (!cached.format || cached.localeID != localeID) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::MeasureFormat>(icu::Locale(localeID.c_str()),
                                                       UMEASFMT_WIDTH_NARROW, status);
    if (U_FAILURE(status)) return nullptr;
    // Replaced only once the new format was made, so a failed locale leaves the cached one in
    // place.
    cached = {localeID, std::move(format)};
  }
  // The cache keeps ownership; the pointer holds until this thread asks for another locale.
  return cached.format.get();
}

std::string fallbackText(const std::vector<UnitValue>& values) {
  std::string text;
  for (const auto& [unit, value] : values) {
    if (!text.empty()) text += ' ';
    text += std::to_string(value);
    text += unit == DurationUnit::hours ? "h" : unit == DurationUnit::minutes ? "m" : "s";
  }
  return text;
}

}  // namespace

std::string formatDurationUnits(std::int64_t seconds, const DurationUnitsStyle& style,
                                const std::string& localeID) {
  const std::vector<UnitValue> values = unitValues(seconds, style);
  const icu::MeasureFormat* format = narrowFormat(localeID);
  if (!format) return fallbackText(values);

  UErrorCode status = U_ZERO_ERROR;
  std::vector<icu::Measure> measures;
  measures.reserve(values.size());
  for (const auto& [unit, value] : values) {
    // The measure adopts the unit that createUnit allocates, so nothing is deleted here.
    measures.emplace_back(icu::Formattable(static_cast<int64_t>(value)), createUnit(unit, status),
                          status);
    if (U_FAILURE(status)) return fallbackText(values);
  }
  icu::UnicodeString result;
  icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
  format->formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), result, position,
                         status);
  if (U_FAILURE(status)) return fallbackText(values);
  std::string text;
  result.toUTF8String(text);
  return text;
}

std::int64_t wholeSecondsUntil(Date end, Date now) {
  constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
  const std::int64_t left = end.microsecondsSince1970() - now.microsecondsSince1970();
  // Adding one microsecond less than a second rounds up: 1 left gives 1 s, 1,000,000 gives 1 s,
  // 1,000,001 gives 2 s.
  return left <= 0 ? 0 : (left + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond;
}

// Minutes are not carried into hours: 3,725 s gives "62:05".
std::string minutesSecondsText(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace qm
