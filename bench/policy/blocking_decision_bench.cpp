// What one blocking decision costs in a policy pass (at least every 3 s): two observations of 300
// live sessions each and 2,000 catalog sessions, with sessions waiting and none working, so that
// every listable group is listed and most sessions become browsing sessions.

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "bench_observations.h"
#include "policy/browsing_snapshot.h"
#include "policy/policy_fixtures.h"

namespace {

using namespace qm;
using namespace qm::policy_fixtures;
using namespace qm::policy_bench;

constexpr int kLiveSessions = 300;
constexpr int kCatalogSessions = 2000;

const std::vector<ProviderObservation>& observations() {
  static const std::vector<ProviderObservation> value = {
      benchObservation("Claude", "claude:", kLiveSessions, kCatalogSessions / 2),
      benchObservation("Codex", "codex:", kLiveSessions, kCatalogSessions / 2)};
  return value;
}

const std::set<std::string>& ignored() {
  static const std::set<std::string> value = [] {
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) ids.insert("claude:live-" + std::to_string(i * 6));
    return ids;
  }();
  return value;
}

bool opensInDesktop(const AgentSession& session) { return session.id.size() % 2 == 0; }

void BM_Decide(benchmark::State& state) {
  const std::vector<std::string> websites = {"example.com", "news.example.org",
                                             "video.example.net"};
  std::size_t listed = 0;
  for (auto _ : state) {
    auto snapshot =
        BrowsingSnapshot::decide(observations(), websites, kNow, ignored(), opensInDesktop);
    listed = snapshot.sessions.size();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_Decide)->Unit(benchmark::kMillisecond);

void BM_DecideAndWriteJson(benchmark::State& state) {
  for (auto _ : state) {
    auto snapshot = BrowsingSnapshot::decide(observations(), {}, kNow, ignored(), opensInDesktop);
    std::string text = dumpJson(snapshot.toJson());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DecideAndWriteJson)->Unit(benchmark::kMillisecond);

}  // namespace
