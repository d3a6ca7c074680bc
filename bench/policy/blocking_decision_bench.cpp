// What one blocking decision costs in a policy pass (at least every 3 s): two observations of 300
// live sessions each and 2,000 catalog sessions, with sessions waiting and none working, so that
// every listable group is listed and most sessions become browsing sessions.

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "policy/browsing_snapshot.h"
#include "policy/policy_fixtures.h"

namespace {

using namespace qm;
using namespace qm::policy_fixtures;

constexpr int kLiveSessions = 300;
constexpr int kCatalogSessions = 2000;

AgentSession benchSession(const std::string& id, int index, SessionStatus status) {
  // Activity spreads over four hours, so about half are recently working and half inactive.
  auto session = makeSession(id, status, secondsAgo(index * 13 % 14400));
  session.title = "Refactor the module " + std::to_string(index) + " and update its tests";
  session.navigation.directory = session.project;
  session.navigation.desktopID =
      id.starts_with("codex:") ? "0195e3a1-7c2b-7d40-9a51-3f2a6b8c" + std::to_string(1000 + index)
                               : "local_" + std::to_string(index);
  session.navigation.resumeID = "0195e3a1-7c2b-7d40-9a51-3f2a6b8c9d10";
  if (index % 4 == 0) session = withAccount(session, "account");
  return session;
}

ProviderObservation benchObservation(const std::string& provider, const std::string& prefix) {
  // Live statuses cycle through waiting, completed and idle; none works.
  static const SessionStatus kStatuses[] = {SessionStatus::needsAttention, SessionStatus::completed,
                                            SessionStatus::idle};
  ProviderObservation observation = makeObservation(provider);
  for (int i = 0; i < kLiveSessions; ++i) {
    observation.sessions.push_back(
        benchSession(prefix + "live-" + std::to_string(i), i, kStatuses[i % 3]));
  }
  // The catalog knows stored sessions, live ones among them.
  for (int i = 0; i < kCatalogSessions / 2; ++i) {
    std::string id = prefix + (i < kLiveSessions / 2 ? "live-" : "catalog-") + std::to_string(i);
    observation.catalogSessions.push_back(benchSession(id, i, SessionStatus::completed));
  }
  observation.usageAccounts = {makeAccount("account", std::nullopt, "me@example.com", "Team")};
  return observation;
}

const std::vector<ProviderObservation>& observations() {
  static const std::vector<ProviderObservation> value = {benchObservation("Claude", "claude:"),
                                                         benchObservation("Codex", "codex:")};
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
