// From a Codex command-line session's status change to its publication, end to end and in real
// time: the monitor with its real 3 s tick timer against a fake app-server daemon, the changes at
// random moments (daemon_change_latency.h). One run of 60 s, or of $QM_LATENCY_SECONDS; the
// distribution is printed and reported as counters.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "monitor/daemon_change_latency.h"

namespace {

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "monitor_bench";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives until the process ends
}

double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5)];
}

void BM_CodexDaemonChangeToPublication(benchmark::State& state) {
  ensureApplication();
  double seconds = 60;
  if (const char* value = std::getenv("QM_LATENCY_SECONDS")) seconds = std::atof(value);
  qm::monitor_test::DaemonChangeLatency run;
  for (auto _ : state) run = qm::monitor_test::measureDaemonChangeLatency(seconds);

  std::vector<double> sorted = run.seconds();
  std::sort(sorted.begin(), sorted.end());
  std::string listed;
  for (double value : sorted) listed += " " + std::to_string(value).substr(0, 5);
  std::fprintf(stderr, "change to publication, s, sorted:%s\n", listed.c_str());
  state.counters["changes"] = static_cast<double>(sorted.size());
  state.counters["unpublished"] = run.unpublished;
  state.counters["min_s"] = sorted.empty() ? 0 : sorted.front();
  state.counters["median_s"] = quantile(sorted, 0.5);
  state.counters["p90_s"] = quantile(sorted, 0.9);
  state.counters["max_s"] = sorted.empty() ? 0 : sorted.back();
}
BENCHMARK(BM_CodexDaemonChangeToPublication)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
