// The program as a user runs it, measured from outside: how long from its start until it first
// publishes the website policy and until its tray item is shown, then its processor time and
// resident memory while it watches 20 working Claude Code sessions and nothing changes. It runs
// under the tests' world: a private Xvfb and session bus, a tray host stand-in, a temporary home.
//
// The idle window is QM_IDLE_SECONDS long (60 by default).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_integration/quillmere_world.h"
#include "platform/user_defaults.h"
#include "policy/app_model_settings.h"
#include "policy/website_rule.h"

namespace qm::app_test {
namespace {

using Clock = std::chrono::steady_clock;

// User and system time of `pid` in seconds.
double processorSeconds(pid_t pid) {
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// VmRSS of `pid` in MiB.
double residentMiB(pid_t pid) {
  std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StartAndIdleWith20Sessions(benchmark::State& state) {
  const char* configured = std::getenv("QM_IDLE_SECONDS");
  double idleSeconds = configured ? std::atof(configured) : 60;
  for (auto _ : state) {
    QuillmereWorld world;
    if (!world.startTrayHost()) {
      state.SkipWithError("the tray host did not start");
      return;
    }
    {
      FileUserDefaults defaults(world.defaultsFile());
      defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
      defaults.set(AppModelSettings::kAutomaticWebsiteBlockingKey, true);
      WebsiteRule::save({WebsiteRule{"example.com", true}}, defaults);
    }
    std::vector<std::unique_ptr<test::ChildProcess>> agents;
    for (int i = 0; i < 20; ++i) {
      agents.push_back(std::make_unique<test::ChildProcess>());
      char id[37];
      std::snprintf(id, sizeof id, "0f8fad5b-d9cb-469f-a165-%012d", i);
      world.writeClaudeEntry(agents.back()->pid(), id, "busy");
    }

    Clock::time_point start = Clock::now();
    auto& quillmere = world.launch();
    double publication = -1, tray = -1;
    while (secondsSince(start) < 60 && (publication < 0 || tray < 0)) {
      if (publication < 0 && std::filesystem::exists(world.policyFile())) {
        publication = secondsSince(start);
      }
      if (tray < 0 && !world.trayItems().empty()) tray = secondsSince(start);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (publication < 0 || tray < 0) {
      state.SkipWithError("no publication or no tray item within 60 s");
      return;
    }
    // Let the first observation passes and the views settle before the idle window.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double cpuBefore = processorSeconds(quillmere.pid());
    Clock::time_point idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    double cpu = processorSeconds(quillmere.pid()) - cpuBefore;
    double wall = secondsSince(idleStart);

    state.SetIterationTime(publication);
    state.counters["first_publication_ms"] = publication * 1000;
    state.counters["tray_icon_ms"] = tray * 1000;
    state.counters["idle_cpu_percent"] = cpu / wall * 100;
    state.counters["idle_seconds"] = wall;
    state.counters["rss_mib"] = residentMiB(quillmere.pid());
  }
}
BENCHMARK(BM_StartAndIdleWith20Sessions)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app_test
