/*
 * Runs the observer against in-process fake daemons whose sockets sit in temporary folders, and
 * checks which sockets it picks up, how it merges their sessions and accounts, and what it keeps
 * when a daemon goes away. A test starts daemons and builds the observer, then polls once for what
 * is found synchronously, or calls pollUntil, which alternates polls with turns of the event loop
 * so that observer and fakes can exchange messages. Both share the test's thread except in the
 * last test. Time moves only when a test advances the clock, so a reconnect delay needs an
 * explicit step.
 */
#include "observers/codex/codex_cli_observer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QThread>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "observers/codex/codex_daemon_fixtures.h"
#include "observers/codex/unix_socket_connection.h"
#include "platform/manual_scheduler.h"
#include "platform/worker_thread.h"
#include "support/fake_codex_app_server.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::activeStatus;
using test::codexThread;
using test::FakeCodexAppServer;
using test::TemporaryDirectory;
using test::threadID;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Of two sessions with the same id emplace keeps the first, so a duplicate would vanish here; the
// merge test therefore checks the size of the list first.
std::map<std::string, AgentSession> byID(const std::vector<AgentSession>& sessions) {
  std::map<std::string, AgentSession> result;
  for (const AgentSession& session : sessions) result.emplace(session.id, session);
  return result;
}

// An observer of a private Codex home and a private daemon folder, with fake daemons in them.
class CodexCLIObserverTest : public ::testing::Test {
 protected:
  // May run before or after the daemons start, because the folder is searched at a poll and not
  // only at construction.
  void makeObserver(bool discoverAdditionalDaemons = true) {
    observer = std::make_unique<CodexCLIObserver>(home.path(), unixSocketConnector(), clock,
                                                  discoverAdditionalDaemons, daemons.path());
  }

  // A daemon in the daemon folder serving `threads`, signed in as `email` when one is given.
  FakeCodexAppServer& startDaemon(const std::string& name, const std::vector<Json>& threads = {},
                                  const std::string& email = {}) {
    auto server = std::make_unique<FakeCodexAppServer>(daemons / name);
    server->serveThreads(threads);
    if (!email.empty()) {
      // The ids are built from the daemon's name, so two daemons never report the same account by
      // accident and each session can be traced to its daemon.
      server->script.account = test::signedInAccount(email, "user-" + name);
      server->script.rateLimits =
          test::rateLimitsReply("acct-" + name, 10, clock.now().addingSeconds(3600));
    }
    // A name can be started again only after its entry was erased: emplace would keep the old
    // server and drop the new one. The reference stays valid until that erase.
    return *servers.emplace(name, std::move(server)).first->second;
  }

  // The control socket in the Codex home, a link into the daemon folder as Codex makes it.
  void linkControlSocket(const std::string& daemonName) {
    // The umask can change the mode create_directory asks for, so it is set to owner-only
    // afterwards.
    std::filesystem::create_directory(home / "app-server-control");
    ::chmod((home / "app-server-control").c_str(), 0700);
    std::filesystem::create_symlink(daemons / daemonName, home / CodexCLIObserver::kControlSocket);
  }

  std::string socketPath(const std::string& daemonName) const {
    return (daemons / daemonName).string();
  }

  // Polls at the current time until `done` holds; the clients connect, initialize and run their
  // first discovery pass at polls of the same moment.
  template <typename Predicate>
  bool pollUntil(Predicate done) {
    // 200 rounds of 0.05 s bound the wait at about 10 s of real time. The clock stands still
    // meanwhile, so no retry delay or timeout of the observer can run out in here.
    for (int attempt = 0; attempt < 200; ++attempt) {
      observer->poll(clock.now());
      if (test::runEventLoopUntil(done, 0.05)) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order: the observer goes before the servers and the clock it
  // uses, and the folders go last.
  QCoreApplication& application = test::qtApplication();
  TemporaryDirectory home;
  TemporaryDirectory daemons;
  ManualClock clock;
  std::map<std::string, std::unique_ptr<FakeCodexAppServer>> servers;
  std::unique_ptr<CodexCLIObserver> observer;
};

TEST_F(CodexCLIObserverTest, NothingRunningMeansNothingToWaitFor) {
  // Built by hand because makeObserver passes a folder that exists. A missing one counts as a
  // finished search that found nothing, so both flags are true after one poll.
  observer = std::make_unique<CodexCLIObserver>(home.path(), unixSocketConnector(), clock, true,
                                                daemons / "missing");
  observer->poll(clock.now());
  EXPECT_THAT(observer->discoveredPaths(), IsEmpty());
  EXPECT_THAT(observer->sessions(), IsEmpty());
  EXPECT_THAT(observer->usageAccounts(), IsEmpty());
  EXPECT_TRUE(observer->usageAccountsResolved());
  EXPECT_TRUE(observer->completedInitialDiscovery());
}

TEST_F(CodexCLIObserverTest, FindsTheControlSocketAndThePrivateSocketsOfTheDaemonFolder) {
  startDaemon("control.sock");
  startDaemon("other.sock");
  startDaemon("shared.sock");
  // The folder stays private, so the socket's own group bits are the one reason for leaving it
  // out.
  ASSERT_EQ(::chmod((daemons / "shared.sock").c_str(), 0660), 0);
  std::ofstream(daemons / "other.sock.lock") << "";
  TemporaryDirectory elsewhere;
  FakeCodexAppServer linked(elsewhere / "linked.sock");
  std::filesystem::create_symlink(elsewhere / "linked.sock", daemons / "link");
  linkControlSocket("control.sock");

  // control.sock is reachable twice, directly and through the link in the Codex home, yet is
  // listed once. The link in the daemon folder is reported as its target, and the lock file is no
  // socket.
  makeObserver();
  observer->poll(clock.now());
  EXPECT_THAT(observer->discoveredPaths(),
              UnorderedElementsAre((elsewhere / "linked.sock").string(),
                                   socketPath("control.sock"), socketPath("other.sock")));
  EXPECT_FALSE(observer->client(socketPath("shared.sock")));
  ASSERT_TRUE(observer->client(socketPath("control.sock")));
  EXPECT_TRUE(observer->client(socketPath("control.sock"))->observeUsage());
}

TEST_F(CodexCLIObserverTest, DaemonFolderOpenToItsGroupIsNotSearched) {
  startDaemon("a.sock");
  // The socket inside would pass by itself; the folder's mode alone stops the search.
  ASSERT_EQ(::chmod(daemons.path().c_str(), 0750), 0);
  makeObserver();
  observer->poll(clock.now());
  EXPECT_THAT(observer->discoveredPaths(), IsEmpty());
}

TEST_F(CodexCLIObserverTest, MergesTheSameThreadFromTwoDaemonsByUrgency) {
  // The less urgent copy gets the later time, 1700000500 against 1700000100, so a merge that
  // simply took the newest copy would fail the checks below.
  Json working = codexThread(1, activeStatus());
  working["updatedAt"] = 1700000500;
  Json waiting = codexThread(1, activeStatus({"waitingOnUserInput"}));
  waiting["updatedAt"] = 1700000100;
  waiting["recencyAt"] = nullptr;
  startDaemon("a.sock", {working, codexThread(2)}, "a@example.com");
  startDaemon("b.sock", {waiting, codexThread(3)}, "b@example.com");
  makeObserver();
  ASSERT_TRUE(pollUntil([&] {
    return observer->completedInitialDiscovery() && observer->usageAccountsResolved();
  }));

  const std::vector<AgentSession> sessions = observer->sessions();
  ASSERT_EQ(sessions.size(), 3u);
  const auto sessionsByID = byID(sessions);
  // The status, socket and account come from b.sock, whose copy waits for the user, while the
  // activity time is the later of the two and comes from a.sock.
  const AgentSession& merged = sessionsByID.at("codex:" + threadID(1));
  EXPECT_EQ(merged.status, SessionStatus::needsAttention);
  EXPECT_EQ(merged.lastActivityAt, Date::fromSecondsSince1970(1700000500));
  EXPECT_EQ(merged.navigation.daemonSocket, socketPath("b.sock"));

  const std::vector<ProviderUsageAccount> accounts = observer->usageAccounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(merged.usageAccountID, accounts[1].id);
  EXPECT_EQ(sessionsByID.at("codex:" + threadID(2)).usageAccountID, accounts[0].id);
  EXPECT_EQ(sessionsByID.at("codex:" + threadID(3)).usageAccountID, accounts[1].id);
}

TEST_F(CodexCLIObserverTest, AccountsComeInSocketPathOrder) {
  makeObserver();
  startDaemon("m.sock", {}, "m@example.com");
  ASSERT_TRUE(pollUntil([&] { return observer->usageAccountsResolved(); }));
  // The start order is m, b, z, so the accounts can't come out as b, m, z by order of discovery.
  startDaemon("b.sock", {}, "b@example.com");
  startDaemon("z.sock", {}, "z@example.com");
  ASSERT_TRUE(pollUntil([&] {
    return observer->usageAccountsResolved() && observer->discoveredPaths().size() == 3;
  }));
  std::vector<std::string> emails;
  for (const ProviderUsageAccount& account : observer->usageAccounts()) {
    emails.push_back(account.email.value_or(""));
  }
  EXPECT_THAT(emails, ElementsAre("b@example.com", "m@example.com", "z@example.com"));
}

TEST_F(CodexCLIObserverTest, UpdaterSocketHoldsBackNeitherDiscoveryNorUsage) {
  startDaemon("daemon.sock", {codexThread(1, activeStatus())}, "dev@example.com");
  // This socket closes during the handshake. It still counts as discovered, but a refused upgrade
  // takes it out of what the two flags wait for.
  startDaemon("updater.sock").script.handshake = FakeCodexAppServer::Handshake::close;
  makeObserver();
  ASSERT_TRUE(pollUntil([&] {
    return observer->completedInitialDiscovery() && observer->usageAccountsResolved();
  }));
  EXPECT_EQ(observer->discoveredPaths().size(), 2u);
  EXPECT_TRUE(observer->client(socketPath("updater.sock"))->upgradeRefused());
  EXPECT_EQ(observer->usageAccounts().size(), 1u);
  EXPECT_EQ(observer->sessions().size(), 1u);
}

TEST_F(CodexCLIObserverTest, DaemonWhoseSocketDisappearsIsResetAndKept) {
  startDaemon("a.sock", {codexThread(1, activeStatus())}, "a@example.com");
  startDaemon("b.sock", {}, {});  // signed out: never resolves usage
  makeObserver();
  ASSERT_TRUE(pollUntil([&] { return observer->sessions().size() == 1; }));
  EXPECT_FALSE(observer->usageAccountsResolved());

  // The signed-out daemon was what kept usage unresolved; once its path is gone, the answer from
  // a.sock is enough.
  servers.erase("b.sock");  // removes its socket
  observer->poll(clock.now());
  EXPECT_EQ(observer->discoveredPaths().size(), 1u);
  EXPECT_FALSE(observer->client(socketPath("b.sock"))->connected());
  ASSERT_TRUE(pollUntil([&] { return observer->usageAccountsResolved(); }));

  servers.erase("a.sock");
  observer->poll(clock.now());
  EXPECT_THAT(observer->discoveredPaths(), IsEmpty());
  // The last daemon is gone: its session stays as unknown, its account is dropped, and both flags
  // are true as for an empty folder.
  ASSERT_EQ(observer->sessions().size(), 1u);
  EXPECT_EQ(observer->sessions()[0].status, SessionStatus::unknown);
  EXPECT_THAT(observer->usageAccounts(), IsEmpty());
  EXPECT_TRUE(observer->usageAccountsResolved());
  EXPECT_TRUE(observer->completedInitialDiscovery());

  // The same path again: the kept client resumes.
  startDaemon("a.sock", {codexThread(1, activeStatus())}, "a@example.com");
  // A client waits 6 s after its previous attempt. pollUntil never moves the clock, so without
  // this step it would not reconnect.
  clock.advance(6);
  ASSERT_TRUE(pollUntil([&] {
    return observer->completedInitialDiscovery() &&
           observer->sessions()[0].status == SessionStatus::working;
  }));
  EXPECT_EQ(observer->sessions().size(), 1u);
}

TEST_F(CodexCLIObserverTest, WithoutAdditionalDaemonsOnlyTheControlSocketIsUsedAndNoUsageRead) {
  FakeCodexAppServer& control =
      startDaemon("control.sock", {codexThread(1, activeStatus())}, "dev@example.com");
  startDaemon("other.sock", {codexThread(2)}, "other@example.com");
  linkControlSocket("control.sock");
  makeObserver(false);
  ASSERT_TRUE(pollUntil([&] { return observer->completedInitialDiscovery(); }));
  EXPECT_THAT(observer->discoveredPaths(), ElementsAre(socketPath("control.sock")));
  EXPECT_EQ(observer->sessions().size(), 1u);
  // With additional daemons off nobody asks for usage, so it stays unresolved even though this
  // daemon is signed in.
  EXPECT_FALSE(observer->usageAccountsResolved());
  EXPECT_THAT(control.requests("account/read"), IsEmpty());
  EXPECT_FALSE(observer->sessions()[0].usageAccountID);
}

TEST_F(CodexCLIObserverTest, StopResetsEveryClientAndTheNextPollReconnects) {
  startDaemon("a.sock", {codexThread(1, activeStatus())}, "a@example.com");
  makeObserver();
  ASSERT_TRUE(pollUntil([&] { return observer->completedInitialDiscovery(); }));
  // The client object survives stop() and can still be looked up, but its connection and its
  // completed discovery are gone.
  observer->stop();
  EXPECT_FALSE(observer->client(socketPath("a.sock"))->connected());
  EXPECT_FALSE(observer->completedInitialDiscovery());
  EXPECT_EQ(observer->sessions()[0].status, SessionStatus::unknown);
  clock.advance(6);
  ASSERT_TRUE(pollUntil([&] {
    return observer->completedInitialDiscovery() &&
           observer->sessions()[0].status == SessionStatus::working;
  }));
}

// The observer, its clients and their sockets live on the observation thread; the fake daemon
// answers from the test's thread.
TEST_F(CodexCLIObserverTest, RunsOnTheObservationThread) {
  startDaemon("a.sock", {codexThread(1, activeStatus())}, "a@example.com");
  WorkerThread worker;
  // Blocks the test's thread until the result is there. The fake daemon can't answer during that
  // time, so the work passed in must not wait for a reply.
  const auto onWorker = [&worker](auto work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    worker.scheduler().post([&task] { task(); });
    return result.get();
  };

  std::atomic<int> eventsElsewhere{0};
  const auto check = [&eventsElsewhere] {
    if (QThread::currentThread()->objectName() != "Quillmere.observation") ++eventsElsewhere;
  };
  // Wraps the four callbacks the client hands to its connection, so each one that arrives on a
  // wrong thread is counted before it is passed on.
  StreamConnector connector = [check](const std::string& path, StreamConnection::Events events) {
    check();
    StreamConnection::Events checked;
    checked.ready = [check, inner = events.ready] { check(); inner(); };
    checked.received = [check, inner = events.received](std::string_view bytes) {
      check();
      inner(bytes);
    };
    checked.ended = [check, inner = events.ended] { check(); inner(); };
    checked.failed = [check, inner = events.failed] { check(); inner(); };
    return unixSocketConnector()(path, std::move(checked));
  };

  onWorker([&] {
    observer = std::make_unique<CodexCLIObserver>(home.path(), connector, clock, true,
                                                  daemons.path());
    return 0;
  });
  // The event loop turns here so that the fake can answer, while each poll and each read of the
  // observer runs on the worker.
  const bool discovered = test::runEventLoopUntil([&] {
    return onWorker([&] {
      observer->poll(clock.now());
      return observer->completedInitialDiscovery() && observer->usageAccountsResolved() &&
             observer->sessions().size() == 1;
    });
  });
  EXPECT_TRUE(discovered);
  // The observer is destroyed on the thread its sockets live on, and before the local worker ends;
  // as a fixture member it would otherwise outlive that thread.
  onWorker([&] {
    observer.reset();
    return 0;
  });
  EXPECT_EQ(eventsElsewhere.load(), 0);
}

}  // namespace
}  // namespace qm
