/*
 * Checks the weekly chart from its arithmetic up to its pixels. The first tests call static
 * functions on hand-made weeks: the anchor and the width give the columns and the first week in
 * view, the visible range picks the weeks that set the scale, and the scale gives the bar heights.
 * The later tests show the real widget and follow the same path through scrolling, clicks,
 * accessibility and a grabbed picture. Ranges are half-open throughout, and time in the widget
 * tests moves only when the manual scheduler is advanced.
 */
#include "ui/statistics/response_weekly_trend.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <limits>

#include "platform/manual_scheduler.h"
#include "response_chart_pixels.h"
#include "support/calendars.h"
#include "support/scoped_environment.h"
#include "support/scoped_time_zone.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::dateAt;
using Week = ResponseHistoryReport::Week;

// Weeks with the given offsets, a week apart, each with one wait of `seconds` (none for 0).
std::vector<Week> weeksWith(const std::vector<std::pair<std::int64_t, double>>& values) {
  // The start dates simply run on from one entry to the next and take no notice of the offsets, so
  // a list with gaps in its offsets still has distinct, ordered weeks.
  std::vector<Week> weeks;
  Date start = dateAt("2024-09-02T00:00:00Z");
  for (const auto& [offset, seconds] : values) {
    Week week;
    week.start = start;
    // The last day is inclusive: six days after the start, not the start of the next week.
    week.lastDay = start.addingSeconds(6 * 86400);
    week.offset = offset;
    // A week with 0 keeps its empty statistics and so has no value at all, which is not the same
    // as a wait of zero seconds.
    if (seconds > 0) week.statistics = ResponseStatistics({seconds});
    weeks.push_back(week);
    start = start.addingSeconds(7 * 86400);
  }
  return weeks;
}

// Offsets from `first` to `last`, 0 left out, without waits.
std::vector<Week> emptyWeeks(std::int64_t first, std::int64_t last) {
  std::vector<std::pair<std::int64_t, double>> values;
  for (std::int64_t offset = first; offset <= last; ++offset) {
    // There is no week 0: the comparison date parts week -1 from week +1. Offsets -4 to 4
    // therefore give eight weeks, with +1 at index 4.
    if (offset != 0) values.push_back({offset, 0});
  }
  return weeksWith(values);
}

TEST(ResponseWeeklyTrendTest, TheAnchorIsTheFirstWeekAfterTheComparisonDate) {
  EXPECT_EQ(ResponseWeeklyTrend::anchor(emptyWeeks(-4, 4)), 4u);
  EXPECT_EQ(ResponseWeeklyTrend::anchor(emptyWeeks(-16, 4)), 16u);
  // With no week after the date, the anchor is one past the last index, so it must not be used to
  // read a week unchecked.
  EXPECT_EQ(ResponseWeeklyTrend::anchor(emptyWeeks(-3, -1)), 3u);
  EXPECT_EQ(ResponseWeeklyTrend::anchor({}), 0u);
}

TEST(ResponseWeeklyTrendTest, TheDefaultWindowIsFourWeeksOnEachSide) {
  EXPECT_EQ(ResponseWeeklyTrend::defaultRange(emptyWeeks(-4, 4)), (ResponseWeekRange{0, 8}));
  // The anchor is 16, so the window runs from 16 - 4 = 12 up to, but not including, 16 + 4 = 20.
  EXPECT_EQ(ResponseWeeklyTrend::defaultRange(emptyWeeks(-16, 4)), (ResponseWeekRange{12, 20}));
  EXPECT_EQ(ResponseWeeklyTrend::defaultRange(emptyWeeks(-4, 9)), (ResponseWeekRange{0, 8}));
  // Both ends are cut to the list: the anchor is 2, and 2 - 4 and 2 + 4 become 0 and 2.
  EXPECT_EQ(ResponseWeeklyTrend::defaultRange(emptyWeeks(-2, -1)), (ResponseWeekRange{0, 2}));
  // A reported range wins and is kept within the weeks.
  const auto weeks = emptyWeeks(-4, 4);
  // The end of 30 is cut to the eight weeks there are, while the valid start of 2 is kept.
  EXPECT_EQ(ResponseWeeklyTrend::rangeInUse(ResponseWeekRange{2, 30}, weeks),
            (ResponseWeekRange{2, 8}));
  EXPECT_EQ(ResponseWeeklyTrend::rangeInUse(std::nullopt, weeks), (ResponseWeekRange{0, 8}));
}

// The axis is two steps high and has to hold 14/11 of the largest value, so one step must cover at
// least 7/11 of it. The next larger allowed step is taken.
TEST(ResponseChartScaleTest, TheStepHoldsFourteenEleventhsOfTheLargestValue) {
  struct Case {
    std::optional<double> largest;
    int step;
  };
  // For 300 s the target is 300 × 7 / 11 = 190.9 s, or 3.2 minutes, which gives the step of 4. The
  // close pairs test the limits: 94 s needs 59.8 s and fits one minute, 95 s needs 60.5 s and does
  // not; 5657 s needs 3599.9 s and fits 60 minutes, 5658 s needs 3600.5 s and goes on to 90.
  const Case cases[] = {
      {std::nullopt, 1},  // the 30 s default: target 19.09 s
      {19, 1},           {50, 1},    {94, 1},    {95, 2},    {100, 2},   {300, 4},
      {900, 10},         {5000, 60}, {5657, 60}, {5658, 90}, {6000, 90}, {7200, 90},
  };
  for (const Case& c : cases) {
    // A failure prints -1 for the case without a largest value.
    EXPECT_EQ(ResponseChartScale::forLargest(c.largest).stepMinutes, c.step)
        << c.largest.value_or(-1);
  }
  // Two steps of 10 minutes: 2 × 10 × 60 s.
  EXPECT_EQ(ResponseChartScale{10}.topSeconds(), 1200);
}

TEST(ResponseChartScaleTest, OnlyTheWeeksInUseDecideTheScale) {
  const auto weeks = weeksWith({{-3, 6000}, {-2, 40}, {-1, 50}, {1, 100}, {2, 0}});
  // Indices 1 and 2 hold 40 s and 50 s. The 6000 s just outside the range must not count, or one
  // old week would flatten the bars in view.
  EXPECT_EQ(ResponseWeeklyTrend::scale(weeks, {1, 3}, ResponseStatistic::median).stepMinutes, 1);
  // Now the 100 s week is included: 100 × 7 / 11 = 63.6 s no longer fits a one-minute step.
  EXPECT_EQ(ResponseWeeklyTrend::scale(weeks, {1, 5}, ResponseStatistic::median).stepMinutes, 2);
  EXPECT_EQ(ResponseWeeklyTrend::scale(weeks, {0, 5}, ResponseStatistic::median).stepMinutes, 90);
  // No week with a value: the default.
  EXPECT_EQ(ResponseWeeklyTrend::scale(weeks, {4, 5}, ResponseStatistic::average).stepMinutes, 1);
}

TEST(ResponseWeeklyTrendTest, TheHighlightedWeekFollowsTheSelectionThenTheLatestNearbyWait) {
  // The offsets have gaps, so index and offset differ: +2 is at index 5 and +5 at index 8.
  const auto weeks =
      weeksWith({{-6, 60}, {-5, 60}, {-3, 60}, {-1, 0}, {1, 60}, {2, 60}, {3, 0}, {4, 0}, {5, 60}});
  // Week +5 has a wait but lies beyond four weeks; +2 is the latest one within.
  EXPECT_EQ(ResponseWeeklyTrend::highlightedWeek(weeks, std::nullopt), 5u);
  // A selection wins even where the automatic choice would be another week.
  EXPECT_EQ(ResponseWeeklyTrend::highlightedWeek(weeks, weeks[2].start), 2u);
  // A selection naming no week falls back.
  EXPECT_EQ(ResponseWeeklyTrend::highlightedWeek(weeks, dateAt("2030-01-01T00:00:00Z")), 5u);
  // Nothing within four weeks: the latest wait anywhere.
  EXPECT_EQ(ResponseWeeklyTrend::highlightedWeek(weeksWith({{-9, 60}, {-5, 0}, {1, 0}, {6, 60}}),
                                                 std::nullopt),
            3u);
  // With no wait in any week there is nothing to highlight, and the result is empty rather than
  // index 0.
  EXPECT_EQ(ResponseWeeklyTrend::highlightedWeek(emptyWeeks(-4, 4), std::nullopt), std::nullopt);
}

// The plot is the width less 18 px for the marker, and at least 1. The first week in view is the
// anchor less the columns in front of it: with twenty weeks, 16 - (9 - 4) = 11, and with two
// columns, 4 - (2 - 1) = 3.
TEST(ResponseWeeklyTrendTest, ColumnsDivideTheWidthAroundTheComparisonWeek) {
  struct Case {
    const char* name;
    std::size_t weeks;
    std::size_t anchor;
    double width;
    ResponseChartColumns expected;
  };
  // Expected values in order: plot width, capacity, columns used, columns from the anchor on,
  // first week in view, column width. The capacity is what the plot could hold and the count is
  // what it shows, so eight weeks in 600 px have a capacity of 9 but a count of 8. A width that is
  // zero or not a number must still give a positive column width.
  const Case cases[] = {
      // All eight weeks fit: 582 / 8 = 72.75.
      {"eight weeks in 600", 8, 4, 600, {582, 9, 8, 4, 0, 72.75}},
      // Nine columns of 64.67: five before the comparison week, four after.
      {"twenty weeks in 600", 20, 16, 600, {582, 9, 9, 4, 11, 582.0 / 9}},
      {"two columns", 8, 4, 160, {142, 2, 2, 1, 3, 71}},
      {"one column", 8, 4, 100, {82, 1, 1, 1, 4, 82}},
      // Narrower than one column: one column as wide as the plot.
      {"capacity 0", 8, 4, 50, {32, 0, 1, 1, 4, 32}},
      {"capacity 0, one week", 1, 0, 50, {32, 0, 1, 1, 0, 32}},
      {"no width", 8, 4, 0, {1, 0, 1, 1, 4, 1}},
      {"no weeks", 0, 0, 600, {582, 9, 0, 0, 0, 582}},
      {"not a number", 8, 4, std::numeric_limits<double>::quiet_NaN(), {1, 0, 1, 1, 4, 1}},
      // Fewer weeks before the anchor than columns for them: the view starts at the first.
      {"short history", 5, 1, 600, {582, 9, 5, 4, 0, 582.0 / 5}},
  };
  for (const Case& c : cases) {
    const ResponseChartColumns columns = ResponseWeeklyTrend::columns(c.weeks, c.anchor, c.width);
    EXPECT_DOUBLE_EQ(columns.plot, c.expected.plot) << c.name;
    EXPECT_EQ(columns.capacity, c.expected.capacity) << c.name;
    EXPECT_EQ(columns.count, c.expected.count) << c.name;
    EXPECT_EQ(columns.afterAnchor, c.expected.afterAnchor) << c.name;
    EXPECT_EQ(columns.start, c.expected.start) << c.name;
    EXPECT_DOUBLE_EQ(columns.columnWidth, c.expected.columnWidth) << c.name;
  }
}

TEST(ResponseWeeklyTrendTest, TheVisibleRangeHoldsEveryBarTheRectangleMeets) {
  // Eight columns of 72.75 px; the bars are 30 px wide in the middle of their columns, those
  // from the anchor (4) on 18 px further right, behind the marker.
  const double cw = 72.75;
  // Takes the left and right edge instead of a width, so the numbers below can be compared
  // directly with the edges of the bars. Bar 0 ends at 51.375 and bar 1 starts at 72.75 + 21.375 =
  // 94.125, which leaves the gap from 52 to 94 empty.
  auto range = [cw](double left, double right) {
    return ResponseWeeklyTrend::visibleRange(QRectF(left, 0, right - left, 156), 8, 4, cw);
  };
  EXPECT_EQ(range(0, 600), (ResponseWeekRange{0, 8}));
  // Bar 0 runs from 21.375 to 51.375.
  EXPECT_EQ(range(51.375, 600), (ResponseWeekRange{1, 8}));
  // 51 is still left of the bar's right edge at 51.375, so a sliver of bar 0 is in view and the
  // bar counts.
  EXPECT_EQ(range(51, 600), (ResponseWeekRange{0, 8}));
  // Touching is not meeting: the rectangle ends exactly where bar 0 begins.
  EXPECT_EQ(range(0, 21.375), (ResponseWeekRange{}));
  EXPECT_EQ(range(0, 21.5), (ResponseWeekRange{0, 1}));
  // Bar 4 starts at 4 × 72.75 + 21.375 + 18 = 330.375.
  EXPECT_EQ(range(0, 330.375), (ResponseWeekRange{0, 4}));
  EXPECT_EQ(range(0, 331), (ResponseWeekRange{0, 5}));
  // Between two bars only.
  EXPECT_EQ(range(52, 94), (ResponseWeekRange{}));
  // Beyond the content, empty or not finite.
  EXPECT_EQ(range(5000, 6000), (ResponseWeekRange{}));
  EXPECT_EQ(range(-300, -10), (ResponseWeekRange{}));
  // A rectangle without width meets nothing, even inside the content.
  EXPECT_EQ(ResponseWeeklyTrend::visibleRange(QRectF(10, 0, 0, 156), 8, 4, cw),
            (ResponseWeekRange{}));
  const double infinity = std::numeric_limits<double>::infinity();
  // The right edge is -infinity + infinity, which is not a number, so no comparison with a bar
  // could be relied on.
  EXPECT_EQ(ResponseWeeklyTrend::visibleRange(QRectF(-infinity, 0, infinity, 156), 8, 4, cw),
            (ResponseWeekRange{}));
  EXPECT_EQ(ResponseWeeklyTrend::visibleRange(
                QRectF(std::numeric_limits<double>::quiet_NaN(), 0, 100, 156), 8, 4, cw),
            (ResponseWeekRange{}));
  // Huge but finite, so it is a valid request for all the weeks. The edge has to be limited before
  // it becomes an index, because converting a double that does not fit an integer type is
  // undefined.
  EXPECT_EQ(ResponseWeeklyTrend::visibleRange(QRectF(0, 0, 1e300, 156), 8, 4, cw),
            (ResponseWeekRange{0, 8}));
}

TEST(ResponseWeekBarTest, BarsAreAtLeastTwoPixelsHigh) {
  // The full scale is 84 px, so 600 of 1200 s gives 42.
  EXPECT_DOUBLE_EQ(ResponseWeekBar::barHeight(600, 1200), 42);
  EXPECT_DOUBLE_EQ(ResponseWeekBar::barHeight(1200, 1200), 84);
  // 1 s on the 2-minute step.
  EXPECT_DOUBLE_EQ(ResponseWeekBar::barHeight(1, 240), 2);
  // A recorded wait of zero still gets a visible bar; a week without waits has none. By
  // proportion, 1 s of 240 would be 0.35 px and vanish.
  EXPECT_DOUBLE_EQ(ResponseWeekBar::barHeight(0, 240), 2);
}

class ResponseWeekTextTest : public test::UiTest {
 protected:
  test::ScopedEnvironment locale_{"LC_ALL", "en_US.UTF-8"};
  // Dates are written in the local zone, so it is fixed along with the locale; elsewhere midnight
  // UTC could fall on the day before.
  test::ScopedTimeZone zone_{"UTC"};
};

TEST_F(ResponseWeekTextTest, LabelsValuesAndSpokenWeeks) {
  Week week;
  week.start = dateAt("2025-01-13T00:00:00Z");
  week.lastDay = dateAt("2025-01-15T00:00:00Z");
  week.offset = -1;
  // A partial week is the one cut by the comparison date. It is named by its side, and the offset
  // only decides which side that is.
  week.isPartial = true;
  EXPECT_EQ(ResponseWeekBar::label(week), QStringLiteral("Before"));
  EXPECT_EQ(ResponseWeekBar::spokenWeek(week), QStringLiteral("Installation week before setup"));
  // The month is written once because both days share it, and the dash stands between thin spaces,
  // which a comparison with ordinary spaces would miss.
  EXPECT_EQ(ResponseWeekBar::dateText(week), QStringLiteral("Jan 13\u2009–\u200915"));
  week.offset = 1;
  EXPECT_EQ(ResponseWeekBar::label(week), QStringLiteral("After"));
  EXPECT_EQ(ResponseWeekBar::spokenWeek(week), QStringLiteral("Installation week after setup"));
  // A whole week is labelled by its distance instead, with the sign written out for both
  // directions.
  week.isPartial = false;
  week.offset = 3;
  EXPECT_EQ(ResponseWeekBar::label(week), QStringLiteral("+3 wk"));
  week.offset = -2;
  EXPECT_EQ(ResponseWeekBar::label(week), QStringLiteral("-2 wk"));
  // A bucket whose start is not before its last day shows one date.
  week.lastDay = week.start;
  EXPECT_EQ(ResponseWeekBar::dateText(week), QStringLiteral("Jan 13"));

  // The singular goes by the distance without its sign, so 1 and -1 both say "week".
  EXPECT_EQ(ResponseWeekBar::offsetDescription(1), QStringLiteral("1 week after"));
  EXPECT_EQ(ResponseWeekBar::offsetDescription(-1), QStringLiteral("1 week before"));
  EXPECT_EQ(ResponseWeekBar::offsetDescription(-3), QStringLiteral("3 weeks before"));
  EXPECT_EQ(ResponseWeekBar::offsetDescription(2), QStringLiteral("2 weeks after"));

  EXPECT_EQ(ResponseWeekBar::valueText(std::nullopt), QStringLiteral("No recorded intervals"));
  // Short waits get a text of their own, since rounding to whole minutes would show 1 s as zero.
  // From there on the value is rounded: 90 s is 1.5 minutes and reads 2m.
  EXPECT_EQ(ResponseWeekBar::valueText(1), QStringLiteral("<1m"));
  EXPECT_EQ(ResponseWeekBar::valueText(90), QStringLiteral("2m"));
  // Listed from top to bottom: two steps, one step, zero. Large steps stay in minutes, so 180m is
  // not turned into hours.
  EXPECT_EQ(ResponseChartAxis::labels(ResponseChartScale{1}),
            (std::vector<QString>{"2m", "1m", "0"}));
  EXPECT_EQ(ResponseChartAxis::labels(ResponseChartScale{90}),
            (std::vector<QString>{"180m", "90m", "0"}));
  EXPECT_EQ(ResponseComparisonMarker::label(dateAt("2025-01-15T15:00:00Z")),
            QStringLiteral("Started using Quillmere Jan 15"));
}

// The chart as a widget, on hand-driven time.
class ResponseWeeklyTrendViewTest : public test::UiTest {
 protected:
  // Builds and shows a chart on the manual clock. The default width of 634 leaves 600 px for the
  // scrolling part, which is what the column numbers in the tests rest on. Chosen weeks are
  // collected in `selected_`.
  std::unique_ptr<ResponseWeeklyTrend> chart(std::vector<Week> weeks, int width = 634,
                                             std::optional<Date> selection = std::nullopt) {
    auto trend = std::make_unique<ResponseWeeklyTrend>(
        std::move(weeks), ResponseStatistic::median, selection,
        [this](Date start) { selected_.push_back(start); }, nullptr, &scheduler_, &clock_);
    test::showOffscreen(*trend, QSize(width, ResponseChartMetrics::kHeight));
    return trend;
  }

  // A click in the middle of week `index`'s bar area.
  static void click(ResponseWeeklyTrend& trend, std::size_t index) {
    // columnLeft() already contains the shift behind the marker, so the same sum works on both
    // sides of it. The height lies below the top band, inside the columns.
    const QPointF point(trend.columnLeft(index) + trend.columnLayout().columnWidth / 2,
                        ResponseChartMetrics::kTopBand + 40);
    // Sent to the content and not to the chart, so the point is in content coordinates and needs
    // no correction for scrolling.
    QTest::mouseClick(trend.content(), Qt::LeftButton, {}, point.toPoint());
  }

  int scrollPosition(const ResponseWeeklyTrend& trend) {
    // The scroll bar counts whole pixels, so expected positions have to be rounded before they are
    // compared.
    return trend.scrollView()->horizontalScrollBar()->value();
  }

  // Declared before the scheduler, which is built on it.
  ManualClock clock_;
  ManualScheduler scheduler_{clock_};
  std::vector<Date> selected_;
};

TEST_F(ResponseWeeklyTrendViewTest, EightWeeksFitWithoutScrollingAndTheMarkerInTheMiddle) {
  // The scrolling part is 600 px wide.
  auto trend = chart(
      weeksWith({{-4, 60}, {-3, 60}, {-2, 60}, {-1, 60}, {1, 60}, {2, 60}, {3, 60}, {4, 60}}));
  EXPECT_EQ(trend->columnLayout().count, 8u);
  EXPECT_DOUBLE_EQ(trend->columnLayout().columnWidth, 72.75);
  EXPECT_EQ(scrollPosition(*trend), 0);
  EXPECT_EQ(trend->scrollView()->horizontalScrollBar()->maximum(), 0);
  // The marker stands between the fourth and the fifth column: 4 × 72.75 = 291.
  EXPECT_DOUBLE_EQ(trend->columnLeft(3) + 72.75, 291);
  // The first column after the marker moves right by the marker's 18 px. The four columns behind
  // it then end at 309 + 4 × 72.75 = 600, exactly the visible width, so nothing needs to scroll.
  EXPECT_DOUBLE_EQ(trend->columnLeft(4), 291 + ResponseChartMetrics::kMarkerWidth);
  EXPECT_EQ(trend->visibleWeeks(), (ResponseWeekRange{0, 8}));
}

TEST_F(ResponseWeeklyTrendViewTest, TwentyWeeksOpenWithFiveBeforeAndFourAfter) {
  auto trend = chart(emptyWeeks(-16, 4));
  EXPECT_EQ(trend->columnLayout().count, 9u);
  // The chart opens at the weeks around the comparison date, not at the oldest one.
  EXPECT_EQ(trend->columnLayout().start, 11u);
  EXPECT_EQ(trend->weeks()[11].offset, -5);
  // Week -5 at the leading edge.
  EXPECT_EQ(scrollPosition(*trend), std::lround(11 * 582.0 / 9));
  // 20 - 11 = 9 weeks, as many as there are columns; none peeks in at the edges.
  EXPECT_EQ(trend->visibleWeeks(), (ResponseWeekRange{11, 20}));
}

TEST_F(ResponseWeeklyTrendViewTest, ScrollingRescalesToTheWeeksInView) {
  std::vector<std::pair<std::int64_t, double>> values;
  for (std::int64_t offset = -16; offset <= 4; ++offset) {
    // Week 0 does not exist, so the twenty weeks take indices 0 to 19 and the newest is bar 19.
    if (offset == 0) continue;
    // Old weeks waited long; recent ones briefly.
    values.push_back({offset, offset <= -8 ? 3000 : 60});
  }
  auto trend = chart(weeksWith(values));
  // Weeks -5 … +4 in view, all brief.
  EXPECT_EQ(trend->currentScale().stepMinutes, 1);
  // 60 s on a scale of 120 s: 42 px. Kept to show later that this bar shrinks although its own
  // wait stays the same.
  const double before = trend->bar(19).barRect().height();
  trend->scrollView()->horizontalScrollBar()->setValue(0);
  // Ten weeks for nine columns: the marker is out of view, so its 18 px go to another column. Bar
  // 9 starts at 9 × 64.67 + 17.33 = 599.33 and just reaches into the 600 px.
  EXPECT_EQ(trend->visibleWeeks(), (ResponseWeekRange{0, 10}));
  // The largest wait in view is now 3000 s, and 3000 × 7 / 11 = 1909 s, or 31.8 minutes, needs the
  // 60-minute step.
  EXPECT_EQ(trend->currentScale().stepMinutes, 60);
  // The axis changes its labels at once; only the heights of the bars are animated.
  EXPECT_EQ(trend->axis()->scale().stepMinutes, 60);
  // The bars follow within the animation.
  EXPECT_TRUE(trend->scaleTransition().isRunning());
  // The extra 0.05 s puts the clock past the end, so the last step does not hang on rounding.
  scheduler_.advance(ResponseChartMetrics::kScaleAnimationSeconds + 0.05);
  EXPECT_FALSE(trend->scaleTransition().isRunning());
  EXPECT_NEAR(trend->bar(0).barRect().height(), 3000 * 84 / 7200.0, 1e-9);
  // 60 s of 7200 would be 0.7 px, so the bar is down to its minimum of 2.
  EXPECT_LT(trend->bar(19).barRect().height(), before);
}

TEST_F(ResponseWeeklyTrendViewTest, ReducedMotionRescalesAtOnce) {
  AppearanceState::shared().setReduceMotion(true);
  // Thirteen weeks with the anchor at index 9. The view opens at 9 - 5 = 4, just behind the four
  // long weeks, so the scale starts small until the chart is scrolled.
  auto trend = chart(weeksWith({{-9, 3000},
                                {-8, 3000},
                                {-7, 3000},
                                {-6, 3000},
                                {-5, 60},
                                {-4, 60},
                                {-3, 60},
                                {-2, 60},
                                {-1, 60},
                                {1, 60},
                                {2, 60},
                                {3, 60},
                                {4, 60}}));
  EXPECT_EQ(trend->currentScale().stepMinutes, 1);
  trend->scrollView()->horizontalScrollBar()->setValue(0);
  EXPECT_EQ(trend->currentScale().stepMinutes, 60);
  EXPECT_FALSE(trend->scaleTransition().isRunning());
  // Checked without advancing the scheduler: the height must be final as soon as the scroll
  // position is set.
  EXPECT_NEAR(trend->bar(0).barRect().height(), 3000 * 84 / 7200.0, 1e-9);
}

TEST_F(ResponseWeeklyTrendViewTest, ClickingAWeekSelectsItButUpcomingWeeksCannotBeClicked) {
  auto weeks = weeksWith({{-4, 60}, {-3, 60}, {-2, 0}, {-1, 60}, {1, 60}, {2, 60}, {3, 0}, {4, 0}});
  // Index 7 is week +4. Its missing wait alone would not lock it, as the flag is what disables the
  // bar.
  weeks[7].isUpcoming = true;
  auto trend = chart(weeks);
  // No selection: week +2, the latest with a wait within four weeks.
  EXPECT_EQ(trend->highlightedIndex(), 5u);
  EXPECT_TRUE(trend->bar(5).isSelected());
  click(*trend, 1);
  // The callback gets the week's start date, not its index, so the owner can keep the choice when
  // the list of weeks changes.
  EXPECT_EQ(selected_, std::vector<Date>{weeks[1].start});
  // The chart moves its highlight itself; nothing in this test hands the selection back to it.
  EXPECT_EQ(trend->highlightedIndex(), 1u);
  EXPECT_FALSE(trend->bar(7).isEnabled());
  click(*trend, 7);
  // Still the one entry from the first click: the upcoming week reported nothing.
  EXPECT_EQ(selected_.size(), 1u);
  // Below the columns' frames nothing is picked.
  QTest::mouseClick(trend->content(), Qt::LeftButton, {}, QPoint(trend->columnLeft(2) + 30, 10));
  EXPECT_EQ(selected_.size(), 1u);
}

TEST_F(ResponseWeeklyTrendViewTest, AssistiveTechnologySeesOneButtonPerWeekAndTheMarker) {
  // The names contain dates, so this test fixes the locale and the zone for itself before the
  // chart is built.
  test::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  test::ScopedTimeZone zone("UTC");
  auto weeks = weeksWith({{-4, 60}, {-3, 60}, {-2, 0}, {-1, 60}, {1, 60}, {2, 60}, {3, 0}, {4, 0}});
  weeks[7].isUpcoming = true;
  auto trend = chart(weeks);
  QAccessibleInterface* chartElement = QAccessible::queryAccessibleInterface(trend.get());
  EXPECT_EQ(chartElement->text(QAccessible::Name), QStringLiteral("Weekly median"));
  QAccessibleInterface* content = QAccessible::queryAccessibleInterface(trend->content());
  // Eight weeks and the marker, which comes last at index 8. The weeks keep their own indices as
  // child numbers.
  ASSERT_EQ(content->childCount(), 9);
  QAccessibleInterface* second = content->child(1);
  EXPECT_EQ(second->role(), QAccessible::Button);
  EXPECT_EQ(second->text(QAccessible::Name),
            QStringLiteral("3 weeks before, ") + ResponseWeekBar::dateText(weeks[1]));
  EXPECT_EQ(second->text(QAccessible::Value), QStringLiteral("1m"));
  EXPECT_EQ(content->child(2)->text(QAccessible::Value), QStringLiteral("No recorded intervals"));
  // An upcoming week has no waits either, but it is announced as upcoming and not as a week
  // without intervals.
  EXPECT_EQ(content->child(7)->text(QAccessible::Value), QStringLiteral("Upcoming week"));
  EXPECT_TRUE(content->child(7)->state().disabled);
  EXPECT_TRUE(content->child(5)->state().selected);
  // Pressing through the accessibility interface must do the same as a mouse click on the week.
  second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(trend->highlightedIndex(), 1u);
  EXPECT_EQ(content->child(8)->role(), QAccessible::Graphic);
  EXPECT_TRUE(content->child(8)->text(QAccessible::Name).startsWith("Started using Quillmere "));
}

TEST_F(ResponseWeeklyTrendViewTest, BarsAreDrawnAtTheScaledHeight) {
  // Largest 900 s: a 10-minute step, 84 px for 1,200 s.
  auto trend = chart(
      weeksWith({{-4, 300}, {-3, 900}, {-2, 0}, {-1, 600}, {1, 1}, {2, 450}, {3, 0}, {4, 0}}));
  // 900 × 7 / 11 = 572.7 s, or 9.5 minutes. The heights below hold only for this step, so the test
  // stops here if it differs.
  ASSERT_EQ(trend->currentScale().stepMinutes, 10);
  const QImage image = trend->grab().toImage();
  // At 84 px for 1200 s, 300 s gives 21 px, 900 s gives 63 and 600 s gives 42; 1 s is raised to
  // the minimum of 2. The 450 s week is left out because its 31.5 px is no whole number of pixels.
  for (const auto& [index, height] : {std::pair{0, 21}, {1, 63}, {3, 42}, {4, 2}}) {
    const ResponseWeekBar bar = trend->bar(index);
    // The bar's rectangle is relative to its column, so the column's left edge is added first. The
    // sum is then mapped from the scrolled content to the chart, because the picture shows the
    // whole chart including the axis.
    const QPoint centre = trend->content()->mapTo(
        trend.get(), QPointF(trend->columnLeft(index) + bar.barRect().center().x(), 0).toPoint());
    // Measured from the lowest pixel row of the bar area, where the bars stand.
    EXPECT_EQ(
        test::barPixelHeight(image, centre.x(),
                             ResponseChartMetrics::kTopBand + ResponseChartMetrics::kBarArea - 1,
                             bar.week().offset, bar.isSelected(), Palette::background()),
        height)
        << "week " << bar.week().offset;
  }
  // Week -2 has no wait: no bar.
  EXPECT_TRUE(trend->bar(2).barRect().isEmpty());
}

}  // namespace
}  // namespace qm
