// The monitor keeping up the Codex desktop connection: a fake desktop app (and a fake daemon) on
// real Unix sockets served by the test thread's event loop, the observation queue and the main
// thread as manual schedulers, and a Codex state database on disk.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "monitor/monitor_fixtures.h"
#include "monitor/session_monitor.h"
#include "observers/codex/codex_daemon_fixtures.h"
#include "observers/codex/unix_socket_connection.h"
#include "platform/manual_scheduler.h"
#include "support/fake_codex_app_server.h"
#include "support/fake_codex_desktop_app.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FakeCodexDesktopApp;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const std::string kFirst = test::threadID(1);
const std::string kSecond = test::threadID(2);

Json threadState(const std::string& runtimeType) {
  return Json{{"threadRuntimeStatus", {{"type", runtimeType}, {"activeFlags", Json::array()}}},
              {"requests", Json::array()}};
}

const AgentSession* find(const ProviderObservation& observation, const std::string& id) {
  auto found = std::find_if(observation.sessions.begin(), observation.sessions.end(),
                            [&id](const AgentSession& session) { return session.id == id; });
  return found == observation.sessions.end() ? nullptr : &*found;
}

class SessionMonitorDesktopTest : public ::testing::Test {
 protected:
  SessionMonitorDesktopTest() {
    services_.queue = &queue_;
    services_.main = &main_;
    services_.clock = &clock_;
    services_.defaults = &defaults_;
    services_.connector = unixSocketConnector();
    services_.processes = &processes_;
    services_.applications = &applications_;
    services_.environment = {{"PATH", "/usr/bin"}};
    services_.userHome = "/home/someone-else";  // the desktop app counts as running
    services_.daemonDirectory = home_ / "daemons";
    fs::create_directories(home_ / ".claude" / "sessions");
    monitor_test::writeCodexThreads(codexHome_, {{kFirst, "First"}, {kSecond, "Second"}});
  }

  ~SessionMonitorDesktopTest() override {
    monitor_.reset();
    queue_.runPending();
    main_.runPending();
  }

  void create(SessionMonitor::DesktopTest desktopTest = {}) {
    monitor_ = SessionMonitor::create(
        home_.path(), std::move(desktopTest),
        [this](std::vector<ProviderObservation> observations) {
          publications_.push_back(std::move(observations));
        },
        services_);
  }
  // Runs the observation queue for `seconds`, then the main thread's jobs.
  void run(double seconds = 0) {
    queue_.advance(seconds);
    main_.runPending();
  }
  // A tick now, at `seconds` after the start on the wall clock, without the timers' ticks between.
  void refreshAt(double seconds) {
    clock_.setNow(start_.addingSeconds(seconds));
    monitor_->refresh();
    run();
  }
  // Serves the sockets (and the main thread's jobs) until `done` holds.
  template <typename Predicate>
  void waitFor(Predicate done) {
    ASSERT_TRUE(test::runEventLoopUntil([&] {
      main_.runPending();
      return done();
    }));
  }
  // Everything the app sent so far has been handled and published.
  void settle() {
    const Json marker = app_.sendMarker();
    waitFor([&] { return app_.answered(marker); });
  }
  const CodexDesktopState& desktop() const { return monitor_->desktop(); }
  const ProviderObservation& lastCodex() const { return publications_.back().back(); }
  std::vector<std::pair<std::string, bool>> followsSince(std::size_t from) const {
    auto all = app_.follows();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }
  // A command-line daemon on the Codex home's control socket.
  std::unique_ptr<test::FakeCodexAppServer> controlDaemon() const {
    const fs::path control = codexHome_ / CodexCLIObserver::kControlSocket;
    fs::create_directories(control.parent_path());
    ::chmod(control.parent_path().c_str(), 0700);
    return std::make_unique<test::FakeCodexAppServer>(control);
  }
  // Starts the monitor and waits until the app accepted it and sent the snapshots it holds.
  void startReady() {
    create();
    monitor_->start();
    run();
    waitFor([this] { return desktop().ready; });
    settle();
  }

  QCoreApplication& application_ = test::qtApplication();  // before any socket notifier
  test::ScopedEnvironment noConfigDir_{"CLAUDE_CONFIG_DIR", std::nullopt};
  test::TemporaryDirectory home_;
  fs::path codexHome_ = home_ / ".codex";
  FakeCodexDesktopApp app_{codexHome_};
  const Date start_ = Date::fromSecondsSince1970(1741080000);
  ManualClock clock_{start_};
  ManualScheduler queue_{clock_};
  ManualScheduler main_{clock_};
  InMemoryUserDefaults defaults_;
  std::shared_ptr<monitor_test::CallLog> log_ = std::make_shared<monitor_test::CallLog>();
  test::FakeProcessTable processes_;
  monitor_test::FakeApplications applications_{log_};
  SessionMonitor::Services services_;
  std::shared_ptr<SessionMonitor> monitor_;
  std::vector<std::vector<ProviderObservation>> publications_;
};

TEST_F(SessionMonitorDesktopTest, StreamedThreadsBecomeHealthyAfterTheSixSecondGrace) {
  app_.threads[kFirst] = threadState("active");
  app_.threads[kSecond] = threadState("idle");
  create();
  monitor_->start();
  run();
  // The first tick reset the connection before opening it.
  ASSERT_EQ(publications_.size(), 1u);
  EXPECT_EQ(lastCodex().message,
            "Codex disconnected. Waiting for a fresh session state. CLI: waiting for a local "
            "daemon. Observed sessions: 0.");

  waitFor([this] { return desktop().projections.size() == 2; });
  settle();
  // Each snapshot published the Codex observation alone, at once.
  ASSERT_EQ(publications_.size(), 3u);
  EXPECT_EQ(publications_[2].size(), 1u);
  EXPECT_EQ(lastCodex().message,
            "Desktop connected. CLI: waiting for a local daemon. Observed sessions: 2.");
  EXPECT_FALSE(lastCodex().healthy);
  ASSERT_NE(find(lastCodex(), "codex:" + kFirst), nullptr);
  EXPECT_EQ(find(lastCodex(), "codex:" + kFirst)->status, SessionStatus::working);
  EXPECT_EQ(find(lastCodex(), "codex:" + kSecond)->status, SessionStatus::idle);
  EXPECT_THAT(lastCodex().catalogSessions, IsEmpty());

  run(3);
  EXPECT_FALSE(lastCodex().healthy);  // 3 s after the initialize
  run(3);
  EXPECT_TRUE(lastCodex().healthy) << lastCodex().message;  // 6 s
  EXPECT_EQ(lastCodex().connected, true);
}

TEST_F(SessionMonitorDesktopTest, AConnectionNotReadyAfterEightSecondsIsReopened) {
  app_.initialize = FakeCodexDesktopApp::Initialize::silent;
  create();
  monitor_->start();
  run();
  waitFor([this] { return !app_.received().empty(); });
  EXPECT_EQ(desktop().initializedAt, start_);

  refreshAt(8.0);
  EXPECT_TRUE(desktop().connected);
  refreshAt(8.1);
  EXPECT_FALSE(desktop().connected);
  waitFor([this] { return app_.openConnections() == 0; });
  EXPECT_EQ(app_.acceptedConnections(), 1);
  refreshAt(8.2);
  EXPECT_TRUE(desktop().connected);
  EXPECT_EQ(desktop().initializedAt, start_.addingSeconds(8.2));
  waitFor([this] { return app_.acceptedConnections() == 2; });
}

TEST_F(SessionMonitorDesktopTest, AThreadWaitingForASnapshotIsFollowedAgainEveryEightSeconds) {
  startReady();
  // Patches for a thread without a projection: its stream restarts, and no snapshot comes back.
  const std::size_t before = app_.follows().size();
  app_.sendJson(FakeCodexDesktopApp::stateChanged(
      kFirst, FakeCodexDesktopApp::patches(1, 2, Json::array())));
  settle();
  EXPECT_THAT(followsSince(before), ElementsAre(Pair(kFirst, false), Pair(kFirst, true)));
  ASSERT_EQ(desktop().resyncAt.at("codex:" + kFirst), start_);

  refreshAt(7.9);
  settle();
  EXPECT_EQ(followsSince(before).size(), 2u);
  refreshAt(8.0);
  settle();
  EXPECT_THAT(followsSince(before),
              ElementsAre(Pair(kFirst, false), Pair(kFirst, true), Pair(kFirst, false),
                          Pair(kFirst, true)));
  EXPECT_EQ(desktop().resyncAt.at("codex:" + kFirst), start_.addingSeconds(8.0));

  // The snapshot ends the waiting.
  app_.threads[kFirst] = threadState("idle");
  app_.sendSnapshot(kFirst);
  settle();
  EXPECT_FALSE(desktop().resyncAt.contains("codex:" + kFirst));
}

TEST_F(SessionMonitorDesktopTest, TheCatalogReadFollowsNewThreadsAndDropsGoneOnes) {
  app_.threads[kFirst] = threadState("active");
  app_.threads[kSecond] = threadState("idle");
  startReady();
  ASSERT_EQ(desktop().projections.size(), 2u);
  run(9);  // ticks at 3, 6 and 9
  ASSERT_TRUE(lastCodex().healthy) << lastCodex().message;

  const std::string third = test::threadID(3);
  app_.threads[third] = threadState("active");
  monitor_test::writeCodexThreads(codexHome_, {{kFirst, "First"}, {third, "Third"}});
  const std::size_t before = app_.follows().size();
  run(1.5);  // the catalog timer at 10.5 s
  settle();
  EXPECT_THAT(followsSince(before), ElementsAre(Pair(kSecond, false), Pair(third, true)));
  EXPECT_EQ(desktop().discoveryStartedAt, clock_.now());
  EXPECT_THAT(desktop().observedIDs, UnorderedElementsAre("codex:" + kFirst, "codex:" + third));
  EXPECT_EQ(desktop().projections.size(), 2u);
  // A new grace runs from the read.
  EXPECT_FALSE(lastCodex().healthy);
  EXPECT_EQ(find(lastCodex(), "codex:" + kSecond), nullptr);

  // A catalog that cannot be read drops every projection; their threads are followed again at
  // the next tick.
  fs::remove(codexHome_ / "state_5.sqlite");
  const std::size_t beforeFailure = app_.follows().size();
  run(9);  // the catalog timer at 19.5 s; ticks at 12, 15, 18
  ASSERT_THAT(desktop().projections, IsEmpty());
  EXPECT_FALSE(lastCodex().healthy);
  EXPECT_EQ(lastCodex().message,
            "Desktop connection unavailable. CLI: waiting for a local daemon. Observed sessions: 2.");
  run(1.5);  // the tick at 21 s
  settle();
  EXPECT_THAT(followsSince(beforeFailure),
              UnorderedElementsAre(Pair(kFirst, false), Pair(kFirst, true), Pair(third, false),
                                   Pair(third, true)));
  EXPECT_EQ(desktop().projections.size(), 2u);
}

TEST_F(SessionMonitorDesktopTest, ThreadsStayObservedWhenTheDesktopAppQuits) {
  app_.threads[kFirst] = threadState("active");
  bool running = true;
  create([&running] { return running; });
  monitor_->start();
  run();
  waitFor([this] { return desktop().projections.size() == 1; });

  running = false;
  run(3);
  EXPECT_FALSE(desktop().connected);
  waitFor([this] { return app_.openConnections() == 0; });
  EXPECT_EQ(lastCodex().message,
            "Desktop is closed. CLI: waiting for a local daemon. Observed sessions: 1.");
  EXPECT_FALSE(lastCodex().healthy);
  ASSERT_NE(find(lastCodex(), "codex:" + kFirst), nullptr);
  EXPECT_EQ(find(lastCodex(), "codex:" + kFirst)->status, SessionStatus::unknown);
}

TEST_F(SessionMonitorDesktopTest, APauseReopensTheConnectionInTheSameTick) {
  startReady();
  clock_.setNow(start_.addingSeconds(16));
  run(3);  // the tick after a 16 s sleep
  EXPECT_TRUE(desktop().connected);
  EXPECT_FALSE(desktop().ready);
  EXPECT_EQ(desktop().initializedAt, clock_.now());
  waitFor([this] { return desktop().ready && app_.acceptedConnections() == 2; });
}

// The whole road of one event: the desktop app reports an approval request for a thread that a
// command-line daemon also runs, and the published Codex observation shows it needs the user.
TEST_F(SessionMonitorDesktopTest, AnApprovalRequestFromTheDesktopAppIsPublishedAtOnce) {
  auto daemonServer = controlDaemon();
  test::FakeCodexAppServer& daemon = *daemonServer;
  daemon.serveThreads({test::codexThread(1, test::activeStatus())});
  app_.threads[kFirst] = threadState("active");

  create();
  monitor_->start();
  run();
  waitFor([this] {
    return desktop().projections.size() == 1 &&
           CodexCLIView::of(monitor_->commandLineObserver()).anyClientReady;
  });
  run(3);  // the next tick lists and reads the daemon's threads
  waitFor([this] { return monitor_->commandLineObserver().completedInitialDiscovery(); });
  run(3);
  EXPECT_EQ(lastCodex().message, "Desktop connected. CLI connected. Observed sessions: 1.");
  ASSERT_NE(find(lastCodex(), "codex:" + kFirst), nullptr);
  EXPECT_EQ(find(lastCodex(), "codex:" + kFirst)->status, SessionStatus::working);

  const std::size_t published = publications_.size();
  app_.sendPatches(kFirst,
                   Json::array({Json{{"op", "add"},
                                     {"path", {"requests", 0}},
                                     {"value",
                                      {{"id", "approval-7"},
                                       {"method", "item/commandExecution/requestApproval"}}}}}));
  waitFor([&] { return publications_.size() > published; });
  ASSERT_EQ(publications_.back().size(), 1u);
  const ProviderObservation& codex = lastCodex();
  EXPECT_EQ(codex.provider, "Codex");
  const AgentSession* session = find(codex, "codex:" + kFirst);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->status, SessionStatus::needsAttention);
  EXPECT_EQ(session->provider, "Codex CLI");
  ASSERT_TRUE(session->notificationEvidence);
  EXPECT_THAT(session->notificationEvidence->attentionIDs, Contains("request:approval-7"));
  EXPECT_EQ(session->notificationEvidence->continuity, FakeCodexDesktopApp::kClientID);
  EXPECT_TRUE(codex.healthy) << codex.message;
}

// A command-line daemon's change is published when the pass that read it ends, not at the tick
// after; and that pass runs at a tick that comes a few milliseconds early, once.
TEST_F(SessionMonitorDesktopTest, ADaemonStatusChangeIsPublishedWhenThePassReadingItEnds) {
  auto daemonServer = controlDaemon();
  test::FakeCodexAppServer& daemon = *daemonServer;
  daemon.serveThreads({test::codexThread(1, test::activeStatus())});

  create();
  monitor_->start();
  run();
  waitFor([this] { return CodexCLIView::of(monitor_->commandLineObserver()).anyClientReady; });
  run(3);  // the first pass
  waitFor([this] { return monitor_->commandLineObserver().completedInitialDiscovery(); });
  const CodexCLIObserver& cli = monitor_->commandLineObserver();
  const CodexDaemonClient& client = *cli.client(*cli.discoveredPaths().begin());

  daemon.serveThreads({test::codexThread(1, test::activeStatus({"waitingOnApproval"}))});
  const std::size_t published = publications_.size();
  const std::int64_t requests = client.lastRequestID();
  refreshAt(5.996);  // a tick 2.996 s after the pass
  EXPECT_GT(client.lastRequestID(), requests);
  waitFor([&] {
    return publications_.size() > published + 1 && find(lastCodex(), "codex:" + kFirst) &&
           find(lastCodex(), "codex:" + kFirst)->status == SessionStatus::needsAttention;
  });
  EXPECT_EQ(publications_.back().size(), 1u);  // the Codex observation alone
  EXPECT_EQ(clock_.now(), start_.addingSeconds(5.996));

  // The timer's own tick 4 ms later starts no second pass.
  const std::int64_t afterPass = client.lastRequestID();
  run(0.004);
  EXPECT_EQ(client.lastRequestID(), afterPass);
  run(3);
  EXPECT_GT(client.lastRequestID(), afterPass);
}

}  // namespace
}  // namespace qm
