// The idle stats card with two years of weeks: building its expanded view, and redrawing the
// chart after a scroll. Both run on the main thread, so each must stay well under a frame.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <map>
#include <vector>

#include "offscreen_application.h"
#include "base/calendar.h"
#include "history/response_history.h"
#include "platform/manual_scheduler.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/statistics/response_history_section.h"
#include "ui/statistics/response_weekly_trend.h"

namespace {

using namespace qm;

// 100 weeks before the comparison date and 4 after, a few waits on every weekday.
ResponseHistoryReports twoYears() {
  const Date comparison = *parseISO8601("2025-01-15T15:00:00Z");
  const Date now = *parseISO8601("2025-02-10T12:00:00Z");
  std::map<UsageLimitProbeProvider, std::vector<ResponseInterval>> intervals;
  int id = 0;
  for (int day = -700; day < 26; ++day) {
    for (int hour : {9, 13, 17}) {
      const Date start = comparison.addingSeconds(day * 86400.0 + (hour - 15) * 3600.0);
      const double seconds = 60 + (day * 37 + hour * 11) % 900;
      const auto tool =
          hour == 13 ? UsageLimitProbeProvider::codex : UsageLimitProbeProvider::claude;
      intervals[tool].push_back({"w" + std::to_string(++id), ResponseMetric::betweenTurns, start,
                                 start.addingSeconds(seconds)});
    }
  }
  return ResponseHistory::reports(intervals, now, comparison, *Calendar::make("en_GB", "UTC"));
}

void BM_BuildExpandedCard104Weeks(benchmark::State& state) {
  bench::offscreenApplication();
  const ResponseHistoryReports reports = twoYears();
  if (reports.combined->weeks.size() != 104) state.SkipWithError("expected 104 weeks");
  ManualScheduler scheduler;
  for (auto _ : state) {
    ResponseHistoryCard card({&scheduler, &scheduler.clock(), nullptr});
    card.setState({reports, true, true, ResponseStatistic::median, true, std::nullopt});
    card.resize(620, card.heightForWidth(620));
    card.layout()->activate();
    benchmark::DoNotOptimize(card.height());
  }
}
BENCHMARK(BM_BuildExpandedCard104Weeks)->Unit(benchmark::kMicrosecond);

// The chart scrolled by one column, then drawn as the screen would show it.
void BM_RedrawChartAfterScroll104Weeks(benchmark::State& state) {
  bench::offscreenApplication();
  const ResponseHistoryReports reports = twoYears();
  ManualScheduler scheduler;
  ResponseWeeklyTrend trend(reports.combined->weeks, ResponseStatistic::median, std::nullopt, {},
                            nullptr, &scheduler, &scheduler.clock());
  trend.setAttribute(Qt::WA_DontShowOnScreen);
  trend.show();
  trend.resize(584, ResponseChartMetrics::kHeight);
  QCoreApplication::processEvents();
  QImage image(trend.size(), QImage::Format_ARGB32_Premultiplied);
  QScrollBar* bar = trend.scrollView()->horizontalScrollBar();
  const int step = static_cast<int>(trend.columnLayout().columnWidth);
  bool back = false;
  for (auto _ : state) {
    bar->setValue(bar->value() + (back ? step : -step));
    back = !back;
    image.fill(Qt::transparent);
    trend.render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_RedrawChartAfterScroll104Weeks)->Unit(benchmark::kMicrosecond);

// Picking another statistic redraws from the stored reports: no load, only the chart's values.
void BM_SwitchStatistic104Weeks(benchmark::State& state) {
  bench::offscreenApplication();
  const ResponseHistoryReports reports = twoYears();
  ManualScheduler scheduler;
  ResponseHistoryCard card({&scheduler, &scheduler.clock(), nullptr});
  ResponseHistoryCard::State shown{reports, true, true, ResponseStatistic::median, true, {}};
  card.setState(shown);
  card.resize(620, card.heightForWidth(620));
  for (auto _ : state) {
    shown.statistic = shown.statistic == ResponseStatistic::median ? ResponseStatistic::average
                                                                   : ResponseStatistic::median;
    card.setState(shown);
    benchmark::DoNotOptimize(card.height());
  }
}
BENCHMARK(BM_SwitchStatistic104Weeks)->Unit(benchmark::kMicrosecond);

}  // namespace
