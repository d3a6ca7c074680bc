/*
 * Checks how an account's usage windows turn into text, colours and widgets, first through static
 * functions of the meter, reset label and row, then through real widgets shown offscreen. Tables
 * of cases feed the parameterized tests; the rest build accounts by hand and vary one property at
 * a time. Time is passed in as a fixed now, or comes from the fixture's clock and scheduler, which
 * one test advances to reach a reset. Expected texts are exact, down to the no-break spaces, so
 * they depend on the locale and time zone in force. Widget tests show the row or meter before
 * measuring widths or reading pixels.
 */
#include "ui/usage/usage_account_row.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include "ui/controls/palette_label.h"
#include "usage_view_test.h"

namespace qm {
namespace {

using test::dateAt;
using test::usageAccount;
using test::usageNow;
using test::usageWindow;
using test::UsageViewTest;

// --- Levels and names ----------------------------------------------------------------------------

struct LevelCase {
  const char* name;
  double used;
  int whole;
  DynamicColor color;
};

class MeterLevelTest : public ::testing::TestWithParam<LevelCase> {};

// Thresholds are inclusive lower bounds at 75 and 90, and the whole percent is cut off, not
// rounded. So 74.99 reads 74 and keeps the success colour; rounding would print 75 beside a colour
// that belongs to 74.
TEST_P(MeterLevelTest, ColourFollowsTheWholePercent) {
  const LevelCase& c = GetParam();
  EXPECT_EQ(UsageWindowMeter::wholePercent(c.used), c.whole);
  EXPECT_EQ(UsageWindowMeter::levelColor(c.used), c.color);
}

// The last argument turns each case's name into the test's suffix, so names must be unique within
// the suite and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Meter, MeterLevelTest,
    ::testing::Values(LevelCase{"empty", 0, 0, Palette::success},
                      LevelCase{"justBelowWarning", 74.99, 74, Palette::success},
                      LevelCase{"warningStarts", 75.0, 75, Palette::warning},
                      LevelCase{"justBelowDanger", 89.99, 89, Palette::warning},
                      LevelCase{"dangerStarts", 90.0, 90, Palette::danger},
                      LevelCase{"full", 100.0, 100, Palette::danger}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  // No value stands for a window of unknown duration; zero and negative durations must give the
  // same titles as that.
  std::optional<std::int64_t> minutes;
  const char* title;
  const char* shortTitle;
};

class MeterNameTest : public ::testing::TestWithParam<NameCase> {};

// Whole hours are named in hours, other durations in minutes: 300 gives 5-hour, while 90 stays
// 90-minute. Only the week, the day and the five hours have a shorter form; for the others the
// short title repeats the full one. Numbers carry no thousands separator, so 60000 minutes is
// 1000-hour, not 1,000-hour.
TEST_P(MeterNameTest, NamesTheWindowByItsDuration) {
  const NameCase& c = GetParam();
  EXPECT_EQ(UsageWindowMeter::title(c.minutes), QString::fromUtf8(c.title));
  EXPECT_EQ(UsageWindowMeter::shortTitle(c.minutes), QString::fromUtf8(c.shortTitle));
}

INSTANTIATE_TEST_SUITE_P(
    Meter, MeterNameTest,
    ::testing::Values(NameCase{"unknown", std::nullopt, "Usage limit", "Usage limit"},
                      NameCase{"week", 10080, "Weekly limit", "Weekly"},
                      NameCase{"day", 1440, "Daily limit", "Daily"},
                      NameCase{"fiveHours", 300, "5-hour limit", "5h"},
                      NameCase{"oneHour", 60, "1-hour limit", "1-hour limit"},
                      NameCase{"manyHoursWithoutGrouping", 60000, "1000-hour limit",
                               "1000-hour limit"},
                      NameCase{"minutes", 90, "90-minute limit", "90-minute limit"},
                      NameCase{"minutesWithoutGrouping", 12345, "12345-minute limit",
                               "12345-minute limit"},
                      NameCase{"zero", 0, "Usage limit", "Usage limit"},
                      NameCase{"negative", -60, "Usage limit", "Usage limit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsageViewTest, PercentTextFollowsTheLocale) {
  EXPECT_EQ(UsageWindowMeter::percentText(42), QStringLiteral("42%"));
  // The same 42 is formatted again after the locale changes, so a text or locale cached at the
  // first call would fail here. German puts a no-break space before the percent sign.
  test::ScopedEnvironment german("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(UsageWindowMeter::percentText(42), QStringLiteral("42\u00A0%"));
}

// --- Status line ---------------------------------------------------------------------------------

struct StatusCase {
  const char* name;
  ProviderUsageAccount account;
  // Handed to statusLine as its second argument; it decides whether a reading's time may be shown.
  bool showsSampleTime;
  // No value means that the row has no status line at all, which is different from an empty one.
  std::optional<const char*> expected;
};

// Takes the account by value and returns the changed copy, so a caller's own account stays as it
// was. Both snapshot windows are built without a reset time: the braces in the second are an empty
// optional, like nullopt in the first.
ProviderUsageAccount withDesktop(ProviderUsageAccount account, Date observedAt) {
  account.desktopUsage = ClaudeDesktopUsageSnapshot{
      observedAt, {usageWindow("fh", 300, 20, std::nullopt), usageWindow("sd", 10080, 40, {})}};
  return account;
}

// Sets only the flag and keeps the windows, so a case can combine an unavailable quota with
// windows carried over from an earlier reading.
ProviderUsageAccount unavailable(ProviderUsageAccount account) {
  account.quotaUnavailable = true;
  return account;
}

ProviderUsageAccount saved(ProviderUsageAccount account) {
  account.usesSavedClaudeUsage = true;
  return account;
}

// Runs while GoogleTest registers the tests, before a fixture object exists, so it may build
// accounts and dates but must not need the fixture's clock or scheduler.
std::vector<StatusCase> statusCases() {
  const Date now = usageNow();
  const Date earlierToday = dateAt("2026-03-05T14:07:00+01:00");
  const Date twoDaysAgo = dateAt("2026-03-03T10:30:00+01:00");
  // Despite the fixed claude:a id, this also serves the codex case below, where the flag makes the
  // difference.
  auto live = [&](Date sampled) {
    return usageAccount("claude:a", {usageWindow("five_hour", 300, 42, now.addingSeconds(3600))},
                        sampled);
  };
  // Together the cases fix an order: a desktop snapshot comes first, then the unavailable note if
  // there are no windows, then the sample time if the flag is set and there are windows.
  // claudeSampledToday and codexWithWindows hold the same account; only the flag differs, and with
  // it false there is no line. Times on the current day stand alone, older ones get the date in
  // front.
  return {
      {"desktopSnapshotToday", withDesktop(live(now), earlierToday), true,
       "Claude Desktop · Last saved 2:07\u202FPM"},
      {"desktopSnapshotWinsOverEverything", withDesktop(unavailable(usageAccount("claude:a", {})),
                                                        twoDaysAgo),
       true, "Claude Desktop · Last saved Mar 3, 10:30\u202FAM"},
      {"unavailableWithoutWindows", unavailable(usageAccount("codex:a", {})), false,
       "Usage temporarily unavailable"},
      {"unavailableClaudeWithCarriedWindows", unavailable(live(twoDaysAgo)), true,
       "Updated Mar 3, 10:30\u202FAM"},
      {"claudeSampledToday", live(earlierToday), true, "Updated 2:07\u202FPM"},
      {"savedClaudeReading", saved(live(twoDaysAgo)), true, "Updated Mar 3, 10:30\u202FAM"},
      {"codexWithWindows", live(earlierToday), false, std::nullopt},
      {"claudeWithoutWindows", usageAccount("claude:a", {}), true, std::nullopt},
  };
}

// Joins the fixture with WithParamInterface rather than TestWithParam, because the latter would
// bring in a second testing::Test base.
class StatusLineTest : public UsageViewTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLineTest, FirstCaseThatApplies) {
  const StatusCase& c = GetParam();
  std::optional<QString> line = UsageAccountRow::statusLine(c.account, c.showsSampleTime,
                                                            usageNow());
  if (!c.expected) {
    // The streamed text is evaluated only when the expectation fails, and then the line holds a
    // value to read.
    EXPECT_FALSE(line.has_value()) << line->toStdString();
    return;
  }
  // ASSERT leaves the test here, so the dereference below is not reached with an empty optional.
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, QString::fromUtf8(*c.expected));
}

INSTANTIATE_TEST_SUITE_P(Row, StatusLineTest, ::testing::ValuesIn(statusCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The current day is Thursday 5 March 2026. A reset on that day shows only its time, one on the
// 7th adds Sat. The last case, 23:30 UTC, is still the 5th in UTC but 00:30 on the 6th at +01:00,
// hence Fri.
TEST_F(UsageViewTest, ResetTimesAddTheWeekdayOnAnotherDay) {
  const Date now = usageNow();
  EXPECT_EQ(UsageResetLabel::resetText(dateAt("2026-03-05T18:30:00+01:00"), now),
            QStringLiteral("6:30\u202FPM"));
  EXPECT_EQ(UsageResetLabel::longText(dateAt("2026-03-05T18:30:00+01:00"), now),
            QStringLiteral("Resets 6:30\u202FPM"));
  EXPECT_EQ(UsageResetLabel::longText(dateAt("2026-03-07T09:05:00+01:00"), now),
            QStringLiteral("Resets Sat 9:05\u202FAM"));
  // Today ends at midnight in the user's zone, not in UTC.
  EXPECT_EQ(UsageResetLabel::resetText(dateAt("2026-03-05T23:30:00Z"), now),
            QStringLiteral("Fri 12:30\u202FAM"));

  // The locale changes the clock format and the month name, while the word Resets stays English.
  test::ScopedEnvironment german("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(UsageResetLabel::longText(dateAt("2026-03-05T18:30:00+01:00"), now),
            QStringLiteral("Resets 18:30"));
  EXPECT_EQ(UsageAccountRow::timestampText(dateAt("2026-03-03T10:30:00+01:00"), now),
            QStringLiteral("3. März, 10:30"));
}

// --- Windows and redraws -------------------------------------------------------------------------

TEST(UsageAccountRowTest, DisplayedWindowsFollowTheReadingsSource) {
  const Date now = usageNow();
  const Date soon = now.addingSeconds(600);
  // One second in the past, so the live and the saved reading of the same account must differ in
  // this window.
  const Date passed = now.addingSeconds(-1);
  ProviderUsageAccount account = usageAccount(
      "claude:a", {usageWindow("five_hour", 300, 42, passed), usageWindow("seven_day", 10080, 80, soon)});

  // A live reading is drawn as it is.
  EXPECT_EQ(UsageAccountRow::displayedWindows(account, now), account.windows);

  // A saved reading empties each window whose reset has come (at the reset itself too).
  ProviderUsageAccount savedReading = saved(account);
  // The emptied window keeps its id and duration but drops to 0 percent and loses its reset time;
  // the weekly one is untouched, as its reset is still 600 seconds away.
  std::vector<ProviderUsageWindow> expected{usageWindow("five_hour", 300, 0, std::nullopt),
                                            usageWindow("seven_day", 10080, 80, soon)};
  EXPECT_EQ(UsageAccountRow::displayedWindows(savedReading, now), expected);
  // The next call passes soon as the current time, which equals the weekly reset exactly. A strict
  // comparison would leave the 80 percent standing.
  expected[1] = usageWindow("seven_day", 10080, 0, std::nullopt);
  EXPECT_EQ(UsageAccountRow::displayedWindows(savedReading, soon), expected);

  // The desktop snapshot wins, without reset times, even over live windows.
  ProviderUsageAccount desktop = withDesktop(account, now);
  EXPECT_EQ(UsageAccountRow::displayedWindows(desktop, now), desktop.desktopUsage->windows);
}

TEST(UsageAccountRowTest, OnlySavedReadingsRedrawAtTheirResets) {
  const Date now = usageNow();
  // The resets are deliberately out of order, with one already past and one missing.
  ProviderUsageAccount account = usageAccount(
      "claude:a", {usageWindow("seven_day", 10080, 80, now.addingSeconds(7200)),
                   usageWindow("five_hour", 300, 42, now.addingSeconds(600)),
                   usageWindow("past", 60, 10, now.addingSeconds(-5)),
                   usageWindow("open", 60, 10, std::nullopt)});
  // A live reading gives just the starting date, although two of its windows reset later.
  EXPECT_EQ(UsageAccountRow::refreshDates(account, now), std::vector<Date>{now});
  // The saved reading adds its future resets in ascending order, 600 before 7200; the past reset
  // and the missing one add nothing.
  EXPECT_EQ(UsageAccountRow::refreshDates(saved(account), now),
            (std::vector<Date>{now, now.addingSeconds(600), now.addingSeconds(7200)}));
}

TEST(UsageAccountRowTest, LimitBlockShowsItsOwnResetOnlyWhenNoWindowSaysIt) {
  const Date weekly = usageNow().addingSeconds(86400);
  ProviderUsageAccount account = usageAccount(
      "codex:a", {usageWindow("primary", 300, 30, usageNow().addingSeconds(600)),
                  usageWindow("secondary", 10080, 100, weekly)});
  // Without an exhaustedUntil there is no time to show.
  EXPECT_FALSE(UsageAccountRow::limitShowsReset(account));
  account.exhaustedUntil = weekly;
  EXPECT_FALSE(UsageAccountRow::limitShowsReset(account));
  // One minute off the weekly reset is enough: no window names this time any more, so the block
  // has to.
  account.exhaustedUntil = weekly.addingSeconds(60);
  EXPECT_TRUE(UsageAccountRow::limitShowsReset(account));
}

// --- Widgets -------------------------------------------------------------------------------------

TEST_F(UsageViewTest, ExhaustedAccountShowsTheLimitBlock) {
  const Date weekly = dateAt("2026-03-07T09:05:00+01:00");
  ProviderUsageAccount account = usageAccount(
      "codex:a", {usageWindow("primary", 300, 30, dateAt("2026-03-05T18:30:00+01:00")),
                  usageWindow("secondary", 10080, 100, weekly)});
  account.exhaustedUntil = weekly;
  // The false flag leaves out the sample time, which is why no status label is expected although
  // there are windows.
  UsageAccountRow row(account, false, clock(), scheduler());
  test::showOffscreen(row, QSize(420, 140));

  EXPECT_EQ(row.statusLabel(), nullptr);
  ASSERT_NE(row.limitBlock(), nullptr);
  EXPECT_EQ(row.limitResetLabel(), nullptr);  // the weekly meter already says it
  EXPECT_EQ(row.limitBlock()->accessibleName(), QStringLiteral("Limit reached"));
  // The size is asserted, not just expected, because the lines below index into the meters.
  ASSERT_EQ(row.meters().size(), 2u);
  EXPECT_EQ(row.meters()[0]->shownTitle(), QStringLiteral("5-hour limit"));
  EXPECT_EQ(row.meters()[0]->shownPercent(), QStringLiteral("30% used"));
  EXPECT_EQ(row.meters()[1]->shownPercent(), QStringLiteral("100% used"));
  ASSERT_NE(row.meters()[1]->resetLabel(), nullptr);
  EXPECT_EQ(row.meters()[1]->resetLabel()->shownText(), QStringLiteral("Resets Sat 9:05\u202FAM"));
  EXPECT_EQ(row.meters()[1]->accessibleName(),
            QStringLiteral("Weekly limit, 100% used, Resets Sat 9:05\u202FAM"));
  // The meters share the row's width.
  EXPECT_EQ(row.meters()[0]->width(), row.meters()[1]->width());

  // Usable again at a time no window names: the block says when.
  account.exhaustedUntil = dateAt("2026-03-06T08:00:00+01:00");
  // Without windows no meter can carry the reset time, so the block must show it and add it to its
  // accessible name.
  account.windows.clear();
  row.setAccount(account, false);
  QCoreApplication::processEvents();  // new parts are shown by the next pass of the event loop
  ASSERT_NE(row.limitResetLabel(), nullptr);
  EXPECT_EQ(row.limitResetLabel()->shownText(), QStringLiteral("Resets Fri 8:00\u202FAM"));
  EXPECT_EQ(row.limitBlock()->accessibleName(),
            QStringLiteral("Limit reached, Resets Fri 8:00\u202FAM"));
  EXPECT_TRUE(row.meters().empty());
}

TEST_F(UsageViewTest, UnavailableQuotaWithoutWindowsShowsOnlyTheNote) {
  ProviderUsageAccount account = unavailable(usageAccount("claude:a", {}));
  // The flag is true here, yet the note wins because there are no windows whose sample time could
  // be told.
  UsageAccountRow row(account, true, clock(), scheduler());
  ASSERT_NE(row.statusLabel(), nullptr);
  EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Usage temporarily unavailable"));
  EXPECT_EQ(row.limitBlock(), nullptr);
  EXPECT_TRUE(row.meters().empty());
}

TEST_F(UsageViewTest, SavedReadingEmptiesItsWindowWhenItResets) {
  const Date reset = dateAt("2026-03-05T15:30:00+01:00");
  ProviderUsageAccount account = saved(usageAccount(
      "claude:a", {usageWindow("five_hour", 300, 92, reset),
                   usageWindow("seven_day", 10080, 50, dateAt("2026-03-09T10:00:00+01:00"))},
      dateAt("2026-03-05T09:00:00+01:00")));
  UsageAccountRow row(account, true, clock(), scheduler());
  test::showOffscreen(row, QSize(420, 140));
  ASSERT_EQ(row.meters().size(), 2u);
  EXPECT_EQ(row.meters()[0]->shownPercent(), QStringLiteral("92% used"));
  ASSERT_NE(row.meters()[0]->resetLabel(), nullptr);
  EXPECT_EQ(row.meters()[0]->resetLabel()->shownText(), QStringLiteral("Resets 3:30\u202FPM"));
  // The earlier of the two resets is the next redraw; the weekly one waits until the 9th.
  EXPECT_EQ(row.nextRefresh(), reset);

  // The clock starts at 15:00, so the reset at 15:30 is 1800 seconds away. Stopping at 1799 proves
  // that the window is not emptied early, and the single second after it lands exactly on the
  // reset.
  scheduler().advance(1799);
  EXPECT_EQ(row.meters()[0]->shownPercent(), QStringLiteral("92% used"));

  // No new reading arrives: at the reset the window is empty and tells no reset time.
  scheduler().advance(1);
  QCoreApplication::processEvents();
  // The meters are fetched from the row again, so no pointer from before the redraw is used.
  ASSERT_EQ(row.meters().size(), 2u);
  EXPECT_EQ(row.meters()[0]->shownPercent(), QStringLiteral("0% used"));
  EXPECT_EQ(row.meters()[0]->resetLabel(), nullptr);
  EXPECT_EQ(row.meters()[1]->shownPercent(), QStringLiteral("50% used"));
  // With the first reset behind it, the row must have scheduled itself anew for the weekly one.
  EXPECT_EQ(row.nextRefresh(), dateAt("2026-03-09T10:00:00+01:00"));
  QImage image = test::renderTransparent(row);
  // The empty bar under the first header is all border colour, no success fill.
  int barY = row.meters()[0]->mapTo(&row, QPoint(0, row.meters()[0]->height() - 2)).y();
  // Half the width is a telling spot, since a leftover 92 percent fill would still cover it.
  EXPECT_TRUE(test::colorsNear(image.pixelColor(row.meters()[0]->width() / 2, barY),
                               Palette::border()));
}

TEST_F(UsageViewTest, LiveReadingsDoNotRedrawOnTheirOwn) {
  ProviderUsageAccount account = usageAccount(
      "claude:a", {usageWindow("five_hour", 300, 92, usageNow().addingSeconds(60))});
  UsageAccountRow row(account, true, clock(), scheduler());
  EXPECT_FALSE(row.nextRefresh().has_value());
  EXPECT_EQ(scheduler().pendingCount(), 0u);
}

TEST_F(UsageViewTest, BarFillsTheExactShare) {
  // 89.99 lies just under the danger threshold, so the fill must be in the warning colour while
  // its length uses the unrounded share.
  UsageWindowMeter meter(usageWindow("primary", 300, 89.99, std::nullopt), usageNow());
  test::showOffscreen(meter, QSize(200, meter.sizeHint().height()));
  EXPECT_DOUBLE_EQ(meter.barFraction(), 0.8999);
  EXPECT_EQ(meter.resetLabel(), nullptr);
  QImage image = test::renderTransparent(meter);
  // The bar sits at the bottom of the meter; this is a row of pixels near its middle, away from
  // the edges.
  const int barY = meter.height() - UsageWindowMeter::kBarHeight / 2 - 1;
  // At 200 pixels wide the fill ends near 179.98, so 170 lies inside it and 185 in the unfilled
  // rest.
  EXPECT_TRUE(test::colorsNear(image.pixelColor(170, barY), Palette::warning()));
  EXPECT_TRUE(test::colorsNear(image.pixelColor(185, barY), Palette::border()));
}

TEST_F(UsageViewTest, NarrowMetersFallBackToShortTexts) {
  ProviderUsageWindow window = usageWindow("five_hour", 300, 42, dateAt("2026-03-06T08:00:00+01:00"));
  UsageWindowMeter wide(window, usageNow());
  test::showOffscreen(wide, QSize(240, 40));
  EXPECT_FALSE(wide.usesShortHeader());
  EXPECT_EQ(wide.shownTitle(), QStringLiteral("5-hour limit"));
  EXPECT_EQ(wide.shownPercent(), QStringLiteral("42% used"));
  EXPECT_EQ(wide.resetLabel()->shownText(), QStringLiteral("Resets Fri 8:00\u202FAM"));

  UsageWindowMeter narrow(window, usageNow());
  // The width comes from the label's own minimum plus two pixels, not a fixed number, so it
  // follows the font in use.
  test::showOffscreen(narrow, QSize(narrow.resetLabel()->minimumSizeHint().width() + 2, 40));
  EXPECT_TRUE(narrow.usesShortHeader());
  EXPECT_EQ(narrow.shownTitle(), QStringLiteral("5h"));
  EXPECT_EQ(narrow.shownPercent(), QStringLiteral("42%"));
  EXPECT_EQ(narrow.resetLabel()->shownText(), QStringLiteral("Fri 8:00\u202FAM"));
  // Assistive technology still hears the whole texts.
  EXPECT_EQ(narrow.resetLabel()->accessibleName(), QStringLiteral("Resets Fri 8:00\u202FAM"));
  EXPECT_EQ(narrow.accessibleName(),
            QStringLiteral("5-hour limit, 42% used, Resets Fri 8:00\u202FAM"));
}

}  // namespace
}  // namespace qm
