/*
 * Checks that formatDurationUnits turns a count of seconds into short localized text. Each
 * parameterized case names a style, which sets the permitted units and optionally how many may
 * appear, together with a locale and the exact result. A separate test covers the ends of the
 * 64-bit range and a default style.
 */
#include "base/unit_format.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

const DurationUnitsStyle kTwoOfHoursMinutesSeconds{
    {DurationUnit::hours, DurationUnit::minutes, DurationUnit::seconds}, 2};
const DurationUnitsStyle kMinutesOnly{{DurationUnit::minutes}, std::nullopt};
// The units are listed out of order on purpose; the output still runs from hours down to seconds.
const DurationUnitsStyle kAllOfHoursMinutesSeconds{
    {DurationUnit::seconds, DurationUnit::hours, DurationUnit::minutes}, std::nullopt};

struct Case {
  std::int64_t seconds;
  // Points at one of the constants above, so a style used here has to outlive the registered
  // cases.
  const DurationUnitsStyle* style;
  const char* locale;
  const char* text;
};

class FormatDurationUnitsTest : public ::testing::TestWithParam<Case> {};

TEST_P(FormatDurationUnitsTest, Formats) {
  const Case& c = GetParam();
  EXPECT_EQ(formatDurationUnits(c.seconds, *c.style, c.locale), c.text)
      << c.seconds << " s in " << c.locale;
}

// Rounding can carry upward: 7170 s is 1 h 59.5 min, the minutes round to 60, and the result is
// 2h. Zero units are dropped, as in 3605 s, unless nothing else is left, as in 0s. A negative
// duration gets a single minus in front.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDurationUnitsTest,
    ::testing::Values(
        Case{45, &kTwoOfHoursMinutesSeconds, "en_US", "45s"},
        Case{252, &kTwoOfHoursMinutesSeconds, "en_US", "4m 12s"},
        Case{3600, &kTwoOfHoursMinutesSeconds, "en_US", "1h"},
        // The seconds do not fit two units: rounded into the minutes, halves up.
        Case{3725, &kTwoOfHoursMinutesSeconds, "en_US", "1h 2m"},
        Case{3689, &kTwoOfHoursMinutesSeconds, "en_US", "1h 1m"},
        Case{3690, &kTwoOfHoursMinutesSeconds, "en_US", "1h 2m"},
        // The two units are the largest one and the one right below it.
        Case{3605, &kTwoOfHoursMinutesSeconds, "en_US", "1h"},
        Case{7170, &kTwoOfHoursMinutesSeconds, "en_US", "2h"},
        Case{0, &kTwoOfHoursMinutesSeconds, "en_US", "0s"},
        Case{-3725, &kTwoOfHoursMinutesSeconds, "en_US", "-1h 2m"},
        Case{3725, &kAllOfHoursMinutesSeconds, "en_US", "1h 2m 5s"},
        Case{10800, &kMinutesOnly, "en_US", "180m"},
        Case{0, &kMinutesOnly, "en_US", "0m"},
        Case{29, &kMinutesOnly, "en_US", "0m"},
        Case{30, &kMinutesOnly, "en_US", "1m"},
        Case{3725, &kTwoOfHoursMinutesSeconds, "de_DE", "1 Std., 2 Min."},
        Case{45, &kTwoOfHoursMinutesSeconds, "de_DE", "45 Sek."},
        Case{5400, &kMinutesOnly, "de_DE", "90 Min."}));

TEST(FormatDurationUnitsEdgeTest, ExtremesDoNotOverflow) {
  // INT64_MIN has no positive counterpart in 64 bits, so simply negating it would overflow. Only
  // the presence of some text is required here.
  EXPECT_FALSE(
      formatDurationUnits(INT64_MIN, kTwoOfHoursMinutesSeconds, "en_US").empty());
  EXPECT_FALSE(
      formatDurationUnits(INT64_MAX, kTwoOfHoursMinutesSeconds, "en_US").empty());
  EXPECT_EQ(formatDurationUnits(59, DurationUnitsStyle{}, "en_US"), "59s");
}

}  // namespace
}  // namespace qm
