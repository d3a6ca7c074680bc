/*
 * Checks the duration texts for given locales and for the one taken from the environment. Three
 * functions are covered: a general duration, a plain minute count and the value on a bar, which
 * differ in units and in how they treat short waits.
 */
#include "history/response_duration_text.h"

#include <gtest/gtest.h>

#include "support/scoped_environment.h"

namespace qm {
namespace {

TEST(ResponseDurationTextTest, English) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Rounding goes half up: 2.5 gives 3s and 251.5 gives 252 seconds, or 4m 12s. From an hour on,
  // minutes are rounded instead, so 3690 seconds, 61.5 minutes, gives 1h 2m. A zero second unit is
  // dropped.
  const Case cases[] = {
      {45, "45s"},     {251.5, "4m 12s"}, {44.49, "44s"}, {2.5, "3s"},  {0.4, "0s"},  {0, "0s"},
      {3725, "1h 2m"}, {3690, "1h 2m"},   {3600, "1h"},   {7200, "2h"}, {59.5, "1m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(responseDurationText(c.seconds, "en_US"), c.text) << c.seconds;
}

TEST(ResponseDurationTextTest, MinutesNeverBecomeHours) {
  EXPECT_EQ(responseMinutesText(180, "en_US"), "180m");
  EXPECT_EQ(responseMinutesText(90, "en_US"), "90m");
  EXPECT_EQ(responseMinutesText(1, "en_US"), "1m");
  EXPECT_EQ(responseMinutesText(0, "en_US"), "0m");
}

TEST(ResponseDurationTextTest, BarValueShowsShortWaitsAsUnderAMinute) {
  struct Case {
    double seconds;
    const char* text;
  };
  // The switch lies at 30 seconds, where rounding first reaches one minute. Exactly zero stays 0m.
  const Case cases[] = {
      {1, "<1m"}, {29.9, "<1m"}, {0, "0m"}, {30, "1m"}, {89, "1m"}, {90, "2m"}, {7200, "120m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(responseBarValueText(c.seconds, "en_US"), c.text) << c.seconds;
}

TEST(ResponseDurationTextTest, German) {
  EXPECT_EQ(responseDurationText(3725, "de_DE"), "1 Std., 2 Min.");
  EXPECT_EQ(responseDurationText(251.5, "de_DE"), "4 Min., 12 Sek.");
  EXPECT_EQ(responseDurationText(0, "de_DE"), "0 Sek.");
  EXPECT_EQ(responseMinutesText(180, "de_DE"), "180 Min.");
  EXPECT_EQ(responseBarValueText(10, "de_DE"), "<1 Min.");
}

TEST(ResponseDurationTextTest, UsesTheUserLocale) {
  test::ScopedEnvironment all("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(responseDurationText(45), "45 Sek.");
  EXPECT_EQ(responseMinutesText(90), "90 Min.");
  EXPECT_EQ(responseBarValueText(90), "2 Min.");
  // Overrides the German setting while both objects are in scope, so the locale must be looked up
  // again on a later call.
  test::ScopedEnvironment english("LC_ALL", "en_GB.UTF-8");
  EXPECT_EQ(responseDurationText(45), "45s");
}

}  // namespace
}  // namespace qm
