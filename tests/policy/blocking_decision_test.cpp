/*
 * Checks how BrowsingSnapshot::decide turns tool observations, the current time and a set of
 * ignored session ids into a blocking reason, a list of sessions and two sets of ids that serve as
 * evidence. Small helpers build Claude and Codex observations and change one property at a time,
 * and the local decide fills in the arguments a test does not care about. Tables then pair
 * combinations of these with the expected reason or list. The time is passed in rather than read
 * from a clock, which lets the tests sit exactly on a bound. No test leaves state behind for
 * another.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "policy/browsing_snapshot.h"
#include "policy/policy_fixtures.h"

namespace qm {
namespace {

using namespace policy_fixtures;
using S = SessionStatus;
using Observations = std::vector<ProviderObservation>;

// The defaults describe a run at kNow with nothing ignored. To pass another time, the ignored set
// has to be given as well, as in decide({}, {}, date).
BrowsingSnapshot decide(const Observations& observations, std::set<std::string> ignored = {},
                        Date now = kNow) {
  // The website list is fixed so that a test can check that it comes through unchanged. The
  // callback answers false; tests about that callback call BrowsingSnapshot::decide directly.
  return BrowsingSnapshot::decide(observations, {"example.com"}, now, ignored,
                                  [](const AgentSession&) { return false; });
}

// "id@group" for each listed session, in order.
std::vector<std::string> listed(const BrowsingSnapshot& snapshot) {
  std::vector<std::string> result;
  for (const auto& session : snapshot.sessions) {
    // A session without a group reads as id@none, so a missing group shows up as a mismatch in the
    // comparison instead of dereferencing an empty optional.
    result.push_back(session.id + "@" +
                     std::string(session.group ? toString(*session.group) : "none"));
  }
  return result;
}

// Called with no sessions, this still counts as a fresh and healthy report, so claude() beside
// codex() gives noAgentWorking. Many rows start from that pair and alter one condition.
ProviderObservation claude(std::vector<AgentSession> sessions = {}) {
  return makeObservation("Claude", std::move(sessions));
}
ProviderObservation codex(std::vector<AgentSession> sessions = {}) {
  return makeObservation("Codex", std::move(sessions));
}

// Takes the observation by value, edits that copy and returns it, so several edits can be nested
// inside one table row. The change has to take its argument by reference, as the auto& lambdas do;
// otherwise it would edit a copy of its own and the result would be lost.
template <class Change>
ProviderObservation changed(ProviderObservation observation, Change change) {
  change(observation);
  return observation;
}

// Clears the health flag alone. Sessions, connection and rollout fields keep their values, so a
// row can show which of them makes up for the lost health.
ProviderObservation unhealthy(ProviderObservation observation) {
  observation.healthy = false;
  return observation;
}

// Moves the report in time without touching the activity times of its sessions, so the freshness
// of a report and the recency of a session can be tested apart.
ProviderObservation observedAt(ProviderObservation observation, Date at) {
  observation.observedAt = at;
  return observation;
}

// The limit lies 600 s past kNow. It must be later than the decision time to count: a limit that
// ends exactly at kNow no longer exhausts the tool.
ProviderObservation exhausted(ProviderObservation observation) {
  observation.usageExhaustedUntil = kNow.addingSeconds(600);
  return observation;
}

// ---------------------------------------------------------------------------------------------
// Freshness

TEST(BlockingDecisionTest, NothingFreshIsUnavailableAndEmpty) {
  // Three ways to have nothing fresh: no observations, both too old, and both dated ahead of now.
  // The waiting session in the last two would give needsDecision if its observation were used, so
  // the result also shows that such an observation has no say.
  const Observations cases[] = {
      {},
      {observedAt(claude({makeSession("claude:w", S::needsAttention)}), secondsAgo(15)),
       observedAt(codex(), secondsAgo(40))},
      {observedAt(claude({makeSession("claude:w", S::needsAttention)}), kNow.addingSeconds(1)),
       observedAt(codex(), kNow.addingSeconds(0.001))},
  };
  for (const auto& observations : cases) {
    auto snapshot = decide(observations);
    EXPECT_EQ(snapshot.reason, "unavailable");
    EXPECT_TRUE(snapshot.sessions.empty());
    EXPECT_FALSE(snapshot.sessionID);
    EXPECT_FALSE(snapshot.sessionTitle);
    EXPECT_TRUE(snapshot.authoritativeWaitingSessionIDs.empty());
    EXPECT_TRUE(snapshot.confirmedNonWaitingSessionIDs.empty());
    EXPECT_FALSE(snapshot.idleConfirmedByRollout);
    // The version and the website list do not depend on evidence, so they are filled in even when
    // the session fields are empty.
    EXPECT_EQ(snapshot.version, 1);
    EXPECT_EQ(snapshot.websites, std::vector<std::string>{"example.com"});
  }
}

// An observation is fresh while its age is at least 0 and below 15 s. Ages of 0 and 14.999 s pass;
// 15 s and -0.001 s do not.
TEST(BlockingDecisionTest, FreshnessBounds) {
  struct Case {
    const char* name;
    Date observedAt;
    const char* reason;
  };
  const Case cases[] = {
      {"observed exactly now", kNow, "noAgentWorking"},
      {"14.999 s ago", secondsAgo(14.999), "noAgentWorking"},
      {"exactly 15 s ago", secondsAgo(15), "unavailable"},
      {"1 ms in the future", kNow.addingSeconds(0.001), "unavailable"},
  };
  for (const auto& c : cases) {
    // Both tools idle and covered, so the decision blocks exactly when both are fresh.
    auto snapshot = decide({observedAt(claude(), c.observedAt), observedAt(codex(), c.observedAt)});
    EXPECT_EQ(snapshot.reason, c.reason) << c.name;
  }
}

// Expiry is the decision time in milliseconds plus 12,000. For 1000.5 s that is 1,000,500 + 12,000
// = 1,012,500.
TEST(BlockingDecisionTest, ExpiresTwelveSecondsLaterInMillisecondsKeepingFractions) {
  EXPECT_DOUBLE_EQ(decide({}, {}, Date::fromSecondsSince1970(1000.5)).expiresAt, 1'012'500.0);
  EXPECT_DOUBLE_EQ(decide({}, {}, Date::fromSecondsSince1970(1'780'000'000.25)).expiresAt,
                   1'780'000'012'250.0);
  // Here 2.0005 s is 2,000.5 ms, so half a millisecond must survive: 2,000.5 + 12,000 = 14,000.5.
  // Rounding to whole milliseconds on the way would give 14,000 or 14,001.
  EXPECT_DOUBLE_EQ(decide({}, {}, Date::fromSecondsSince1970(2.0005)).expiresAt, 14'000.5);
}

// ---------------------------------------------------------------------------------------------
// Reasons: tools, completeness, exhaustion and ignored sessions

struct ReasonCase {
  // Serves as the test's name suffix as well as its printed value, so it has to differ from the
  // other names in its table even after testName has converted it.
  const char* name;
  Observations observations;
  const char* reason;
  // Last and defaulted, so that rows which ignore nothing can leave it out.
  std::set<std::string> ignored = {};
};

// Test listings show the case's description, not its bytes.
void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }

// One test body serves the three tables below, so a further combination needs just another row.
class DecisionReasonTest : public testing::TestWithParam<ReasonCase> {};

// GoogleTest accepts only letters, digits and underscores in a parameter name and refuses
// duplicates within one instantiation, so the readable row name goes through testName.
std::string caseName(const testing::TestParamInfo<ReasonCase>& info) {
  return testName(info.param.name);
}

TEST_P(DecisionReasonTest, Reason) {
  const auto& c = GetParam();
  EXPECT_EQ(decide(c.observations, c.ignored).reason, c.reason);
}

// These four shorthands set an id and a status but pass no activity time. Tests in which recency
// matters call makeSession with a time instead.
const auto waiting = [](std::string id) { return makeSession(std::move(id), S::needsAttention); };
const auto working = [](std::string id) { return makeSession(std::move(id), S::working); };
const auto idle = [](std::string id) { return makeSession(std::move(id), S::idle); };
const auto unknown = [](std::string id) { return makeSession(std::move(id), S::unknown); };

// A waiting or working session is proof by itself, so one tool is enough for needsDecision or
// agentsWorking. Idleness has to be shown for both: an idle Claude stays unavailable while Codex
// is absent, stale at 20 s, or replaced by a second Claude observation. Three fresh observations
// are not accepted as a pair either.
INSTANTIATE_TEST_SUITE_P(
    OneTool, DecisionReasonTest,
    testing::Values(
        ReasonCase{"claude idle alone", {claude({idle("claude:a")})}, "unavailable"},
        ReasonCase{"codex idle alone", {codex({idle("codex:a")})}, "unavailable"},
        ReasonCase{"claude waiting alone", {claude({waiting("claude:a")})}, "needsDecision"},
        ReasonCase{"codex working alone", {codex({working("codex:a")})}, "agentsWorking"},
        ReasonCase{"two claude observations", {claude(), claude()}, "unavailable"},
        ReasonCase{
            "a stale second tool", {claude(), observedAt(codex(), secondsAgo(20))}, "unavailable"},
        ReasonCase{"three fresh observations", {claude(), codex(), claude()}, "unavailable"},
        ReasonCase{"waiting beats working",
                   {claude({working("claude:a")}), codex({waiting("codex:b")})},
                   "needsDecision"}),
    caseName);

// Nothing waits or works in these rows, so the reason turns on coverage alone: noAgentWorking when
// both observations are covered, unavailable when one is not. In each row at least one tool is
// left healthy and covered, so the result can be traced to the other one.
INSTANTIATE_TEST_SUITE_P(
    Completeness, DecisionReasonTest,
    testing::Values(
        ReasonCase{
            "both healthy and idle", {claude({idle("claude:a")}), codex()}, "noAgentWorking"},
        // A profile that could not be covered.
        ReasonCase{
            "claude profile incomplete",
            {changed(claude(), [](auto& o) { o.multiProfileSessionCoverageIncomplete = true; }),
             codex()},
            "unavailable"},
        // Codex rollout files cover its sessions even while unhealthy.
        ReasonCase{"codex rollout ready, unhealthy",
                   {claude(), unhealthy(changed(codex(),
                                                [](auto& o) {
                                                  // Readiness is what makes up for the lost health.
                                                  // Rollout sessions without this flag do not, and in
                                                  // the row that tries it the observed unknown session
                                                  // does not help either, although it covers an
                                                  // unhealthy Codex that has no rollout sessions.
                                                  o.rolloutCoverageReady = true;
                                                  o.rolloutSessions = {idle("codex:r")};
                                                }))},
                   "noAgentWorking"},
        ReasonCase{
            "rollout ready does not cover claude",
            {unhealthy(changed(claude(), [](auto& o) { o.rolloutCoverageReady = true; })), codex()},
            "unavailable"},
        // Rollout sessions from an unhealthy observer that is not ready.
        ReasonCase{
            "codex rollout sessions, unhealthy",
            {claude(), unhealthy(changed(codex({unknown("codex:u")}),
                                         [](auto& o) { o.rolloutSessions = {idle("codex:r")}; }))},
            "unavailable"},
        // A visible session of unknown status covers its observation.
        ReasonCase{"claude unhealthy with unknown session",
                   {unhealthy(claude({unknown("claude:u")})), codex()},
                   "noAgentWorking"},
        ReasonCase{"codex unhealthy with observed unknown session",
                   {claude(), unhealthy(codex({unknown("codex:u")}))},
                   "noAgentWorking"},
        ReasonCase{"codex unknown session not observed is not visible",
                   {claude(), unhealthy(codex({unobserved(unknown("codex:u"))}))},
                   "unavailable"},
        // Any other tool is covered when healthy.
        ReasonCase{
            "claude unhealthy", {unhealthy(claude({idle("claude:a")})), codex()}, "unavailable"},
        // Codex with observed sessions trusts its connection when it reports one.
        ReasonCase{"codex connected, unhealthy",
                   {claude(), unhealthy(changed(codex({idle("codex:a")}),
                                                [](auto& o) { o.connected = true; }))},
                   "noAgentWorking"},
        ReasonCase{
            "codex disconnected, healthy",
            {claude(), changed(codex({idle("codex:a")}), [](auto& o) { o.connected = false; })},
            "unavailable"},
        ReasonCase{"codex connection unknown, healthy",
                   {claude(), codex({idle("codex:a")})},
                   "noAgentWorking"},
        ReasonCase{"codex connection unknown, unhealthy",
                   {claude(), unhealthy(codex({idle("codex:a")}))},
                   "unavailable"},
        // Codex without observed sessions goes by health alone.
        ReasonCase{"codex nothing observed, disconnected, healthy",
                   {claude(), changed(codex({unobserved(idle("codex:a"))}),
                                      [](auto& o) { o.connected = false; })},
                   "noAgentWorking"},
        ReasonCase{"codex nothing observed, connected, unhealthy",
                   {claude(), unhealthy(changed(codex(), [](auto& o) { o.connected = true; }))},
                   "unavailable"}),
    caseName);

// Exhaustion takes sessions out before their statuses are weighed. With both tools exhausted the
// reason is providerLimits even though a session waits; with one exhausted, the other must be
// covered and its sessions decide. Account limits do the same for single sessions. Ignoring is
// weaker: it takes out a working session, live or from a rollout file, but a waiting one still
// gives needsDecision.
INSTANTIATE_TEST_SUITE_P(
    ExhaustionAndIgnoring, DecisionReasonTest,
    testing::Values(
        ReasonCase{"both tools exhausted, one waiting",
                   {exhausted(claude({waiting("claude:a")})), exhausted(codex())},
                   "providerLimits"},
        ReasonCase{"exhausted codex neither blocks nor allows",
                   {claude({idle("claude:a")}), exhausted(codex({working("codex:w")}))},
                   "noAgentWorking"},
        ReasonCase{"exhausted codex cannot make claude's picture complete",
                   {unhealthy(claude()), exhausted(codex({waiting("codex:w")}))},
                   "unavailable"},
        ReasonCase{"exhausted until exactly now is not exhausted",
                   {claude(), changed(codex({working("codex:w")}),
                                      [](auto& o) { o.usageExhaustedUntil = kNow; })},
                   "agentsWorking"},
        ReasonCase{"session of an exhausted account",
                   {changed(claude({withAccount(working("claude:a"), "acct")}),
                            [](auto& o) {
                              // The account is limited for another 60 s and the session is firmly
                              // tied to it, so its work does not count and nothing else is
                              // working.
                              o.usageAccounts = {makeAccount("acct", kNow.addingSeconds(60))};
                            }),
                    codex()},
                   "noAgentWorking"},
        ReasonCase{"unverified attribution still counts",
                   {changed(claude({withAccount(working("claude:a"), "acct", false)}),
                            [](auto& o) {
                              // The limit is the same, but the false given to withAccount makes
                              // the attribution unverified. An uncertain match must not silence a
                              // working session, so the reason stays agentsWorking.
                              o.usageAccounts = {makeAccount("acct", kNow.addingSeconds(60))};
                            }),
                    codex()},
                   "agentsWorking"},
        ReasonCase{"account exhausted in the past counts",
                   {changed(claude({withAccount(working("claude:a"), "acct")}),
                            [](auto& o) { o.usageAccounts = {makeAccount("acct", kNow)}; }),
                    codex()},
                   "agentsWorking"},
        ReasonCase{
            "exhausted rollout session",
            {claude(), changed(codex(),
                               [](auto& o) {
                                 // Rollout sessions are held to the account limits too. Without
                                 // this entry the waiting session would count and the reason would
                                 // be needsDecision.
                                 o.usageAccounts = {makeAccount("acct", kNow.addingSeconds(60))};
                                 o.rolloutSessions = {withAccount(waiting("codex:r"), "acct")};
                               })},
            "noAgentWorking"},
        ReasonCase{"ignored working session",
                   {claude({working("claude:a")}), codex()},
                   "noAgentWorking",
                   {"claude:a"}},
        ReasonCase{"ignored session that waits",
                   {claude({waiting("claude:a")}), codex()},
                   "needsDecision",
                   {"claude:a"}},
        ReasonCase{
            "ignored rollout session that works",
            {claude(), changed(codex(), [](auto& o) { o.rolloutSessions = {working("codex:r")}; })},
            "noAgentWorking",
            {"codex:r"}},
        ReasonCase{"unknown neither waits nor works",
                   {claude({unknown("claude:u")}), codex()},
                   "noAgentWorking"},
        // Only an unknown live session gives way to the rollout session of the same id; any other
        // live state stays in the decision beside it.
        ReasonCase{"unknown live session replaced by its rollout session",
                   {claude(), changed(codex({unknown("codex:a")}),
                                      [](auto& o) { o.rolloutSessions = {working("codex:a")}; })},
                   "agentsWorking"},
        ReasonCase{"working live session kept beside its rollout session",
                   {claude(), changed(codex({working("codex:a")}),
                                      [](auto& o) { o.rolloutSessions = {idle("codex:a")}; })},
                   "agentsWorking"},
        ReasonCase{"codex session not observed takes no part",
                   {claude(), codex({unobserved(waiting("codex:a"))})},
                   "noAgentWorking"}),
    caseName);

// ---------------------------------------------------------------------------------------------
// Listed sessions

TEST(BlockingDecisionTest, ListedGroupsPerReason) {
  struct Case {
    const char* name;
    Observations observations;
    const char* reason;
    // Compared as a whole, so order counts: needs input first, then recently working, then
    // inactive, whatever order the observation has.
    std::vector<std::string> listed;
  };
  // An age of 60 s falls in the recently working group and 9000 s in the inactive one. Some rows
  // put the old session first to show that the list is regrouped.
  auto claudeRecent = makeSession("claude:recent", S::completed, secondsAgo(60));
  auto claudeOld = makeSession("claude:old", S::idle, secondsAgo(9000));
  // The reason settles which groups appear. Work going on elsewhere narrows a needsDecision list
  // to the sessions that need input; with no such work the recent and inactive ones join it. An
  // ignored working session neither narrows the list nor appears in it.
  const Case cases[] = {
      {"waiting while another works: needs input only",
       {claude({waiting("claude:w"), claudeRecent, claudeOld}), codex({working("codex:x")})},
       "needsDecision",
       {"claude:w@needsInput"}},
      {"waiting without work: all but working",
       {claude({claudeOld, waiting("claude:w"), claudeRecent}), codex()},
       "needsDecision",
       {"claude:w@needsInput", "claude:recent@recentlyWorking", "claude:old@inactive"}},
      {"nothing works: all but working",
       {claude({claudeOld, claudeRecent}), codex()},
       "noAgentWorking",
       {"claude:recent@recentlyWorking", "claude:old@inactive"}},
      {"agents working: none",
       {claude({working("claude:a"), claudeRecent}), codex()},
       "agentsWorking",
       {}},
      {"unavailable: none", {claude({claudeRecent})}, "unavailable", {}},
      {"provider limits: none",
       {exhausted(claude({waiting("claude:w")})), exhausted(codex())},
       "providerLimits",
       {}},
      {"ignored working session does not hold the list to needs input",
       {claude({waiting("claude:w"), working("claude:i"), claudeRecent}), codex()},
       "needsDecision",
       {"claude:w@needsInput", "claude:recent@recentlyWorking"}},
  };
  for (const auto& c : cases) {
    // The same ignored id goes to each row but occurs only in the last one, so the others run as
    // if nothing were ignored.
    auto snapshot = decide(c.observations, {"claude:i"});
    EXPECT_EQ(snapshot.reason, c.reason) << c.name;
    EXPECT_EQ(listed(snapshot), c.listed) << c.name;
  }
}

TEST(BlockingDecisionTest, RecentCatalogSessionsAreListedOnceWhereTheyFirstOccur) {
  // This session is live and waiting, while its newer catalog record says completed. The
  // needs-input group comes first, so the live entry stays and the later occurrence is dropped.
  auto live = claude({makeSession("claude:both", S::needsAttention, secondsAgo(30))});
  // A catalog record is listed when its activity is from 0 to 7200 s old. So 7200 s passes and
  // 7201 s does not, and neither does a record dated 5 s ahead or one given no time.
  live.catalogSessions = {
      makeSession("claude:both", S::completed, secondsAgo(10)),      // live one listed first
      makeSession("claude:recent", S::completed, secondsAgo(7200)),  // at the bound
      makeSession("claude:old", S::completed, secondsAgo(7201)),
      makeSession("claude:future", S::completed, kNow.addingSeconds(5)),
      makeSession("claude:never", S::idle),
  };
  auto exhaustedCodex = exhausted(codex());
  // At 5 s old this record would be listed as recently working if its tool were not exhausted.
  exhaustedCodex.catalogSessions = {makeSession("codex:catalog", S::completed, secondsAgo(5))};

  auto snapshot = decide({live, exhaustedCodex});
  EXPECT_EQ(snapshot.reason, "needsDecision");
  EXPECT_EQ(listed(snapshot),
            (std::vector<std::string>{"claude:both@needsInput", "claude:recent@recentlyWorking"}));

  // A live session and a catalog record of the same id in the same group: listed once.
  auto twice = claude({makeSession("claude:a", S::idle, secondsAgo(100))});
  // Both entries belong to the recently working group, so here it is the shared id alone that
  // prevents a second listing.
  twice.catalogSessions = {makeSession("claude:a", S::completed, secondsAgo(50))};
  EXPECT_EQ(listed(decide({twice, codex()})),
            (std::vector<std::string>{"claude:a@recentlyWorking"}));

  // A catalog record does not enter the decision itself.
  auto catalogOnly = claude();
  // The record is recent and says it needs attention, yet with no live session behind it the
  // reason stays noAgentWorking.
  catalogOnly.catalogSessions = {makeSession("claude:c", S::needsAttention, secondsAgo(5))};
  auto decided = decide({catalogOnly, codex()});
  EXPECT_EQ(decided.reason, "noAgentWorking");
  EXPECT_TRUE(decided.authoritativeWaitingSessionIDs.empty());
}

// Within a group the latest activity comes first, so the session active 3 s ago overtakes the one
// from 300 s ago that leads the observation. The snapshot's own id and title are those of the
// first entry.
TEST(BlockingDecisionTest, WaitingSessionIsTheFirstListed) {
  auto snapshot = decide({claude({makeSession("claude:old", S::needsAttention, secondsAgo(300)),
                                  makeSession("claude:new", S::needsAttention, secondsAgo(3))}),
                          codex()});
  ASSERT_EQ(snapshot.sessions.size(), 2u);
  EXPECT_EQ(snapshot.sessionID, "claude:new");
  EXPECT_EQ(snapshot.sessionTitle, "Title of claude:new");
}

TEST(BlockingDecisionTest, OpensInDesktopAskedOncePerListedSession) {
  auto live = claude({waiting("claude:a"), makeSession("claude:b", S::idle, secondsAgo(5))});
  // With claude:b both live and in the catalog, asking before duplicates are removed would leave a
  // third entry in asked.
  live.catalogSessions = {makeSession("claude:b", S::idle, secondsAgo(4))};
  live.sessions[0].navigation.desktopID = "local_abc";
  std::vector<std::string> asked;
  auto snapshot =
      BrowsingSnapshot::decide({live, codex()}, {}, kNow, {}, [&](const AgentSession& session) {
        asked.push_back(session.id);
        return session.id == "claude:a";
      });
  EXPECT_EQ(asked, (std::vector<std::string>{"claude:a", "claude:b"}));
  ASSERT_EQ(snapshot.sessions.size(), 2u);
  // A true answer makes the tool's name the target; a false one leaves the plain session target.
  EXPECT_EQ(snapshot.sessions[0].openTarget, "Claude");
  EXPECT_EQ(snapshot.sessions[1].openTarget, "session");

  // While agents work no session is listed, so there is nothing to ask about even though claude:w
  // exists.
  asked.clear();
  BrowsingSnapshot::decide({claude({working("claude:w")}), codex()}, {}, kNow, {},
                           [&](const AgentSession& session) {
                             asked.push_back(session.id);
                             return true;
                           });
  EXPECT_TRUE(asked.empty());
}

TEST(BlockingDecisionTest, AccountLabelsComeFromTheSessionsTool) {
  auto claudeObservation =
      claude({withAccount(waiting("claude:a"), "claude-acct"), waiting("claude:unattributed")});
  // This observation also holds an entry for codex-acct, with a wrong label. A lookup across all
  // observations could pick it, so the Codex session must be served from the Codex observation.
  claudeObservation.usageAccounts = {
      makeAccount("claude-acct", std::nullopt, "me@example.com", "Team"),
      makeAccount("codex-acct", std::nullopt, "wrong@example.com")};
  auto codexSession = withAccount(waiting("codex:b"), "codex-acct");
  // The provider text is not the plain Codex of the observation, and the session must still be
  // matched to that tool.
  codexSession.provider = "Codex CLI";
  auto codexObservation = codex({codexSession});
  codexObservation.usageAccounts = {makeAccount("codex-acct", std::nullopt, std::nullopt, "Work")};

  auto snapshot = decide({claudeObservation, codexObservation});
  ASSERT_EQ(snapshot.sessions.size(), 3u);
  // The sessions have no activity times to order them by, so they are told apart by id and not by
  // position.
  for (const auto& session : snapshot.sessions) {
    if (session.id == "claude:a") {
      // Two label parts are joined with a middle dot. The Work account has one part and shows it
      // alone.
      EXPECT_EQ(session.accountLabel, "me@example.com \u00B7 Team");
    } else if (session.id == "codex:b") {
      EXPECT_EQ(session.accountLabel, "Work");
    } else {
      EXPECT_EQ(session.accountLabel, std::nullopt) << session.id;
    }
  }

  // Without a Codex observation, a Codex session finds no label at all.
  auto lone = claude({codexSession});
  // The account id can be found here, but under Claude, so the label stays empty rather than
  // coming from the wrong tool. The session waits, which is why a single observation is enough to
  // have it listed.
  lone.usageAccounts = {makeAccount("codex-acct", std::nullopt, "claude@example.com")};
  auto loneSnapshot = decide({lone});
  ASSERT_EQ(loneSnapshot.sessions.size(), 1u);
  EXPECT_EQ(loneSnapshot.sessions[0].accountLabel, std::nullopt);
}

TEST(BlockingDecisionTest, IgnoredSessionsAreMarkedWhenListed) {
  auto snapshot =
      decide({claude({waiting("claude:i"), makeSession("claude:r", S::completed, secondsAgo(5))}),
              codex()},
             {"claude:i"});
  ASSERT_EQ(snapshot.sessions.size(), 2u);
  // Ignoring does not hide a session that waits. It still leads the list, and the mark is what
  // tells it apart.
  EXPECT_TRUE(snapshot.sessions[0].ignoredForBlocking);
  EXPECT_FALSE(snapshot.sessions[1].ignoredForBlocking);
}

// ---------------------------------------------------------------------------------------------
// Continuity evidence

TEST(BlockingDecisionTest, ContinuitySetsHoldOnlyAuthoritativeLiveSessions) {
  // Waiting goes into one set; completed, idle and working go into the other, and being ignored
  // does not change that for the working session. An unknown status proves neither, and a session
  // on an account limited for another 60 s is left out of both.
  auto claudeObservation = claude({
      waiting("claude:wait"),
      working("claude:work"),
      makeSession("claude:done", S::completed),
      idle("claude:idle"),
      unknown("claude:unknown"),
      working("claude:ignored"),
      withAccount(waiting("claude:exhausted"), "spent"),
  });
  claudeObservation.usageAccounts = {makeAccount("spent", kNow.addingSeconds(60))};
  // This record and, below, the unobserved and the rollout session all claim to wait. None of them
  // is live evidence, so they must reach neither set.
  claudeObservation.catalogSessions = {makeSession("claude:catalog", S::needsAttention)};
  auto codexObservation = codex({unobserved(waiting("codex:hidden")), idle("codex:live")});
  codexObservation.rolloutSessions = {waiting("codex:rollout")};

  auto snapshot = decide({claudeObservation, codexObservation}, {"claude:ignored"});
  EXPECT_EQ(snapshot.authoritativeWaitingSessionIDs, (std::set<std::string>{"claude:wait"}));
  EXPECT_EQ(snapshot.confirmedNonWaitingSessionIDs,
            (std::set<std::string>{"claude:done", "claude:idle", "claude:ignored", "claude:work",
                                   "codex:live"}));

  // An exhausted tool's sessions are no evidence either way.
  auto spent = decide({claude({waiting("claude:a")}), exhausted(codex({idle("codex:b")}))});
  EXPECT_EQ(spent.authoritativeWaitingSessionIDs, (std::set<std::string>{"claude:a"}));
  EXPECT_TRUE(spent.confirmedNonWaitingSessionIDs.empty());
}

TEST(BlockingDecisionTest, DecisionSessionsAppendAuthoritativeSessions) {
  auto observation = codex({unknown("codex:a"), working("codex:i"), idle("codex:b")});
  observation.rolloutSessions = {idle("codex:a")};
  // The vector below stores addresses, so this session has to be a named object that outlives the
  // loops.
  const AgentSession earlier = idle("claude:earlier");
  // Starts with one entry to show that the call appends and leaves in place what was collected
  // before.
  std::vector<const AgentSession*> authoritative = {&earlier};
  auto sessions = BrowsingSnapshot::decisionSessions(observation, kNow, {"codex:i"}, authoritative);
  std::vector<std::string> entered;
  for (const auto* s : sessions) entered.push_back(s->id + ":" + std::string(toString(s->status)));
  // The ignored codex:i drops out. The unknown live codex:a gives way to its idle rollout record,
  // and rollout records follow the live ones, so codex:b comes first.
  EXPECT_EQ(entered, (std::vector<std::string>{"codex:b:idle", "codex:a:idle"}));
  std::vector<std::string> kept;
  for (const auto* s : authoritative) kept.push_back(s->id);
  // The authoritative list follows the order of the live sessions and keeps the unknown and the
  // ignored one, so it can hold sessions that took no part in the decision.
  EXPECT_EQ(kept, (std::vector<std::string>{"claude:earlier", "codex:a", "codex:i", "codex:b"}));
}

TEST(BlockingDecisionTest, IdleConfirmedByRolloutOnlyForIdleFromUnhealthyRolloutCoverage) {
  auto rolloutCodex = [](bool healthy) {
    auto observation = changed(codex(), [](auto& o) { o.rolloutCoverageReady = true; });
    observation.healthy = healthy;
    return observation;
  };
  struct Case {
    const char* name;
    Observations observations;
    const char* reason;
    bool confirmed;
  };
  // The flag needs three things together: the reason noAgentWorking, an unhealthy Codex observer
  // and ready rollout files. A healthy observer or a waiting session clears it. Exhaustion does
  // not, because it takes away the sessions' say but not the coverage of the files.
  const Case cases[] = {
      {"unhealthy codex covered by rollout files",
       {claude(), rolloutCodex(false)},
       "noAgentWorking",
       true},
      {"healthy codex", {claude(), rolloutCodex(true)}, "noAgentWorking", false},
      {"waiting rather than idle",
       {claude({waiting("claude:a")}), rolloutCodex(false)},
       "needsDecision",
       false},
      {"exhausted codex still speaks for its files",
       {claude(), exhausted(rolloutCodex(false))},
       "noAgentWorking",
       true},
  };
  for (const auto& c : cases) {
    auto snapshot = decide(c.observations);
    EXPECT_EQ(snapshot.reason, c.reason) << c.name;
    EXPECT_EQ(snapshot.idleConfirmedByRollout, c.confirmed) << c.name;
  }
}

}  // namespace
}  // namespace qm
