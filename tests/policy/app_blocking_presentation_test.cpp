/*
 * Turns browsing snapshots into app-blocking presentations and checks what comes out. A snapshot's
 * reason first decides whether there is a presentation at all; its sessions then become cards,
 * sorted into sections by their group. The helpers build the input: listed makes one session,
 * snapshot wraps sessions with a reason, and sectionIDs reduces a result to its section order. The
 * session ids link an optional map of open choices to the cards, and equality between whole
 * presentations is what tells whether anything shown has changed.
 */
#include "policy/app_blocking_presentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/policy_fixtures.h"

namespace qm {
namespace {

using namespace policy_fixtures;
using Card = AppBlockingPresentation::Card;

// The session was last active 90 seconds before the fixture's fixed time and carries an account
// label, so a test that needs these fields absent or different has to overwrite them afterwards.
BrowsingSession listed(std::string id, SessionStatus status, std::optional<SessionGroup> group) {
  auto session = makeSession(std::move(id), status, secondsAgo(90));
  return BrowsingSession(session, false, group, "me@example.com");
}

// The expiry is written in milliseconds since 1970, 12 seconds after kNow. No test here asserts on
// it or on the website list; they only make the snapshot complete.
BrowsingSnapshot snapshot(std::string reason, std::vector<BrowsingSession> sessions) {
  BrowsingSnapshot s;
  s.expiresAt = kNow.addingSeconds(12).millisecondsSince1970();
  s.websites = {"example.com"};
  s.reason = std::move(reason);
  s.sessions = std::move(sessions);
  return s;
}

// Keeps the order of the sections, so comparing the result checks the display order as well as
// which sections exist.
std::vector<std::string> sectionIDs(const AppBlockingPresentation& presentation) {
  std::vector<std::string> ids;
  for (const auto& section : presentation.sections) ids.push_back(section.id);
  return ids;
}

TEST(AppBlockingPresentationTest, OnlyBlockingReasonsShieldApps) {
  for (const char* reason : {"needsDecision", "noAgentWorking", "checkingSessions"}) {
    auto presentation = AppBlockingPresentation::make(snapshot(reason, {}));
    ASSERT_TRUE(presentation) << reason;
    EXPECT_EQ(presentation->reason, reason);
    // A blocking reason alone is enough: without any session there is still a presentation, just
    // one with no sections.
    EXPECT_TRUE(presentation->sections.empty());
  }
  for (const char* reason :
       {"agentsWorking", "unavailable", "providerLimits", "manualAllow", "manualBlock"}) {
    EXPECT_EQ(AppBlockingPresentation::make(snapshot(reason, {})), std::nullopt) << reason;
  }
}

TEST(AppBlockingPresentationTest, SectionsFollowTheDisplayOrderAndKeepTheSessionOrder) {
  // The groups arrive as working, inactive, recently working, needs input, inactive, which differs
  // from the expected display order. The two inactive sessions are apart and i1 comes before i0,
  // so sorting the cards by id would fail the checks below.
  auto presentation = AppBlockingPresentation::make(
      snapshot("noAgentWorking",
               {listed("claude:w", SessionStatus::working, SessionGroup::working),
                listed("claude:i1", SessionStatus::idle, SessionGroup::inactive),
                listed("claude:r", SessionStatus::completed, SessionGroup::recentlyWorking),
                listed("claude:n", SessionStatus::needsAttention, SessionGroup::needsInput),
                listed("claude:i0", SessionStatus::completed, SessionGroup::inactive)}));
  ASSERT_TRUE(presentation);
  EXPECT_EQ(sectionIDs(*presentation),
            (std::vector<std::string>{"needsInput", "recentlyWorking", "inactive", "working"}));
  const auto& sections = presentation->sections;
  EXPECT_EQ(sections[0].title, "Needs Input");
  EXPECT_TRUE(sections[0].needsInput);
  EXPECT_EQ(sections[1].title, "Recently Working");
  EXPECT_EQ(sections[2].title, "Inactive");
  EXPECT_EQ(sections[3].title, "Working");
  for (std::size_t i = 1; i < sections.size(); ++i) EXPECT_FALSE(sections[i].needsInput);
  ASSERT_EQ(sections[2].cards.size(), 2u);
  EXPECT_EQ(sections[2].cards[0].id, "claude:i1");
  EXPECT_EQ(sections[2].cards[1].id, "claude:i0");
}

TEST(AppBlockingPresentationTest, ASessionWithoutGroupJoinsTheReasonsDefaultSection) {
  // The same idle session without a group is used for both reasons. It lands in needsInput here
  // and in inactive below, so the reason picks the section and not the session's status.
  auto waiting = AppBlockingPresentation::make(
      snapshot("needsDecision", {listed("claude:a", SessionStatus::idle, std::nullopt)}));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(sectionIDs(*waiting), std::vector<std::string>{"needsInput"});

  auto idle = AppBlockingPresentation::make(
      snapshot("noAgentWorking", {listed("claude:a", SessionStatus::idle, std::nullopt)}));
  ASSERT_TRUE(idle);
  EXPECT_EQ(sectionIDs(*idle), std::vector<std::string>{"inactive"});
}

TEST(AppBlockingPresentationTest, CardsCarryTheSessionsFields) {
  BrowsingSession session = listed("codex:a", SessionStatus::working, SessionGroup::needsInput);
  session.provider = "Codex CLI";
  session.ignoredForBlocking = true;
  // Activity is a count of milliseconds held in a double. The card turns it into a Date, so
  // 1'700'000'000'123 ms must come out as 1'700'000'000'123'000 microseconds, with the 123 ms
  // kept.
  session.lastActivityAt = 1'700'000'000'123.0;
  BrowsingSession bare =
      listed("claude:b", SessionStatus::needsAttention, SessionGroup::needsInput);
  bare.project.reset();
  bare.accountLabel.reset();
  bare.status.reset();
  bare.lastActivityAt.reset();

  // Only codex:a gets an entry in the choices, which are looked up by session id.
  const SessionOpenChoice choice{SessionOpenTarget::terminal, "Wait."};
  auto presentation = AppBlockingPresentation::make(snapshot("needsDecision", {session, bare}),
                                                    {{"codex:a", choice}});
  ASSERT_TRUE(presentation);
  ASSERT_EQ(presentation->sections.size(), 1u);
  const auto& cards = presentation->sections[0].cards;
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0], (Card{"codex:a", "Title of codex:a", "Codex CLI", "a", "me@example.com",
                            SessionStatus::working, true,
                            Date::fromMicrosecondsSince1970(1'700'000'000'123'000), choice}));
  // A session whose choice is not known leaves it to the application.
  EXPECT_EQ(cards[1], (Card{"claude:b", "Title of claude:b", "Claude", std::nullopt, std::nullopt,
                            std::nullopt, false, std::nullopt, std::nullopt}));
}

TEST(AppBlockingPresentationTest, ADifferentActivityTimeMakesAnotherPresentation) {
  BrowsingSession session =
      listed("claude:a", SessionStatus::needsAttention, SessionGroup::needsInput);
  auto first = AppBlockingPresentation::make(snapshot("needsDecision", {session}));
  auto same = AppBlockingPresentation::make(snapshot("needsDecision", {session}));
  // One millisecond is the smallest whole step of this field, so equality must compare the
  // activity time without rounding it to seconds.
  session.lastActivityAt = *session.lastActivityAt + 1;
  auto later = AppBlockingPresentation::make(snapshot("needsDecision", {session}));
  ASSERT_TRUE(first && later);
  EXPECT_EQ(first, same);
  // Reason and section count still match, which leaves the card's time as the only cause of the
  // inequality below.
  EXPECT_EQ(first->reason, later->reason);
  EXPECT_EQ(first->sections.size(), later->sections.size());
  EXPECT_NE(first, later) << "the shields must redraw";
}

}  // namespace
}  // namespace qm
