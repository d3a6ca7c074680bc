/*
 * Checks the statistics section in two layers: first the static functions that pick a report, a
 * note, the stored settings and the summary texts, then the whole widget fed by a fake load. In
 * the widget tests one hand-driven scheduler stands in for the timers, the main thread and the
 * worker, so a load, a retry or an animation step happens when a test advances or runs that
 * scheduler. Tests put their answers in a queue and their settings in an in-memory store before
 * building the section, because its first load is over by the time the helper returns it. After
 * that they read the card, the store and the load counter.
 */
#include "ui/statistics/response_history_section.h"

#include <QLayout>
#include <deque>
#include <future>
#include <thread>

#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "support/scoped_environment.h"
#include "support/scoped_time_zone.h"
#include "tools/gallery/statistics/response_history_fixture.h"
#include "ui/controls/palette_label.h"
#include "ui/statistics/response_history_controls.h"
#include "ui/statistics/response_history_summary.h"
#include "ui/statistics/response_weekly_trend.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using Section = ResponseHistorySection;
using Inclusion = ResponseHistorySection::Inclusion;

// Builds an available report from a single wait, so its median is that wait. The selection test
// compares addresses, so the number only tells the reports apart in a failure.
ResponseHistoryReport reportWithAfter(double median) {
  ResponseHistoryReport report;
  report.after = ResponseStatistics({median});
  report.isAvailable = true;
  return report;
}

TEST(ResponseHistorySelectionTest, TheSelectedReportFollowsTheIncludedAgents) {
  ResponseHistoryReports reports;
  reports.individual.emplace(UsageLimitProbeProvider::claude, reportWithAfter(10));
  reports.combined = reportWithAfter(30);
  // Compared by address: the result points into `reports` rather than at a copy, so it is valid
  // only as long as they are. The first flag stands for Codex, the second for Claude Code.
  EXPECT_EQ(Section::selectedReport(reports, true, true), &*reports.combined);
  EXPECT_EQ(Section::selectedReport(reports, false, true),
            &reports.individual.at(UsageLimitProbeProvider::claude));
  // Codex alone has no history here.
  EXPECT_EQ(Section::selectedReport(reports, true, false), nullptr);
  // A combined report exists at this point, yet it is not used as a fallback when neither agent is
  // included.
  EXPECT_EQ(Section::selectedReport(reports, false, false), nullptr);
  reports.individual.emplace(UsageLimitProbeProvider::codex, reportWithAfter(20));
  EXPECT_EQ(Section::selectedReport(reports, true, false),
            &reports.individual.at(UsageLimitProbeProvider::codex));
  // The temporary may die at the end of the statement because the expected answer is null, not a
  // pointer into it.
  EXPECT_EQ(Section::selectedReport(ResponseHistoryReports{}, true, true), nullptr);
}

TEST(ResponseHistorySelectionTest, NeitherAgentIncludedBringsBothBackButOneMayBeLeftOut) {
  // The pairs are Codex first, then Claude Code. Only the pair with both off is changed; a single
  // exclusion is a valid choice and must survive.
  EXPECT_EQ(Section::normalizedInclusion({false, false}), (Inclusion{true, true}));
  EXPECT_EQ(Section::normalizedInclusion({true, false}), (Inclusion{true, false}));
  EXPECT_EQ(Section::normalizedInclusion({false, true}), (Inclusion{false, true}));
  EXPECT_EQ(Section::normalizedInclusion({true, true}), (Inclusion{true, true}));
  // Guarding needs the first flag on and the second off: this button is included and the other is
  // not. An excluded button never guards, since clicking it can only add an agent.
  EXPECT_TRUE(ResponseAgentButton::isGuardingLastTool(true, false));
  EXPECT_FALSE(ResponseAgentButton::isGuardingLastTool(true, true));
  EXPECT_FALSE(ResponseAgentButton::isGuardingLastTool(false, true));
}

TEST(ResponseHistorySelectionTest, TheNoteNamesTheFirstAgentWithoutHistory) {
  ResponseHistoryReports reports;
  // Both histories are missing, but there is one note, and Codex is looked at first.
  EXPECT_EQ(Section::unavailabilityNote(reports, true, true),
            QStringLiteral("Codex history is unavailable."));
  // An empty report is enough to silence the note for its agent: what counts is that the map has
  // an entry, not that the entry holds waits.
  reports.individual.emplace(UsageLimitProbeProvider::codex, ResponseHistoryReport{});
  EXPECT_EQ(Section::unavailabilityNote(reports, true, true),
            QStringLiteral("Claude Code history is unavailable."));
  // Claude Code's history is still missing here, but it is left out by choice, so the card has
  // nothing to explain.
  EXPECT_EQ(Section::unavailabilityNote(reports, true, false), std::nullopt);
  reports.individual.emplace(UsageLimitProbeProvider::claude, ResponseHistoryReport{});
  EXPECT_EQ(Section::unavailabilityNote(reports, true, true), std::nullopt);
}

TEST(ResponseHistorySelectionTest, StoredSettingsFallBackToBothAgentsAndTheMedian) {
  InMemoryUserDefaults defaults;
  // Nothing is stored yet, so these are the defaults a new user gets.
  EXPECT_EQ(Section::storedInclusion(defaults), (Inclusion{true, true}));
  EXPECT_EQ(Section::storedStatistic(defaults), ResponseStatistic::median);
  defaults.set(Section::kIncludeCodexKey, false);
  defaults.set(Section::kIncludeClaudeKey, "no");  // not a Boolean
  defaults.set(Section::kStatisticKey, "average");
  // Each setting falls back by itself: the text stored for Claude Code is ignored and gives true,
  // while the valid false for Codex is kept.
  EXPECT_EQ(Section::storedInclusion(defaults), (Inclusion{false, true}));
  EXPECT_EQ(Section::storedStatistic(defaults), ResponseStatistic::average);
  // An unknown word replaces a valid "average". The result must be the default, not the last
  // statistic that could be read.
  defaults.set(Section::kStatisticKey, "mean");
  EXPECT_EQ(Section::storedStatistic(defaults), ResponseStatistic::median);
}

class ResponseSummaryTest : public test::UiTest {
 protected:
  // Pins the locale before each test body runs, so that the expected texts do not depend on the
  // machine.
  test::ScopedEnvironment locale_{"LC_ALL", "en_US.UTF-8"};
};

// The change is the difference divided by the value before, and the title follows the rounded
// percentage, not the raw difference. That is why 300 → 301 counts as no change although the wait
// grew.
TEST_F(ResponseSummaryTest, TheChangeIsRoundedToWholePercentHalvesAwayFromZero) {
  struct Case {
    double before;
    double after;
    const char* title;
    const char* value;
    bool success;
  };
  // 300 → 301 is 0.33% and rounds to 0, while 300 → 298.4 is 0.53% and rounds to 1. The pairs 200
  // → 201 and 200 → 199 are exactly half a percent up and down; both must give 1%, so a rounding
  // that sends halves upwards would fail on the second.
  const Case cases[] = {
      {600, 450, "Less waiting", "25%", true},  {600, 600, "No change", "0%", false},
      {400, 500, "More waiting", "25%", false}, {300, 301, "No change", "0%", false},
      {300, 298.4, "Less waiting", "1%", true}, {200, 201, "More waiting", "1%", false},
      {200, 199, "Less waiting", "1%", true},   {10, 40, "More waiting", "300%", false},
  };
  for (const Case& c : cases) {
    // With both values known, the compact and the full form must agree in everything; they differ
    // only when the change is unavailable.
    for (bool compact : {false, true}) {
      const ResponseSummaryMetricContent metric =
          ResponseHistorySummary::changeMetric(c.before, c.after, compact);
      EXPECT_EQ(metric.title, QString::fromUtf8(c.title)) << c.before << " → " << c.after;
      EXPECT_EQ(metric.value, QString::fromUtf8(c.value)) << c.before << " → " << c.after;
      EXPECT_EQ(metric.valueLabel, std::nullopt);
      // Only a shorter wait gets the success colour. "No change" and "More waiting" share the
      // neutral pair, so a longer wait is not painted as an error.
      EXPECT_EQ(metric.labelColor, c.success ? Palette::success : Palette::secondaryText);
      EXPECT_EQ(metric.valueColor, c.success ? Palette::success : Palette::link);
    }
  }
}

TEST_F(ResponseSummaryTest, WithoutABeforeValueAboveZeroTheChangeIsUnavailable) {
  struct Case {
    std::optional<double> before;
    std::optional<double> after;
  };
  // A before value of 0 would divide by zero. One of -5 would turn the sign round: -5 → 30 comes
  // to -700%, which would read as less waiting although the wait grew.
  for (const Case& c :
       {Case{std::nullopt, 300}, Case{300, std::nullopt}, Case{0, 30}, Case{-5, 30}}) {
    const auto full = ResponseHistorySummary::changeMetric(c.before, c.after, false);
    EXPECT_EQ(full.title, QStringLiteral("Change unavailable"));
    EXPECT_EQ(full.value, std::nullopt);
    // With no value to show, the label carries the words instead; it is empty whenever a
    // percentage exists.
    EXPECT_EQ(full.valueLabel, QStringLiteral("Change unavailable"));
    EXPECT_EQ(full.labelColor, Palette::secondaryText);
    EXPECT_EQ(full.valueColor, Palette::link);
    // The compact form has just the short title, so the missing value has to tell the reader that
    // there is no change to report.
    EXPECT_EQ(ResponseHistorySummary::changeMetric(c.before, c.after, true).title,
              QStringLiteral("Change"));
  }
}

TEST_F(ResponseSummaryTest, BeforeAndAfterShowTheDurationAndSpeakTheStatistic) {
  // 252 s is 4 × 60 + 12. The shown value is the bare duration; which statistic it is appears only
  // in the label.
  const auto median = ResponseHistorySummary::durationMetric(QStringLiteral("Before"), 252,
                                                             ResponseStatistic::median);
  EXPECT_EQ(median.value, QStringLiteral("4m 12s"));
  EXPECT_EQ(median.valueLabel, QStringLiteral("Median 4m 12s"));
  EXPECT_EQ(median.valueColor, Palette::primaryText);
  EXPECT_EQ(ResponseHistorySummary::durationMetric(QStringLiteral("After"), 252,
                                                   ResponseStatistic::average)
                .valueLabel,
            QStringLiteral("Average 4m 12s"));
  // A missing duration is kept apart from a duration of zero: the value stays empty and the label
  // says why.
  const auto none = ResponseHistorySummary::durationMetric(QStringLiteral("After"), std::nullopt,
                                                           ResponseStatistic::median);
  EXPECT_EQ(none.value, std::nullopt);
  EXPECT_EQ(none.valueLabel, QStringLiteral("No recorded intervals"));
  // The dash comes from the view, not from the content, so code that reads the content still sees
  // an empty value.
  ResponseSummaryMetric view(none, true);
  EXPECT_EQ(view.shownValue(), QStringLiteral("—"));
}

TEST_F(ResponseSummaryTest, TheStatisticsWorkerIsOneThreadOfItsOwn) {
  Scheduler& worker = Section::sharedWorker();
  // Repeated calls must give the same scheduler, or each section would bring a thread of its own.
  EXPECT_EQ(&worker, &Section::sharedWorker());
  std::promise<std::thread::id> ran;
  // The task may run before the future is taken below. That is fine, because the promise holds its
  // shared state from construction and keeps the value until someone asks.
  worker.post([&ran] { ran.set_value(std::this_thread::get_id()); });
  std::future<std::thread::id> thread = ran.get_future();
  // The wait has a limit and must come before get(), which would block the test run for good if
  // the task never ran.
  ASSERT_EQ(thread.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(thread.get(), std::this_thread::get_id());
}

// The section with a fake load on hand-driven time, at the fixture's "now".
class ResponseHistorySectionTest : public test::UiTest {
 protected:
  using Result = CancellableResult<ResponseHistoryReports>;

  // The three scheduler slots are the timers, the main thread and the worker. Giving all of them
  // the same manual scheduler keeps a load on the test's own thread, so no test here has to wait
  // or lock. The load captures `this`; the sections are locals of the test bodies and so are gone
  // before the fixture.
  ResponseHistorySection::Services services() {
    return {
        {scheduler_, scheduler_, scheduler_, clock_, [] { return *Calendar::make("en_GB", "UTC"); },
         [this](const ResponseHistoryRequest&, Date, const Calendar&, const std::stop_token&) {
           // Counted before an answer is chosen, so unavailable answers count as loads too.
           ++loads_;
           // An empty queue means success with the fixture's reports. A test therefore queues only
           // the answers that should differ, and the loads after them succeed.
           if (answers_.empty()) return Result::of(gallery::responseFixtureReports());
           // Copied before the pop, since front() is a reference into the queue and pop_front()
           // ends its target.
           Result answer = answers_.front();
           answers_.pop_front();
           return answer;
         }},
        defaults_};
  }

  // Builds and shows a section whose first load has already run. `answers_` and `defaults_` must
  // be filled before the call if they are to affect that load or the initial settings.
  std::unique_ptr<Section> shownSection(
      std::optional<Date> comparison = gallery::responseComparisonDate(),
      std::optional<Uuid> overview = std::nullopt) {
    auto section =
        std::make_unique<Section>(comparison, std::vector<UsageProfile>{}, overview, services());
    section->setFixedWidth(620);
    test::showOffscreen(*section, QSize(620, 400));
    // Runs what is due now without moving the clock. The fixture's "now" is late enough after the
    // comparison date for the load to be due at once, with no waiting phase.
    scheduler_.runPending();
    return section;
  }

  // Expanded, with the animation run to its end.
  void expand(Section& section) {
    section.setExpanded(true);
    // One second is well past the 0.25 s after which the expansion test finds the transition
    // stopped.
    scheduler_.advance(1);
  }

  // Claude Code's waits alone.
  static ResponseHistoryReports claudeOnly() {
    ResponseHistoryReports all = gallery::responseFixtureReports();
    // All the fixture's waits go under the Claude Code key and no Codex key is made, so the
    // resulting reports have no entry for Codex at all, which is not the same as an empty one.
    std::map<UsageLimitProbeProvider, std::vector<ResponseInterval>> intervals;
    int id = 0;
    for (const gallery::FixtureWait& wait : gallery::responseFixtureWaits()) {
      const Date start = *parseISO8601(wait.start);
      // The counter is raised for each wait, giving "w1", "w2" and so on, so that no two intervals
      // share an id.
      intervals[UsageLimitProbeProvider::claude].push_back({"w" + std::to_string(++id),
                                                            ResponseMetric::betweenTurns, start,
                                                            start.addingSeconds(wait.seconds)});
    }
    // The reports come from the real calculation, so the combined one is available and agrees with
    // the single agent's waits.
    return ResponseHistory::reports(intervals, gallery::responseNow(),
                                    gallery::responseComparisonDate(),
                                    *Calendar::make("en_GB", "UTC"));
  }

  test::ScopedEnvironment locale_{"LC_ALL", "en_US.UTF-8"};
  test::ScopedTimeZone zone_{"UTC"};
  // Must stay above the scheduler, which is built with a reference to this clock; members are made
  // in the order they are declared.
  ManualClock clock_{gallery::responseNow()};
  ManualScheduler scheduler_{clock_};
  InMemoryUserDefaults defaults_;
  int loads_ = 0;
  // Answers for the coming loads, first in, first out.
  std::deque<Result> answers_;
};

TEST_F(ResponseHistorySectionTest, WithoutAComparisonDateNothingLoadsOrShows) {
  auto section = shownSection(std::nullopt);
  // Two days give a delayed or repeated load ample time to fall due, so a count of zero means that
  // none was planned.
  scheduler_.advance(2 * 86400);
  EXPECT_EQ(loads_, 0);
  EXPECT_FALSE(section->showsCard());
  EXPECT_FALSE(section->card()->isVisible());
  // Without a card the section must take no height, padding included, or the layout around it
  // would show an unexplained gap.
  EXPECT_EQ(section->sizeHint().height(), 0);
}

TEST_F(ResponseHistorySectionTest, TheCardShowsOnceTheCombinedReportIsAvailable) {
  auto section = shownSection();
  EXPECT_EQ(loads_, 1);
  EXPECT_TRUE(section->showsCard());
  EXPECT_TRUE(section->card()->isVisible());
  // The padding belongs to the visible card; an empty section has a height of zero and so cannot
  // keep it.
  EXPECT_EQ(section->layout()->contentsMargins().top(), Section::kTopPadding);
  // Collapsed: the compact summary in the header.
  const ResponseHistoryCard& card = *section->card();
  EXPECT_TRUE(card.compactSummary()->isVisible());
  EXPECT_FALSE(card.picker()->isVisible());
  EXPECT_FALSE(card.expansion()->isVisible());
  // Follows from the two durations below: 650 s before and 200 s after.
  EXPECT_EQ(card.compactSummary()->shownContent().change.title, QStringLiteral("Less waiting"));
  EXPECT_EQ(card.compactSummary()->shownContent().before.value, QStringLiteral("10m 50s"));
  EXPECT_EQ(card.compactSummary()->shownContent().after.value, QStringLiteral("3m 20s"));
}

TEST_F(ResponseHistorySectionTest, AnUnavailableReportKeepsTheSectionEmptyAndRetries) {
  ResponseHistoryReports unavailable = gallery::responseFixtureReports();
  // Only the combined report's flag is cleared. The agents' own reports stay as they were, and
  // still the card must not show.
  unavailable.combined->isAvailable = false;
  // Two failures are queued; the third load finds the queue empty and succeeds. With a retry after
  // 300 s, the loads fall at 0, 300 and 600 s.
  answers_ = {Result::of(unavailable), Result::of(unavailable)};
  auto section = shownSection();
  EXPECT_FALSE(section->showsCard());
  EXPECT_EQ(section->sizeHint().height(), 0);
  scheduler_.advance(300);
  EXPECT_EQ(loads_, 2);
  scheduler_.advance(300);
  EXPECT_EQ(loads_, 3);
  EXPECT_TRUE(section->showsCard());
}

TEST_F(ResponseHistorySectionTest, ANewOverviewRequestKeepsTheCardUntilItsReloadEnds) {
  auto section = shownSection();
  ResponseHistoryReports changed = gallery::responseFixtureReports();
  // A single wait of 60 s makes the reload visible: the before value goes from 10m 50s to 1m.
  changed.combined->before = ResponseStatistics({60});
  answers_ = {Result::of(changed)};
  // Same comparison date, new overview id. The reload is only planned at this point, so the checks
  // before runPending() still see the old numbers.
  section->setInputs(gallery::responseComparisonDate(), {}, Uuid::random());
  EXPECT_TRUE(section->showsCard());
  EXPECT_EQ(section->card()->compactSummary()->shownContent().before.value,
            QStringLiteral("10m 50s"));
  scheduler_.runPending();
  EXPECT_EQ(loads_, 2);
  EXPECT_EQ(section->card()->compactSummary()->shownContent().before.value, QStringLiteral("1m"));
  // A new comparison date hides the card until its own load has finished.
  section->setInputs(gallery::responseComparisonDate().addingSeconds(-86400), {}, std::nullopt);
  // The old report divides the waits at the old date, so its before and after values would be
  // wrong for the new one.
  EXPECT_FALSE(section->showsCard());
  scheduler_.runPending();
  EXPECT_TRUE(section->showsCard());
}

TEST_F(ResponseHistorySectionTest, BothAgentsStoredAsExcludedComeBackIncluded) {
  defaults_.set(Section::kIncludeCodexKey, false);
  defaults_.set(Section::kIncludeClaudeKey, false);
  auto section = shownSection();
  // The repaired choice is written back to the store, not just used in memory, so the next start
  // finds valid settings.
  EXPECT_EQ(defaults_.boolValue(Section::kIncludeCodexKey), true);
  EXPECT_EQ(defaults_.boolValue(Section::kIncludeClaudeKey), true);
}

TEST_F(ResponseHistorySectionTest, TheLastIncludedAgentCannotBeSwitchedOff) {
  defaults_.set(Section::kIncludeCodexKey, false);
  auto section = shownSection();
  section->setExpanded(true);
  ResponseHistoryCard& card = *section->card();
  // Claude Code is the only agent left, so its button is locked while the other one stays usable.
  EXPECT_FALSE(card.claudeButton()->isEnabled());
  EXPECT_TRUE(card.codexButton()->isEnabled());
  EXPECT_EQ(card.claudeButton()->accessibilityValue(), QStringLiteral("Included"));
  EXPECT_EQ(card.codexButton()->accessibilityValue(), QStringLiteral("Excluded"));
  // Goes to the locked button and must change nothing.
  card.claudeButton()->click();
  EXPECT_TRUE(section->includesClaude());
  // Bringing Codex back also frees the Claude Code button, since it no longer guards the last
  // agent.
  card.codexButton()->click();
  EXPECT_TRUE(section->includesCodex());
  EXPECT_EQ(defaults_.boolValue(Section::kIncludeCodexKey), true);
  EXPECT_TRUE(card.claudeButton()->isEnabled());
}

TEST_F(ResponseHistorySectionTest, AnExcludedAgentTurnsGreyAndSmallerWithinTheAnimation) {
  ResponseAgentButton button(
      QStringLiteral("Codex"), QStringLiteral("Codex"), true, true, [] {}, nullptr, nullptr,
      &scheduler_, &clock_);
  test::showOffscreen(button);
  EXPECT_EQ(button.saturation(), 1);
  EXPECT_EQ(button.scale(), 1);
  button.setIncluded(false, true);
  EXPECT_TRUE(button.transition().isRunning());
  // Halfway through, the values are only checked to lie strictly between their ends, so the test
  // does not depend on the shape of the curve.
  scheduler_.advance(ResponseAgentButton::kAnimationSeconds / 2);
  EXPECT_GT(button.saturation(), 0);
  EXPECT_LT(button.saturation(), 1);
  EXPECT_GT(button.scale(), ResponseAgentButton::kExcludedScale);
  EXPECT_LT(button.scale(), 1);
  // Makes one and a half durations in total, so the transition is past its end and not just at it.
  scheduler_.advance(ResponseAgentButton::kAnimationSeconds);
  EXPECT_FALSE(button.transition().isRunning());
  EXPECT_EQ(button.saturation(), 0);
  EXPECT_DOUBLE_EQ(button.scale(), ResponseAgentButton::kExcludedScale);
  // Grey keeps the luminance: pure red becomes a dark grey.
  QImage red(1, 1, QImage::Format_ARGB32);
  red.fill(Qt::red);
  // An amount of 0 is fully grey and 1 leaves the picture as it is. Red weighs 0.2126 in the Rec.
  // 709 luminance: 255 × 0.2126 = 54.2, so each channel becomes 54.
  EXPECT_EQ(ResponseAgentButton::desaturated(red, 0).pixelColor(0, 0), QColor(54, 54, 54));
  EXPECT_EQ(ResponseAgentButton::desaturated(red, 1).pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(ResponseHistorySectionTest, SwitchingAnAgentClearsTheChosenWeek) {
  auto section = shownSection();
  section->setExpanded(true);
  ResponseWeeklyTrend* trend = section->card()->trend();
  // The chart is missing when the selected report has nothing to draw, so the pointer is checked
  // before use.
  ASSERT_NE(trend, nullptr);
  trend->selectWeek(1);
  // The section remembers the week by its start date, while the chart speaks of an index into its
  // own list.
  EXPECT_EQ(section->selectedWeek(), trend->weeks()[1].start);
  EXPECT_EQ(trend->highlightedIndex(), 1u);
  // Excluding an agent switches to another report, where the chosen week may mean nothing, so the
  // choice is dropped.
  section->card()->claudeButton()->click();
  EXPECT_FALSE(section->includesClaude());
  EXPECT_EQ(section->selectedWeek(), std::nullopt);
}

TEST_F(ResponseHistorySectionTest, ThePickerStoresTheStatistic) {
  auto section = shownSection();
  section->setExpanded(true);
  ResponseStatisticPicker* picker = section->card()->picker();
  // One click has to reach four places: the store, the picker, the chart and the summary. The
  // checks below take them in turn.
  picker->segments()[1]->click();
  EXPECT_EQ(defaults_.stringValue(Section::kStatisticKey), "average");
  EXPECT_EQ(picker->selection(), ResponseStatistic::average);
  EXPECT_TRUE(picker->segments()[1]->accessibilitySelected());
  EXPECT_EQ(section->card()->trend()->statistic(), ResponseStatistic::average);
  // 625 s on average against a median of 650 s for the same waits, so the text proves that the
  // number changed along with its label.
  EXPECT_EQ(section->card()->fullSummary()->shownContent().before.valueLabel,
            QStringLiteral("Average 10m 25s"));
}

TEST_F(ResponseHistorySectionTest, ExpandingShowsTheSummaryChartAndNoteWithinTheAnimation) {
  auto section = shownSection();
  ResponseHistoryCard& card = *section->card();
  answers_.clear();
  EXPECT_EQ(card.expandButton()->accessibilityLabel(), QStringLiteral("Show stats"));
  EXPECT_EQ(card.expandButton()->accessibilityValue(), QStringLiteral("Collapsed"));
  // Heights once the layouts have taken the change in.
  auto height = [&section] {
    // Layout changes arrive as posted events. Without serving them first, the size hint would
    // still be the one from before the change.
    QCoreApplication::processEvents();
    return section->sizeHint().height();
  };
  const int collapsed = height();
  card.expandButton()->click();
  EXPECT_TRUE(section->isExpanded());
  EXPECT_TRUE(card.expansionTransition().isRunning());
  // 0.1 s lies inside the animation and the further 0.15 s reach its end. The height in between
  // shows that the card grows gradually instead of jumping.
  scheduler_.advance(0.1);
  const int halfway = height();
  scheduler_.advance(0.15);
  EXPECT_FALSE(card.expansionTransition().isRunning());
  const int expanded = height();
  EXPECT_LT(collapsed, halfway);
  EXPECT_LT(halfway, expanded);
  EXPECT_EQ(card.expandButton()->accessibilityLabel(), QStringLiteral("Hide stats"));
  EXPECT_TRUE(card.picker()->isVisible());
  EXPECT_TRUE(card.agentGroup()->isVisible());
  EXPECT_FALSE(card.compactSummary()->isVisible());
  EXPECT_TRUE(card.fullSummary()->isVisible());
  EXPECT_TRUE(card.rule()->isVisible());
  ASSERT_NE(card.trend(), nullptr);
  EXPECT_TRUE(card.trend()->isVisible());
  // Both agents have history here: no note.
  EXPECT_FALSE(card.note()->isVisible());
  // Collapsing with reduced motion is immediate.
  AppearanceState::shared().setReduceMotion(true);
  card.expandButton()->click();
  EXPECT_FALSE(card.expansionTransition().isRunning());
  EXPECT_FALSE(card.expansion()->isVisible());
  // Collapsing without an animation must end at exactly the height the card started from.
  EXPECT_EQ(height(), collapsed);
  // Loading happened once: drawing never reloads.
  EXPECT_EQ(loads_, 1);
}

TEST_F(ResponseHistorySectionTest, OnlyCodexIncludedWithoutCodexHistory) {
  answers_ = {Result::of(claudeOnly())};
  defaults_.set(Section::kIncludeClaudeKey, false);
  auto section = shownSection();
  // Whether the card shows depends on the combined report, not on the selected one. It stays up
  // even though Codex, the only agent included, has no report.
  ASSERT_TRUE(section->showsCard());
  const ResponseHistoryCard& card = *section->card();
  const auto& compact = card.compactSummary()->shownContent();
  EXPECT_EQ(compact.change.title, QStringLiteral("Change"));
  EXPECT_EQ(compact.change.value, std::nullopt);
  EXPECT_EQ(compact.before.value, std::nullopt);
  EXPECT_EQ(compact.after.value, std::nullopt);
  // Once expanded, there is room for an explanation in place of the summary and chart.
  expand(*section);
  EXPECT_TRUE(card.unavailableText()->isVisible());
  EXPECT_FALSE(card.fullSummary()->isVisible());
  EXPECT_EQ(card.trend(), nullptr);
  // Both included: the card names the missing history.
  section->setIncludesClaude(true);
  EXPECT_FALSE(card.unavailableText()->isVisible());
  EXPECT_TRUE(card.note()->isVisible());
  EXPECT_EQ(card.note()->text(), QStringLiteral("Codex history is unavailable."));
}

TEST_F(ResponseHistorySectionTest, AReportWithoutAnyWaitShowsTheSummaryWithoutChart) {
  ResponseHistoryReports reports = gallery::responseFixtureReports();
  // Codex's own report has no wait on either side of the comparison date.
  ResponseHistoryReport& codex = reports.individual.at(UsageLimitProbeProvider::codex);
  // The entry for Codex stays in the map, only without waits. That brings the summary with empty
  // values, whereas a missing entry brings the unavailable text.
  codex.before = {};
  codex.after = {};
  answers_ = {Result::of(reports)};
  defaults_.set(Section::kIncludeClaudeKey, false);
  auto section = shownSection();
  expand(*section);
  const ResponseHistoryCard& card = *section->card();
  EXPECT_TRUE(card.fullSummary()->isVisible());
  EXPECT_FALSE(card.rule()->isVisible());
  EXPECT_EQ(card.trend(), nullptr);
}

TEST_F(ResponseHistorySectionTest, LeavingTheScreenCancelsTheLoad) {
  ResponseHistoryReports unavailable = gallery::responseFixtureReports();
  unavailable.combined->isAvailable = false;
  answers_ = {Result::of(unavailable)};
  auto section = shownSection();
  // The failed load has left a retry timer pending; this is what hiding has to cancel.
  EXPECT_EQ(section->loader().phase(), ResponseHistoryLoader::Phase::retrying);
  section->hide();
  EXPECT_EQ(section->loader().phase(), ResponseHistoryLoader::Phase::idle);
  // An hour would hold twelve retries of 300 s, so a timer that survived would show in the count.
  scheduler_.advance(3600);
  EXPECT_EQ(loads_, 1);
}

}  // namespace
}  // namespace qm
