// The monitor with its real parts: usage probes running child processes, daemon clients on Unix
// sockets, and the observation thread with publications arriving on the main thread.

#include "monitor/session_monitor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "monitor/monitor_fixtures.h"
#include "observers/codex/unix_socket_connection.h"
#include "platform/manual_scheduler.h"
#include "platform/qt_scheduler.h"
#include "platform/worker_thread.h"
#include "support/fake_codex_app_server.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "usage/usage_limit_probe.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kThread = "019a0000-0000-7000-8000-000000000001";

// Asks the real process table, so a child started by any part of this test process shows up here.
// The tests compare the whole list with an empty one.
std::vector<pid_t> ourChildren() { return ProcessTable::system().children(::getpid()); }

// SetUp makes the Qt application before a test opens a socket or waits on the event loop. Both
// tests watch a temporary home and give another folder as the user's home, so the result does not
// depend on the Codex or Claude files of whoever runs them.
class SessionMonitorRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApplication();
    fs::create_directories(home_ / ".claude" / "sessions");
  }

  // A "codex" tool in the home folder's .local/bin that only waits to be stopped.
  void installWaitingCodexTool() {
    const fs::path tool = home_ / ".local/bin/codex";
    fs::create_directories(tool.parent_path());
    // exec puts sleep in the place of the shell, under the same process ID. Stopping the process
    // the probe started therefore ends the sleep too, and no grandchild is left behind.
    std::ofstream(tool) << "#!/bin/sh\nexec sleep 1000\n";
    fs::permissions(tool, fs::perms::owner_all);
  }

  // Unset while a test runs, so that a value from the developer's shell cannot lead to another
  // Claude folder.
  test::ScopedEnvironment noConfigDir_{"CLAUDE_CONFIG_DIR", std::nullopt};
  test::TemporaryDirectory home_;
  InMemoryUserDefaults defaults_;
};

TEST_F(SessionMonitorRuntimeTest, RefreshOfAStoppedMonitorLeavesNoChildOrSocketBehind) {
  installWaitingCodexTool();
  const fs::path controlFolder = home_ / ".codex" / "app-server-control";
  fs::create_directories(controlFolder);
  ::chmod(controlFolder.c_str(), 0700);
  test::FakeCodexAppServer daemon(controlFolder / "app-server-control.sock");

  ManualClock clock;
  ManualScheduler queue(clock);
  ManualScheduler main(clock);
  SessionMonitor::Services services = SessionMonitor::Services::system(queue, main, defaults_);
  services.clock = &clock;
  // Without CODEX_HOME the Codex home is the .codex folder under the watched home, which is where
  // the fake daemon listens.
  services.environment.erase("CODEX_HOME");
  services.userHome = "/home/someone-else";
  int publications = 0;
  // The publication callback runs as a job on the main scheduler, so the count stays 0 until
  // main.runPending(), however many ticks the queue has run.
  auto monitor = SessionMonitor::create(
      home_.path(), {}, [&publications](std::vector<ProviderObservation>) { ++publications; },
      services);
  monitor->setProfiles({UsageProfile{UsageLimitProbeProvider::codex, home_ / "work"}});
  monitor->start();
  queue.runPending();
  monitor->stop();
  queue.runPending();
  // The daemon learns of a closed socket only while the event loop runs. This wait and the next
  // check give the refresh a clean start: leftovers of the first run would otherwise be taken for
  // its own.
  ASSERT_TRUE(test::runEventLoopUntil([&] { return daemon.openConnections() == 0; }));
  ASSERT_EQ(ourChildren(), std::vector<pid_t>{});
  // Taken as a baseline: later a higher count proves that the refresh did connect, as zero open
  // connections alone would also hold if it had never tried.
  const int accepted = daemon.acceptedConnections();

  monitor->refresh();
  queue.runPending();
  main.runPending();
  // One publication is from the tick of start() and one from the refresh; both are delivered by
  // the single run of the main scheduler above.
  EXPECT_EQ(publications, 2);
  // The tick connected to the daemon and started the tool; neither outlives it.
  EXPECT_EQ(ourChildren(), std::vector<pid_t>{});
  EXPECT_TRUE(test::runEventLoopUntil([&] {
    return daemon.acceptedConnections() > accepted && daemon.openConnections() == 0;
  }));

  // The monitor ends on its queue, so the queue runs once more while the clock, the schedulers and
  // the counter it refers to still exist.
  monitor.reset();
  queue.runPending();
}

TEST_F(SessionMonitorRuntimeTest, PublishesOnTheMainThreadFromTheObservationThread) {
  // A live Claude Code session (this process) and a Codex thread in the state database.
  monitor_test::writeRegistryEntry(home_ / ".claude", ::getpid(),
                                   monitor_test::registryEntry(::getpid(), kSession));
  monitor_test::writeCodexThreads(home_ / ".codex", {{kThread, "Fix the build"}});

  WorkerThread worker;
  QtScheduler main;
  SessionMonitor::Services services =
      SessionMonitor::Services::system(worker.scheduler(), main, defaults_);
  services.environment.erase("CODEX_HOME");
  services.userHome = "/home/someone-else";

  std::vector<std::vector<ProviderObservation>> received;
  QThread* publishedOn = nullptr;
  QThread* tickedOn = nullptr;
  // The desktop test is called during a tick, which makes it a probe for the thread the tick runs
  // on. Returning false also settles the Codex message checked below, although another user's home
  // would otherwise count as having the app running.
  auto monitor = SessionMonitor::create(
      home_.path(),
      [&tickedOn] {
        tickedOn = QThread::currentThread();
        return false;
      },
      [&](std::vector<ProviderObservation> observations) {
        publishedOn = QThread::currentThread();
        received.push_back(std::move(observations));
      },
      services);
  monitor->start();
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !received.empty(); }));
  monitor->stop();
  monitor.reset();
  // The worker thread writes tickedOn, so it is stopped before the checks read it.
  worker.stop();

  EXPECT_EQ(publishedOn, QThread::currentThread());
  EXPECT_EQ(tickedOn, worker.thread());
  // Only the first publication is checked, since more ticks may have run before the stop.
  ASSERT_EQ(received.front().size(), 2u);
  const ProviderObservation& claude = received.front()[0];
  EXPECT_TRUE(claude.healthy) << claude.message;
  ASSERT_EQ(claude.sessions.size(), 1u);
  EXPECT_EQ(claude.sessions.front().id, std::string("claude:") + kSession);
  const ProviderObservation& codex = received.front()[1];
  EXPECT_EQ(codex.message, "Desktop is closed. CLI: waiting for a local daemon. Observed sessions: 0.");
  // The thread comes from the state database alone, so it is in the catalog while the message
  // counts 0 observed sessions.
  ASSERT_EQ(codex.catalogSessions.size(), 1u);
  EXPECT_EQ(codex.catalogSessions.front().title, "Fix the build");
}

}  // namespace
}  // namespace qm
