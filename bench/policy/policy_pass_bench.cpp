// What one policy pass costs (every 3 s and after every delivery): both channels active and a
// paired device, two observations of 300 live sessions each (a third of them waiting, none
// working, so every session is listed on the shields and in the policy file), with and without
// 1,000 catalog sessions per tool. Fakes for the app blocker, companion host, launcher and
// Accessibility; the real browser bridge and Safari readiness in a temporary container.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_observations.h"
#include "policy/app_model_fixture.h"

namespace {

using namespace qm;
using namespace qm::app_model_test;

class PassSetup {
 public:
  explicit PassSetup(int catalog) {
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
    defaults.set(AppModelSettings::kAutomaticAppBlockingKey, true);
    AppBlockingRule::save({{"org.videolan.VLC", "VLC", true, std::nullopt}}, defaults);
    auto made = std::make_unique<TestServices>(scheduler, safari, log, icons);
    services = made.get();
    model = std::make_unique<AppModel>(defaults, std::move(made), scheduler, clock);
    services->companion->paired = true;
    observations = {policy_bench::benchObservation("Claude", "claude:", 300, catalog),
                    policy_bench::benchObservation("Codex", "codex:", 300, catalog)};
    changed = observations;
    changed[0].sessions[1].status = SessionStatus::idle;  // was completed
    model->receive(observations, 0);
    scheduler.runPending();
    log.clear();
  }

  web_fixtures::TemporaryContainer container;
  test::ScopedTimeZone zone{"UTC"};
  ManualClock clock{policy_fixtures::kNow};
  ManualScheduler scheduler{clock};
  TestSafariServices safari{scheduler};
  InMemoryUserDefaults defaults;
  std::vector<std::string> log;
  std::map<std::string, QImage> icons;
  TestServices* services = nullptr;
  std::unique_ptr<AppModel> model;
  std::vector<ProviderObservation> observations;
  std::vector<ProviderObservation> changed;
};

void reportListed(benchmark::State& state, const PassSetup& setup) {
  const auto& publication = setup.services->bridge->lastPublication();
  state.counters["listed"] =
      publication ? static_cast<double>(publication->snapshot.sessions.size()) : 0;
}

// Nothing changed since the last pass, at the same moment: the bridge does not write.
void BM_PassUnchanged(benchmark::State& state) {
  PassSetup setup(static_cast<int>(state.range(0)));
  for (auto _ : state) setup.model->applyPolicy();
  reportListed(state, setup);
}
BENCHMARK(BM_PassUnchanged)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Nothing changed but the time, 3 s on as on a heartbeat: the same policy is written again with
// its new expiry.
void BM_PassHeartbeat(benchmark::State& state) {
  PassSetup setup(static_cast<int>(state.range(0)));
  bool later = false;
  for (auto _ : state) {
    later = !later;
    setup.clock.setNow(policy_fixtures::kNow.addingSeconds(later ? 3 : 0));
    setup.model->applyPolicy();
  }
  reportListed(state, setup);
}
BENCHMARK(BM_PassHeartbeat)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A delivery in which one session changed: storing it, the pass (a new policy file) and the
// menu-bar label's recomputation.
void BM_DeliveryOneSessionChanged(benchmark::State& state) {
  PassSetup setup(static_cast<int>(state.range(0)));
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    flip = !flip;
    std::vector<ProviderObservation> delivery = flip ? setup.changed : setup.observations;
    setup.log.clear();
    state.ResumeTiming();
    setup.model->receive(std::move(delivery), 0);
    setup.scheduler.runPending();
  }
  reportListed(state, setup);
}
BENCHMARK(BM_DeliveryOneSessionChanged)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
