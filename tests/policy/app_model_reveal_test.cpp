// Opening a session by its id: the reveal of a notification click, which waits up to 12 s for
// the session, and session links, which do not wait.

#include "policy/app_model_fixture.h"
#include "policy/policy_fixtures.h"
#include "policy/session_link.h"

namespace qm::app_model_test {
namespace {

using policy_fixtures::makeObservation;
using policy_fixtures::makeSession;

// These tests build a model with start(), feed it sessions, ask for one by id, and then read what
// the launcher opened, the error text and the shared call log. A reveal depends on the test
// scheduler, so a session that is not known yet is found only when a test advances it.
class AppModelRevealTest : public AppModelTest {
 protected:
  // A model that already knows these Claude sessions.
  CountingAppModel& knowing(std::vector<AgentSession> sessions) {
    // start() is called again for each table case. The tables expect one activation per case and
    // only that case's session in opened(), so nothing may carry over from the model before.
    auto& m = start();
    // The observation goes straight to the model without starting it, which lets the link test
    // check that isStarted() is still false.
    m.receive({makeObservation("Claude", std::move(sessions))}, 0);
    return m;
  }

  // Both halves matter: the request selects the Overview and the activation brings the application
  // forward. The count must be exactly one, so a second activation for the same reveal fails too.
  bool overviewShown() {
    return model->overviewRequest() &&
           std::count(log.begin(), log.end(), "activateApplication") == 1;
  }

  const std::vector<std::string>& opened() { return services->launcher.opened; }
};

// The reveal is asked for before the model has heard of the session, so it has to keep polling,
// and the callback must wait until the session has been opened.
TEST_F(AppModelRevealTest, ASessionThatAppearsLaterOpensAtTheNextPoll) {
  auto& m = start();
  bool done = false;
  m.revealSession("claude:late", [&done] { done = true; });
  EXPECT_TRUE(m.isStarted()) << "the reveal starts the model";

  // Three seconds are well inside the twelve-second wait, so the reveal is still pending when the
  // session arrives.
  scheduler.advance(3);
  EXPECT_TRUE(opened().empty());
  m.receive({makeObservation("Claude", {makeSession("claude:late", SessionStatus::needsAttention)})},
            0);
  scheduler.advance(AppModel::kRevealPollInterval);
  EXPECT_EQ(opened(), std::vector<std::string>{"claude:late"});
  EXPECT_TRUE(done);
  EXPECT_FALSE(m.sessionOpenError());
  EXPECT_FALSE(overviewShown());
}

TEST_F(AppModelRevealTest, AKnownSessionOpensAtOnce) {
  auto& m = knowing({makeSession("claude:a", SessionStatus::completed)});
  m.revealSession("claude:a");
  EXPECT_EQ(opened(), std::vector<std::string>{"claude:a"});
}

TEST_F(AppModelRevealTest, ASessionThatNeverBecomesKnownEndsAfterTwelveSecondsWithTheOverview) {
  struct Case {
    const char* description;
    std::vector<AgentSession> sessions;
  };
  // A session listed with the status unknown counts as not there yet, so both cases run out the
  // full wait.
  const Case cases[] = {
      {"never appears", {makeSession("claude:other", SessionStatus::working)}},
      {"stays unknown", {makeSession("claude:x", SessionStatus::unknown)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    auto& m = knowing(c.sessions);
    bool done = false;
    m.revealSession("claude:x", [&done] { done = true; });
    // This stops at 11.9 s of the 12 s wait, where neither the callback nor the error nor the
    // Overview may have come.
    scheduler.advance(AppModel::kRevealWaitSeconds - 0.1);
    EXPECT_FALSE(done);
    EXPECT_FALSE(m.sessionOpenError());
    EXPECT_FALSE(m.overviewRequest());

    // Two poll intervals carry the clock past the deadline and leave room for a poll that falls
    // just after it.
    scheduler.advance(2 * AppModel::kRevealPollInterval);
    EXPECT_TRUE(done);
    EXPECT_TRUE(opened().empty()) << "nothing is opened";
    EXPECT_EQ(m.sessionOpenError(), std::string(AppModel::kSessionUnavailableText));
    EXPECT_TRUE(overviewShown());
  }
}

TEST_F(AppModelRevealTest, AFailedOpeningShowsTheOverviewWithItsReason) {
  auto& m = knowing({makeSession("claude:a", SessionStatus::idle)});
  // The launcher's own text must reach sessionOpenError() unchanged, not be replaced by the
  // general text for an unavailable session.
  services->launcher.errors["claude:a"] = "The terminal could not be opened.";
  m.revealSession("claude:a");
  EXPECT_EQ(m.sessionOpenError(), "The terminal could not be opened.");
  EXPECT_TRUE(overviewShown());
}

TEST_F(AppModelRevealTest, TheRevealWaitsForASlowOpeningBeforeShowingTheOverview) {
  auto& m = knowing({makeSession("claude:a", SessionStatus::idle)});
  services->launcher.errors["claude:a"] = "Claude is not installed.";
  services->launcher.holdAnswers = true;
  m.revealSession("claude:a");
  // While the launcher holds its answer, the reveal cannot know whether the opening failed, so
  // asking for the Overview now would be too early.
  EXPECT_FALSE(m.overviewRequest());
  services->launcher.answerHeld();
  EXPECT_TRUE(overviewShown());
}

TEST_F(AppModelRevealTest, SessionLinksOpenTheSessionTheyNameWithoutWaiting) {
  // With no session to open and unavailable false, the link is ignored without an error, which
  // differs from a valid link whose session is missing.
  struct Case {
    const char* url;
    std::optional<std::string> opens;  // none: nothing is opened
    bool unavailable = false;          // the "no longer available" error
  };
  // Scheme and host are compared with their case, and the first id item wins, so
  // id=claude:abc&id=claude:u opens claude:abc. An empty id= is still a session link and ends in
  // the error, while id without an equals sign, a broken escape such as %zz or a raw space means
  // no session link at all.
  const Case cases[] = {
      {"quillmere://session?id=claude:abc", "claude:abc"},
      {"quillmere://session?id=claude%3Aabc", "claude:abc"},
      {"quillmere://session?x=1&id=claude:abc&id=claude:u", "claude:abc"},
      {"quillmere://session?id=claude:u", "claude:u"},  // whatever its status
      {"quillmere://session?id=claude%3Agone", std::nullopt, true},
      {"quillmere://session?id=", std::nullopt, true},
      {"Quillmere://session?id=claude:abc", std::nullopt},
      {"QUILLMERE://session?id=claude:abc", std::nullopt},
      {"quillmere://Session?id=claude:abc", std::nullopt},
      {"quillmere://sessions?id=claude:abc", std::nullopt},
      {"other://session?id=claude:abc", std::nullopt},
      {"quillmere://session", std::nullopt},
      {"quillmere://session?id", std::nullopt},
      {"quillmere://session?ids=claude:abc", std::nullopt},
      {"quillmere://session?id=claude%zz", std::nullopt},
      {"quillmere://session?id=claude:abc extra", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A reveal would wait in vain for claude:u because its status is unknown, but a link opens it
    // at once.
    auto& m = knowing({makeSession("claude:abc", SessionStatus::working),
                       makeSession("claude:u", SessionStatus::unknown)});
    bool done = false;
    m.handleURL(c.url, [&done] { done = true; });
    // The scheduler is never advanced here, so the callback must run within handleURL(), even for
    // a link that is ignored.
    EXPECT_TRUE(done);
    EXPECT_EQ(opened(), c.opens ? std::vector<std::string>{*c.opens} : std::vector<std::string>{});
    EXPECT_EQ(m.sessionOpenError(),
              c.unavailable ? std::optional<std::string>(AppModel::kSessionUnavailableText)
                            : std::nullopt);
    EXPECT_FALSE(m.overviewRequest()) << "a link never asks for the Overview";
    EXPECT_EQ(std::count(log.begin(), log.end(), "activateApplication"), 0);
    EXPECT_FALSE(m.isStarted());
  }
}

TEST(SessionLinkID, TakesTheFirstIDItemDecoded) {
  // The %3A is decoded to a colon after the items are split, and the second id is dropped.
  EXPECT_EQ(sessionLinkID("quillmere://session?id=codex%3A019a-b&id=c"), "codex:019a-b");
  // Decoding a plus as a space, as web forms do, would turn this id into "a b" and name another
  // session.
  EXPECT_EQ(sessionLinkID("quillmere://session?id=a+b"), "a+b") << "a plus is no space here";
  EXPECT_EQ(sessionLinkID("quillmere://session/?id=a#top"), "a");
  EXPECT_FALSE(sessionLinkID("quillmere:session?id=a")) << "no host";
  // The escape %00 decodes to a zero character, and the whole link is refused rather than the id
  // cut to "a".
  EXPECT_FALSE(sessionLinkID("quillmere://session?id=a%00b"));
}

}  // namespace
}  // namespace qm::app_model_test
