// Building the weekly reports. They are rebuilt on every load from every wait ever measured, so
// the work per interval must stay a hash look-up and a cached day look-up, not calendar math.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "history/response_history.h"
#include "history/response_history_report.h"

namespace {

using qm::Date;
using qm::ResponseInterval;
using qm::ResponseMetric;

// Now and the comparison date a year before it.
const Date kNow = *qm::parseISO8601("2025-06-30T18:00:00Z");
const Date kComparison = *qm::parseISO8601("2024-06-30T12:00:00Z");
constexpr double kTwoYears = 2 * 365 * 86400.0;

// `count` waits spread evenly at random over the two years before now, in time order as a reader
// produces them, with ids shaped like the agents' record ids and a few duplicates.
std::vector<ResponseInterval> waits(std::size_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> when(0, kTwoYears);
  std::exponential_distribution<double> length(1.0 / 300);
  std::vector<double> offsets(count);
  for (double& offset : offsets) offset = when(random);
  std::sort(offsets.begin(), offsets.end());
  std::vector<ResponseInterval> intervals;
  intervals.reserve(count);
  const Date first = kNow.addingSeconds(-kTwoYears);
  for (std::size_t i = 0; i < count; ++i) {
    const Date start = first.addingSeconds(offsets[i]);
    const bool question = random() % 5 == 0;
    const std::size_t idNumber = random() % 100 == 0 && i > 0 ? i - 1 : i;
    intervals.push_back(
        ResponseInterval{"3f2a9c1e-" + std::to_string(1'000'000'000 + idNumber),
                         question ? ResponseMetric::questions : ResponseMetric::betweenTurns, start,
                         start.addingSeconds(length(random))});
  }
  return intervals;
}

qm::Calendar berlin() { return *qm::Calendar::make("de_DE", "Europe/Berlin"); }

void BM_OneReport500kIntervals(benchmark::State& state) {
  const auto intervals = waits(500'000, 1);
  const qm::Calendar calendar = berlin();
  for (auto _ : state) {
    auto report = qm::ResponseHistoryReport::build(intervals, kComparison, kNow, calendar);
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations() * 500'000);
}
BENCHMARK(BM_OneReport500kIntervals)->Unit(benchmark::kMillisecond);

// Both tools with 250,000 waits each: two individual reports and the combined one.
void BM_AllReports2x250kIntervals(benchmark::State& state) {
  const std::map<qm::UsageLimitProbeProvider, std::vector<ResponseInterval>> intervals = {
      {qm::UsageLimitProbeProvider::codex, waits(250'000, 2)},
      {qm::UsageLimitProbeProvider::claude, waits(250'000, 3)},
  };
  const qm::Calendar calendar = berlin();
  for (auto _ : state) {
    auto reports = qm::ResponseHistory::reports(intervals, kNow, kComparison, calendar);
    benchmark::DoNotOptimize(reports);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_AllReports2x250kIntervals)->Unit(benchmark::kMillisecond);

// The day look-up alone, against asking ICU directly.
void BM_DayNumberCached(benchmark::State& state) {
  const auto intervals = waits(100'000, 4);
  for (auto _ : state) {
    qm::CalendarDayCache days(berlin());
    std::int64_t sum = 0;
    for (const auto& interval : intervals) sum += days.dayNumber(interval.start).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_DayNumberCached)->Unit(benchmark::kMillisecond);

void BM_DayNumberICU(benchmark::State& state) {
  const auto intervals = waits(100'000, 4);
  qm::Calendar calendar = berlin();
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& interval : intervals) sum += calendar.dayNumber(interval.start).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_DayNumberICU)->Unit(benchmark::kMillisecond);

}  // namespace
