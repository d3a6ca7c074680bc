/*
 * Checks how an earlier block is kept up while the state of the sessions is unavailable. apply
 * takes the incoming snapshot, updates the remembered block and waiting session IDs, and returns
 * the snapshot to pass on. An "unavailable" snapshot after a block is replaced by one with the
 * reason "checkingSessions", until a deciding reason arrives or the remembered sessions are
 * confirmed as no longer waiting. The table checks single steps from a given state; the sequence
 * tests call apply repeatedly on one object, where the order of the calls matters.
 */
#include "policy/browsing_policy_continuity.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "policy/policy_fixtures.h"

namespace qm {
namespace {

using namespace policy_fixtures;
using Ids = std::set<std::string>;

// Each snapshot lists a session and names it in sessionID and sessionTitle, so that a carried
// result can be seen to drop them.
BrowsingSnapshot snapshot(std::string reason, Ids waiting = {}, Ids confirmed = {},
                          bool idleConfirmedByRollout = false) {
  BrowsingSnapshot s;
  // The fraction shows that the expiry is passed on without rounding.
  s.expiresAt = 1'780'000'012'000.25;
  s.websites = {"example.com"};
  s.reason = std::move(reason);
  // These IDs are what apply remembers on "needsDecision"; the confirmed ones on the next line can
  // later release them.
  s.authoritativeWaitingSessionIDs = std::move(waiting);
  s.confirmedNonWaitingSessionIDs = std::move(confirmed);
  s.idleConfirmedByRollout = idleConfirmedByRollout;
  BrowsingSession listed(makeSession("claude:a", SessionStatus::needsAttention), false);
  s.sessions = {listed};
  s.sessionID = listed.id;
  s.sessionTitle = listed.title;
  return s;
}

struct Row {
  const char* name;
  BrowsingPolicyContinuity before;
  BrowsingSnapshot incoming;
  BrowsingPolicyContinuity after;
  bool carried;  // the channel gets a "checkingSessions" snapshot instead of the incoming one
};

// Test listings show the row's description, not its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ContinuityTableTest : public testing::TestWithParam<Row> {};

TEST_P(ContinuityTableTest, Row) {
  const Row& row = GetParam();
  // apply changes the object it is called on, so the test works on a copy of the row's state.
  BrowsingPolicyContinuity continuity = row.before;
  BrowsingSnapshot result = continuity.apply(row.incoming);
  EXPECT_EQ(continuity, row.after);
  if (!row.carried) {
    // A snapshot that isn't carried must come through whole, including its ID sets.
    EXPECT_EQ(result, row.incoming);
    return;
  }
  // Same validity and websites, nothing else.
  BrowsingSnapshot checking;
  // Starts from a default snapshot, so sessions, session ID, title and the ID sets must be back at
  // their defaults in the result.
  checking.version = row.incoming.version;
  checking.expiresAt = row.incoming.expiresAt;
  checking.websites = row.incoming.websites;
  checking.reason = "checkingSessions";
  EXPECT_EQ(result, checking);
}

const BrowsingPolicyContinuity kFree{};
// Blocked with nothing to wait for: no list of confirmed sessions can end this state.
const BrowsingPolicyContinuity kBlockedNoIDs{true, {}};
const BrowsingPolicyContinuity kBlockedAB{true, {"a", "b"}};

// Release needs every remembered ID among the confirmed ones. With a and b remembered, confirming
// a, b and c frees and the extra c does no harm, while confirming a alone leaves b open and the
// block is carried. An empty memory is the special case: it would count as fully confirmed, yet
// the block is carried. Rows are named through testName because gtest doesn't accept spaces in
// parameter names.
INSTANTIATE_TEST_SUITE_P(
    Table, ContinuityTableTest,
    testing::Values(
        Row{"needsDecision remembers live waiting sessions",
            kFree,
            snapshot("needsDecision", {"a", "b"}),
            {true, {"a", "b"}},
            false},
        Row{"needsDecision without live waiting sessions frees", kBlockedAB,
            snapshot("needsDecision"), kFree, false},
        Row{"noAgentWorking blocks", kBlockedAB, snapshot("noAgentWorking"), kBlockedNoIDs, false},
        Row{"manualBlock blocks", kFree, snapshot("manualBlock"), kBlockedNoIDs, false},
        Row{"noAgentWorking resting on rollout files stays free", kBlockedAB,
            snapshot("noAgentWorking", {}, {}, true), kFree, false},
        Row{"manualBlock resting on rollout files stays free", kBlockedNoIDs,
            snapshot("manualBlock", {}, {}, true), kFree, false},
        Row{"agentsWorking frees", kBlockedAB, snapshot("agentsWorking"), kFree, false},
        Row{"manualAllow frees", kBlockedAB, snapshot("manualAllow"), kFree, false},
        Row{"providerLimits frees", kBlockedNoIDs, snapshot("providerLimits"), kFree, false},
        Row{"unavailable while free passes", kFree, snapshot("unavailable"), kFree, false},
        Row{"unavailable once every waiting session is confirmed frees", kBlockedAB,
            snapshot("unavailable", {}, {"a", "b", "c"}), kFree, false},
        Row{"unavailable with one waiting session unconfirmed is carried", kBlockedAB,
            snapshot("unavailable", {}, {"a"}), kBlockedAB, true},
        Row{"unavailable after a block without remembered sessions is carried", kBlockedNoIDs,
            snapshot("unavailable", {}, {"a", "b"}), kBlockedNoIDs, true},
        Row{"checkingSessions passes unchanged", kBlockedAB, snapshot("checkingSessions"),
            kBlockedAB, false},
        Row{"an unknown reason passes unchanged", kBlockedNoIDs, snapshot("somethingElse"),
            kBlockedNoIDs, false}),
    [](const auto& info) { return testName(info.param.name); });

TEST(ContinuitySequenceTest, IdleBlockIsCarriedUntilADecidedReason) {
  BrowsingPolicyContinuity continuity;
  EXPECT_EQ(continuity.apply(snapshot("noAgentWorking")).reason, "noAgentWorking");
  EXPECT_EQ(continuity.apply(snapshot("unavailable")).reason, "checkingSessions");
  // Confirming a session doesn't help here, because the idle block remembered no IDs.
  EXPECT_EQ(continuity.apply(snapshot("unavailable", {}, {"a"})).reason, "checkingSessions");
  EXPECT_EQ(continuity.apply(snapshot("agentsWorking")).reason, "agentsWorking");
  // "agentsWorking" cleared the memory, so the same reason that was replaced before now passes
  // unchanged.
  EXPECT_EQ(continuity.apply(snapshot("unavailable")).reason, "unavailable");
}

TEST(ContinuitySequenceTest, WaitingBlockEndsOnceEveryWaitingSessionIsConfirmed) {
  BrowsingPolicyContinuity continuity;
  // Called for its effect on the memory; the returned snapshot isn't needed.
  continuity.apply(snapshot("needsDecision", {"A", "B"}));
  EXPECT_EQ(continuity.apply(snapshot("unavailable", {}, {"A"})).reason, "checkingSessions");
  // A partial confirmation leaves the remembered set as it was, so the release comes from one
  // snapshot that confirms both A and B.
  EXPECT_EQ(continuity.apply(snapshot("unavailable", {}, {"A", "B"})).reason, "unavailable");
  EXPECT_FALSE(continuity.wasBlocked);
  // The release lasts: a later snapshot without confirmed IDs doesn't bring the block back.
  EXPECT_EQ(continuity.apply(snapshot("unavailable")).reason, "unavailable");
}

TEST(ContinuitySequenceTest, RolloutIdleBlocksOnlyForItsOwnSnapshot) {
  BrowsingPolicyContinuity continuity;
  // The snapshot keeps its blocking reason, but nothing is remembered from it, so the next one
  // isn't carried.
  EXPECT_EQ(continuity.apply(snapshot("noAgentWorking", {}, {}, true)).reason, "noAgentWorking");
  EXPECT_EQ(continuity.apply(snapshot("unavailable")).reason, "unavailable");
}

}  // namespace
}  // namespace qm
