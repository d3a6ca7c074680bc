// What one monitor tick costs, the program's idle cost while the user is logged in: 50 live
// Claude Code sessions in the registry (each verified against /proc), 2,000 saved transcripts and a
// Codex state database of 500 threads. The observation thread and the main thread are manual
// schedulers on the benchmark's thread, so CPU time is the whole tick and its publication.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/uuid.h"
#include "monitor/monitor_fixtures.h"
#include "monitor/session_monitor.h"
#include "platform/manual_scheduler.h"
#include "support/self_process_table.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLiveSessions = 50;
constexpr int kTranscripts = 2000;
constexpr int kCodexThreads = 500;

using SelfProcessTable = qm::test::SelfProcessTable;

// A probe holding an account and never due, as probes are between their readings.
class IdleProbe final : public qm::UsageProbe {
 public:
  explicit IdleProbe(std::string id) { account_ = qm::monitor_test::usageAccount(id); }
  void poll(qm::Date) override {}
  void reset(std::optional<qm::ProviderUsageAccount>) override {}
  void clearClaudeIdentity() override {}
  void setNextPoll(qm::Date) override {}
  const std::optional<qm::ProviderUsageAccount>& account() const override { return account_; }
  bool isSignedOut() const override { return false; }
  std::optional<qm::ProviderUsageAccount> currentAccount(qm::Date) const override {
    return account_;
  }

 private:
  std::optional<qm::ProviderUsageAccount> account_;
};

qm::Date wallNow() {
  using namespace std::chrono;
  return qm::Date::fromMicrosecondsSince1970(
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// The user's home with every file of one observed day.
class Fixture {
 public:
  Fixture() {
    const SelfProcessTable processes;
    auto started = processes.startTime(0);
    auto domain = processes.pidDomain();
    const fs::path claude = home_ / ".claude";
    for (int i = 0; i < kLiveSessions; ++i) {
      const pid_t pid = 100000 + i;
      qm::Json entry = qm::monitor_test::registryEntry(pid, qm::Uuid::random().lowerText(), "cli",
                                                       i % 3 == 0 ? "idle" : "busy");
      if (started) entry["procStart"] = std::to_string(started->ticksSinceBoot);
      if (domain) entry["pidDomain"] = "linux:" + domain->machineID + ":" + domain->pidNamespace;
      qm::monitor_test::writeRegistryEntry(claude, pid, entry);
    }
    for (int i = 0; i < kTranscripts; ++i) {
      qm::monitor_test::writeTranscript(claude, qm::Uuid::random().lowerText(),
                                        "2025-03-04T09:05:07.123Z");
    }
    std::vector<std::pair<std::string, std::string>> threads;
    for (int i = 0; i < kCodexThreads; ++i) {
      threads.emplace_back(qm::Uuid::random().lowerText(), "Thread " + std::to_string(i));
    }
    qm::monitor_test::writeCodexThreads(home_ / ".codex", threads);
  }
  const fs::path& home() const { return home_.path(); }

 private:
  qm::test::TemporaryDirectory home_;
};

// A started monitor of the user's own home, past its first (cold) tick.
class Running {
 public:
  explicit Running(const Fixture& fixture)
      : clock_(wallNow().addingSeconds(60)), queue_(clock_), main_(clock_) {
    qm::SessionMonitor::Services services;
    services.queue = &queue_;
    services.main = &main_;
    services.clock = &clock_;
    services.defaults = &defaults_;
    services.makeProbe = [](qm::UsageLimitProbeProvider provider, const fs::path&,
                            const qm::ProcessEnvironment&, const std::optional<qm::UsageProfile>&)
        -> std::unique_ptr<qm::UsageProbe> {
      return std::make_unique<IdleProbe>(std::string(qm::toString(provider)) + ":ada");
    };
    services.connector = [](const std::string&, qm::StreamConnection::Events) {
      return std::unique_ptr<qm::StreamConnection>();
    };
    services.processes = &processes_;
    services.applications = &applications_;
    services.userHome = fixture.home();
    services.daemonDirectory = fixture.home() / "daemons";
    monitor_ = qm::SessionMonitor::create(
        fixture.home(), {},
        [this](std::vector<qm::ProviderObservation> observations) {
          sessions_ = observations.front().sessions.size() + observations.front().catalogSessions.size();
          if (observations.size() > 1) sessions_ += observations[1].catalogSessions.size();
        },
        std::move(services));
    monitor_->start();
    step(0);
  }
  ~Running() { monitor_.reset(); }

  // Runs the queue for `seconds` and the main thread's publications.
  void step(double seconds) {
    queue_.advance(seconds);
    main_.runPending();
  }
  void refresh() {
    monitor_->refresh();
    step(0);
  }
  std::size_t sessions() const { return sessions_; }

 private:
  qm::ManualClock clock_;
  qm::ManualScheduler queue_;
  qm::ManualScheduler main_;
  qm::InMemoryUserDefaults defaults_;
  SelfProcessTable processes_;
  qm::monitor_test::FakeApplications applications_{std::make_shared<qm::monitor_test::CallLog>()};
  std::shared_ptr<qm::SessionMonitor> monitor_;
  std::size_t sessions_ = 0;
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

constexpr std::size_t kExpectedSessions = kLiveSessions + kTranscripts + kCodexThreads;

// One tick at the same moment: registry, probes, observations, publication; no timer is due and
// the saved sessions are not read again.
void BM_MonitorTickNothingChanged(benchmark::State& state) {
  Running running(fixture());
  for (auto _ : state) {
    running.refresh();
  }
  if (running.sessions() != kExpectedSessions) state.SkipWithError("sessions missing");
}
BENCHMARK(BM_MonitorTickNothingChanged)->Unit(benchmark::kMicrosecond);

// The ticks of a steady state, 3 s apart: every fifth one reads the saved sessions again (every
// 15 s) and every third one is followed by the Codex catalog timer (every 9 s, nothing changed).
void BM_MonitorTickEvery3Seconds(benchmark::State& state) {
  Running running(fixture());
  for (auto _ : state) {
    running.step(3);
  }
  if (running.sessions() != kExpectedSessions) state.SkipWithError("sessions missing");
}
BENCHMARK(BM_MonitorTickEvery3Seconds)->Unit(benchmark::kMicrosecond);

// The first tick of a new monitor: every entry, transcript and thread read cold.
void BM_MonitorFirstTick(benchmark::State& state) {
  for (auto _ : state) {
    Running running(fixture());
    benchmark::DoNotOptimize(running.sessions());
  }
}
BENCHMARK(BM_MonitorFirstTick)->Unit(benchmark::kMillisecond);

}  // namespace
