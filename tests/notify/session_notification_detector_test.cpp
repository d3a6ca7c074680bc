/*
 * Feeds short series of observations to the session notification detector and compares the events
 * it yields. A series is written as steps of sessions with evidence, turned into provider
 * observations and played in order into one detector, because each result depends on what earlier
 * steps left behind. The detector announces changes within an unbroken stream: a first sight, a
 * gap, a changed continuity or a reset makes a new silent baseline. Keys already consumed survive
 * all of these, so nothing is announced twice. The remaining tests look at that memory directly
 * and at the helpers for titles, keys and session lookup.
 */
#include "notify/session_notification_detector.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace qm {
namespace {

using S = SessionStatus;

// Step times are offsets from this fixed moment, so no result depends on the real clock.
const Date kStart = Date::fromSecondsSince1970(1'780'000'000);

// Evidence about a turn, with no attention ids. Continuity defaults to the same value everywhere,
// so a scenario that names another one does it to break the stream: a turn working under "one" and
// completed under "two" is not announced.
SessionNotificationEvidence turn(std::string id, std::string status,
                                 std::string continuity = "c") {
  SessionNotificationEvidence evidence;
  evidence.continuity = std::move(continuity);
  evidence.turnID = std::move(id);
  evidence.turnStatus = std::move(status);
  return evidence;
}

// Evidence about open questions. The turn id stays unset, which is not the same as an empty one.
SessionNotificationEvidence asking(std::set<std::string> attentionIDs,
                                   std::string continuity = "c") {
  SessionNotificationEvidence evidence;
  evidence.continuity = std::move(continuity);
  evidence.attentionIDs = std::move(attentionIDs);
  return evidence;
}

// Adds a source status, which the detector prefers to the session's own: a working session whose
// source says needsAttention is announced as waiting. A session whose own status is unknown stays
// silent even then.
SessionNotificationEvidence reporting(SessionStatus sourceStatus,
                                      SessionNotificationEvidence evidence) {
  evidence.sourceStatus = sourceStatus;
  return evidence;
}

// For a wait in the middle of a turn: the evidence keeps its turn id, so the turn can still finish
// after the question is answered.
SessionNotificationEvidence withAttention(std::set<std::string> attentionIDs,
                                          SessionNotificationEvidence evidence) {
  evidence.attentionIDs = std::move(attentionIDs);
  return evidence;
}

// One session as one observation shows it.
struct Seen {
  Seen(std::string id, SessionStatus status, std::optional<SessionNotificationEvidence> evidence,
       std::string provider = "")
      : id(std::move(id)), status(status), evidence(std::move(evidence)),
        provider(std::move(provider)) {}

  std::string id;
  SessionStatus status;
  // Without evidence a session has no continuity to compare, so the observation after it is a
  // baseline again, as after a gap.
  std::optional<SessionNotificationEvidence> evidence;
  std::string provider;  // the observation's provider when empty
};

// One observation and the events it must yield, as "<kind> <session id>".
struct Step {
  // A constructor instead of plain aggregate initialization, so that most steps can stop after the
  // expected events. Later arguments are positional: a step that switches a flag has to spell out
  // provider and rollout before it.
  Step(double at, std::vector<Seen> sessions, std::vector<std::string> expected = {},
       std::string provider = "Claude", std::vector<Seen> rollout = {}, bool needsInput = true,
       bool finished = true, bool resetBefore = false)
      : at(at), sessions(std::move(sessions)), expected(std::move(expected)),
        provider(std::move(provider)), rollout(std::move(rollout)), needsInput(needsInput),
        finished(finished), resetBefore(resetBefore) {}

  // The gap to the provider's previous observation decides whether the stream goes on: 15 seconds
  // still count, 15.000001 do not. A time before the previous one counts as continuous, as the
  // step from 100 to 40 shows.
  double at;  // seconds after kStart
  // A session left out here has vanished for the detector. When it comes back, even three seconds
  // later, it is taken in silently.
  std::vector<Seen> sessions;
  std::vector<std::string> expected;
  // Gaps and vanished sessions are judged per provider, so another provider's observation in
  // between leaves these sessions alone. A session belongs to the observation if its own provider
  // begins with this name.
  std::string provider;
  // A rollout session with the id of a live one takes its place; one with an id of its own comes
  // after the live ones, and so do its events.
  std::vector<Seen> rollout;
  // Switched off, the detector yields no event but still remembers the question. Switching on
  // later therefore does not replay it, and the finished flag works the same way.
  bool needsInput;
  bool finished;
  // A reset drops the running state but not the consumed keys: turn T, finished before the reset,
  // stays silent when it is seen working and completed again, while turn U is announced.
  bool resetBefore;  // the center resets the detector before this observation
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

AgentSession agentSession(const Seen& seen, const std::string& provider) {
  AgentSession session;
  session.id = seen.id;
  // A session can carry a more specific provider name than its observation; left empty, it takes
  // the observation's.
  session.provider = seen.provider.empty() ? provider : seen.provider;
  session.title = "Title of " + seen.id;
  session.status = seen.status;
  session.notificationEvidence = seen.evidence;
  return session;
}

ProviderObservation observationOf(const Step& step) {
  ProviderObservation observation;
  observation.provider = step.provider;
  observation.observedAt = kStart.addingSeconds(step.at);
  for (const Seen& seen : step.sessions) {
    observation.sessions.push_back(agentSession(seen, step.provider));
  }
  // Kept apart from the live sessions, since merging the two lists is the detector's work and is
  // tested here.
  for (const Seen& seen : step.rollout) {
    observation.rolloutSessions.push_back(agentSession(seen, step.provider));
  }
  return observation;
}

// Keeps the order of the events, so a scenario also fixes the order in which they are announced.
std::vector<std::string> described(const std::vector<SessionNotificationEvent>& events) {
  std::vector<std::string> result;
  for (const auto& event : events) {
    result.push_back(std::string(toString(event.kind)) + " " + event.sessionID);
  }
  return result;
}

// Lets GoogleTest print a scenario by name instead of dumping its bytes. It is found through the
// argument's type, so it has to stay in the same namespace as Scenario.
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class DetectorScenario : public testing::TestWithParam<Scenario> {};

TEST_P(DetectorScenario, YieldsExactlyTheExpectedEvents) {
  SessionNotificationDetector detector;
  const Scenario& scenario = GetParam();
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    // Must come before the observation is played, which then becomes the new baseline.
    if (step.resetBefore) detector.reset();
    auto events = detector.events(observationOf(step), step.needsInput, step.finished);
    // The whole list is compared, so an unexpected event fails as well as a missing one. The index
    // counts from 0 and names the step that went wrong.
    EXPECT_EQ(described(events), step.expected) << "observation " << i;
  }
}

// The usual pair for a turn: working here, over in the next constant. Both have to be defined
// above the table, which copies them during static initialization.
const Seen kWorkingT{"claude:a", S::working, turn("T", "inProgress")};
const Seen kIdleT{"claude:a", S::idle, turn("T", "completed")};

// Each wait is announced at most once, and an id seen during it is used up even when silent.
// NewQuestionIsAnnouncedOncePerWait shows it: A is announced at 3, and B joins the same wait
// silently at 6. After work at 9 a new wait begins, but A at 12 and B at 15 are both known. C at
// 18 is new and is announced; D at 21 belongs to that wait and stays silent. A wait that shows no
// id yet stays pending until its first new one arrives, unless the session leaves the wait before
// that.
const Scenario kScenarios[] = {
    {"AlreadyWaitingAtFirstObservationIsSilent",
     {
         {0, {{"claude:a", S::needsAttention, asking({"A"})}}},
         {3, {{"claude:a", S::needsAttention, asking({"A"})}}},
         {6, {{"claude:a", S::working, asking({})}}},
         {9, {{"claude:a", S::needsAttention, asking({"A"})}}},
     }},
    {"FinishedTurnIsAnnouncedOnce",
     {
         {0, {kWorkingT}},
         {5, {kIdleT}, {"finished claude:a"}},
         {5, {kIdleT}},
     }},
    {"CompletedStatusAlsoFinishes",
     {
         {0, {kWorkingT}},
         {3, {{"claude:a", S::completed, turn("T", "completed")}}, {"finished claude:a"}},
     }},
    {"FifteenSecondsApartStillCount",
     {
         {0, {kWorkingT}},
         {15, {kIdleT}, {"finished claude:a"}},
     }},
    {"LongerThanFifteenSecondsBreaksTheStream",
     {
         {0, {kWorkingT}},
         {15.000001, {kIdleT}},
     }},
    {"TurnMemoryIsGoneAfterAGap",
     {
         {0, {kWorkingT}},
         {20, {{"claude:a", S::idle, turn("T", "inProgress")}}},
         {23, {kIdleT}},
     }},
    {"ObservationDatedBeforeThePreviousIsContinuous",
     {
         {100, {kWorkingT}},
         {40, {kIdleT}, {"finished claude:a"}},
     }},
    {"OnlyTheTrackedTurnFinishes",
     {
         {0, {kWorkingT}},
         {3, {{"claude:a", S::idle, turn("U", "completed")}}},
         {6, {kIdleT}, {"finished claude:a"}},
     }},
    {"TurnSeenOnlyWhileNotWorkingIsNotTracked",
     {
         {0, {{"claude:a", S::idle, turn("T", "inProgress")}}},
         {3, {kIdleT}},
     }},
    {"InterruptedOrFailedTurnIsForgotten",
     {
         {0, {kWorkingT}},
         {3, {{"claude:a", S::working, turn("T", "interrupted")}}},
         {6, {kIdleT}},
         {9, {{"claude:a", S::working, turn("U", "inProgress")}}},
         {12, {{"claude:a", S::idle, turn("U", "failed")}}},
         {15, {{"claude:a", S::idle, turn("U", "completed")}}},
     }},
    {"NewQuestionIsAnnouncedOncePerWait",
     {
         {0, {{"claude:a", S::working, asking({})}}},
         {3, {{"claude:a", S::needsAttention, asking({"A"})}}, {"needsInput claude:a"}},
         {6, {{"claude:a", S::needsAttention, asking({"A", "B"})}}},
         {9, {{"claude:a", S::working, asking({})}}},
         {12, {{"claude:a", S::needsAttention, asking({"A"})}}},
         {15, {{"claude:a", S::needsAttention, asking({"B"})}}},
         {18, {{"claude:a", S::needsAttention, asking({"B", "C"})}}, {"needsInput claude:a"}},
         {21, {{"claude:a", S::needsAttention, asking({"D"})}}},
     }},
    {"WaitingWithoutAttentionIDsStaysPending",
     {
         {0, {{"claude:a", S::working, asking({})}}},
         {3, {{"claude:a", S::needsAttention, asking({})}}},
         {6, {{"claude:a", S::needsAttention, asking({"A"})}}, {"needsInput claude:a"}},
     }},
    {"LeavingTheWaitDropsPending",
     {
         {0, {{"claude:a", S::working, asking({})}}},
         {3, {{"claude:a", S::needsAttention, asking({})}}},
         {6, {{"claude:a", S::working, asking({"A"})}}},
         {9, {{"claude:a", S::needsAttention, asking({"A"})}}},
     }},
    {"WaitingInTheMiddleOfATurnKeepsTheTurn",
     {
         {0, {kWorkingT}},
         {3,
          {{"claude:a", S::needsAttention, withAttention({"A"}, turn("T", "inProgress"))}},
          {"needsInput claude:a"}},
         {6, {kIdleT}, {"finished claude:a"}},
     }},
    {"ChangedContinuityRebaselinesButRecordsTheWorkingTurn",
     {
         {0, {{"claude:a", S::working, turn("T", "inProgress", "one")}}},
         {3, {{"claude:a", S::idle, turn("T", "completed", "two")}}},
         {6, {{"claude:a", S::working, turn("U", "inProgress", "one")}}},
         {9, {{"claude:a", S::idle, turn("U", "completed", "one")}}, {"finished claude:a"}},
     }},
    {"ChangedContinuityDropsPendingAttention",
     {
         {0, {{"claude:a", S::needsAttention, asking({"A"}, "one")}}},
         {3, {{"claude:a", S::working, asking({}, "one")}}},
         {6, {{"claude:a", S::needsAttention, asking({"A"}, "one")}}},
         {9, {{"claude:a", S::needsAttention, asking({"A", "B"}, "two")}}},
         {12, {{"claude:a", S::needsAttention, asking({"A", "B", "C"}, "two")}}},
     }},
    {"SessionWithoutEvidenceIsNeverContinuous",
     {
         {0, {{"claude:a", S::working, std::nullopt}}},
         {3, {{"claude:a", S::needsAttention, asking({"A"})}}},
         {6, {{"claude:a", S::needsAttention, std::nullopt}}},
         {9, {{"claude:a", S::needsAttention, asking({"B"})}}},
     }},
    {"NeedsInputFlagOffNeverReplays",
     {
         {0, {{"claude:a", S::working, asking({})}}},
         {3, {{"claude:a", S::needsAttention, asking({"A"})}}, {}, "Claude", {}, false},
         {6, {{"claude:a", S::needsAttention, asking({"A"})}}},
         {9, {{"claude:a", S::needsAttention, asking({"A", "B"})}}},
     }},
    {"FinishedFlagOffNeverReplays",
     {
         {0, {kWorkingT}},
         {3, {kIdleT}, {}, "Claude", {}, true, false},
         {6, {kIdleT}},
     }},
    {"UnknownStatusDropsTheTurn",
     {
         {0, {kWorkingT}},
         {3, {{"claude:a", S::unknown, turn("T", "inProgress")}}},
         {6, {kIdleT}},
     }},
    {"UnknownStatusNeverAnnounces",
     {
         {0, {{"claude:a", S::unknown, asking({})}}},
         {3, {{"claude:a", S::unknown, reporting(S::needsAttention, asking({"A"}))}}},
         {6, {{"claude:a", S::needsAttention, asking({"A"})}}},
     }},
    {"SourceStatusOverridesAWorkingSession",
     {
         {0, {{"claude:a", S::working, asking({})}}},
         {3,
          {{"claude:a", S::working, reporting(S::needsAttention, asking({"A"}))}},
          {"needsInput claude:a"}},
     }},
    {"SourceStatusFinishesATurn",
     {
         {0, {{"claude:a", S::idle, reporting(S::working, turn("T", "inProgress"))}}},
         {3, {{"claude:a", S::working, reporting(S::idle, turn("T", "completed"))}},
          {"finished claude:a"}},
     }},
    {"VanishedAndReturningWaitIsSilent",
     {
         {0, {{"claude:a", S::working, asking({})}}},
         {3, {{"claude:a", S::needsAttention, asking({"A"})}}, {"needsInput claude:a"}},
         {6, {}},
         {9, {{"claude:a", S::needsAttention, asking({"A"})}}},
         {12, {{"claude:a", S::working, asking({})}}},
         {15, {{"claude:a", S::needsAttention, asking({"A"})}}},
     }},
    {"VanishedAndReturningTurnIsSilent",
     {
         {0, {kWorkingT, {"claude:b", S::working, asking({})}}},
         {3, {{"claude:b", S::working, asking({})}}},
         {6, {kIdleT, {"claude:b", S::working, asking({})}}},
     }},
    {"AnotherProvidersObservationKeepsTheSessions",
     {
         {0, {kWorkingT}},
         {2, {{"codex:x", S::working, asking({})}}, {}, "Codex"},
         {4, {kIdleT}, {"finished claude:a"}},
     }},
    {"SessionProviderIsMatchedByItsBeginning",
     {
         {0, {{"codex:x", S::working, turn("T", "inProgress"), "Codex CLI"}}, {}, "Codex"},
         {3, {}, {}, "Codex"},
         {6, {{"codex:x", S::idle, turn("T", "completed"), "Codex CLI"}}, {}, "Codex"},
     }},
    {"RolloutSessionTakesThePlaceOfTheLiveOne",
     {
         {0, {{"codex:x", S::working, std::nullopt}}, {}, "Codex",
          {{"codex:x", S::working, turn("T", "inProgress")}}},
         {3,
          {{"codex:x", S::working, std::nullopt}, {"codex:y", S::working, asking({})}},
          {"finished codex:x"},
          "Codex",
          {{"codex:x", S::idle, turn("T", "completed")}}},
     }},
    {"EventsFollowTheOrderOfTheSessions",
     {
         {0,
          {{"codex:b", S::working, turn("T", "inProgress")}, {"codex:a", S::working, asking({})}},
          {},
          "Codex",
          {{"codex:r", S::working, asking({})}}},
         {3,
          {{"codex:b", S::idle, turn("T", "completed")},
           {"codex:a", S::needsAttention, asking({"A"})}},
          {"finished codex:b", "needsInput codex:a", "needsInput codex:r"},
          "Codex",
          {{"codex:r", S::needsAttention, asking({"Q"})}}},
     }},
    {"ResetRebaselinesAndNeverRepeats",
     {
         {0, {kWorkingT}},
         {3, {kIdleT}, {"finished claude:a"}},
         {6, {kWorkingT}, {}, "Claude", {}, true, true, true},
         {9, {kIdleT}},
         {12, {kWorkingT}},
         {15, {kIdleT}, {}, "Claude", {}, true, true, true},
         {18, {{"claude:a", S::working, turn("U", "inProgress")}}},
         {21, {{"claude:a", S::idle, turn("U", "completed")}}, {"finished claude:a"}},
     }},
};

INSTANTIATE_TEST_SUITE_P(Detector, DetectorScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           // Scenario names become test names, so they must be unique and consist
                           // of letters and digits.
                           return std::string(info.param.name);
                         });

TEST(SessionNotificationDetector, RemembersWhatItTookInSilently) {
  SessionNotificationDetector detector;
  // A first observation has nothing to be compared with, so both questions are consumed without an
  // event.
  Step first{0, {{"claude:a", S::needsAttention, asking({"A", "B"})}}};
  EXPECT_TRUE(detector.events(observationOf(first), true, true).empty());
  EXPECT_EQ(detector.consumed["claude:a"], (std::set<std::string>{"input:A", "input:B"}));

  // Twenty seconds exceed the limit of fifteen, so this is a baseline again. The working turn is
  // recorded all the same, which is how a turn first seen at work can be announced when it
  // finishes.
  Step working{20, {{"claude:a", S::working, turn("T", "inProgress")}}};
  detector.events(observationOf(working), true, true);
  EXPECT_EQ(detector.workingTurns["claude:a"], "T");
  EXPECT_EQ(detector.previous.at("claude:a").status, S::working);
  EXPECT_EQ(detector.lastObservation.at("Claude"), kStart.addingSeconds(20));

  // The stored copy carries the status the detector went by.
  Step overridden{23, {{"claude:a", S::working, reporting(S::needsAttention, asking({"C"}))}}};
  detector.events(observationOf(overridden), true, true);
  // Keeping the session's own status here would make the next observation look like the start of a
  // wait that is already known.
  EXPECT_EQ(detector.previous.at("claude:a").status, S::needsAttention);

  detector.reset();
  EXPECT_TRUE(detector.previous.empty());
  EXPECT_TRUE(detector.workingTurns.empty());
  EXPECT_TRUE(detector.pendingAttention.empty());
  EXPECT_TRUE(detector.lastObservation.empty());
  // The question from the last step has joined the first two, and the reset leaves all three.
  // Without that, a wait that outlasts a reset could be announced again.
  EXPECT_EQ(detector.consumed["claude:a"],
            (std::set<std::string>{"input:A", "input:B", "input:C"}));
}

TEST(SessionNotificationDetector, EventCarriesTheObservedTitleAndProvider) {
  SessionNotificationDetector detector;
  Step first{0, {{"codex:a", S::working, turn("T", "inProgress"), "Codex CLI"}}, {}, "Codex"};
  Step second{3, {{"codex:a", S::idle, turn("T", "completed"), "Codex CLI"}}, {}, "Codex"};
  detector.events(observationOf(first), true, true);
  auto events = detector.events(observationOf(second), true, true);
  ASSERT_EQ(events.size(), 1u);
  // The provider is the session's own and not the shorter one of the observation it came in.
  EXPECT_EQ(events[0], (SessionNotificationEvent{"codex:a", "Title of codex:a", "Codex CLI",
                                                 SessionNotificationKind::finished}));
  // Finished turns and questions share one set per session; the prefix keeps a turn and a question
  // with the same id apart.
  EXPECT_EQ(detector.consumed["codex:a"], (std::set<std::string>{"finished:T"}));
}

TEST(SessionNotificationKind, RawValues) {
  EXPECT_EQ(toString(SessionNotificationKind::needsInput), "needsInput");
  EXPECT_EQ(toString(SessionNotificationKind::finished), "finished");
  EXPECT_EQ(sessionNotificationKindFromString("finished"), SessionNotificationKind::finished);
  // Matching is case-sensitive, and unknown text gives an empty result instead of a default kind.
  EXPECT_EQ(sessionNotificationKindFromString("Finished"), std::nullopt);
}

TEST(SessionNotificationEvidence, EqualityIgnoresAttentionOrderButNotAnEmptyTurn) {
  SessionNotificationEvidence a = asking({"x", "y"});
  SessionNotificationEvidence b;
  b.continuity = "c";
  b.attentionIDs.insert("y");
  b.attentionIDs.insert("x");
  EXPECT_EQ(a, b);
  // An unset turn id means that no turn was reported; an empty one is a value and must not compare
  // equal to it.
  b.turnID = "";
  EXPECT_NE(a, b);
}

TEST(AttentionKeys, PrefixEveryID) {
  auto keys = attentionKeys({"b", "a"});
  // Compared as sets, so the order of the returned keys is left open.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            (std::set<std::string>{"input:a", "input:b"}));
  EXPECT_TRUE(attentionKeys({}).empty());
}

TEST(NotificationTitle, RedactsPathsAndLimitsLength) {
  struct Case {
    std::string title;
    std::string expected;
  };
  const std::string long200(200, 'x');
  // Three emoji held together by two zero-width joiners: five code points and 18 bytes in UTF-8,
  // but one visible character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  std::string families;
  // One more than the limit of 120. The title is cut after 120 visible characters, here 2160 of
  // 2178 bytes; a limit of 120 bytes would end inside the seventh family.
  for (int i = 0; i < 121; ++i) families += family;
  // A slash or backslash marks a word as a path, while a tilde alone does not. Runs of white
  // space, including line separators, become one space and are trimmed at the ends. A title with
  // nothing left gets the general name.
  const Case cases[] = {
      {"Fix ~/notes bug", "Fix [redacted] bug"},
      {"open C:\\Users\\me now", "open [redacted] now"},
      {"see src/main.cpp and a/", "see [redacted] and [redacted]"},
      {"home~ stays", "home~ stays"},
      {"  spread \n\t over\u2028lines\r\n", "spread over lines"},
      {" \n \r\n\u00A0", "Agent session"},
      {"", "Agent session"},
      {"/", "[redacted]"},
      {long200, long200.substr(0, 120)},
      {families, families.substr(0, family.size() * 120)},
  };
  for (const Case& c : cases) EXPECT_EQ(notificationTitle(c.title), c.expected) << c.title;
}

TEST(KnownSession, SkipsOtherAndUnknownSessions) {
  auto make = [](std::string id, SessionStatus status, std::string title) {
    AgentSession session;
    session.id = std::move(id);
    session.status = status;
    session.title = std::move(title);
    return session;
  };
  // The first entry has the right id but an unknown status, and the second has another id. The
  // third is the first that fits both, and it wins over the equally fitting fourth because the
  // list is searched in order.
  std::vector<AgentSession> sessions{make("claude:a", S::unknown, "first"),
                                     make("claude:b", S::idle, "other"),
                                     make("claude:a", S::working, "second"),
                                     make("claude:a", S::idle, "third")};
  auto found = knownSession("claude:a", sessions);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "second");
  // An unknown status alone is treated like no session at all.
  EXPECT_FALSE(knownSession("claude:a", {sessions[0]}));
  EXPECT_FALSE(knownSession("claude:c", sessions));
}

}  // namespace
}  // namespace qm
