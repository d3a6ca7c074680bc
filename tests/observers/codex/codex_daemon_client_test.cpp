/*
 * Drives one client against a scripted fake daemon over a Unix socket and checks the requests it
 * sends, the sessions and usage account it builds, and when it drops and retries a connection. The
 * client starts work at tick(), so a test ticks and then waits on the event loop for a request the
 * fake recorded or for a change in the client; delays are tested by moving a manual clock between
 * ticks. Connecting and the first pass take separate ticks, which connect() and discover() hide.
 * Two other groups call static functions directly: one checks which socket files are accepted, the
 * other how a thread's JSON becomes a session.
 */
#include "observers/codex/codex_daemon_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "observers/codex/codex_daemon_fixtures.h"
#include "observers/codex/recorded_codex_replies.h"
#include "observers/codex/unix_socket_connection.h"
#include "platform/manual_scheduler.h"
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
using test::waitFor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// For requests only: at() throws on a message without an id, such as a notification.
std::vector<std::int64_t> ids(const std::vector<Json>& messages) {
  std::vector<std::int64_t> result;
  for (const Json& message : messages) result.push_back(message.at("id").get<std::int64_t>());
  return result;
}

std::vector<std::string> sessionIDs(const CodexDaemonClient& client) {
  std::vector<std::string> result;
  for (const auto& [id, session] : client.sessions()) result.push_back(id);
  return result;
}

// A client of a fake daemon in a private temporary folder; both run on the test's event loop and
// the client's clock moves only when the test says so.
class CodexDaemonClientTest : public ::testing::Test {
 protected:
  // value() throws if the socket fails validation, so a test that loosens the socket's mode must
  // do it after this call. Nothing connects before the first tick.
  void makeClient(bool observeUsage) {
    client = std::make_unique<CodexDaemonClient>(
        CodexDaemonClient::validatedSocketPath(socket).value(), unixSocketConnector(), clock,
        observeUsage, [this] {
          // What the handler can read of the client when it runs.
          const auto first = client->sessions().find("codex:" + threadID(1));
          // The handler reads the client while it is being called, so these entries also show that
          // a pass stores its sessions before it reports. nullopt means that thread 1 had no
          // session then.
          changedPasses.push_back(first == client->sessions().end()
                                      ? std::nullopt
                                      : std::optional(first->second.status));
        });
  }
  void tick() { client->tick(clock.now()); }
  // Makes one jump and one tick at its end, so a deadline inside the interval is noticed only at
  // that tick.
  void tickAfter(double seconds) {
    clock.advance(seconds);
    tick();
  }
  // Connects and waits until the daemon answered initialize.
  void connect() {
    // One tick opens the connection; the handshake and initialize then proceed on the event loop
    // alone. A failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    tick();
    ASSERT_TRUE(waitFor([&] { return client->ready(); }));
  }
  // Connects if needed, then runs one discovery pass to its end.
  void discover() {
    if (!client->ready()) {
      ASSERT_NO_FATAL_FAILURE(connect());
    }
    // A pass starts only at a tick of a ready client, so the tick that connected is not enough.
    // The wait below suits the first pass of a connection: later the flag is already true, and
    // tests count requests instead.
    tick();
    ASSERT_TRUE(waitFor([&] { return client->completedInitialDiscovery(); }));
  }
  void waitForReset() {
    ASSERT_TRUE(waitFor([&] { return !client->connected(); }));
  }
  // A daemon signed in with `rateLimits` (40 % used by default), and a client that reads usage and
  // holds the account built from the first answers.
  void connectWithUsage(std::optional<Json> rateLimits = std::nullopt) {
    // The script is filled before the client connects, so the first usage requests already find
    // these answers.
    server.script.account = test::signedInAccount("dev@example.com", "user-1");
    server.script.rateLimits =
        rateLimits.value_or(test::rateLimitsReply("acct-1", 40, clock.now().addingSeconds(3600)));
    makeClient(true);
    ASSERT_NO_FATAL_FAILURE(connect());
    // Usage is requested at a tick after the client is ready. The same tick starts a discovery
    // pass, so listing and reading requests are mixed with the usage requests.
    tick();
    ASSERT_TRUE(waitFor([&] { return client->usageAccount().has_value(); }));
  }
  // Waits until the client has handled everything the daemon sent so far: a ping queued behind
  // it comes back.
  void roundTrip() {
    // Earlier pongs stay in the list, so only growth counts. The pong also travels behind whatever
    // the client wrote before it, so a request count that has not grown after this call means that
    // nothing was sent.
    const std::size_t pongs = server.pongs().size();
    server.sendRaw(FakeCodexAppServer::frame(9, "sync"));
    ASSERT_TRUE(waitFor([&] { return server.pongs().size() > pongs; }));
  }

  QCoreApplication& application = test::qtApplication();
  TemporaryDirectory folder;
  // The order of declaration matters: the path needs the folder, and the server needs the path.
  // The client comes later and so is destroyed before the server and the clock it uses.
  std::filesystem::path socket = folder / "daemon.sock";
  FakeCodexAppServer server{socket};
  ManualClock clock;
  std::unique_ptr<CodexDaemonClient> client;
  // Each report of a pass that changed the sessions: the status of thread 1 then.
  std::vector<std::optional<SessionStatus>> changedPasses;
};

TEST_F(CodexDaemonClientTest, ListsThreePagesAndReadsEveryThreadIntoASession) {
  // Five threads in pages of two make three pages, of 2, 2 and 1. With initialize as 1, the pages
  // take ids 2 to 4 and the five reads 5 to 9.
  server.serveThreads({codexThread(1, activeStatus()),
                       codexThread(2, activeStatus({"waitingOnApproval"})),
                       codexThread(3), codexThread(4, Json{{"type", "systemError"}}),
                       codexThread(5, Json{{"type", "notLoaded"}})},
                      2);
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(discover());

  const std::vector<Json> initialize = server.requests("initialize");
  ASSERT_EQ(initialize.size(), 1u);
  EXPECT_EQ(initialize[0],
            (Json{{"id", 1},
                  {"method", "initialize"},
                  {"params", {{"clientInfo", {{"name", "quillmere_observer"}, {"version", "1.0"}}}}}}));
  // The notification carries no id and uses up no number, so the first listing request still gets
  // id 2.
  EXPECT_EQ(server.received()[1], (Json{{"method", "initialized"}, {"params", Json::object()}}));

  const std::vector<Json> pages = server.requests("thread/loaded/list");
  ASSERT_EQ(pages.size(), 3u);
  // The client asks for 100 at a time whatever size the daemon's pages have. The first request has
  // no cursor member at all; later ones repeat the cursor of the page before.
  EXPECT_EQ(pages[0], (Json{{"id", 2}, {"method", "thread/loaded/list"}, {"params", {{"limit", 100}}}}));
  EXPECT_EQ(pages[1]["params"], (Json{{"limit", 100}, {"cursor", "cursor-1"}}));
  EXPECT_EQ(pages[2]["params"], (Json{{"limit", 100}, {"cursor", "cursor-2"}}));
  EXPECT_THAT(ids(pages), ElementsAre(2, 3, 4));

  const std::vector<Json> reads = server.requests("thread/read");
  // Reads start after the last page is in, so their ids follow the listing's without a gap. The
  // thread that is not loaded is read too, since the listing gives only its id.
  EXPECT_THAT(ids(reads), ElementsAre(5, 6, 7, 8, 9));
  for (const Json& read : reads) EXPECT_EQ(read["params"]["includeTurns"], false);

  // The thread that is not loaded gives no session.
  EXPECT_THAT(sessionIDs(*client), ElementsAre("codex:" + threadID(1), "codex:" + threadID(2),
                                               "codex:" + threadID(3), "codex:" + threadID(4)));
  const auto& sessions = client->sessions();
  EXPECT_EQ(sessions.at("codex:" + threadID(1)).status, SessionStatus::working);
  EXPECT_EQ(sessions.at("codex:" + threadID(2)).status, SessionStatus::needsAttention);
  EXPECT_EQ(sessions.at("codex:" + threadID(3)).status, SessionStatus::idle);
  EXPECT_EQ(sessions.at("codex:" + threadID(4)).status, SessionStatus::unknown);
  const AgentSession& first = sessions.at("codex:" + threadID(1));
  EXPECT_EQ(first.provider, "Codex CLI");
  EXPECT_EQ(first.title, "Thread 1");
  EXPECT_EQ(first.project, "project-1");
  EXPECT_TRUE(first.observed);
  EXPECT_EQ(first.navigation.daemonSocket, client->path());
  EXPECT_EQ(first.lastActivityAt, Date::fromSecondsSince1970(1700000001));
  EXPECT_EQ(client->lastRequestID(), 9);
}

TEST_F(CodexDaemonClientTest, IdsContinueAfterAReconnectAndSessionsWaitAsUnknown) {
  server.serveThreads({codexThread(1, activeStatus()), codexThread(2)}, 1);
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(discover());
  const std::int64_t lastID = client->lastRequestID();
  EXPECT_EQ(lastID, 6);  // initialize, three pages (the last one empty), two reads

  // The daemon ends the connection. The client keeps the sessions it knew but can't vouch for
  // their status, so each turns unknown until a new pass reads it.
  server.closeConnections();
  ASSERT_NO_FATAL_FAILURE(waitForReset());
  EXPECT_FALSE(client->completedInitialDiscovery());
  for (const auto& [id, session] : client->sessions()) {
    EXPECT_EQ(session.status, SessionStatus::unknown) << id;
  }

  tickAfter(5.9);  // within 6 s of the previous attempt: no new one
  EXPECT_FALSE(client->connected());
  tickAfter(0.1);
  ASSERT_TRUE(waitFor([&] { return client->ready(); }));
  EXPECT_EQ(server.acceptedConnections(), 2);
  // Numbering belongs to the client and not to the connection: initialize was 1 the first time and
  // is 7 here.
  EXPECT_EQ(server.requests("initialize").back()["id"], lastID + 1);

  // The client is ready already, so this only ticks and waits for the first pass of the second
  // connection.
  ASSERT_NO_FATAL_FAILURE(discover());
  EXPECT_EQ(client->sessions().at("codex:" + threadID(1)).status, SessionStatus::working);
  std::vector<std::int64_t> all;
  for (const Json& message : server.received()) {
    // Notifications have no id and are skipped. What remains must rise by one from message to
    // message across both connections.
    if (message.contains("id")) all.push_back(message["id"].get<std::int64_t>());
  }
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i], all[i - 1] + 1);
}

TEST_F(CodexDaemonClientTest, PassesRepeatEveryThreeSecondsAndFollowTheListing) {
  server.serveThreads({codexThread(1), codexThread(2), codexThread(3)});
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(discover());
  ASSERT_EQ(client->sessions().size(), 3u);

  // Thread 2 ends, thread 3 becomes a sub-agent's thread: both leave; thread 1 starts working.
  Json subAgent = codexThread(3);
  // This thread stays in the listing and is read again, and only what the read returns rules it
  // out. That gives three reads in the first pass and two in the second, five in all.
  subAgent["source"] = Json{{"subAgent", {{"thread_spawn", Json::object()}}}};
  server.serveThreads({codexThread(1, activeStatus()), subAgent});
  tickAfter(2.9);
  EXPECT_EQ(server.requests("thread/loaded/list").size(), 1u);
  tickAfter(0.1);
  ASSERT_TRUE(waitFor([&] { return server.requests("thread/read").size() == 5; }));
  // The fake records a request before its answer reaches the client, so the fifth read alone
  // doesn't show that the pass has ended.
  ASSERT_TRUE(waitFor([&] { return client->sessions().size() == 1; }));
  EXPECT_EQ(client->sessions().begin()->second.status, SessionStatus::working);
  EXPECT_TRUE(client->completedInitialDiscovery());

  // An empty listing completes the pass at once and leaves no session.
  server.serveThreads({});
  const std::size_t reads = server.requests("thread/read").size();
  tickAfter(3);
  ASSERT_TRUE(waitFor([&] { return client->sessions().empty(); }));
  EXPECT_TRUE(client->completedInitialDiscovery());
  EXPECT_EQ(server.requests("thread/read").size(), reads);
}

// The monitor's ticks come a few milliseconds early or late, as the load moves their start, and
// on a busy machine one may come much later. A pass runs at every one of them all the same (not
// every other one), and never twice in a tick.
TEST_F(CodexDaemonClientTest, APassRunsAtEveryTickThoughTheTicksJitter) {
  server.serveThreads({codexThread(1)});
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(discover());
  // With one thread a pass makes one listing request and one read, so a single counter serves for
  // both.
  std::size_t passes = server.requests("thread/loaded/list").size();
  const Date firstPass = clock.now();
  int tickNumber = 0;
  // Each tick's distance from its place on the 3 s grid.
  for (double offset : {-0.004, 0.004, -0.05, 0.05, 0.0, 1.2, 0.0, -0.004, 0.004}) {
    // The time is set from the first pass and not from the previous tick, so offsets don't add up.
    // Tick 6 comes at 19.2 s and tick 7 at 21 s: only 1.8 s lie between them, and both must run a
    // pass, so the gap since the last pass can't be what decides.
    clock.setNow(firstPass.addingSeconds(3 * ++tickNumber + offset));
    tick();
    ++passes;
    ASSERT_TRUE(waitFor([&] { return server.requests("thread/read").size() == passes; }))
        << tickNumber;
    ASSERT_NO_FATAL_FAILURE(roundTrip());  // the pass has ended
    // A second tick at once, and one 50 ms later (a refresh right after the timer's tick).
    tick();
    clock.advance(0.05);
    // The earlier pass has ended by now, so a pass still in progress can't be what holds this one
    // back.
    tick();
    ASSERT_NO_FATAL_FAILURE(roundTrip());
    EXPECT_EQ(server.requests("thread/loaded/list").size(), passes) << tickNumber;
  }
}

TEST_F(CodexDaemonClientTest, APassIsReportedWhenItEndsHavingChangedTheSessions) {
  server.serveThreads({codexThread(1), codexThread(2)});
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(discover());
  // The first pass after connecting is reported, whatever it found.
  EXPECT_THAT(changedPasses, ElementsAre(SessionStatus::idle));

  // Nothing changed: nothing reported.
  tickAfter(3);
  // Two reads per pass make four by the second. The round trip then ensures that the client has
  // handled their answers before the missing report is checked.
  ASSERT_TRUE(waitFor([&] { return server.requests("thread/read").size() == 4; }));
  ASSERT_NO_FATAL_FAILURE(roundTrip());
  EXPECT_EQ(changedPasses.size(), 1u);

  // A status changes: reported once the pass has stored it.
  server.serveThreads({codexThread(1, activeStatus({"waitingOnApproval"})), codexThread(2)});
  tickAfter(3);
  ASSERT_TRUE(waitFor([&] { return changedPasses.size() == 2; }));
  EXPECT_EQ(changedPasses.back(), SessionStatus::needsAttention);

  // A thread leaves the listing.
  server.serveThreads({codexThread(1, activeStatus({"waitingOnApproval"}))});
  tickAfter(3);
  ASSERT_TRUE(waitFor([&] { return changedPasses.size() == 3; }));
  EXPECT_EQ(client->sessions().size(), 1u);

  // A read that fails after the first pass turns the session unknown, which is a change too.
  server.script.threads.clear();
  tickAfter(3);
  ASSERT_TRUE(waitFor([&] { return changedPasses.size() == 4; }));
  EXPECT_EQ(changedPasses.back(), SessionStatus::unknown);
}

TEST_F(CodexDaemonClientTest, EmptyListingCompletesTheFirstDiscovery) {
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(connect());
  // Being ready means only that initialize was answered. An empty session list counts as a result
  // once a listing has confirmed it.
  EXPECT_FALSE(client->completedInitialDiscovery());
  tick();
  ASSERT_TRUE(waitFor([&] { return client->completedInitialDiscovery(); }));
  EXPECT_THAT(client->sessions(), IsEmpty());
  EXPECT_THAT(server.requests("thread/read"), IsEmpty());
}

TEST_F(CodexDaemonClientTest, ReadErrorAfterTheFirstPassOnlyMarksThatSessionUnknown) {
  server.serveThreads({codexThread(1, activeStatus()), codexThread(2, activeStatus())});
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(discover());

  server.script.threads.erase(threadID(2));  // listed, but its read fails
  // Waiting for both reads and then for the status keeps the checks from running while the pass is
  // still halfway.
  const std::size_t reads = server.requests("thread/read").size();
  tickAfter(3);
  ASSERT_TRUE(waitFor([&] { return server.requests("thread/read").size() == reads + 2; }));
  ASSERT_TRUE(waitFor([&] {
    return client->sessions().at("codex:" + threadID(2)).status == SessionStatus::unknown;
  }));
  // One failed read is tolerated because an earlier pass has completed; the same error during the
  // first pass resets the client, as a fault case below checks.
  EXPECT_TRUE(client->connected());
  EXPECT_TRUE(client->completedInitialDiscovery());
  EXPECT_EQ(client->sessions().at("codex:" + threadID(1)).status, SessionStatus::working);
  // Only the status is given up; the title from the last good read stays.
  EXPECT_EQ(client->sessions().at("codex:" + threadID(2)).title, "Thread 2");
}

TEST_F(CodexDaemonClientTest, InitializeErrorResetsAndRetriesSixSecondsAfterTheAttempt) {
  server.script.initializeError = Json{{"code", -32600}, {"message", "not now"}};
  makeClient(false);
  tick();
  ASSERT_TRUE(waitFor([&] { return server.requests("initialize").size() == 1; }));
  ASSERT_NO_FATAL_FAILURE(waitForReset());
  EXPECT_FALSE(client->upgradeRefused());  // it is a daemon, just not a willing one

  // The delay runs from the start of the attempt and not from the error. The clock stood still
  // until here, so 5.9 s is too early and 6 s is enough.
  tickAfter(5.9);
  EXPECT_FALSE(client->connected());
  tickAfter(0.1);
  // connected() is true as soon as the tick has opened the socket, before the handshake or
  // initialize is answered.
  EXPECT_TRUE(client->connected());
  ASSERT_TRUE(waitFor([&] { return server.requests("initialize").size() == 2; }));
  EXPECT_EQ(server.acceptedConnections(), 2);
}

// ---- Usage ------------------------------------------------------------------------------------

TEST_F(CodexDaemonClientTest, UsageIsReadOnlyWhenAsked) {
  server.script.account = test::signedInAccount("dev@example.com", "user-1");
  server.script.rateLimits = test::rateLimitsReply("acct-1", 40, clock.now().addingSeconds(3600));
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(discover());
  // 61 s is past the 60 s after which usage would be read again. The second listing request shows
  // that the tick did its work, and that a long gap gives one pass, not one for each 3 s missed.
  tickAfter(61);
  ASSERT_TRUE(waitFor([&] { return server.requests("thread/loaded/list").size() == 2; }));
  EXPECT_THAT(server.requests("account/read"), IsEmpty());
  EXPECT_THAT(server.requests("account/rateLimits/read"), IsEmpty());
  EXPECT_FALSE(client->usageAccount());
}

TEST_F(CodexDaemonClientTest, UsageAccountIsBuiltFromBothAnswers) {
  ASSERT_NO_FATAL_FAILURE(connectWithUsage());

  const std::vector<Json> account = server.requests("account/read");
  const std::vector<Json> quota = server.requests("account/rateLimits/read");
  ASSERT_EQ(account.size(), 1u);
  ASSERT_EQ(quota.size(), 1u);
  EXPECT_EQ(account[0]["params"], (Json{{"refreshToken", false}}));
  EXPECT_EQ(quota[0]["params"], (Json{{"excludeResetCreditDetails", true}}));
  // Both requests go out together, so their ids follow each other. The account needs both answers:
  // the email comes from the first, the windows and their percentages from the second.
  EXPECT_EQ(quota[0]["id"], account[0]["id"].get<int>() + 1);

  // The id joins the account id from the limits reply with the user id from the account reply, so
  // a change in either gives another account.
  EXPECT_EQ(client->usageAccount()->id, "codex-account:6:acct-1user-1");
  EXPECT_EQ(client->usageAccount()->email, "dev@example.com");
  ASSERT_EQ(client->usageAccount()->windows.size(), 2u);
  EXPECT_EQ(client->usageAccount()->windows[0].usedPercent, 40.0);

  // Not again before 60 s have passed.
  tickAfter(59);
  ASSERT_TRUE(waitFor([&] { return server.requests("thread/loaded/list").size() == 2; }));
  EXPECT_EQ(server.requests("account/read").size(), 1u);
  tickAfter(1);
  ASSERT_TRUE(waitFor([&] { return server.requests("account/read").size() == 2; }));
}

TEST_F(CodexDaemonClientTest, SignedOutDaemonGivesNoAccount) {
  makeClient(true);  // the script's defaults: a null account and the error -32600 for limits
  ASSERT_NO_FATAL_FAILURE(discover());
  // The usage requests leave in the tick that starts the pass, so they have arrived once discovery
  // is complete; their answers may not have, hence the round trip.
  ASSERT_EQ(server.requests("account/rateLimits/read").size(), 1u);
  ASSERT_NO_FATAL_FAILURE(roundTrip());
  EXPECT_FALSE(client->usageAccount());
  // An error reply to a usage request means no account. It does not reset the connection the way
  // an error to a listing does.
  EXPECT_TRUE(client->connected());
}

TEST_F(CodexDaemonClientTest, AccountUpdatedClearsTheAccountAndRequestsUsageAtTheNextTick) {
  ASSERT_NO_FATAL_FAILURE(connectWithUsage());

  server.sendJson(Json{{"method", "account/updated"}, {"params", {{"authMode", "chatgpt"}}}});
  // The notification clears the account on arrival, without a tick. The new requests do wait for
  // one, but not for the rest of the 60 s.
  ASSERT_TRUE(waitFor([&] { return !client->usageAccount().has_value(); }));
  tickAfter(1);
  ASSERT_TRUE(waitFor([&] { return client->usageAccount().has_value(); }));
  EXPECT_EQ(server.requests("account/read").size(), 2u);
  EXPECT_EQ(server.requests("account/rateLimits/read").size(), 2u);
}

TEST_F(CodexDaemonClientTest, HalfAnsweredUsageKeepsThePreviousAccountUntilTwelveSeconds) {
  ASSERT_NO_FATAL_FAILURE(connectWithUsage());
  // Copied by value, because the comparison comes after the client may have replaced its own.
  const ProviderUsageAccount previous = *client->usageAccount();

  server.script.silentMethods = {"account/rateLimits/read"};
  // account/read now answers with another email while the limits stay silent. If the client
  // applied one half alone, the new email would appear beside the old limits.
  server.script.account = test::signedInAccount("other@example.com", "user-1");
  tickAfter(60);
  ASSERT_TRUE(waitFor([&] { return server.requests("account/rateLimits/read").size() == 2; }));
  ASSERT_NO_FATAL_FAILURE(roundTrip());
  EXPECT_EQ(client->usageAccount(), previous);
  // Exactly 12 s after the requests is still in time, and 12.1 s is not. An overdue usage answer
  // costs the account but not the connection, whereas an overdue discovery pass resets the client.
  tickAfter(12);
  EXPECT_EQ(client->usageAccount(), previous);
  tickAfter(0.1);
  EXPECT_FALSE(client->usageAccount());
  EXPECT_TRUE(client->connected());
}

TEST_F(CodexDaemonClientTest, ExhaustedAccountIsAskedAgainAfterTwelveSeconds) {
  const Date resets = clock.now().addingSeconds(5);
  // All of the quota is used and it resets in 5 s, so the account is exhausted until then and
  // should be asked about again well before the usual 60 s.
  ASSERT_NO_FATAL_FAILURE(connectWithUsage(test::rateLimitsReply("acct-1", 100, resets)));
  ASSERT_EQ(client->usageAccount()->exhaustedUntil, resets);

  // The exhaustion ended at 5 s, yet at 11.9 s nothing is sent: 12 s must also have passed since
  // the last request.
  tickAfter(11.9);
  ASSERT_NO_FATAL_FAILURE(roundTrip());
  EXPECT_EQ(server.requests("account/read").size(), 1u);
  tickAfter(0.1);  // 12 s after the request, and the exhaustion has passed
  ASSERT_TRUE(waitFor([&] { return server.requests("account/read").size() == 2; }));
}

// ---- Protocol ---------------------------------------------------------------------------------

TEST_F(CodexDaemonClientTest, PingIsAnsweredWithTheSamePayload) {
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(connect());
  // The number 9 is the WebSocket opcode for a ping, and the protocol requires the pong to carry
  // the same payload.
  server.sendRaw(FakeCodexAppServer::frame(9, "are you there"));
  ASSERT_TRUE(waitFor([&] { return !server.pongs().empty(); }));
  EXPECT_THAT(server.pongs(), ElementsAre("are you there"));
  EXPECT_TRUE(client->ready());
}

TEST_F(CodexDaemonClientTest, IgnoresNotificationsRequestsAndUnknownIds) {
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(connect());
  server.sendJson(Json{{"method", "configWarning"}, {"params", {{"summary", "x"}}},
                       {"emittedAtMs", 1797420138011}});
  server.sendJson(Json{{"method", "remoteControl/status/changed"},
                       {"params", {{"status", "disabled"}}}});
  // This message has an id like a reply but also a method, which makes it a request from the
  // daemon. The client must neither take it for an answer nor reply to it.
  server.sendJson(Json{{"id", 77}, {"method", "item/commandExecution/requestApproval"},
                       {"params", Json::object()}});
  server.sendJson(Json{{"id", 900}, {"result", Json::object()}});
  // The id is the text "1" while the client sends numbers, so it matches no request even though 1
  // was used for initialize.
  server.sendJson(Json{{"id", "1"}, {"result", Json::object()}});
  ASSERT_NO_FATAL_FAILURE(discover());
  EXPECT_TRUE(client->connected());
  // Nothing was sent back for the daemon's own request.
  for (const Json& message : server.received()) EXPECT_NE(message.value("id", Json()), 77);
}

// A daemon that breaks the protocol at some point of the first discovery.
struct ProtocolFault {
  // Becomes the last part of the test's name, so it must be unique in the list and made of
  // letters, digits or underscores.
  const char* name;
  // Runs before the client exists, so it can only prepare the fake for requests that come later.
  std::function<void(FakeCodexAppServer&)> arrange;
};

class CodexDaemonProtocolFaultTest : public CodexDaemonClientTest,
                                     public ::testing::WithParamInterface<ProtocolFault> {};

// Answers the first "thread/loaded/list" request with `raw` bytes instead of the script's page.
std::function<void(FakeCodexAppServer&)> listAnsweredWith(std::string raw) {
  return [raw](FakeCodexAppServer& server) {
    // Returning true tells the fake that the request is dealt with; false leaves it to the script,
    // so initialize still works. The bytes are captured by value because the setup function has
    // returned by the time the request arrives.
    server.intercept = [&server, raw](const Json& request) {
      if (request["method"] != "thread/loaded/list") return false;
      server.sendRaw(raw);
      return true;
    };
  };
}

std::function<void(FakeCodexAppServer&)> listAnsweredWithResult(Json result) {
  return [result](FakeCodexAppServer& server) {
    server.intercept = [&server, result](const Json& request) {
      if (request["method"] != "thread/loaded/list") return false;
      // The reply carries the id of the request, so the client does match it to its listing, and
      // the content of the result is the only fault.
      server.sendJson(FakeCodexAppServer::result(request["id"], result));
      return true;
    };
  };
}

TEST_P(CodexDaemonProtocolFaultTest, ResetsTheClient) {
  GetParam().arrange(server);
  makeClient(false);
  tick();
  // Waits for either outcome, so that a client that resets early fails no wait here. A ready
  // client needs one more tick to send the listing that the faults act on.
  ASSERT_TRUE(waitFor([&] { return client->ready() || !client->connected(); }));
  if (client->ready()) tick();
  ASSERT_NO_FATAL_FAILURE(waitForReset());
  EXPECT_FALSE(client->completedInitialDiscovery());
  EXPECT_THAT(client->sessions(), IsEmpty());
  EXPECT_FALSE(client->upgradeRefused());
  // The clock has not moved since the attempt, so a client that respects its retry delay has
  // connected just once.
  EXPECT_EQ(server.acceptedConnections(), 1);
}

// 10,001 thread ids in pages of 100, as a daemon with that many loaded threads lists them.
std::map<std::string, FakeCodexAppServer::Page> tooManyThreadPages() {
  std::map<std::string, FakeCodexAppServer::Page> pages;
  std::string cursor;
  // n runs from 0 to 10,000 in steps of 100, which makes 101 pages. The first hundred hold 100 ids
  // each and the last, cut off by min, only id 10,000: one more thread than the client accepts.
  for (int n = 0; n <= 10'000; n += 100) {
    FakeCodexAppServer::Page page;
    for (int i = n; i < std::min(n + 100, 10'001); ++i) page.ids.push_back(threadID(i));
    // Page 9,900 still points to "page-10000", and the page after it has no cursor and ends the
    // list.
    if (n + 100 <= 10'000) page.nextCursor = "page-" + std::to_string(n + 100);
    // A page is stored under the cursor that asks for it. The first request has none, so its key
    // is the empty string.
    pages[cursor] = page;
    cursor = page.nextCursor.value_or("");
  }
  return pages;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CodexDaemonProtocolFaultTest,
    ::testing::Values(
        ProtocolFault{"ListWithoutData", listAnsweredWithResult(Json{{"nextCursor", nullptr}})},
        ProtocolFault{"ListWithAnIdThatIsNotAUuid",
                      listAnsweredWithResult(Json{{"data", {"not-a-uuid"}}})},
        ProtocolFault{"ListWithAnIdThatIsNotText", listAnsweredWithResult(Json{{"data", {7}}})},
        ProtocolFault{"RepeatedCursor",
                      [](FakeCodexAppServer& server) {
                        // The third page points back to c1, which was already followed. Without a
                        // check for repeated cursors the listing would never end.
                        server.script.pages = {{"", {{threadID(1)}, "c1"}},
                                               {"c1", {{threadID(2)}, "c2"}},
                                               {"c2", {{threadID(3)}, "c1"}}};
                      }},
        ProtocolFault{"MoreThanTenThousandThreads",
                      [](FakeCodexAppServer& server) {
                        server.script.pages = tooManyThreadPages();
                      }},
        ProtocolFault{"ListError",
                      [](FakeCodexAppServer& server) { server.script.pages.clear(); }},
        ProtocolFault{"ReadErrorBeforeTheFirstCompletedPass",
                      [](FakeCodexAppServer& server) {
                        // The thread is listed but the script holds no thread to read, so the read
                        // fails before any pass has completed.
                        server.script.pages = {{"", {{threadID(1)}, std::nullopt}}};
                      }},
        ProtocolFault{"ReadOfAnotherThread",
                      [](FakeCodexAppServer& server) {
                        server.script.pages = {{"", {{threadID(1)}, std::nullopt}}};
                        // A read of thread 1 returns thread 2. Accepting it would store a session
                        // for a thread that was not asked for.
                        server.script.threads = {{threadID(1), codexThread(2)}};
                      }},
        ProtocolFault{"TextThatIsNotJson",
                      listAnsweredWith(FakeCodexAppServer::frame(1, "{\"id\": 2,"))},
        ProtocolFault{"JsonThatIsNotAnObject", listAnsweredWith(FakeCodexAppServer::frame(1, "[2]"))},
        ProtocolFault{"BinaryFrame", listAnsweredWith(FakeCodexAppServer::frame(2, "{}"))},
        ProtocolFault{"CloseFrame",
                      // The page behind the close frame belongs to the closed connection.
                      listAnsweredWith(FakeCodexAppServer::frame(8, "") +
                                       FakeCodexAppServer::frame(
                                           1, FakeCodexAppServer::result(2, {{"data", Json::array()}})
                                                  .dump()))},
        ProtocolFault{"ConnectionClosed",
                      [](FakeCodexAppServer& server) {
                        server.intercept = [&server](const Json& request) {
                          if (request["method"] != "thread/loaded/list") return false;
                          // Closes while the request is being handled and then returns true, so
                          // the script doesn't try to answer on a closed connection.
                          server.closeConnections();
                          return true;
                        };
                      }}),
    [](const ::testing::TestParamInfo<ProtocolFault>& info) { return info.param.name; });

TEST_F(CodexDaemonClientTest, InitializeTimesOutAfterEightSeconds) {
  server.script.silentMethods = {"initialize"};
  makeClient(false);
  tick();
  ASSERT_TRUE(waitFor([&] { return server.requests("initialize").size() == 1; }));
  // The limit is exclusive: at exactly 8 s the client still waits, at 8.1 s it gives up. The
  // WebSocket handshake had succeeded, so the socket is not marked as refused.
  tickAfter(8);
  EXPECT_TRUE(client->connected());
  tickAfter(0.1);
  EXPECT_FALSE(client->connected());
  EXPECT_FALSE(client->upgradeRefused());
}

TEST_F(CodexDaemonClientTest, DiscoveryPassTimesOutAfterEightSeconds) {
  server.serveThreads({codexThread(1), codexThread(2)});
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(discover());
  server.script.silentMethods = {"thread/read"};
  tickAfter(3);
  // Two reads of the first pass and two of this one. They arrive but get no answer, so the pass
  // stays open and its 8 s run from the tick that started it.
  ASSERT_TRUE(waitFor([&] { return server.requests("thread/read").size() == 4; }));
  tickAfter(8);
  EXPECT_TRUE(client->connected());
  tickAfter(0.1);
  EXPECT_FALSE(client->connected());
  EXPECT_FALSE(client->completedInitialDiscovery());
  // A timeout drops the connection and not the sessions, which stay as unknown.
  ASSERT_EQ(client->sessions().size(), 2u);
  for (const auto& [id, session] : client->sessions()) {
    EXPECT_EQ(session.status, SessionStatus::unknown) << id;
  }
}

// ---- Sockets that do not answer as a daemon ---------------------------------------------------

TEST_F(CodexDaemonClientTest, RefusedOrClosedUpgradeMarksTheSocketRefusedUntilItAnswers) {
  for (auto handshake :
       {FakeCodexAppServer::Handshake::refuse, FakeCodexAppServer::Handshake::close}) {
    server.script.handshake = handshake;
    if (!client) makeClient(false);
    // The same client serves both rounds, so 6 s must pass before it tries again. In the first
    // round there is no earlier attempt and the step does no harm.
    tickAfter(6);
    ASSERT_TRUE(client->connected());
    ASSERT_NO_FATAL_FAILURE(waitForReset());
    EXPECT_TRUE(client->upgradeRefused());
  }
  // A refusal doesn't rule the socket out for good: the client keeps trying, and the mark goes
  // once a daemon has answered.
  server.script.handshake = FakeCodexAppServer::Handshake::accept;
  tickAfter(6);
  ASSERT_TRUE(waitFor([&] { return client->ready(); }));
  EXPECT_FALSE(client->upgradeRefused());
}

TEST_F(CodexDaemonClientTest, SilentSocketIsDroppedEightSecondsIntoTheHandshake) {
  server.script.handshake = FakeCodexAppServer::Handshake::silent;
  makeClient(false);
  tick();
  ASSERT_TRUE(waitFor([&] { return server.acceptedConnections() == 1; }));
  tickAfter(8);
  EXPECT_TRUE(client->connected());
  tickAfter(0.1);
  EXPECT_FALSE(client->connected());
  // Silence before the upgrade counts as a refusal, unlike silence after it, where initialize is
  // what goes unanswered.
  EXPECT_TRUE(client->upgradeRefused());
}

TEST_F(CodexDaemonClientTest, BadHandshakeResponsesAreRefused) {
  // 16,384 bytes follow the status line without the blank line that ends a header, so the client
  // must stop at a size limit instead of reading on. The other response is complete, but its
  // accept value is fixed, while the protocol derives it from the key the client sent.
  const std::string oversized = "HTTP/1.1 101 Switching Protocols\r\n" + std::string(16'384, 'x');
  const std::string wrongAccept =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  // The fake accepts the connection and says nothing itself, so the bytes sent below are the whole
  // response.
  server.script.handshake = FakeCodexAppServer::Handshake::silent;
  makeClient(false);
  for (const std::string& response : {oversized, wrongAccept}) {
    tickAfter(6);
    ASSERT_TRUE(waitFor([&] { return server.openConnections() == 1; }));
    server.sendRaw(response);
    ASSERT_NO_FATAL_FAILURE(waitForReset());
    EXPECT_TRUE(client->upgradeRefused());
    // Closes the fake's end as well, so that in the next round a count of one means the new
    // connection.
    server.closeConnections();
  }
}

TEST_F(CodexDaemonClientTest, UntrustedSocketIsNeverConnected) {
  // Created while the socket is still private, because makeClient throws on a refused path. The
  // next tick shows that the socket is checked again before each connection, not just once.
  makeClient(false);
  ASSERT_EQ(::chmod(socket.c_str(), 0640), 0);
  tick();
  EXPECT_FALSE(client->connected());
  ASSERT_EQ(::chmod(socket.c_str(), 0600), 0);
  tickAfter(0.1);  // the refused check recorded no attempt
  EXPECT_TRUE(client->connected());
}

// ---- Socket trust -----------------------------------------------------------------------------

class ValidatedSocketPathTest : public ::testing::Test {
 protected:
  QCoreApplication& application = test::qtApplication();
  TemporaryDirectory folder;
  std::filesystem::path socket = folder / "daemon.sock";
  // No client connects here; the server is needed because it puts a real socket at the path.
  FakeCodexAppServer server{socket};
};

TEST_F(ValidatedSocketPathTest, AcceptsAPrivateSocketInAPrivateFolder) {
  EXPECT_EQ(CodexDaemonClient::validatedSocketPath(socket), socket.string());
}

TEST_F(ValidatedSocketPathTest, ResolvesSymbolicLinks) {
  TemporaryDirectory other;
  std::filesystem::create_symlink(socket, other / "link.sock");
  // The result is the target and not the link, so one socket reached by two names gives one path.
  EXPECT_EQ(CodexDaemonClient::validatedSocketPath(other / "link.sock"), socket.string());
}

TEST_F(ValidatedSocketPathTest, RefusesSocketsOthersCouldReach) {
  struct Case {
    const char* why;
    mode_t socketMode;
    mode_t folderMode;
  };
  // Each case loosens either the socket or its folder and keeps the other private, so neither
  // check can hide the absence of the other.
  const Case cases[] = {
      {"socket readable by its group", 0640, 0700},
      {"socket usable by others", 0606, 0700},
      {"folder readable by its group", 0600, 0750},
      {"folder writable by others", 0600, 0703},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Both modes are set in every round, so nothing carries over from the case before.
    ASSERT_EQ(::chmod(socket.c_str(), c.socketMode), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), c.folderMode), 0);
    EXPECT_FALSE(CodexDaemonClient::validatedSocketPath(socket));
  }
  // With both modes back to private the same path is accepted, which shows that the modes caused
  // the refusals.
  ASSERT_EQ(::chmod(socket.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
  EXPECT_TRUE(CodexDaemonClient::validatedSocketPath(socket));
}

TEST_F(ValidatedSocketPathTest, RefusesWhatIsNotThisUsersSocket) {
  // The file has the right mode and lies in the private folder, so its type is the one thing wrong
  // with it.
  std::ofstream(folder / "plain") << "x";
  ::chmod((folder / "plain").c_str(), 0600);
  EXPECT_FALSE(CodexDaemonClient::validatedSocketPath(folder / "plain"));
  EXPECT_FALSE(CodexDaemonClient::validatedSocketPath(folder / "missing.sock"));
  EXPECT_FALSE(CodexDaemonClient::validatedSocketPath(folder.path()));
  // Giving a file to another user needs root, so elsewhere the test is reported as skipped after
  // the checks above have run.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a socket's owner needs root";
  ASSERT_EQ(::chown(socket.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(CodexDaemonClient::validatedSocketPath(socket));
}

// ---- Threads to sessions ----------------------------------------------------------------------

TEST(CodexDaemonThreadSession, ThreadsThatAreNotAUsersOwnSessionGiveNone) {
  struct Case {
    const char* why;
    const char* key;
    Json value;
  };
  const Case cases[] = {
      {"a sub-agent's thread", "parentThreadId", threadID(9)},
      {"a sub-agent source", "source", Json{{"subAgent", "review"}}},
      {"a thread not loaded", "status", Json{{"type", "notLoaded"}}},
      {"an id that is not a UUID", "id", "thread-1"},
      {"an id that is not text", "id", 1},
      {"the daemon's title generator", "threadSource", "thread_title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case starts from a thread that does give a session and changes one member, so that
    // member must be the reason for the refusal.
    Json thread = codexThread(1);
    thread[c.key] = c.value;
    EXPECT_FALSE(CodexDaemonClient::session(thread));
  }
  // Ephemeral alone is not enough: only the title generator's ephemeral thread is left out.
  Json ephemeral = codexThread(1);
  ephemeral["ephemeral"] = true;
  EXPECT_TRUE(CodexDaemonClient::session(ephemeral));
}

TEST(CodexDaemonThreadSession, StatusFromTheRuntimeStatus) {
  struct Case {
    const char* why;
    Json status;
    SessionStatus expected;
  };
  // Both waiting flags turn an active thread into one that needs attention. A missing status still
  // gives a session, with status unknown, whereas "notLoaded" gives none.
  const Case cases[] = {
      {"active", activeStatus(), SessionStatus::working},
      {"waiting on an approval", activeStatus({"waitingOnApproval"}), SessionStatus::needsAttention},
      {"waiting on user input", activeStatus({"waitingOnUserInput"}), SessionStatus::needsAttention},
      {"idle", Json{{"type", "idle"}}, SessionStatus::idle},
      {"system error", Json{{"type", "systemError"}}, SessionStatus::unknown},
      {"no status", Json(nullptr), SessionStatus::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto session = CodexDaemonClient::session(codexThread(1, c.status));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, c.expected);
  }
}

TEST(CodexDaemonThreadSession, FieldsOfTheSession) {
  Json thread = codexThread(4, activeStatus());
  // The trailing slash must not make the project name empty: it is the last real part of the path,
  // "app", while the directory is kept as it was given.
  thread["cwd"] = "/home/dev/app/";
  const auto session = CodexDaemonClient::session(thread);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->id, "codex:" + threadID(4));
  EXPECT_EQ(session->provider, "Codex CLI");
  EXPECT_EQ(session->project, "app");
  EXPECT_TRUE(session->observed);
  EXPECT_EQ(session->navigation.directory, "/home/dev/app/");
  // Both ids are the bare UUID; the "codex:" prefix belongs to the session's own id.
  EXPECT_EQ(session->navigation.desktopID, threadID(4));
  EXPECT_EQ(session->navigation.resumeID, threadID(4));
  // The conversion sees only the thread's JSON and can't know the socket. The client fills that
  // in, as the listing test above checks.
  EXPECT_FALSE(session->navigation.daemonSocket);
  EXPECT_FALSE(session->notificationEvidence);
  EXPECT_FALSE(session->usageAccountID);
  EXPECT_TRUE(session->usageAccountAttributionVerified);
  EXPECT_FALSE(session->codexCreatorIdentity);

  thread.erase("cwd");
  EXPECT_EQ(CodexDaemonClient::session(thread)->project, "");
}

TEST(CodexDaemonThreadSession, TitleFromTheName) {
  Json thread = codexThread(1);
  // An empty name and a null one both fall back to the fixed title, so a session always has
  // something to show.
  thread["name"] = "";
  EXPECT_EQ(CodexDaemonClient::session(thread)->title, "Codex CLI session");
  thread["name"] = nullptr;
  EXPECT_EQ(CodexDaemonClient::session(thread)->title, "Codex CLI session");
  // 600 characters are cut to the first 500, with no mark added for the cut.
  thread["name"] = std::string(600, 'n');
  EXPECT_EQ(CodexDaemonClient::session(thread)->title, std::string(500, 'n'));
}

TEST(CodexDaemonThreadSession, ActivityIsTheLaterOfTheTwoTimes) {
  struct Case {
    const char* why;
    Json updatedAt;
    // The optional separates a member that is absent from one that is present but null; both must
    // leave updatedAt to decide.
    std::optional<Json> recencyAt;  // absent: no member
    std::optional<Date> expected;
  };
  // Only positive numbers count as times. Of 300 and 200 the result is 300, whichever member holds
  // it, while 0, -5 and true give no time at all.
  const Case cases[] = {
      {"zero and absent", 0, std::nullopt, std::nullopt},
      {"both", 100, 200, Date::fromSecondsSince1970(200)},
      {"updated later", 300, 200, Date::fromSecondsSince1970(300)},
      {"recency null", 100, Json(nullptr), Date::fromSecondsSince1970(100)},
      {"negative and Boolean", -5, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Json thread = codexThread(1);
    thread["updatedAt"] = c.updatedAt;
    // Removed first, so that a value set by codexThread can't stand in for the absent case.
    thread.erase("recencyAt");
    if (c.recencyAt) thread["recencyAt"] = *c.recencyAt;
    EXPECT_EQ(CodexDaemonClient::session(thread)->lastActivityAt, c.expected);
  }
}

TEST(CodexDaemonThreadSession, OriginAndTargetFromTheSourceAndOriginator) {
  struct Case {
    Json source;
    Json originator;  // null: no member
    std::optional<SessionOrigin> origin;
    std::optional<SessionOpenTarget> target;
  };
  // The originator matters only for the source "vscode", and only if it is exactly "codex-tui":
  // other capitals leave the thread with the editor, and the source "appServer" gets no origin
  // even with that originator.
  const Case cases[] = {
      {"cli", "codex_cli_rs", SessionOrigin::cli, SessionOpenTarget::terminal},
      {"exec", "codex_exec", SessionOrigin::cli, SessionOpenTarget::terminal},
      // The terminal interface's daemon records its threads as "vscode".
      {"vscode", "codex-tui", SessionOrigin::cli, SessionOpenTarget::terminal},
      {"vscode", "codex_vscode", SessionOrigin::ide, std::nullopt},
      {"vscode", nullptr, SessionOrigin::ide, std::nullopt},
      {"vscode", "Codex-TUI", SessionOrigin::ide, std::nullopt},
      {"appServer", "codex-tui", std::nullopt, std::nullopt},
      {Json{{"custom", "x"}}, nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.dump() + " " + c.originator.dump());
    Json thread = codexThread(1);
    thread["source"] = c.source;
    // The originator is left out when the case gives null, so that row tests a missing member and
    // not a null one.
    if (!c.originator.is_null()) thread["originator"] = c.originator;
    const auto session = CodexDaemonClient::session(thread);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->origin, c.origin);
    EXPECT_EQ(session->navigation.lastKnownTarget, c.target);
  }
}

// Threads as Codex CLI 0.177.3 served them (tests/fixtures/codex, paths made neutral): one the
// terminal interface runs through the daemon it started, with a turn in progress, and one of an
// app-server that an editor started with its own client name.
TEST_F(CodexDaemonClientTest, RecordedThreadsOfTheTerminalAndOfAnEditor) {
  const Json tui = test::recordedCodexReply("tui-thread-read.json").at("result").at("thread");
  const Json editor =
      test::recordedCodexReply("vscode-thread-read.json").at("result").at("thread");
  // The recorded threads go through the fake's listing and reads, so they take the same path in
  // the client as live ones.
  server.serveThreads({tui, editor});
  makeClient(false);
  ASSERT_NO_FATAL_FAILURE(discover());

  const AgentSession& terminal = client->sessions().at("codex:" + tui.at("id").get<std::string>());
  EXPECT_EQ(terminal.provider, "Codex CLI");
  EXPECT_EQ(terminal.project, "proj");
  EXPECT_EQ(terminal.title, "Please wait a while");
  EXPECT_EQ(terminal.status, SessionStatus::working);
  EXPECT_EQ(terminal.origin, SessionOrigin::cli);
  EXPECT_EQ(terminal.navigation.lastKnownTarget, SessionOpenTarget::terminal);
  EXPECT_EQ(terminal.navigation.daemonSocket, client->path());

  // The editor's thread has an origin but no target: the client knows where it came from, not
  // which window to open.
  const AgentSession& ide = client->sessions().at("codex:" + editor.at("id").get<std::string>());
  EXPECT_EQ(ide.origin, SessionOrigin::ide);
  EXPECT_EQ(ide.navigation.lastKnownTarget, std::nullopt);
}

}  // namespace
}  // namespace qm
