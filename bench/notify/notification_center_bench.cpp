// What the notification center costs per observation (one per agent tool every 3 s) in its steady
// state: the usage plan unchanged and no session changing, so nothing is reconciled, written or
// sent. An observation of 300 live sessions and four accounts with both windows each.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "notify/session_notification_center.h"
#include "platform/manual_scheduler.h"
#include "support/fake_helper_launcher.h"
#include "support/fake_user_notification_center.h"

namespace {

using namespace qm;

constexpr int kSessions = 300;
constexpr int kAccounts = 4;

// Start of both the clock and the observation, so the reset times lie ahead of the clock by a
// known span.
const Date kStart = Date::fromSecondsSince1970(1'780'000'000);

// Builds the same content on each call: 100 of the 300 sessions are working and 200 idle, and the
// four accounts have eight windows together.
ProviderObservation observation() {
  ProviderObservation result;
  result.provider = "Codex";
  result.observedAt = kStart;
  result.usageAccountsResolved = true;
  for (int i = 0; i < kSessions; ++i) {
    AgentSession session;
    session.id = "codex:session-" + std::to_string(i);
    session.provider = "Codex";
    session.title = "Session " + std::to_string(i);
    session.status = i % 3 == 0 ? SessionStatus::working : SessionStatus::idle;
    SessionNotificationEvidence evidence;
    evidence.continuity = "desktop:" + std::to_string(i);
    evidence.turnID = "turn-" + std::to_string(i);
    // Uses the same condition as the status above, so a working session has a turn in progress and
    // an idle one a completed turn.
    evidence.turnStatus = i % 3 == 0 ? "inProgress" : "completed";
    session.notificationEvidence = evidence;
    result.sessions.push_back(std::move(session));
  }
  for (int i = 0; i < kAccounts; ++i) {
    ProviderUsageAccount account;
    account.id = "account-" + std::to_string(i);
    account.sampledAt = kStart;
    // Resets far ahead: the benchmark moves the clock 3 s per iteration, and a reset that passed
    // would change the plan.
    for (auto [minutes, days] : {std::pair{300, 1000}, std::pair{10080, 1001}}) {
      ProviderUsageWindow window;
      window.id = std::to_string(minutes);
      window.durationMinutes = minutes;
      window.usedPercent = 40;
      // At 3 s per iteration, 1000 days last for 28.8 million iterations before the first reset
      // passes.
      window.resetsAt = kStart.addingSeconds(days * 86400.0);
      account.windows.push_back(window);
    }
    result.usageAccounts.push_back(std::move(account));
  }
  return result;
}

// Delivers one observation and lets its work finish before timing starts, so the loop measures
// repeats only.
void BM_ProcessUnchangedObservation(benchmark::State& state) {
  ManualClock clock(kStart);
  ManualScheduler main(clock);
  InMemoryUserDefaults defaults;
  defaults.set(SessionNotificationCenter::kUsageResetsKey, true);
  defaults.set(SessionNotificationCenter::kNeedsInputKey, true);
  defaults.set(SessionNotificationCenter::kFinishesKey, true);
  auto owned = std::make_unique<test::FakeUserNotificationCenter>();
  // The center takes ownership of the fake; this pointer stays for releasing answers and checking
  // them at the end.
  auto* fake = owned.get();
  test::FakeHelperLauncher helpers;
  // Declared after the scheduler, clock, defaults and launcher it is given, so it is destroyed
  // before them.
  SessionNotificationCenter center(defaults, false, std::move(owned), main, clock, helpers);
  center.setMonitoringActive(true);
  center.refreshAuthorization();
  ProviderObservation current = observation();
  center.process(current);
  // Running the queue can leave answers held, and releasing one can queue more work, so the two
  // alternate until releaseOne returns false.
  do {
    main.runPending();
  } while (fake->releaseOne());

  for (auto _ : state) {
    clock.advance(3);
    // Only the time moves; sessions and accounts stay equal to those already processed.
    current.observedAt = clock.now();
    center.process(current);
  }
  // Queued work or a held answer means the observations were not treated as unchanged, so the
  // timing would not describe the steady state.
  if (main.pendingCount() != 0 || fake->answersHeld() != 0) state.SkipWithError("work was started");
}
BENCHMARK(BM_ProcessUnchangedObservation)->Unit(benchmark::kMicrosecond);

// Times building the plan from scratch, without a center or an earlier plan to compare with.
void BM_UsageResetPlan(benchmark::State& state) {
  const ProviderObservation current = observation();
  for (auto _ : state) {
    UsageResetNotificationPlan plan(current);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_UsageResetPlan)->Unit(benchmark::kMicrosecond);

void BM_DetectorStep(benchmark::State& state) {
  ProviderObservation current = observation();
  SessionNotificationDetector detector;
  // Gives the detector its first observation outside the timing, so the loop compares against a
  // known state. The detector lives across iterations for the same reason.
  detector.events(current, true, true);
  for (auto _ : state) {
    current.observedAt = current.observedAt.addingSeconds(3);
    auto events = detector.events(current, true, true);
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_DetectorStep)->Unit(benchmark::kMicrosecond);

}  // namespace
