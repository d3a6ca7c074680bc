/*
 * Checks how a Codex observation is put together from the thread catalog, the desktop app's state,
 * rollout reports, the daemon's sessions and usage probes. The fixture keeps these sources as
 * members; a test changes them and calls observe(), which bundles their current values with a
 * chosen time. State therefore carries over between the observe() calls of one test, and many
 * steps below change a single source so that a different result can be traced to it. Two tests
 * also call desktopSession directly, one of them together with mergeCodexSessions, to look at
 * single steps of the assembly.
 */
#include "monitor/codex_observation_assembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "monitor/monitor_fixtures.h"
#include "observers/codex/codex_daemon_client.h"
#include "observers/codex/recorded_codex_replies.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using monitor_test::FakeProbe;
using monitor_test::ProbeState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A fixed clock: times in the tests are offsets from it, so no result depends on when they run.
const Date kNow = Date::fromSecondsSince1970(1741080000);
const std::string kFirst = "codex:019a0000-0000-7000-8000-000000000001";
const std::string kSecond = "codex:019a0000-0000-7000-8000-000000000002";

// A session as a catalog row would give it. Status, origin and observed keep their defaults here,
// so that the other sources have to supply them.
AgentSession thread(const std::string& id, const std::string& title, std::string provider = "Codex") {
  AgentSession session;
  session.id = id;
  session.provider = std::move(provider);
  session.title = title;
  session.usageAccountAttributionVerified = true;
  return session;
}

// The default title stands for a thread the daemon has no name for: when merged, it gives way to
// the catalog's title, while another title such as "Named by the daemon" is kept.
AgentSession daemonSession(const std::string& id, SessionStatus status,
                           const std::string& title = "Codex CLI session") {
  AgentSession session = thread(id, title, "Codex CLI");
  session.status = status;
  session.observed = true;
  session.origin = SessionOrigin::cli;
  return session;
}

// A snapshot holding nothing but the runtime type, such as "active" or "idle". A status that
// depends on active flags needs a snapshot of its own, as in the merging test.
CodexProjection projection(const std::string& runtimeType) {
  return CodexProjection::fromSnapshot(
      1, "client-1", Json{{"threadRuntimeStatus", {{"type", runtimeType}}}});
}

class CodexObservationAssemblyTest : public ::testing::Test {
 protected:
  // The initializers are matched by position, so their order matters: catalogHealthy_ and
  // desktopRunning_ are both bool, and swapping them would still compile.
  ProviderObservation observe(Date now = kNow) {
    return codexObservation(CodexObservationSources{catalog_, catalogHealthy_, desktop_,
                                                    desktopRunning_, rollouts_, cli_,
                                                    codexUsage_, profiles_},
                            now);
  }
  // The desktop app streams `id` with this runtime status.
  void streamed(const std::string& id, const std::string& runtimeType) {
    // Replaces an earlier projection, so a test can stream the same thread again with another
    // status. The id in observedIDs is separate and outlives the projection if a test erases that.
    desktop_.projections.insert_or_assign(id, projection(runtimeType));
    desktop_.observedIDs.insert(id);
  }
  // Running, connected and ready together, which gives "Desktop connected." as long as the catalog
  // is readable and no issue is set. The six-second grace for followed threads counts from the
  // given date.
  void readyDesktop(Date discoveryStartedAt) {
    desktopRunning_ = true;
    desktop_.connected = true;
    desktop_.ready = true;
    desktop_.discoveryStartedAt = discoveryStartedAt;
  }
  // Returns a pointer into the observation's own vector, or nullptr if the id is not among its
  // sessions. Assigning a new observation to the same variable makes the pointer stale, so look
  // the session up again afterwards.
  const AgentSession* session(const ProviderObservation& observation, const std::string& id) {
    auto found = std::find_if(observation.sessions.begin(), observation.sessions.end(),
                              [&id](const AgentSession& s) { return s.id == id; });
    return found == observation.sessions.end() ? nullptr : &*found;
  }

  CodexCatalog::Sessions catalog_;
  bool catalogHealthy_ = true;
  CodexDesktopState desktop_;
  bool desktopRunning_ = false;
  CodexRolloutObserver::Reports rollouts_;
  CodexCLIView cli_;
  // Not owned. A test that sets it keeps the probe as a local, which must still exist at each
  // later observe().
  const UsageProbe* codexUsage_ = nullptr;
  std::vector<ProfileProbe> profiles_;
  // Must not be null when handed to a FakeProbe, which writes to it even when its account is
  // merely read.
  std::shared_ptr<monitor_test::CallLog> log_ = std::make_shared<monitor_test::CallLog>();
};

// A closed desktop without a daemon is a normal state: not connected, yet healthy.
TEST_F(CodexObservationAssemblyTest, NothingRunning) {
  ProviderObservation observation = observe();
  EXPECT_EQ(observation.provider, "Codex");
  EXPECT_EQ(observation.message,
            "Desktop is closed. CLI: waiting for a local daemon. Observed sessions: 0.");
  EXPECT_TRUE(observation.healthy);
  EXPECT_EQ(observation.connected, false);
  EXPECT_EQ(observation.observedAt, kNow);
  EXPECT_TRUE(observation.usageAccountsResolved);

  // Nothing else changes, so an unfinished first discovery is enough by itself to make the
  // observation unhealthy.
  cli_.completedInitialDiscovery = false;
  EXPECT_FALSE(observe().healthy);
}

TEST_F(CodexObservationAssemblyTest, DesktopPartOfTheMessage) {
  desktopRunning_ = true;
  EXPECT_EQ(observe().message,
            "Desktop connection unavailable. CLI: waiting for a local daemon. Observed sessions: 0.");
  // The issue's text takes the place of the general "Desktop connection unavailable." and makes
  // the observation unhealthy.
  desktop_.issue = "Codex desktop connection is unavailable. Open Codex to connect.";
  ProviderObservation observation = observe();
  EXPECT_EQ(observation.message,
            "Codex desktop connection is unavailable. Open Codex to connect. CLI: waiting for a "
            "local daemon. Observed sessions: 0.");
  EXPECT_FALSE(observation.healthy);

  // Ready, but the catalog could not be read.
  desktop_.issue.reset();
  readyDesktop(kNow.addingSeconds(-60));
  // A ready desktop is not enough: without a readable catalog the message is the same as for a
  // missing connection.
  catalogHealthy_ = false;
  EXPECT_TRUE(observe().message.starts_with("Desktop connection unavailable."));
  catalogHealthy_ = true;
  cli_.anyClientReady = true;
  observation = observe();
  EXPECT_EQ(observation.message, "Desktop connected. CLI connected. Observed sessions: 0.");
  EXPECT_EQ(observation.connected, true);
}

TEST_F(CodexObservationAssemblyTest, MessageTable) {
  struct Case {
    const char* what;
    bool desktopRunning;
    bool ready;
    bool catalogHealthy;
    std::optional<std::string_view> issue;
    bool daemonReady;
    bool streamed;  // one catalog thread observed from the desktop app
    bool rollout;   // one catalog thread known only from its rollout file
    std::string message;
  };
  // An issue's text wins even over a ready desktop, as in "unsupported version". The count covers
  // streamed threads, also after a disconnect, but not the rollout thread: that row still says 0
  // and gains the sentence about local turn activity instead.
  const Case cases[] = {
      {"nothing running", false, false, true, std::nullopt, false, false, false,
       "Desktop is closed. CLI: waiting for a local daemon. Observed sessions: 0."},
      {"closed, a daemon, a rollout", false, false, true, std::nullopt, true, false, true,
       "Desktop is closed. CLI connected. Observed sessions: 0. Local turn activity is visible; "
       "live approvals are unavailable."},
      {"running, not connected", true, false, true, std::nullopt, false, false, false,
       "Desktop connection unavailable. CLI: waiting for a local daemon. Observed sessions: 0."},
      {"socket refused", true, false, true, CodexDesktopConnection::kUnavailableIssue, false,
       false, false,
       "Codex desktop connection is unavailable. Open Codex to connect. CLI: waiting for a local "
       "daemon. Observed sessions: 0."},
      {"disconnected", true, false, true, CodexDesktopConnection::kDisconnectedIssue, true, true,
       false,
       "Codex disconnected. Waiting for a fresh session state. CLI connected. Observed sessions: "
       "1."},
      {"unsupported version", true, true, true, CodexDesktopConnection::kUnsupportedVersionIssue,
       false, true, false,
       "This Codex protocol version is not supported. CLI: waiting for a local daemon. Observed "
       "sessions: 1."},
      {"connected", true, true, true, std::nullopt, true, true, false,
       "Desktop connected. CLI connected. Observed sessions: 1."},
      {"connected, catalog unreadable", true, true, false, std::nullopt, false, true, false,
       "Desktop connection unavailable. CLI: waiting for a local daemon. Observed sessions: 1."},
  };
  // Both rows are in the catalog for every case, so the cases that expect 0 also show that a
  // catalog row alone does not count as observed.
  catalog_.emplace(kFirst, thread(kFirst, "One"));
  catalog_.emplace(kSecond, thread(kSecond, "Two"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the previous case's projections, observed ids and issue. It must come before
    // streamed(), which adds to this state; otherwise a thread streamed in one case would be
    // counted in the next.
    desktop_ = CodexDesktopState{};
    desktopRunning_ = c.desktopRunning;
    // Set by hand rather than with readyDesktop(), because the running flag has its own column.
    desktop_.ready = c.ready;
    desktop_.connected = c.ready;
    catalogHealthy_ = c.catalogHealthy;
    if (c.issue) desktop_.issue = std::string(*c.issue);
    cli_.anyClientReady = c.daemonReady;
    if (c.streamed) streamed(kFirst, "active");
    rollouts_.clear();
    if (c.rollout) {
      CodexRolloutObserver::SessionReport working;
      working.status = SessionStatus::working;
      rollouts_.emplace(kSecond, working);
    }
    EXPECT_EQ(observe().message, c.message);
  }
}

TEST_F(CodexObservationAssemblyTest, NewlyFollowedThreadsHaveAGraceOfSixSeconds) {
  catalog_.emplace(kFirst, thread(kFirst, "One"));
  catalog_.emplace(kSecond, thread(kSecond, "Two"));
  // Discovery starts at kNow, so the observations below fall 3, 6 and 9 seconds into it.
  readyDesktop(kNow);
  streamed(kFirst, "active");
  streamed(kSecond, "idle");
  // Both threads already have a projection, yet at 3 s the grace is still running and the
  // observation is not healthy.
  EXPECT_FALSE(observe(kNow.addingSeconds(3)).healthy);
  // Exactly six seconds already counts as the end of the grace.
  ProviderObservation observation = observe(kNow.addingSeconds(6));
  EXPECT_TRUE(observation.healthy);
  EXPECT_EQ(observation.message, "Desktop connected. CLI: waiting for a local daemon. Observed sessions: 2.");
  ASSERT_NE(session(observation, kFirst), nullptr);
  EXPECT_EQ(session(observation, kFirst)->status, SessionStatus::working);
  EXPECT_EQ(session(observation, kFirst)->origin, SessionOrigin::desktop);
  EXPECT_TRUE(session(observation, kFirst)->notificationEvidence.has_value());
  // Both catalog threads are observed, so none is left over to be listed as a mere catalog
  // session.
  EXPECT_THAT(observation.catalogSessions, IsEmpty());

  // A thread seen before whose projection is gone stays observed with an unknown status.
  desktop_.projections.erase(kSecond);
  // At 9 s the grace is over, so it cannot explain the lost health: the missing projection does.
  // The id is still in observedIDs, which keeps the thread in the list.
  observation = observe(kNow.addingSeconds(9));
  EXPECT_FALSE(observation.healthy);
  EXPECT_EQ(session(observation, kSecond)->status, SessionStatus::unknown);
  EXPECT_TRUE(session(observation, kSecond)->observed);
}

TEST_F(CodexObservationAssemblyTest, RolloutStatusStandsInWhereNothingLiveIsKnown) {
  catalog_.emplace(kFirst, thread(kFirst, "One"));
  catalog_.emplace(kSecond, thread(kSecond, "Two"));
  CodexRolloutObserver::SessionReport working;
  working.status = SessionStatus::working;
  // Any recognisable value will do: the test only checks that the evidence reaches the session
  // unchanged.
  working.evidence.continuity = "rollout:1:2:3";
  rollouts_.emplace(kFirst, working);

  ProviderObservation observation = observe();
  // The thread goes to rolloutSessions and not to sessions, which is why the message below still
  // counts 0 observed.
  ASSERT_EQ(observation.rolloutSessions.size(), 1u);
  const AgentSession& rollout = observation.rolloutSessions.front();
  EXPECT_EQ(rollout.id, kFirst);
  EXPECT_EQ(rollout.status, SessionStatus::working);
  EXPECT_EQ(rollout.origin, SessionOrigin::desktop);
  EXPECT_EQ(rollout.navigation.lastKnownTarget, SessionOpenTarget::desktop);
  EXPECT_EQ(rollout.notificationEvidence, working.evidence);
  EXPECT_EQ(observation.message,
            "Desktop is closed. CLI: waiting for a local daemon. Observed sessions: 0. Local turn "
            "activity is visible; live approvals are unavailable.");
  // The closed desktop of NothingRunning was healthy; with a turn known only from its rollout, the
  // observation is not.
  EXPECT_FALSE(observation.healthy);
  EXPECT_TRUE(observation.rolloutCoverageReady);
  // The other catalog thread is only a catalog session.
  EXPECT_THAT(observation.catalogSessions,
              ElementsAre(::testing::Field(&AgentSession::id, kSecond)));

  // A rollout entry whose status cannot be told, for a thread without a live status.
  CodexRolloutObserver::SessionReport unknown;
  rollouts_.emplace(kSecond, unknown);
  EXPECT_FALSE(observe().rolloutCoverageReady);
  catalogHealthy_ = false;
  // Removes the report of unknown status, which alone would make coverage not ready, so the
  // unreadable catalog has to be the cause here.
  rollouts_.erase(kSecond);
  EXPECT_FALSE(observe().rolloutCoverageReady);
}

// One thread seen from both sides becomes one session. Waiting for approval outranks working,
// working outranks idle, and an unknown daemon status gives way to the desktop's. In that last
// case the provider stays "Codex"; in the other two it is the daemon's "Codex CLI".
TEST_F(CodexObservationAssemblyTest, MergingTheDesktopAndTheDaemonViewOfAThread) {
  struct Case {
    const char* what;
    std::string runtime;  // the desktop's
    SessionStatus daemon;
    SessionStatus merged;
    std::string provider;
  };
  const Case cases[] = {
      {"daemon unknown, desktop working", "active", SessionStatus::unknown,
       SessionStatus::working, "Codex"},
      {"desktop waiting, daemon working", "waitingOnApproval", SessionStatus::working,
       SessionStatus::needsAttention, "Codex CLI"},
      {"desktop idle, daemon working", "idle", SessionStatus::working, SessionStatus::working,
       "Codex CLI"},
  };
  catalog_.emplace(kFirst, thread(kFirst, "Catalog title"));
  for (const Case& c : cases) {
    desktop_.projections.clear();
    // The runtime type is still "active" here; the flag is what turns working into needsAttention.
    // Since streamed() cannot pass flags, this branch also has to record the observed id itself.
    if (c.runtime == "waitingOnApproval") {
      desktop_.projections.insert_or_assign(
          kFirst,
          CodexProjection::fromSnapshot(
              1, "client-1",
              Json{{"threadRuntimeStatus",
                    {{"type", "active"}, {"activeFlags", Json::array({"waitingOnApproval"})}}}}));
      desktop_.observedIDs.insert(kFirst);
    } else {
      streamed(kFirst, c.runtime);
    }
    cli_.sessions = {daemonSession(kFirst, c.daemon)};
    ProviderObservation observation = observe();
    ASSERT_EQ(observation.sessions.size(), 1u) << c.what;
    EXPECT_EQ(observation.sessions.front().status, c.merged) << c.what;
    EXPECT_EQ(observation.sessions.front().provider, c.provider) << c.what;
  }
}

// The terminal interface's thread as Codex CLI 0.177.3 served it, merged with its catalog row: it
// stays a CLI session that opens in its terminal, unless the desktop app streams the thread.
TEST_F(CodexObservationAssemblyTest, RecordedTerminalThreadKeepsItsTerminalUnlessTheDesktopStreamsIt) {
  const Json recorded = test::recordedCodexReply("tui-thread-read.json").at("result").at("thread");
  std::optional<AgentSession> daemon = CodexDaemonClient::session(recorded);
  ASSERT_TRUE(daemon);
  const test::TemporaryDirectory folder;
  // Only a value for the session to carry: the test creates no socket at this path.
  daemon->navigation.daemonSocket = (folder.path() / "codex-daemon-1000/daemon.sock").string();
  const std::string id = daemon->id;
  // Stored under the id from the recorded reply, so that the catalog row and the daemon's session
  // meet as one thread.
  catalog_.emplace(id, thread(id, "Please wait a while"));
  cli_.sessions = {*daemon};

  ProviderObservation observation = observe();
  const AgentSession* merged = session(observation, id);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->origin, SessionOrigin::cli);
  EXPECT_EQ(merged->navigation.lastKnownTarget, SessionOpenTarget::terminal);
  EXPECT_EQ(merged->status, SessionStatus::working);

  streamed(id, "active");
  observation = observe();
  // The assignment above replaced the sessions that the old pointer referred to, so the thread is
  // looked up anew.
  merged = session(observation, id);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->navigation.lastKnownTarget, SessionOpenTarget::desktop);
}

TEST_F(CodexObservationAssemblyTest, DaemonThreadWithoutANameTakesTheCatalogTitle) {
  catalog_.emplace(kFirst, thread(kFirst, "Catalog title"));
  catalog_.emplace(kSecond, thread(kSecond, "Other catalog title"));
  AgentSession unnamed = daemonSession(kFirst, SessionStatus::working);
  // Set to false so that a true value after the merge cannot have come from the daemon's side.
  unnamed.observed = false;
  unnamed.lastActivityAt = kNow.addingSeconds(-100);
  // The catalog's time is the later one, 10 s before kNow against the daemon's 100 s, and it is
  // the one expected after the merge.
  catalog_[kFirst].lastActivityAt = kNow.addingSeconds(-10);
  cli_.sessions = {unnamed, daemonSession(kSecond, SessionStatus::idle, "Named by the daemon")};

  // Dereferencing is fine only because both ids are in the catalog: desktopSession gives nullopt
  // for an id it cannot find there.
  std::vector<AgentSession> merged =
      mergeCodexSessions({*desktopSession(kFirst, {}, catalog_, desktop_),
                          *desktopSession(kSecond, {}, catalog_, desktop_)},
                         cli_.sessions);
  // Sorted by id, so the checks below do not depend on the order in which the merge returns the
  // sessions.
  std::sort(merged.begin(), merged.end(),
            [](const AgentSession& a, const AgentSession& b) { return a.id < b.id; });
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].title, "Catalog title");
  EXPECT_TRUE(merged[0].observed);
  EXPECT_EQ(merged[0].provider, "Codex CLI");
  EXPECT_EQ(merged[0].lastActivityAt, kNow.addingSeconds(-10));
  EXPECT_EQ(merged[1].title, "Named by the daemon");
}

TEST_F(CodexObservationAssemblyTest, UsageAccountsAreCollectedOnceAndMustAllBeKnown) {
  auto state = monitor_test::probeState("codex");
  state->account = monitor_test::usageAccount("codex:acct");
  state->account->exhaustedUntil = kNow.addingSeconds(600);
  FakeProbe probe(state, log_);
  codexUsage_ = &probe;
  // The same account as the default probe holds, so two sources report one id and the result must
  // list it once.
  cli_.usageAccounts = {*state->account};
  ProviderObservation observation = observe();
  EXPECT_EQ(observation.usageAccounts.size(), 1u);
  EXPECT_TRUE(observation.usageAccountsResolved);
  EXPECT_EQ(observation.usageExhaustedUntil, kNow.addingSeconds(600));

  // A Codex profile whose probe has read nothing yet.
  auto pending = monitor_test::probeState("work");
  // This probe has no account and is not signed out, which leaves the question of its account
  // open.
  FakeProbe profileProbe(pending, log_);
  // The Claude profile comes with a null probe, so the assembly must get past it without
  // dereferencing one.
  profiles_ = {{UsageProfile{UsageLimitProbeProvider::codex, "/home/ada/.codex-work"},
                &profileProbe},
               {UsageProfile{UsageLimitProbeProvider::claude, "/home/ada/.claude-work"}, nullptr}};
  observation = observe();
  EXPECT_FALSE(observation.usageAccountsResolved);
  // The default account is still exhausted for 600 s, but no common end is given while another
  // Codex account is unknown.
  EXPECT_EQ(observation.usageExhaustedUntil, std::nullopt);
  // Without this, the pending profile would keep the accounts unresolved in the steps that follow.
  profiles_.clear();

  // The default probe has not read its account yet.
  state->account.reset();
  // The probe reads the same shared state, so the reset above takes effect without a new probe.
  // The CLI's copy goes too, leaving no known account from either source.
  cli_.usageAccounts.clear();
  EXPECT_FALSE(observe().usageAccountsResolved);
  // Signed out, it is settled while no desktop thread is observed.
  state->signedOut = true;
  EXPECT_TRUE(observe().usageAccountsResolved);
  catalog_.emplace(kFirst, thread(kFirst, "One"));
  streamed(kFirst, "idle");
  // Being signed out no longer settles the matter once a desktop thread is observed.
  EXPECT_FALSE(observe().usageAccountsResolved);
}

TEST_F(CodexObservationAssemblyTest, DesktopSessionNamesItsCreatorsAccountWhenThatIsKnown) {
  AgentSession created = thread(kFirst, "One");
  created.codexCreatorIdentity = CodexAccountIdentity{"acct", "u1"};
  catalog_.emplace(kFirst, created);
  EXPECT_EQ(desktopSession(kFirst, {"codex-account:4:acctu1"}, catalog_, desktop_)->usageAccountID,
            "codex-account:4:acctu1");
  // The known id shares the creator's "acct" but lacks the user "u1", so no account is named
  // rather than a partly matching one.
  EXPECT_EQ(desktopSession(kFirst, {"codex:acct"}, catalog_, desktop_)->usageAccountID,
            std::nullopt);
  // kSecond was never put in the catalog, so there is no session at all, as opposed to one without
  // an account.
  EXPECT_EQ(desktopSession(kSecond, {}, catalog_, desktop_), std::nullopt);
}

}  // namespace
}  // namespace qm
