// What one policy pass costs (every 3 s and after every delivery): both channels active and a
// paired device, two observations of 300 live sessions each (a third of them waiting, none
// working, so every session is listed on the shields and in the policy file), with and without
// 1,000 catalog sessions per tool. The product's own app blocker (over a declared window system
// in which the blocked application is not running) and companion host (one paired device, over
// the test fakes of the peripheral manager and the secret store); the real browser bridge and
// Safari readiness in a temporary container; the real session launcher over an XDG workspace of
// 300 desktop entries, none of which handles the Codex or Claude links (the common case on Linux,
// and the costly one: finding no handler reads every entry); a fake for Accessibility. Also one
// tick of the heartbeat around that pass, and the companion overview of a large picture.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/linux_app_model_services.h"
#include "appblock/app_blocking_controller.h"
#include "bench_observations.h"
#include "launch/session_launcher.h"
#include "platform/process_table.h"
#include "platform/workspace.h"
#include "companion/companion_host.h"
#include "policy/app_model_fixture.h"
#include "policy/chrome_connection.h"
#include "support/fake_peripheral_manager.h"
#include "support/fake_secret_store.h"
#include "support/desktop_entries.h"
#include "support/fake_window_system.h"
#include "support/temporary_directory.h"

namespace {

using namespace qm;
using namespace qm::app_model_test;

// The blocked application is not running: the blocker keeps the verdict and follows the running
// applications. A pass that hands it an unchanged verdict costs the same while shields are up.
class NoRunningApplications final : public RunningApplications {
 public:
  std::vector<RunningApplication> applications(std::string_view) const override { return {}; }
};

// A desktop of 300 entries (the XDG data folder) with an empty configuration folder, and the
// session launcher over it.
struct RealDesktop {
  explicit RealDesktop(UserDefaults& defaults, Scheduler& scheduler) : defaults(defaults),
                                                                        scheduler(scheduler) {
    test::writeDesktopEntries(folder / "data" / "applications", 300);
    std::filesystem::create_directories(folder / "config");
  }

  UserDefaults& defaults;
  Scheduler& scheduler;
  test::TemporaryDirectory folder;
  XdgWorkspace workspace{{folder / "data"}, {folder / "config"}};
  SessionLauncher launcher{{defaults, workspace, ProcessTable::system(), scheduler,
                            folder / "launchers", folder / "focus"}};
  LauncherSessionOpener opener{launcher};
};

class PassSetup {
 public:
  explicit PassSetup(int catalog)
      : PassSetup({policy_bench::benchObservation("Claude", "claude:", 300, catalog),
                   policy_bench::benchObservation("Codex", "codex:", 300, catalog)}) {}

  explicit PassSetup(std::vector<ProviderObservation> delivered) {
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
    defaults.set(AppModelSettings::kAutomaticAppBlockingKey, true);
    AppBlockingRule::save({{"org.videolan.VLC", "VLC", true, std::nullopt}}, defaults);
    pairDevice();
    auto made = std::make_unique<TestServices>(scheduler, safari, log, icons);
    services = made.get();
    services->opener = &desktop.opener;
    services->appBlockerFactory = [this] {
      return std::make_unique<AppBlockingController>(AppBlockingController::Services{
          windows, applications, services->trust, [] { return std::unique_ptr<InputFilter>(); },
          {}, scheduler, clock, nullptr, 0, {}});
    };
    services->companionFactory = [this](UserDefaults& store, bool isSetupComplete) {
      auto host = std::make_unique<CompanionHost>(store, isSetupComplete, clock, scheduler,
                                                  secrets, peripherals.factory(),
                                                  [] { return std::nullopt; });
      companion = host.get();
      return host;
    };
    model = std::make_unique<AppModel>(defaults, std::move(made), scheduler, clock);
    observations = std::move(delivered);
    changed = observations;
    changed[0].sessions[1].status = SessionStatus::idle;  // was completed
    model->receive(observations, 0);
    scheduler.runPending();
    log.clear();
  }

  // One device in the host's registry, with blocking on.
  void pairDevice() {
    const Uuid device = Uuid::parse("0000002A-4A59-4687-9564-738291A0B1C2").value();
    CompanionHost::Registry registry;
    registry.pairs[device] = {device, "Phone", std::string(32, 'k'), std::nullopt};
    secrets.put(CompanionProtocol::keychainQuery("host"), dumpJson(registry.toJson()));
    defaults.set("companion.automatic", true);
  }

  web_fixtures::TemporaryContainer container;
  test::ScopedTimeZone zone{"UTC"};
  ManualClock clock{policy_fixtures::kNow};
  ManualScheduler scheduler{clock};
  TestSafariServices safari{scheduler};
  InMemoryUserDefaults defaults;
  test::FakeWindowSystem windows;
  NoRunningApplications applications;
  test::FakeSecretStore secrets;
  test::FakePeripheralManagers peripherals;
  std::vector<std::string> log;
  std::map<std::string, QImage> icons;
  RealDesktop desktop{defaults, scheduler};
  TestServices* services = nullptr;
  CompanionHost* companion = nullptr;
  std::unique_ptr<AppModel> model;
  std::vector<ProviderObservation> observations;
  std::vector<ProviderObservation> changed;
};

void reportListed(benchmark::State& state, const PassSetup& setup) {
  const auto& publication = setup.services->bridge->lastPublication();
  state.counters["listed"] =
      publication ? static_cast<double>(publication->snapshot.sessions.size()) : 0;
  // The device's overview is part of every pass measured.
  state.counters["paired"] = setup.companion != nullptr && setup.companion->hasDevices();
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

// One heartbeat tick with nothing new from the browser side: the monitor exists, the Chrome
// receipt and the first-block receipt are there and unchanged, the inbox is empty, and the pass
// runs over 300 + 300 live sessions. Arg 0: at the same moment, so the bridge writes nothing;
// Arg 1: 3 s on, as the heartbeat runs, so the policy file is written again with its new expiry.
void BM_HeartbeatTick(benchmark::State& state) {
  PassSetup setup(0);
  const auto& container = setup.container;
  std::filesystem::create_directories(WebsiteRuleInbox::directory(container.path()));
  std::ofstream(container / kChromePolicyReceiptFileName)
      << std::to_string(policy_fixtures::kNow.secondsSince1970());
  recordFirstBlock(container.path(), policy_fixtures::secondsAgo(3600), FirstBlockLockWait::wait);
  setup.model->heartbeatTick();  // makes the monitor and adopts the first block
  const bool moves = state.range(0) != 0;
  bool later = false;
  for (auto _ : state) {
    if (moves) {
      later = !later;
      setup.clock.setNow(policy_fixtures::kNow.addingSeconds(later ? 3 : 0));
    }
    setup.model->heartbeatTick();
    setup.log.clear();
  }
  state.counters["chromeConnected"] = setup.model->chromeConnected();
  reportListed(state, setup);
}
BENCHMARK(BM_HeartbeatTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The companion overview over 2,000 sessions (300 live and 700 catalog sessions per tool) and 40
// usage accounts (20 per tool, two windows each): 300 listed sessions, 40 usage entries. Arg 0:
// asked again at the same moment, so the kept session list serves; Arg 1: the moment alternates
// between now and a day later, whose groups differ, so the session list is made every time (as
// after every delivery).
void BM_CompanionOverview(benchmark::State& state) {
  std::vector<ProviderObservation> observations = {
      policy_bench::benchObservation("Claude", "claude:", 300, 700),
      policy_bench::benchObservation("Codex", "codex:", 300, 700)};
  for (auto& observation : observations) {
    observation.usageAccounts.clear();
    for (int i = 0; i < 20; ++i) {
      // The first is the account the bench sessions run under.
      std::string id = i == 0 ? "account" : "account-" + std::to_string(i);
      auto account = policy_fixtures::makeAccount(id, std::nullopt, "me@example.com", "Team");
      account.windows = {{"five_hour", 300, 40, policy_fixtures::kNow.addingSeconds(3600)},
                         {"seven_day", 10080, 12, policy_fixtures::kNow.addingSeconds(86400)}};
      observation.usageAccounts.push_back(std::move(account));
    }
  }
  PassSetup setup(std::move(observations));
  const bool remade = state.range(0) != 0;
  bool later = false;
  std::size_t sessions = 0;
  std::size_t limits = 0;
  for (auto _ : state) {
    later = remade && !later;
    auto overview = setup.model->makeCompanionOverview(
        later ? policy_fixtures::kNow.addingSeconds(86400) : policy_fixtures::kNow);
    sessions = overview->sessions.size();
    limits = overview->limits.size();
    benchmark::DoNotOptimize(overview);
  }
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["limits"] = static_cast<double>(limits);
}
BENCHMARK(BM_CompanionOverview)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
