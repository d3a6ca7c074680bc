#pragma once
// The end-to-end delay of a Codex command-line session's status change: a monitor with its real
// timers on its own observation thread watches a fake app-server daemon on a real Unix socket,
// while the main thread changes one thread's status at random moments and notes when a published
// Codex observation first shows each change. Real time throughout; the caller's thread must be
// the one with the QCoreApplication. Shared by the integration test and the benchmark.

#include <sys/stat.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "monitor/session_monitor.h"
#include "observers/codex/codex_daemon_fixtures.h"
#include "platform/qt_scheduler.h"
#include "platform/user_defaults.h"
#include "platform/worker_thread.h"
#include "support/fake_codex_app_server.h"
#include "support/temporary_directory.h"

namespace qm::monitor_test {

// Times in seconds since the run began.
struct DaemonChangeLatency {
  struct Change {
    double changedAt = 0;
    double publishedAt = 0;  // the first publication that showed it
    double seconds() const { return publishedAt - changedAt; }
  };
  std::vector<Change> changes;     // the published ones, in order
  int unpublished = 0;             // changes still not published when the run ended
  std::vector<double> passStarts;  // when each discovery pass's listing reached the daemon

  std::vector<double> seconds() const {
    std::vector<double> result;
    for (const Change& change : changes) result.push_back(change.seconds());
    return result;
  }
};

// Runs for `runSeconds`; the next change follows a random 0.2–3.2 s after the previous one was
// published, so that changes fall on every phase of the 3 s tick. No change is made in the last
// 5 s, so that each has had time to show.
inline DaemonChangeLatency measureDaemonChangeLatency(double runSeconds, unsigned seed = 1) {
  using Clock = std::chrono::steady_clock;
  namespace fs = std::filesystem;
  const Clock::time_point begin = Clock::now();
  const auto sinceBegin = [begin] {
    return std::chrono::duration<double>(Clock::now() - begin).count();
  };

  DaemonChangeLatency result;
  test::TemporaryDirectory home;
  const fs::path control = home / ".codex" / CodexCLIObserver::kControlSocket;
  fs::create_directories(control.parent_path());
  ::chmod(control.parent_path().c_str(), 0700);
  test::FakeCodexAppServer daemon(control);
  daemon.intercept = [&](const Json& request) {
    // A pass's first page is asked without a cursor.
    if (request.value("method", "") == "thread/loaded/list" &&
        !request.at("params").contains("cursor")) {
      result.passStarts.push_back(sinceBegin());
    }
    return false;  // answered from the script
  };
  const std::string sessionID = "codex:" + test::threadID(1);
  bool waiting = false;  // the status the daemon reports: needs approval, else working
  const auto serve = [&] {
    daemon.serveThreads({test::codexThread(
        1, test::activeStatus(waiting ? Json::array({"waitingOnApproval"}) : Json::array()))});
  };
  serve();

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> pause(0.2, 3.2);
  std::optional<double> changedAt;
  QTimer nextChange;
  nextChange.setSingleShot(true);
  QObject::connect(&nextChange, &QTimer::timeout, [&] {
    waiting = !waiting;
    serve();
    changedAt = sinceBegin();
  });

  InMemoryUserDefaults defaults;
  QtScheduler main;
  WorkerThread worker;
  SessionMonitor::Services services =
      SessionMonitor::Services::system(worker.scheduler(), main, defaults);
  services.environment.erase("CODEX_HOME");
  services.userHome = home / "another-user";  // no usage probes, no desktop app's files
  services.daemonDirectory = home / "daemons";
  auto monitor = SessionMonitor::create(
      home.path(), [] { return false; },
      [&](std::vector<ProviderObservation> observations) {
        const ProviderObservation& codex = observations.back();
        const auto session =
            std::find_if(codex.sessions.begin(), codex.sessions.end(),
                         [&](const AgentSession& candidate) { return candidate.id == sessionID; });
        if (session == codex.sessions.end()) return;
        const SessionStatus expected =
            waiting ? SessionStatus::needsAttention : SessionStatus::working;
        if (session->status != expected) return;
        const double now = sinceBegin();
        if (changedAt) {
          result.changes.push_back({*changedAt, now});
          changedAt.reset();
        }
        const double delay = pause(random);
        if (!nextChange.isActive() && now + delay < runSeconds - 5) {
          nextChange.start(static_cast<int>(delay * 1000));
        }
      },
      services);
  monitor->start();

  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(runSeconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();

  if (changedAt) ++result.unpublished;
  monitor->stop();
  monitor.reset();
  worker.stop();
  daemon.intercept = nullptr;
  return result;
}

}  // namespace qm::monitor_test
