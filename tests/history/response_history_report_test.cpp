/*
 * Checks how waits, each with a start and an end, are sorted into weeks before and after a
 * comparison date, and which of them count. The fixture holds a comparison date, a current time
 * and a calendar; a test changes the first two before it builds a report, then looks weeks up by
 * their signed offset. The last group of tests goes one level higher, from waits grouped by tool
 * to one report per tool and a combined one. All times are fixed strings, so the system clock
 * plays no part.
 */
#include "history/response_history_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/response_history.h"
#include "support/calendars.h"

namespace qm {
namespace {

using test::calendarIn;
using test::dateAt;

// The end is derived from the start, so a negative number of seconds gives a wait that ends before
// it starts, which the filter test relies on.
ResponseInterval wait(std::string id, std::string_view start, double seconds,
                      ResponseMetric metric = ResponseMetric::betweenTurns) {
  const Date begin = dateAt(start);
  return ResponseInterval{std::move(id), metric, begin, begin.addingSeconds(seconds)};
}

// Keeps the report's own order, so comparing the result with a literal list checks the sorting of
// the weeks as well as their offsets.
std::vector<std::int64_t> offsetsOf(const ResponseHistoryReport& report) {
  std::vector<std::int64_t> offsets;
  for (const auto& week : report.weeks) offsets.push_back(week.offset);
  return offsets;
}

// The result points into the report, so the report must be kept in a variable for as long as the
// week is used. A missing offset is recorded as a failure but does not end the test.
const ResponseHistoryReport::Week* weekAt(const ResponseHistoryReport& report,
                                          std::int64_t offset) {
  for (const auto& week : report.weeks) {
    if (week.offset == offset) return &week;
  }
  ADD_FAILURE() << "no week " << offset;
  return nullptr;
}

// Weeks start on Monday 00:00 in Berlin; the first block came on Wednesday 15 January 2025 at
// 15:00, and it is now Monday 27 January 2025, 10:00.
class WeeklyReportTest : public ::testing::Test {
 protected:
  // Reads the fixture's dates at the time of the call, so a test must assign comparison_ or now_
  // before calling it.
  ResponseHistoryReport build(const std::vector<ResponseInterval>& intervals) {
    return ResponseHistoryReport::build(intervals, comparison_, now_, calendar_);
  }

  Calendar calendar_ = calendarIn("de_DE", "Europe/Berlin");
  Date comparison_ = dateAt("2025-01-15T15:00:00+01:00");
  Date now_ = dateAt("2025-01-27T10:00:00+01:00");
};

// There is no week 0: the week holding the comparison date is cut at that moment into −1 and +1.
// Here −1 runs from Monday the 13th to Wednesday the 15th at 15:00, and +1 from there through
// Sunday the 19th.
TEST_F(WeeklyReportTest, ListsFourWeeksOnEachSideAroundTheSplitAnchorWeek) {
  const auto report = build({});
  EXPECT_EQ(report.comparisonDate, comparison_);
  EXPECT_EQ(offsetsOf(report), (std::vector<std::int64_t>{-4, -3, -2, -1, 1, 2, 3, 4}));

  struct Expected {
    std::int64_t offset;
    const char* start;
    // Midnight at the start of the last day the week touches, not an exclusive end. Both halves of
    // the split week touch 15 January, so −1 has it as its last day although +1 starts on it.
    const char* lastDay;
    bool isPartial;
    bool isUpcoming;
  };
  const Expected expected[] = {
      {-4, "2024-12-23T00:00:00+01:00", "2024-12-29T00:00:00+01:00", false, false},
      {-2, "2025-01-06T00:00:00+01:00", "2025-01-12T00:00:00+01:00", false, false},
      {-1, "2025-01-13T00:00:00+01:00", "2025-01-15T00:00:00+01:00", true, false},
      {1, "2025-01-15T15:00:00+01:00", "2025-01-19T00:00:00+01:00", true, false},
      {2, "2025-01-20T00:00:00+01:00", "2025-01-26T00:00:00+01:00", false, false},
      {3, "2025-01-27T00:00:00+01:00", "2025-02-02T00:00:00+01:00", false, false},
      {4, "2025-02-03T00:00:00+01:00", "2025-02-09T00:00:00+01:00", false, true},
  };
  for (const auto& e : expected) {
    const auto* week = weekAt(report, e.offset);
    // weekAt has already recorded the failure, so the remaining weeks can still be checked.
    if (!week) continue;
    EXPECT_EQ(week->start, dateAt(e.start)) << e.offset;
    EXPECT_EQ(week->lastDay, dateAt(e.lastDay)) << e.offset;
    EXPECT_EQ(week->isPartial, e.isPartial) << e.offset;
    // Week 3 began at midnight on 27 January, ten hours before now, so it is not upcoming even
    // though most of it lies ahead. Week 4 begins on 3 February and is.
    EXPECT_EQ(week->isUpcoming, e.isUpcoming) << e.offset;
    EXPECT_EQ(week->statistics.count, 0u) << e.offset;
  }
  EXPECT_EQ(report.before.count, 0u);
  EXPECT_EQ(report.after.count, 0u);
  // Twelve days have passed since the comparison date, so it is the lack of waits that makes the
  // report unavailable.
  EXPECT_FALSE(report.isAvailable);
}

// The first wait runs from 14:50 to 15:10, across the comparison at 15:00, and counts on neither
// side. The other two fall on the same day but wholly on one side each.
TEST_F(WeeklyReportTest, SplitsTheDayOfTheComparisonDate) {
  const auto report = build({
      wait("straddles", "2025-01-15T14:50:00+01:00", 1200),
      wait("morning", "2025-01-15T10:00:00+01:00", 300),
      wait("afternoon", "2025-01-15T16:00:00+01:00", 600),
  });
  EXPECT_EQ(report.before, ResponseStatistics({300}));
  EXPECT_EQ(report.after, ResponseStatistics({600}));
  EXPECT_EQ(weekAt(report, -1)->statistics, ResponseStatistics({300}));
  EXPECT_EQ(weekAt(report, 1)->statistics, ResponseStatistics({600}));
  EXPECT_TRUE(report.isAvailable);
}

// Pins the week boundaries: Monday 00:00:00 already belongs to the new week, while a wait from
// Sunday 23:59:00 to 23:59:30 still belongs to the old one.
TEST_F(WeeklyReportTest, PlacesWaitsInTheirCalendarWeeks) {
  const auto report = build({
      wait("sunday before", "2025-01-12T23:00:00+01:00", 60),          // −2
      wait("monday of the anchor", "2025-01-13T00:00:00+01:00", 120),  // −1
      wait("sunday after", "2025-01-19T23:59:00+01:00", 30),           // +1
      wait("monday after", "2025-01-20T08:00:00+01:00", 240),          // +2
      wait("this morning", "2025-01-27T09:00:00+01:00", 480),          // +3
  });
  EXPECT_EQ(weekAt(report, -2)->statistics, ResponseStatistics({60}));
  EXPECT_EQ(weekAt(report, -1)->statistics, ResponseStatistics({120}));
  EXPECT_EQ(weekAt(report, 1)->statistics, ResponseStatistics({30}));
  EXPECT_EQ(weekAt(report, 2)->statistics, ResponseStatistics({240}));
  EXPECT_EQ(weekAt(report, 3)->statistics, ResponseStatistics({480}));
  EXPECT_EQ(report.before, ResponseStatistics({60, 120}));
  EXPECT_EQ(report.after, ResponseStatistics({30, 240, 480}));
}

TEST_F(WeeklyReportTest, FiltersWaits) {
  using M = ResponseMetric;
  struct Case {
    const char* name;
    std::vector<ResponseInterval> intervals;
    // The durations expected after the comparison date; an empty list means that the wait was
    // dropped.
    std::vector<double> counted;
  };
  // Both limits are inclusive: 7200 seconds between turns and 3600 for questions. A wait from
  // 23:50 lasting 1200 seconds ends at 00:10 the next day and is dropped. One from 09:58 lasting
  // 120 seconds ends exactly at now and counts; one from 09:59 ends a minute too late. An id is
  // taken per metric, and only by a wait that passes the filters: 9000 seconds is over the limit,
  // so the later wait of 90 with the same id still counts.
  const Case cases[] = {
      {"across midnight", {wait("a", "2025-01-20T23:50:00+01:00", 1200)}, {}},
      {"between turns at the limit", {wait("a", "2025-01-20T10:00:00+01:00", 7200)}, {7200}},
      {"between turns over the limit", {wait("a", "2025-01-20T10:00:00+01:00", 7200.5)}, {}},
      {"question at the limit",
       {wait("a", "2025-01-20T10:00:00+01:00", 3600, M::questions)},
       {3600}},
      {"question over the limit", {wait("a", "2025-01-20T10:00:00+01:00", 3601, M::questions)}, {}},
      {"negative", {wait("a", "2025-01-20T10:00:00+01:00", -1)}, {}},
      {"zero", {wait("a", "2025-01-20T10:00:00+01:00", 0)}, {0}},
      {"ends after now", {wait("a", "2025-01-27T09:59:00+01:00", 120)}, {}},
      {"ends now", {wait("a", "2025-01-27T09:58:00+01:00", 120)}, {120}},
      {"same metric and id once",
       {wait("a", "2025-01-20T10:00:00+01:00", 60), wait("a", "2025-01-21T10:00:00+01:00", 90)},
       {60}},
      {"same id under both metrics twice",
       {wait("a", "2025-01-20T10:00:00+01:00", 60),
        wait("a", "2025-01-21T10:00:00+01:00", 90, M::questions)},
       {60, 90}},
      {"a rejected wait claims nothing",
       {wait("a", "2025-01-20T10:00:00+01:00", 9000), wait("a", "2025-01-21T10:00:00+01:00", 90)},
       {90}},
      {"a later duplicate is dropped whatever its times",
       {wait("a", "2025-01-20T10:00:00+01:00", 60), wait("a", "2025-01-20T23:50:00+01:00", 1200),
        wait("a", "2025-01-10T10:00:00+01:00", 30)},
       {60}},
  };
  for (const auto& c : cases) {
    // Every wait here would lie after the comparison date.
    const auto report = build(c.intervals);
    // Also covers the duplicate dated 10 January, which would be counted here if it were not
    // dropped for its id.
    EXPECT_EQ(report.before.count, 0u) << c.name;
    EXPECT_EQ(report.after, ResponseStatistics(c.counted)) << c.name;
  }
}

TEST_F(WeeklyReportTest, ComparisonAtTheStartOfAWeekSplitsNothing) {
  // Exactly the start of a week, so nothing is left over to form a partial week: −1 is the whole
  // week from 6 January and +1 the whole week from the 13th.
  comparison_ = dateAt("2025-01-13T00:00:00+01:00");
  const auto report = build({
      wait("sunday", "2025-01-12T22:00:00+01:00", 60),
      wait("monday", "2025-01-13T00:00:00+01:00", 90),
  });
  const auto* before = weekAt(report, -1);
  const auto* after = weekAt(report, 1);
  // Fatal, because both pointers are dereferenced below.
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->start, dateAt("2025-01-06T00:00:00+01:00"));
  EXPECT_EQ(before->lastDay, dateAt("2025-01-12T00:00:00+01:00"));
  EXPECT_FALSE(before->isPartial);
  EXPECT_EQ(before->statistics, ResponseStatistics({60}));
  EXPECT_EQ(after->start, comparison_);
  EXPECT_EQ(after->lastDay, dateAt("2025-01-19T00:00:00+01:00"));
  EXPECT_FALSE(after->isPartial);
  EXPECT_EQ(after->statistics, ResponseStatistics({90}));
  // Now lies in the third week after.
  EXPECT_EQ(offsetsOf(report), (std::vector<std::int64_t>{-4, -3, -2, -1, 1, 2, 3, 4}));
  // Counting from the 13th as week 1, the 20th is week 2 and the 27th, the day of now, is week 3.
  EXPECT_EQ(weekAt(report, 3)->start, dateAt("2025-01-27T00:00:00+01:00"));
}

TEST_F(WeeklyReportTest, LongAfterTheComparisonEveryBegunWeekIsListed) {
  now_ = dateAt("2025-03-05T10:00:00+01:00");
  const auto report = build({});
  // Seven weeks and two days after Monday 13 January: the eighth week after it.
  EXPECT_EQ(report.weeks.back().offset, 8);
  EXPECT_EQ(report.weeks.back().start, dateAt("2025-03-03T00:00:00+01:00"));
  EXPECT_FALSE(report.weeks.back().isUpcoming);
  // Four weeks before and eight after; the list grows past its usual four only on the later side.
  EXPECT_EQ(report.weeks.size(), 12u);
}

TEST_F(WeeklyReportTest, ComparisonInTheFutureIsClampedToNow) {
  comparison_ = dateAt("2025-02-01T12:00:00+01:00");
  // A wait of no length right now starts at the clamped comparison date: it counts after it.
  const auto report = build({ResponseInterval{"now", ResponseMetric::betweenTurns, now_, now_}});
  // The report carries the clamped date, not the one passed in, so the two sides are divided at
  // now.
  EXPECT_EQ(report.comparisonDate, now_);
  EXPECT_EQ(report.after.count, 1u);
  // A wait is counted, but no time has passed since the clamped comparison date.
  EXPECT_FALSE(report.isAvailable);
}

// Availability needs two things: 86400 seconds since the comparison date, with the limit included,
// and a wait after it. The last check has enough time but only a wait from before.
TEST_F(WeeklyReportTest, AvailableOnlyADayAfterTheComparison) {
  const std::vector<ResponseInterval> afterwards = {wait("a", "2025-01-15T16:00:00+01:00", 60)};
  now_ = comparison_.addingSeconds(86399);
  EXPECT_FALSE(build(afterwards).isAvailable);
  now_ = comparison_.addingSeconds(86400);
  EXPECT_TRUE(build(afterwards).isAvailable);
  EXPECT_FALSE(build({wait("a", "2025-01-15T10:00:00+01:00", 60)}).isAvailable);
}

TEST_F(WeeklyReportTest, AnOldWaitExtendsTheList) {
  // Monday 18 November 2024 lies 56 days before the anchor week: offset −9.
  const auto report = build({wait("old", "2024-11-18T10:00:00+01:00", 60)});
  ASSERT_FALSE(report.weeks.empty());
  // The anchor week is −1 rather than 0, so eight weeks earlier is −1 − 8 = −9.
  EXPECT_EQ(report.weeks.front().offset, -9);
  EXPECT_EQ(report.weeks.front().start, dateAt("2024-11-18T00:00:00+01:00"));
  EXPECT_EQ(report.weeks.front().statistics.count, 1u);
  // Nine weeks before and the usual four after. The weeks between the old wait and the comparison
  // are listed although they hold no waits.
  EXPECT_EQ(report.weeks.size(), 13u);
}

// The time zone and both dates are those of the fixture; only the locale differs. Each full week
// therefore starts a day earlier, and the anchor week begins on Sunday 12 January.
TEST(WeeklyReportCalendarTest, SundayFirstLocaleAnchorsOnSunday) {
  const Date comparison = dateAt("2025-01-15T15:00:00+01:00");
  const Date now = dateAt("2025-01-27T10:00:00+01:00");
  const auto report = ResponseHistoryReport::build(
      std::vector<ResponseInterval>{wait("sunday", "2025-01-19T10:00:00+01:00", 60)}, comparison,
      now, calendarIn("en_US", "Europe/Berlin"));
  EXPECT_EQ(offsetsOf(report), (std::vector<std::int64_t>{-4, -3, -2, -1, 1, 2, 3, 4}));
  EXPECT_EQ(weekAt(report, -1)->start, dateAt("2025-01-12T00:00:00+01:00"));
  EXPECT_EQ(weekAt(report, -2)->start, dateAt("2025-01-05T00:00:00+01:00"));
  EXPECT_EQ(weekAt(report, 1)->lastDay, dateAt("2025-01-18T00:00:00+01:00"));
  // Sunday the 19th begins the second week after; on a Monday-first calendar it ends the first.
  EXPECT_EQ(weekAt(report, 2)->start, dateAt("2025-01-19T00:00:00+01:00"));
  EXPECT_EQ(weekAt(report, 2)->statistics.count, 1u);
  EXPECT_EQ(weekAt(report, 3)->start, dateAt("2025-01-26T00:00:00+01:00"));
  // Week 3 began on Sunday the 26th, the day before now; week 4 begins on 2 February.
  EXPECT_FALSE(weekAt(report, 3)->isUpcoming);
  EXPECT_TRUE(weekAt(report, 4)->isUpcoming);
}

// Weeks must be stepped in calendar days. Adding 168 hours to 24 March 00:00 would give 31 March
// 01:00 summer time, and the wait at 00:30 that Monday would land in week 2 instead of week 3.
TEST(WeeklyReportCalendarTest, WeekWithADaylightSavingChangeHasSevenDays) {
  // Summer time began on Sunday 30 March 2025: the week from Monday 24 March lasts 167 hours.
  const Date comparison = dateAt("2025-03-19T15:00:00+01:00");
  const Date now = dateAt("2025-04-10T12:00:00+02:00");
  const auto report = ResponseHistoryReport::build(
      std::vector<ResponseInterval>{
          wait("late sunday", "2025-03-30T23:30:00+02:00", 60),
          wait("early monday", "2025-03-31T00:30:00+02:00", 90),
          wait("first monday", "2025-03-24T00:10:00+01:00", 120),
      },
      comparison, now, calendarIn("de_DE", "Europe/Berlin"));
  // The comparison falls in the week of 17 March, so week 2 starts on the 24th and week 3 on the
  // 31st.
  const auto* week = weekAt(report, 2);
  const auto* next = weekAt(report, 3);
  ASSERT_TRUE(week && next);
  EXPECT_EQ(week->start, dateAt("2025-03-24T00:00:00+01:00"));
  EXPECT_EQ(week->lastDay, dateAt("2025-03-30T00:00:00+01:00"));
  EXPECT_FALSE(week->isPartial);
  EXPECT_EQ(week->statistics, ResponseStatistics({60, 120}));
  EXPECT_EQ(next->start, dateAt("2025-03-31T00:00:00+02:00"));
  EXPECT_EQ(next->lastDay, dateAt("2025-04-06T00:00:00+02:00"));
  EXPECT_EQ(next->statistics, ResponseStatistics({90}));
}

// ---------------------------------------------------------------------------------------------

class ResponseHistoryReportsTest : public WeeklyReportTest {
 protected:
  // Now comes before the comparison date here, the reverse of ResponseHistoryReport::build. Both
  // are of type Date, so the compiler would not notice them swapped.
  ResponseHistoryReports reports(
      const std::map<UsageLimitProbeProvider, std::vector<ResponseInterval>>& intervals) {
    return ResponseHistory::reports(intervals, now_, comparison_, calendar_);
  }
};

// Within one tool the second "x" is a duplicate, so 70 is dropped. Across tools equal ids are
// different waits, so the combined report has to tell them apart by tool.
TEST_F(ResponseHistoryReportsTest, CombinedReportKeepsEqualIdsOfDifferentTools) {
  const auto result = reports({
      {UsageLimitProbeProvider::claude,
       {wait("x", "2025-01-20T10:00:00+01:00", 60), wait("x", "2025-01-21T10:00:00+01:00", 70)}},
      {UsageLimitProbeProvider::codex,
       {wait("x", "2025-01-20T11:00:00+01:00", 80),
        wait("claude:x", "2025-01-22T10:00:00+01:00", 90)}},
  });
  ASSERT_EQ(result.individual.size(), 2u);
  EXPECT_EQ(result.individual.at(UsageLimitProbeProvider::claude).after, ResponseStatistics({60}));
  EXPECT_EQ(result.individual.at(UsageLimitProbeProvider::codex).after,
            ResponseStatistics({80, 90}));
  ASSERT_TRUE(result.combined);
  // Ids become "claude:x", "codex:x" and "codex:claude:x": none collides.
  EXPECT_EQ(result.combined->after, ResponseStatistics({60, 80, 90}));
  EXPECT_EQ(weekAt(*result.combined, 2)->statistics.count, 3u);
}

// With a single tool the combined report equals that tool's report in full, not just in its
// counts.
TEST_F(ResponseHistoryReportsTest, OneToolIsAlsoTheCombinedReport) {
  const auto result =
      reports({{UsageLimitProbeProvider::claude, {wait("x", "2025-01-20T10:00:00+01:00", 60)}}});
  ASSERT_EQ(result.individual.size(), 1u);
  ASSERT_TRUE(result.combined);
  EXPECT_EQ(*result.combined, result.individual.at(UsageLimitProbeProvider::claude));
  EXPECT_EQ(result.combined->after.count, 1u);
}

TEST_F(ResponseHistoryReportsTest, NoToolNoReport) {
  const auto result = reports({});
  EXPECT_TRUE(result.individual.empty());
  // With no tools the combined report is absent rather than present and empty.
  EXPECT_FALSE(result.combined);
}

}  // namespace
}  // namespace qm
