// The Codex desktop connection against a fake desktop app on a real Unix socket, served by the
// test thread's event loop; time moves only through a manual clock.

#include "monitor/codex_desktop_connection.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "base/uuid.h"
#include "monitor/codex_observation_assembly.h"
#include "observers/codex/unix_socket_connection.h"
#include "platform/manual_scheduler.h"
#include "support/fake_codex_desktop_app.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FakeCodexDesktopApp;
using test::runEventLoopUntil;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The ids differ only in their last digit, which catalogThread() turns into the titles "Thread 1"
// to "Thread 3".
const std::string kFirst = "019a0000-0000-7000-8000-000000000001";
const std::string kSecond = "019a0000-0000-7000-8000-000000000002";
const std::string kThird = "019a0000-0000-7000-8000-000000000003";

AgentSession catalogThread(const std::string& conversationID) {
  AgentSession session;
  // The catalog, the projections and the observed ids are keyed with this prefix, while messages
  // to and from the app carry the bare conversation id.
  session.id = "codex:" + conversationID;
  session.provider = "Codex";
  session.title = "Thread " + conversationID.substr(conversationID.size() - 1);
  return session;
}

Json runtime(const std::string& type, Json flags = Json::array()) {
  return Json{{"type", type}, {"activeFlags", std::move(flags)}};
}

// A thread with one turn in progress.
Json workingThread() {
  return Json{{"threadRuntimeStatus", runtime("active")},
              {"requests", Json::array()},
              {"turns",
               Json::array({Json{{"turnId", "t1"},
                                 {"status", "inProgress"},
                                 {"turnStartedAtMs", 1741080000000},
                                 {"items", Json::array({Json{{"id", "i1"},
                                                             {"type", "agentMessage"},
                                                             {"content", Json::array({Json{
                                                                             {"type", "text"},
                                                                             {"text", "Hello"}}})}}})}}})}};
}

// The path is a list of keys and indexes, such as "turns", 0, "status". Without a value the member
// is left out altogether, as the "remove" patches below need.
Json patch(const std::string& op, Json path, std::optional<Json> value = std::nullopt) {
  Json result{{"op", op}, {"path", std::move(path)}};
  if (value) result["value"] = std::move(*value);
  return result;
}

// Joins a fake app and the connection under test on one event loop. Tests send frames through
// app_, let the loop run until they are handled, and then read the connection's state, the
// messages the app received and the number of publications.
class CodexDesktopConnectionTest : public ::testing::Test {
 protected:
  CodexDesktopConnectionTest() {
    for (const std::string& id : {kFirst, kSecond, kThird}) {
      catalog_.emplace("codex:" + id, catalogThread(id));
    }
  }

  const CodexDesktopState& state() const { return connection_.state(); }
  std::string session(const std::string& conversationID) const { return "codex:" + conversationID; }

  // Connects and waits until the app accepted the initialize request.
  void connectReady() {
    connection_.connectDesktop();
    ASSERT_TRUE(runEventLoopUntil([this] { return state().ready; }));
  }
  // Lets the app's frames arrive: waits until `done` holds.
  template <typename Predicate>
  void waitFor(Predicate done) {
    // A fatal assertion leaves only this helper, not the test that called it, so a test goes on
    // after a timeout and may fail again further down.
    ASSERT_TRUE(runEventLoopUntil(done));
  }
  // Sends `message` and then a marker discovery request, and waits for the marker's answer:
  // everything sent before it has been handled by then.
  void deliver(const Json& message) {
    app_.sendJson(message);
    settle();
  }
  void settle() {
    // The marker travels on the same stream as the messages before it, so its answer proves they
    // were handled. This also lets a test check that nothing happened, without waiting for a fixed
    // time.
    const Json marker = app_.sendMarker();
    waitFor([this, &marker] { return app_.answered(marker); });
  }
  // The follow messages received since `from`.
  std::vector<std::pair<std::string, bool>> followsSince(std::size_t from) const {
    // The start is capped at the size of the list, so a count that is too large gives an empty
    // result and not an iterator past the end.
    auto all = app_.follows();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  SessionStatus status(const std::string& conversationID) const {
    auto found = desktopSession(session(conversationID), {}, catalog_, state());
    // Unknown is returned both for a thread that desktopSession() does not find and for one whose
    // status is unknown, so tests that must tell these apart call desktopSession() themselves.
    return found ? found->status : SessionStatus::unknown;
  }

  QCoreApplication& application_ = test::qtApplication();  // before any socket notifier
  test::TemporaryDirectory home_;
  fs::path codexHome_ = home_ / ".codex";
  // The app is built before connection_ and destroyed after it, so its socket is there for as long
  // as the connection lives.
  FakeCodexDesktopApp app_{codexHome_};
  ManualClock clock_{Date::fromSecondsSince1970(1741080000)};
  CodexCatalog::Sessions catalog_;
  int publications_ = 0;
  // Declared last because it is given the home path, clock and catalog above, and its callback
  // writes publications_, which must already be initialized.
  CodexDesktopConnection connection_{codexHome_, unixSocketConnector(), clock_, catalog_,
                                     [this] { ++publications_; }};
};

TEST_F(CodexDesktopConnectionTest, TheFirstFrameIsTheInitializeRequest) {
  // The app leaves the request unanswered, so the state between connecting and being ready can be
  // examined.
  app_.initialize = FakeCodexDesktopApp::Initialize::silent;
  connection_.connectDesktop();
  // The flag is set as soon as connectDesktop() returns, before the event loop has run. It means
  // that a connection was started, not that the app has answered.
  EXPECT_TRUE(state().connected);
  EXPECT_EQ(state().initializedAt, clock_.now());
  waitFor([this] { return !app_.payloads().empty(); });

  const std::string id = app_.received().front().value("requestId", "");
  ASSERT_TRUE(isUuidText(id));
  // Parsing and printing the id gives the same text only if it was already in the canonical
  // upper-case form.
  EXPECT_EQ(Uuid::parse(id)->text(), id);  // upper case
  // The text is compared byte for byte, so the order of the keys and the absence of spaces count
  // too. Only the id varies from run to run.
  EXPECT_EQ(app_.payloads().front(),
            R"({"method":"initialize","params":{"clientType":"monitor-observer"},"requestId":")" +
                id + R"(","type":"request","version":0})");
  EXPECT_FALSE(state().ready);
}

TEST_F(CodexDesktopConnectionTest, ClientDiscoveryIsDeclinedBeforeAndAfterReadiness) {
  struct Case {
    const char* what;
    Json request;
    // The id expected in the answer. It keeps the JSON type of the request's id, and a request
    // without one is answered with an empty string.
    Json echoed;
  };
  const Case cases[] = {
      {"text id", Json{{"type", "client-discovery-request"}, {"requestId", "r-1"}}, "r-1"},
      {"numeric id", Json{{"type", "client-discovery-request"}, {"requestId", 7}}, 7},
      {"object id", Json{{"type", "client-discovery-request"}, {"requestId", {{"n", 1}}}},
       Json{{"n", 1}}},
      {"no id", Json{{"type", "client-discovery-request"}}, ""},
  };
  app_.initialize = FakeCodexDesktopApp::Initialize::silent;
  connection_.connectDesktop();
  waitFor([this] { return !app_.received().empty(); });
  for (bool ready : {false, true}) {
    if (ready) {
      // The silent app is made to accept the first request by hand, so one connection passes
      // through both states and the cases run in each.
      app_.sendJson({{"type", "response"},
                     {"requestId", app_.received().front()["requestId"]},
                     {"resultType", "success"}});
      waitFor([this] { return state().ready; });
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (ready ? ", ready" : ", not ready"));
      // Counting first and waiting for one more makes sure that back() is the answer to this
      // request and not one left from the previous case.
      const std::size_t before = app_.messages("client-discovery-response").size();
      app_.sendJson(c.request);
      waitFor([&] { return app_.messages("client-discovery-response").size() > before; });
      EXPECT_EQ(app_.messages("client-discovery-response").back(),
                (Json{{"type", "client-discovery-response"},
                      {"requestId", c.echoed},
                      {"response", {{"canHandle", false}}}}));
    }
  }
}

TEST_F(CodexDesktopConnectionTest, InitializeFollowsEveryCatalogThreadAndClearsTheIssue) {
  connection_.catalogUnreadable();  // nothing held: changes nothing
  // Connecting and dropping the connection at once leaves an issue behind, which the later
  // initialize has to clear.
  connection_.connectDesktop();
  connection_.disconnectDesktop();
  ASSERT_EQ(state().issue, std::string(CodexDesktopConnection::kDisconnectedIssue));
  // Moving the clock makes the second connection's start differ from the first's, so a stale
  // discoveryStartedAt would be noticed.
  clock_.advance(5);
  connectReady();
  EXPECT_EQ(state().issue, std::nullopt);
  EXPECT_EQ(state().discoveryStartedAt, clock_.now());
  settle();
  EXPECT_THAT(app_.follows(),
              UnorderedElementsAre(Pair(kFirst, true), Pair(kSecond, true), Pair(kThird, true)));
  EXPECT_EQ(app_.messages("broadcast").front(),
            (Json{{"type", "broadcast"},
                  {"method", "thread-stream-following-changed"},
                  {"version", 1},
                  {"params", {{"conversationId", kFirst}, {"hostId", "local"}, {"following", true}}}}));
  // Neither a disconnect asked for by the caller nor becoming ready is published. Only changes
  // that come from the app are counted in these tests.
  EXPECT_EQ(publications_, 0);
}

TEST_F(CodexDesktopConnectionTest, OnlyTheAnswerToItsOwnInitializeCounts) {
  app_.initialize = FakeCodexDesktopApp::Initialize::silent;
  connection_.connectDesktop();
  waitFor([this] { return !app_.received().empty(); });
  const Json id = app_.received().front()["requestId"];
  // Neither a response with a foreign id nor one without any id counts as the answer. Both are
  // skipped and the connection stays open, still waiting.
  deliver({{"type", "response"}, {"requestId", "someone-else"}, {"resultType", "success"}});
  deliver({{"type", "response"}, {"resultType", "success"}});
  EXPECT_FALSE(state().ready);
  EXPECT_TRUE(state().connected);

  // The right id without success closes the connection.
  app_.sendJson({{"type", "response"}, {"requestId", id}, {"resultType", "failure"}});
  waitFor([this] { return !state().connected; });
  EXPECT_EQ(state().issue, std::string(CodexDesktopConnection::kDisconnectedIssue));
  // The app's refusal is published once, unlike a disconnect that the caller asked for.
  EXPECT_EQ(publications_, 1);
}

TEST_F(CodexDesktopConnectionTest, AMessageAfterARefusedInitializeInTheSameReadIsNotHandled) {
  app_.initialize = FakeCodexDesktopApp::Initialize::silent;
  connection_.connectDesktop();
  waitFor([this] { return !app_.received().empty(); });
  const Json id = app_.received().front()["requestId"];
  // Both frames go out in one write, so they can reach the connection in a single read. Handling
  // must stop after the first frame, even though the second is already in the buffer.
  app_.sendRaw(
      FakeCodexDesktopApp::frame(
          Json{{"type", "response"}, {"requestId", id}, {"resultType", "error"}}.dump()) +
      FakeCodexDesktopApp::frame(
          Json{{"type", "client-discovery-request"}, {"requestId", "late"}}.dump()));
  waitFor([this] { return !state().connected; });
  // Once the app has seen the connection end, no answer can still be on its way, so the empty list
  // below is conclusive.
  waitFor([this] { return app_.openConnections() == 0; });
  EXPECT_THAT(app_.messages("client-discovery-response"), IsEmpty());
}

TEST_F(CodexDesktopConnectionTest, BroadcastsCountOnlyWhenReadyLocalAndForACatalogThread) {
  app_.initialize = FakeCodexDesktopApp::Initialize::silent;
  connection_.connectDesktop();
  waitFor([this] { return !app_.received().empty(); });
  const Json snapshot =
      FakeCodexDesktopApp::stateChanged(kFirst, FakeCodexDesktopApp::snapshot(1, Json{{"id", kFirst}}));
  // Before readiness a valid snapshot is dropped and not kept for later: it has to be delivered
  // again below to count.
  deliver(snapshot);
  EXPECT_THAT(state().projections, IsEmpty());

  app_.sendJson({{"type", "response"},
                 {"requestId", app_.received().front()["requestId"]},
                 {"resultType", "success"}});
  waitFor([this] { return state().ready; });
  // Each copy breaks a single condition, first the host and then the catalog membership, so every
  // rule is tested by itself.
  Json remote = snapshot;
  remote["params"]["hostId"] = "remote";
  deliver(remote);
  const std::string unknown = "019a0000-0000-7000-8000-0000000000ff";
  deliver(FakeCodexDesktopApp::stateChanged(
      unknown, FakeCodexDesktopApp::snapshot(1, Json{{"id", unknown}})));
  EXPECT_THAT(state().projections, IsEmpty());
  EXPECT_EQ(publications_, 0);

  // The very message that was dropped earlier now creates a projection, which shows that nothing
  // but the missing readiness had held it back.
  deliver(snapshot);
  EXPECT_EQ(state().projections.size(), 1u);
  EXPECT_THAT(state().observedIDs, ElementsAre(session(kFirst)));
  EXPECT_EQ(publications_, 1);

  // The app asks whether a thread is followed.
  const std::size_t before = app_.follows().size();
  deliver({{"type", "broadcast"},
           {"method", "thread-stream-following-status-requested"},
           {"version", 1},
           {"params", {{"conversationId", kSecond}, {"hostId", "local"}}}});
  // The question is answered by repeating the follow message for that thread alone.
  EXPECT_THAT(followsSince(before), ElementsAre(Pair(kSecond, true)));
}

TEST_F(CodexDesktopConnectionTest, AnUnsupportedVersionDropsTheThreadAndSaysSo) {
  connectReady();
  const Json good =
      FakeCodexDesktopApp::stateChanged(kFirst, FakeCodexDesktopApp::snapshot(1, Json{{"id", kFirst}}));
  // One number too high, a missing version, a string and a fraction. The null entry is not sent as
  // null but tells the loop to erase the key.
  for (const Json& version : {Json(12), Json(), Json("13"), Json(13.5)}) {
    SCOPED_TRACE(version.dump());
    // Each round starts with an accepted snapshot, because the round before it dropped the
    // projection and there would be nothing left to lose.
    deliver(good);
    ASSERT_TRUE(state().projections.contains(session(kFirst)));
    const int before = publications_;
    Json message = good;
    if (version.is_null()) {
      message.erase("version");
    } else {
      message["version"] = version;
    }
    deliver(message);
    EXPECT_FALSE(state().projections.contains(session(kFirst)));
    EXPECT_EQ(state().issue, std::string(CodexDesktopConnection::kUnsupportedVersionIssue));
    EXPECT_EQ(publications_, before + 1);
    // An unsupported version costs only the thread concerned, while the connection stays open for
    // the others.
    EXPECT_TRUE(state().connected);
  }
  // Version 11 is spoken too; the issue stays until the next initialize.
  Json eleven = good;
  eleven["version"] = 11;
  deliver(eleven);
  EXPECT_TRUE(state().projections.contains(session(kFirst)));
  EXPECT_EQ(state().issue, std::string(CodexDesktopConnection::kUnsupportedVersionIssue));
}

TEST_F(CodexDesktopConnectionTest, SnapshotsReplaceAnOlderStateOrOneOfAnotherClient) {
  struct Case {
    const char* what;
    std::int64_t revision;
    const char* source;
    bool replaces;
  };
  // Within one client a revision may repeat or grow but not go back, so 5 after 7 is ignored.
  // Another client counts its own revisions, so its 5 replaces the 7.
  const Case cases[] = {
      {"older, same client", 5, FakeCodexDesktopApp::kClientID, false},
      {"older, other client", 5, "desktop-client-2", true},
      {"same revision, same client", 7, FakeCodexDesktopApp::kClientID, true},
      {"newer, same client", 8, FakeCodexDesktopApp::kClientID, true},
  };
  connectReady();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the thread back to revision 7, idle. A case added after the newer one would find
    // revision 8 of the same client held, and this snapshot would be ignored as older.
    deliver(FakeCodexDesktopApp::stateChanged(
        kFirst, FakeCodexDesktopApp::snapshot(
                    7, Json{{"id", kFirst}, {"threadRuntimeStatus", runtime("idle")}})));
    ASSERT_EQ(status(kFirst), SessionStatus::idle);
    deliver(FakeCodexDesktopApp::stateChanged(
        kFirst,
        FakeCodexDesktopApp::snapshot(
            c.revision, Json{{"id", kFirst}, {"threadRuntimeStatus", runtime("active")}}),
        13, c.source));
    const CodexProjection& held = state().projections.at(session(kFirst));
    EXPECT_EQ(held.revision, c.replaces ? c.revision : 7);
    EXPECT_EQ(held.owner, c.replaces ? c.source : FakeCodexDesktopApp::kClientID);
    // The competing snapshot says active and the base one idle, so the status shows whether the
    // content was replaced along with the revision and the owner.
    EXPECT_EQ(status(kFirst), c.replaces ? SessionStatus::working : SessionStatus::idle);
  }
}

TEST_F(CodexDesktopConnectionTest, ASnapshotOfAnotherThreadOrWithoutStateIsAnInvalidUpdate) {
  connectReady();
  // The follow messages caused by readiness must have arrived before they are counted, or they
  // would be taken for the restart.
  settle();
  const std::size_t before = app_.follows().size();
  // The envelope names the first thread but the state inside belongs to the second, so it may be
  // stored under neither.
  deliver(FakeCodexDesktopApp::stateChanged(
      kFirst, FakeCodexDesktopApp::snapshot(1, Json{{"id", kSecond}})));
  EXPECT_THAT(state().projections, IsEmpty());
  EXPECT_EQ(publications_, 1);
  // A stream is restarted by unfollowing and following the thread again, in that order, and the
  // time is noted in resyncAt to limit how often this happens.
  EXPECT_THAT(followsSince(before), ElementsAre(Pair(kFirst, false), Pair(kFirst, true)));
  EXPECT_EQ(state().resyncAt.at(session(kFirst)), clock_.now());
}

TEST_F(CodexDesktopConnectionTest, PatchesAdvanceTheProjectionAndPublishOnlyVisibleChanges) {
  // The app needs the thread's state before the connection follows it, because it answers the
  // follow message with a snapshot.
  app_.threads[kFirst] = workingThread();
  connectReady();
  waitFor([this] { return state().projections.contains(session(kFirst)); });
  EXPECT_EQ(status(kFirst), SessionStatus::working);
  const int afterSnapshot = publications_;
  EXPECT_EQ(afterSnapshot, 1);

  // Streamed text changes neither status nor evidence.
  app_.sendPatches(kFirst, Json::array({patch(
                               "replace", {"turns", 0, "items", 0, "content", 0, "text"},
                               "Hello, world")}));
  settle();
  // The patch is applied and the revision goes from 1 to 2, although nothing is published for it.
  EXPECT_EQ(state().projections.at(session(kFirst)).revision, 2);
  EXPECT_EQ(publications_, afterSnapshot);

  // An approval request: the thread needs the user.
  app_.sendPatches(
      kFirst, Json::array({patch("add", {"requests", 0},
                                 Json{{"id", 3}, {"method", "item/commandExecution/requestApproval"},
                                      {"params", {{"command", "rm -rf build"}}}})}));
  settle();
  EXPECT_EQ(status(kFirst), SessionStatus::needsAttention);
  EXPECT_EQ(publications_, afterSnapshot + 1);
  const auto evidence = state().projections.at(session(kFirst)).notificationEvidence();
  // The id sent as the integer 3 appears as "3.0" in the evidence, so the expected text has to be
  // written that way.
  EXPECT_EQ(evidence.attentionIDs, std::set<std::string>{"request:3.0"});

  // The turn ends while the request waits: same status, new evidence.
  app_.sendPatches(kFirst, Json::array({patch("replace", {"turns", 0, "status"}, "completed")}));
  settle();
  // The status stays at needsAttention, but the evidence has changed, and that alone is enough to
  // publish.
  EXPECT_EQ(publications_, afterSnapshot + 2);

  // A repeated patch message (revision already held) is ignored, not refused.
  const std::size_t follows = app_.follows().size();
  // Three patch messages have brought the projection from revision 1 to 4. This one again leads
  // from 3 to 4 and would remove the request, so applying it would change the status checked
  // below.
  deliver(FakeCodexDesktopApp::stateChanged(
      kFirst, FakeCodexDesktopApp::patches(3, 4, Json::array({patch("remove", {"requests", 0})}))));
  EXPECT_EQ(state().projections.at(session(kFirst)).revision, 4);
  EXPECT_EQ(status(kFirst), SessionStatus::needsAttention);
  EXPECT_EQ(publications_, afterSnapshot + 2);
  // No new follow message was sent, so the repetition did not restart the stream.
  EXPECT_EQ(app_.follows().size(), follows);
}

TEST_F(CodexDesktopConnectionTest, InvalidPatchesRestartTheStreamAtMostEveryTwoSeconds) {
  app_.threads[kFirst] = workingThread();
  app_.snapshotWhenFollowed = false;  // each case sends its own
  connectReady();
  struct Case {
    const char* what;
    Json change;
  };
  // Every change here is malformed or does not fit the held state. All are treated alike: the
  // projection is dropped, the loss is published and the stream is restarted.
  const Case cases[] = {
      {"a revision skipped", FakeCodexDesktopApp::patches(2, 3, Json::array())},
      {"a patch that cannot apply",
       FakeCodexDesktopApp::patches(1, 2, Json::array({patch("remove", {"requests", 4})}))},
      {"patches not a list", FakeCodexDesktopApp::patches(1, 2, Json::object())},
      {"a patch that is not an object", FakeCodexDesktopApp::patches(1, 2, Json::array({1}))},
      {"no base revision", Json{{"type", "patches"}, {"revision", 2}, {"patches", Json::array()}}},
      {"an unknown change", Json{{"type", "rewind"}, {"revision", 2}}},
      {"no revision", Json{{"type", "snapshot"}, {"conversationState", {{"id", kFirst}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case dropped the projection, so a new snapshot is needed before the next change
    // can invalidate anything.
    app_.sendSnapshot(kFirst);
    settle();
    ASSERT_TRUE(state().projections.contains(session(kFirst)));
    // The pause must be longer than 2 s. Otherwise the restart would be held back and the follow
    // check would fail from the second case on.
    clock_.advance(2.5);  // the throttle of the previous case is over
    const int published = publications_;
    const std::size_t before = app_.follows().size();
    deliver(FakeCodexDesktopApp::stateChanged(kFirst, c.change));
    EXPECT_FALSE(state().projections.contains(session(kFirst)));
    EXPECT_EQ(publications_, published + 1);
    EXPECT_THAT(followsSince(before), ElementsAre(Pair(kFirst, false), Pair(kFirst, true)));
  }

  // Two invalid updates within 2 s: both publish, one restart. After 2 s another restart.
  app_.sendSnapshot(kFirst);
  settle();
  ASSERT_TRUE(state().projections.contains(session(kFirst)));
  clock_.advance(3);
  const int published = publications_;
  const std::size_t before = app_.follows().size();
  const Json skipped =
      FakeCodexDesktopApp::stateChanged(kFirst, FakeCodexDesktopApp::patches(5, 6, Json::array()));
  deliver(skipped);
  // Exactly 2 s after the restart is still too early for another one. Only the further 0.1 s,
  // making 2.1 s, lets the third update through.
  clock_.advance(2);
  deliver(skipped);  // also without a projection: invalid
  // The throttle holds back the restart only, not the publication, so both updates are counted.
  EXPECT_EQ(publications_, published + 2);
  EXPECT_THAT(followsSince(before), ElementsAre(Pair(kFirst, false), Pair(kFirst, true)));
  clock_.advance(0.1);
  deliver(skipped);
  // Two restarts of two messages each, an unfollow and a follow, make four.
  EXPECT_EQ(followsSince(before).size(), 4u);
  EXPECT_EQ(state().resyncAt.at(session(kFirst)), clock_.now());
}

TEST_F(CodexDesktopConnectionTest, PatchesForAThreadWithoutAProjectionRestartItsStream) {
  connectReady();
  settle();
  const std::size_t before = app_.follows().size();
  // With no snapshot held there is no base for the patches, so even an empty list of them counts
  // as invalid and asks for a fresh stream.
  deliver(FakeCodexDesktopApp::stateChanged(
      kSecond, FakeCodexDesktopApp::patches(1, 2, Json::array())));
  EXPECT_EQ(publications_, 1);
  EXPECT_THAT(followsSince(before), ElementsAre(Pair(kSecond, false), Pair(kSecond, true)));
  EXPECT_TRUE(state().connected);
}

TEST_F(CodexDesktopConnectionTest, ALostConnectionForgetsStreamsButNotWhatWasObserved) {
  app_.threads[kFirst] = workingThread();
  connectReady();
  waitFor([this] { return state().projections.contains(session(kFirst)); });
  const int published = publications_;

  // The end comes from the app's side, so unlike a call to disconnectDesktop() it is published.
  app_.closeConnections();
  waitFor([this] { return !state().connected; });
  EXPECT_EQ(publications_, published + 1);
  EXPECT_FALSE(state().ready);
  EXPECT_EQ(state().discoveryStartedAt, std::nullopt);
  EXPECT_THAT(state().projections, IsEmpty());
  EXPECT_EQ(state().issue, std::string(CodexDesktopConnection::kDisconnectedIssue));
  // Still observed, now with an unknown status.
  auto seen = desktopSession(session(kFirst), {}, catalog_, state());
  ASSERT_TRUE(seen);
  // The observed ids outlive the connection while the projections do not. The thread therefore
  // remains listed but has no status or evidence to offer.
  EXPECT_TRUE(seen->observed);
  EXPECT_EQ(seen->status, SessionStatus::unknown);
  EXPECT_EQ(seen->notificationEvidence, std::nullopt);

  // A fresh snapshot after reconnecting brings the status back.
  connectReady();
  waitFor([this] { return state().projections.contains(session(kFirst)); });
  EXPECT_EQ(status(kFirst), SessionStatus::working);
}

TEST_F(CodexDesktopConnectionTest, BrokenFramesCloseTheConnection) {
  // The zero bytes need an explicit length, since a string built from the literal alone would end
  // at the first of them and be empty. The second frame holds valid JSON that is not an object,
  // the third no valid JSON.
  for (const std::string& bytes :
       {std::string("\0\0\0\0", 4), FakeCodexDesktopApp::frame("[1,2]"),
        FakeCodexDesktopApp::frame("{broken")}) {
    // Every round reconnects, because the broken frame of the round before closed the connection.
    connectReady();
    const int published = publications_;
    app_.sendRaw(bytes);
    waitFor([this] { return !state().connected; });
    EXPECT_EQ(publications_, published + 1);
    EXPECT_EQ(state().issue, std::string(CodexDesktopConnection::kDisconnectedIssue));
  }
}

TEST_F(CodexDesktopConnectionTest, AFailedConnectIsNotPublished) {
  // A socket file nobody listens on: connecting is refused.
  const fs::path otherHome = home_ / "other";
  const fs::path socket = CodexDesktopConnection::socketPath(otherHome);
  fs::create_directories(socket.parent_path());
  ::chmod(socket.parent_path().c_str(), 0700);
  // The socket is bound but listen() is never called, so its file exists while the system refuses
  // connections to it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path is copied without its terminator, which the zeroed address supplies, so the path has
  // to be shorter than sun_path.
  std::memcpy(address.sun_path, socket.c_str(), socket.string().size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::chmod(socket.c_str(), 0600);

  // A second connection with its own home folder, which shares the counter so that any publication
  // would show up below.
  CodexDesktopConnection refused(otherHome, unixSocketConnector(), clock_, catalog_,
                                 [this] { ++publications_; });
  refused.connectDesktop();
  // The socket file passed the checks and the attempt was started. The refusal is noticed only
  // when the event loop runs.
  EXPECT_TRUE(refused.state().connected);
  waitFor([&refused] { return !refused.state().connected; });
  EXPECT_EQ(refused.state().issue, std::string(CodexDesktopConnection::kDisconnectedIssue));
  EXPECT_EQ(publications_, 0);
  ::close(fd);
}

TEST_F(CodexDesktopConnectionTest, UntrustedSocketsAreNotConnected) {
  const fs::path socket = CodexDesktopConnection::socketPath(codexHome_);
  const fs::path folder = socket.parent_path();
  struct Case {
    const char* what;
    // Breaks one property of the socket or its folder. mend undoes exactly that, so the cases do
    // not influence each other.
    std::function<void()> spoil;
    std::function<void()> mend;
  };
  const Case cases[] = {
      {"folder writable by its group", [&] { ::chmod(folder.c_str(), 0775); },
       [&] { ::chmod(folder.c_str(), 0700); }},
      {"folder writable by others", [&] { ::chmod(folder.c_str(), 0702); },
       [&] { ::chmod(folder.c_str(), 0700); }},
      {"socket owned by another user", [&] { ::lchown(socket.c_str(), 65534, 65534); },
       [&] { ::lchown(socket.c_str(), ::getuid(), ::getgid()); }},
      {"folder owned by another user", [&] { ::lchown(folder.c_str(), 65534, 65534); },
       [&] { ::lchown(folder.c_str(), ::getuid(), ::getgid()); }},
      {"a symbolic link to the socket",
       [&] {
         // The real socket is only moved and the app still listens on it, so connecting through
         // the link would work if the check let it pass.
         fs::rename(socket, home_ / "real.sock");
         fs::create_symlink(home_ / "real.sock", socket);
       },
       [&] {
         fs::remove(socket);
         fs::rename(home_ / "real.sock", socket);
       }},
      {"a plain file",
       [&] {
         fs::rename(socket, home_ / "real.sock");
         // A regular file takes the socket's place under the same name, so it is the kind of file
         // that must be noticed.
         std::ofstream(socket) << "x";
       },
       [&] {
         fs::remove(socket);
         fs::rename(home_ / "real.sock", socket);
       }},
  };
  // The untouched socket is accepted at first, so each refusal below is due to what spoil changed.
  EXPECT_TRUE(CodexDesktopConnection::isTrustedSocket(socket));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ownership cases are recognized by the word "owned" in their description, so a new case
    // that changes an owner must contain it to be skipped for ordinary users.
    const bool needsRoot = std::string(c.what).find("owned") != std::string::npos;
    if (needsRoot && ::geteuid() != 0) continue;  // changing an owner needs root
    c.spoil();
    connection_.connectDesktop();
    // The refusal is known as soon as connectDesktop() returns, without running the event loop,
    // and it sets another issue than a lost connection does.
    EXPECT_FALSE(state().connected);
    EXPECT_EQ(state().issue, std::string(CodexDesktopConnection::kUnavailableIssue));
    c.mend();
    ASSERT_TRUE(CodexDesktopConnection::isTrustedSocket(socket));
  }
  // The app has seen no connection at all, so the checks take place before connecting and not
  // afterwards.
  EXPECT_EQ(app_.acceptedConnections(), 0);
  // A path where nothing exists is refused as well, not only one with the wrong owner, mode or
  // type.
  fs::remove(socket);
  EXPECT_FALSE(CodexDesktopConnection::isTrustedSocket(socket));
}

}  // namespace
}  // namespace qm
