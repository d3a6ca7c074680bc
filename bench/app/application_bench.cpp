// The program as a user runs it, measured from outside: how long from its start until it first
// publishes the website policy and until its tray item is shown, then its processor time and
// resident memory while it watches 20 working sessions and nothing changes. It runs under the
// tests' world: a private Xvfb and session bus, a tray host stand-in, a temporary home.
//
// Two desktops: 20 working Claude Code sessions on this machine's data folders; and 19 of them
// with a Codex CLI session waiting for an approval (a daemon stand-in's thread, which has a
// desktop link) on a desktop of 300 entries. The waiting session blocks, so the published policy
// lists it with where it opens, which each tick checks again; the kernel counts the entries opened
// during the idle window.
//
// The idle window is QM_IDLE_SECONDS long (60 by default). QM_BASELINE_QUILLMERE names an earlier
// build of the program to run beside this one, each in its own world, over the same window.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_integration/quillmere_world.h"
#include "support/desktop_entries.h"
#include "support/file_open_counter.h"
#include "support/scoped_environment.h"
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

constexpr int kSessions = 20;
constexpr int kGeneratedDesktopEntries = 300;
// The Codex thread's id as the policy names it (the stand-in numbers its threads from 1).
constexpr std::string_view kCodexThreadID = "019a0000-0000-7000-8000-000000000001";

// One program in a world of its own, watching 20 sessions.
struct IdleProgram {
  QuillmereWorld world;
  std::unique_ptr<test::ScopedEnvironment> dataFolders;
  std::unique_ptr<test::ChildProcess> codexDaemon;
  std::vector<std::unique_ptr<test::ChildProcess>> agents;
  test::ChildProcess* quillmere = nullptr;
  double publication = -1, tray = -1;
  std::unique_ptr<test::FileOpenCounter> desktopOpens;
  std::size_t desktopFilesOpened = 0;
  double cpuBefore = 0;

  std::filesystem::path desktopData() const { return world.home() / "desktop-data"; }

  // Prepares the home and starts `executable`; the error when something did not come up.
  std::optional<std::string> start(const std::string& executable, bool withCodex) {
    if (withCodex) {
      test::writeDesktopEntries(desktopData() / "applications", kGeneratedDesktopEntries);
      dataFolders = std::make_unique<test::ScopedEnvironment>(
          "XDG_DATA_DIRS", desktopData().string() + ":/usr/share");
      const std::filesystem::path socket =
          world.home() / ".codex/app-server-control/app-server-control.sock";
      codexDaemon = std::make_unique<test::ChildProcess>(
          std::vector<std::string>{QM_CODEX_DAEMON_STANDIN, socket.string(), "1", "waiting"},
          test::ChildProcess::Options{.standardOutput = world.home() / "codex-daemon.txt"});
      if (!eventually([&] {
            return readText(world.home() / "codex-daemon.txt").starts_with("serving");
          })) {
        return "the Codex daemon stand-in did not start";
      }
    }
    if (!world.startTrayHost()) return "the tray host did not start";
    {
      FileUserDefaults defaults(world.defaultsFile());
      defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
      defaults.set(AppModelSettings::kAutomaticWebsiteBlockingKey, true);
      WebsiteRule::save({WebsiteRule{"example.com", true}}, defaults);
    }
    for (int i = 0; i < (withCodex ? kSessions - 1 : kSessions); ++i) {
      agents.push_back(std::make_unique<test::ChildProcess>());
      char id[37];
      std::snprintf(id, sizeof id, "0f8fad5b-d9cb-469f-a165-%012d", i);
      world.writeClaudeEntry(agents.back()->pid(), id, "busy");
    }

    Clock::time_point started = Clock::now();
    quillmere = &world.launch({}, executable);
    while (secondsSince(started) < 60 && (publication < 0 || tray < 0)) {
      if (publication < 0 && std::filesystem::exists(world.policyFile())) {
        publication = secondsSince(started);
      }
      if (tray < 0 && !world.trayItems().empty()) tray = secondsSince(started);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (publication < 0 || tray < 0) return "no publication or no tray item within 60 s";
    if (withCodex && !eventually([&] {
          return readText(world.policyFile()).find(kCodexThreadID) != std::string::npos;
        })) {
      return "the Codex session never reached the published policy";
    }
    return std::nullopt;
  }

  void beginIdle() {
    if (codexDaemon) {
      desktopOpens = std::make_unique<test::FileOpenCounter>(
          std::vector<std::filesystem::path>{desktopData() / "applications"});
    }
    cpuBefore = processorSeconds(quillmere->pid());
  }

  void countDesktopOpens() {
    if (desktopOpens) desktopFilesOpened += desktopOpens->opened().size();
  }

  double idleCPUSeconds() const { return processorSeconds(quillmere->pid()) - cpuBefore; }
};

void BM_StartAndIdleWith20Sessions(benchmark::State& state) {
  const char* configured = std::getenv("QM_IDLE_SECONDS");
  const double idleSeconds = configured ? std::atof(configured) : 60;
  // An earlier build to run beside this one, in a world of its own, at the same time.
  const char* baselineExecutable = std::getenv("QM_BASELINE_QUILLMERE");
  const bool withCodex = state.range(0) != 0;
  for (auto _ : state) {
    // Started one after the other, each inheriting its own world's environment.
    IdleProgram program;
    if (auto error = program.start(QM_QUILLMERE_EXECUTABLE, withCodex)) {
      state.SkipWithError(error->c_str());
      return;
    }
    std::unique_ptr<IdleProgram> baseline;
    if (baselineExecutable && *baselineExecutable) {
      baseline = std::make_unique<IdleProgram>();
      if (auto error = baseline->start(baselineExecutable, withCodex)) {
        state.SkipWithError(("the baseline: " + *error).c_str());
        return;
      }
    }
    // Let the first observation passes and the views settle before the idle window.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    program.beginIdle();
    if (baseline) baseline->beginIdle();
    Clock::time_point idleStart = Clock::now();
    // The kernel's queue of open events is bounded, so they are counted as they come.
    while (secondsSince(idleStart) < idleSeconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(
          std::clamp<long>(std::lround((idleSeconds - secondsSince(idleStart)) * 1000), 1, 1000)));
      program.countDesktopOpens();
      if (baseline) baseline->countDesktopOpens();
    }
    const double cpu = program.idleCPUSeconds();
    const double baselineCPU = baseline ? baseline->idleCPUSeconds() : 0;
    const double wall = secondsSince(idleStart);

    state.SetIterationTime(program.publication);
    state.counters["first_publication_ms"] = program.publication * 1000;
    state.counters["tray_icon_ms"] = program.tray * 1000;
    state.counters["idle_cpu_percent"] = cpu / wall * 100;
    state.counters["idle_seconds"] = wall;
    state.counters["rss_mib"] = residentMiB(program.quillmere->pid());
    if (program.desktopOpens) {
      state.counters["desktop_files_opened"] = static_cast<double>(program.desktopFilesOpened);
    }
    if (baseline) {
      state.counters["baseline_idle_cpu_percent"] = baselineCPU / wall * 100;
      if (baseline->desktopOpens) {
        state.counters["baseline_desktop_files_opened"] =
            static_cast<double>(baseline->desktopFilesOpened);
      }
    }
    // The baseline's world ends first, so that each world's environment is restored in turn.
    baseline.reset();
  }
}
// 0: 20 Claude Code sessions; 1: 19 and a Codex CLI session on a 300-entry desktop.
BENCHMARK(BM_StartAndIdleWith20Sessions)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app_test
