// The policy pass keeps its last decision, and the overview its session list, while nothing they
// rest on changes: every input that can change the decision must make a new one, and a pass
// whose inputs are the same must act on the kept one, with a new expiry.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "policy/app_model_fixture.h"

namespace qm::app_model_test {
namespace {

using Status = SessionStatus;

// What the observations hold; `deliver` makes both tools' observations of it at the clock's now.
struct World {
  // The order matters to the tests: they reach sessions by index, with the waiting one first and
  // the completed one second in the base world.
  std::vector<AgentSession> claude;
  std::vector<AgentSession> codex;
  // Exhaustion of the tool as a whole, kept apart from that of the single accounts below, because
  // each can end and change the decision by itself.
  std::optional<Date> codexExhaustedUntil;
  std::vector<ProviderUsageAccount> codexAccounts;
};

// Tells a new decision from a kept one by a counter in the fake launcher. A test delivers a world,
// notes the count, changes something or lets time pass, and runs another pass. The names
// re-exported here are needed because the table's lambdas are not members of the fixture.
class PolicyPassMemoryTest : public PolicyModelTest {
 public:
  // The table's changes act on the model, its clock and its services.
  using PolicyModelTest::model;
  using PolicyModelTest::scheduler;
  using PolicyModelTest::services;

  AgentSession sessionActive(std::string id, Status status, double secondsAgo) {
    return policy_fixtures::makeSession(std::move(id), status, now().addingSeconds(-secondsAgo));
  }

  // One waiting, one recently working and one inactive session.
  World baseWorld() {
    // claude:wait was active 60 seconds ago. The table relies on this: adding 61 seconds to its
    // activity gives a moment one second ahead of now, without needing the clock.
    return {{sessionActive("claude:wait", Status::needsAttention, 60),
             sessionActive("claude:done", Status::completed, 600)},
            {sessionActive("codex:idle", Status::idle, 9000)},
            std::nullopt,
            {}};
  }

  // Both tools go into one receive, Claude first. The model runs a pass of its own on a delivery,
  // so a decision exists before any call to applyPolicy.
  void deliver(const World& world) {
    auto codex = observed("Codex", world.codex);
    codex.usageExhaustedUntil = world.codexExhaustedUntil;
    codex.usageAccounts = world.codexAccounts;
    model->receive({observed("Claude", world.claude), std::move(codex)}, 0);
  }

  // The published sessions, "<group> <id>" each, and "><target>" when it opens elsewhere than
  // in this application.
  std::string listing() {
    std::string text;
    for (const auto& session : published().snapshot.sessions) {
      if (!text.empty()) text += " | ";
      // Every published session must have its group by now. value() throws on a missing one, which
      // fails the test instead of listing a blank.
      text += std::string(toString(session.group.value())) + " " + session.id;
      if (session.openTarget != kOpenTargetSession) text += ">" + session.openTarget;
    }
    return text;
  }

  // Counts the resolvers taken from the launcher, which stands for the number of decisions made.
  // Only differences mean anything, as starting the model may already have added some.
  int decisions() { return services->launcher.resolvers; }
};

struct InputChange {
  const char* name;
  // May be null when the base world is enough.
  std::function<void(World&)> prepare;  // the world before the change
  // Gets the world as prepared and delivered, so it can deliver it again or pick a session from
  // it.
  std::function<void(PolicyPassMemoryTest&, const World&)> change;
  const char* reason;   // the website channel's reason afterwards
  const char* listing;  // the published sessions afterwards
};

// GoogleTest finds this by the parameter's type and prints the case's name in failures instead of
// the raw bytes of the struct.
void PrintTo(const InputChange& c, std::ostream* os) { *os << c.name; }

class EveryInputChange : public PolicyPassMemoryTest,
                         public ::testing::WithParamInterface<InputChange> {};

TEST_P(EveryInputChange, MakesANewDecision) {
  const InputChange& c = GetParam();
  auto& m = startReady();
  World world = baseWorld();
  // An entry's nullptr makes an empty function, and calling that would throw.
  if (c.prepare) c.prepare(world);
  deliver(world);
  // Settles the model on a kept decision before counting, so that whatever is counted later comes
  // from the change.
  m.applyPolicy();
  const int before = decisions();

  // The change may run a pass itself, as a delivery does, so the check below asks for more
  // decisions than before and not for exactly one more.
  c.change(*this, world);
  m.applyPolicy();

  EXPECT_GT(decisions(), before) << "a new decision";
  EXPECT_EQ(m.browsingReason(), c.reason);
  EXPECT_EQ(listing(), c.listing);
  EXPECT_EQ(published().snapshot.websites, m.enabledWebsites());
  // A new decision also has to carry an expiry reckoned from the clock after the change, which
  // some cases move forward.
  EXPECT_EQ(published().snapshot.expiresAt, BrowsingSnapshot::expiresAtFor(now()));
}

// The table stores pointers into this string, so it has to be defined above the table and last as
// long as the tests do.
const std::string kBaseListing =
    "needsInput claude:wait | recentlyWorking claude:done | inactive codex:idle";

// Some cases change an input directly; others only move the clock over a moment the decision
// depends on, with no new delivery. Those moments are placed one second ahead and crossed by two.
// The stale case moves 15 seconds, after which the sessions are no longer listed and the reason is
// "checkingSessions". Most cases end with the same reason and listing as before, so it is the
// counter that shows a new decision was made.
INSTANTIATE_TEST_SUITE_P(
    PolicyPassMemoryTest, EveryInputChange,
    ::testing::Values(
        InputChange{"a delivery of the same observations", nullptr,
                    [](PolicyPassMemoryTest& t, const World& world) { t.deliver(world); },
                    "needsDecision", kBaseListing.c_str()},
        InputChange{"a website rule switched off", nullptr,
                    [](PolicyPassMemoryTest& t, const World&) {
                      t.model->setWebsiteRule(t.model->enabledWebsites().front(), false);
                    },
                    "needsDecision", kBaseListing.c_str()},
        InputChange{"a working session ignored",
                    [](World& world) {
                      // Added last, so that back() finds it in the change. Once ignored it is
                      // missing from the listing, which is the base one again.
                      world.claude.push_back(policy_fixtures::makeSession(
                          "claude:work", Status::working, world.claude[0].lastActivityAt));
                    },
                    [](PolicyPassMemoryTest& t, const World& world) {
                      t.model->toggleIgnoredSession(world.claude.back());
                    },
                    "needsDecision", kBaseListing.c_str()},
        InputChange{"the launcher now opens a session in its desktop app",
                    [](World& world) {
                      // Gives the session an id in the desktop app, while the launcher still makes
                      // no such choice. The change then alters only the launcher's answer, with
                      // the observations as they were.
                      world.codex[0].navigation.desktopID = "0195e3a1-7c2b-7d40-9a51-3f2a6b8c9d10";
                    },
                    [](PolicyPassMemoryTest& t, const World&) {
                      t.services->launcher.openChoices = {
                          {"codex:idle", {SessionOpenTarget::desktop, std::nullopt}}};
                    },
                    "needsDecision",
                    "needsInput claude:wait | recentlyWorking claude:done | inactive "
                    "codex:idle>Codex"},
        InputChange{"the observations grow stale", nullptr,
                    [](PolicyPassMemoryTest& t, const World&) { t.scheduler.clock().advance(15); },
                    "checkingSessions", ""},
        InputChange{"a session's two hours of recent work end",
                    [](World& world) {
                      // 600 + 6599 makes the session 7199 seconds old, one short of two hours. Two
                      // seconds later it is 7201 and moves to the inactive group.
                      world.claude[1].lastActivityAt =
                          world.claude[1].lastActivityAt->addingSeconds(-6599);
                    },
                    [](PolicyPassMemoryTest& t, const World&) { t.scheduler.clock().advance(2); },
                    "needsDecision",
                    "needsInput claude:wait | inactive claude:done | inactive codex:idle"},
        InputChange{"a session's activity from the future comes to pass",
                    [](World& world) {
                      auto soon = world.claude[1];
                      soon.id = "claude:soon";
                      // One second in the future, since claude:wait was active 60 seconds ago.
                      // After the clock moves by two it is one second old and comes before
                      // claude:done as the more recent.
                      soon.lastActivityAt = world.claude[0].lastActivityAt->addingSeconds(61);
                      world.claude.push_back(soon);
                    },
                    [](PolicyPassMemoryTest& t, const World&) { t.scheduler.clock().advance(2); },
                    "needsDecision",
                    "needsInput claude:wait | recentlyWorking claude:soon | recentlyWorking "
                    "claude:done | inactive codex:idle"},
        InputChange{"an account's exhaustion ends",
                    [](World& world) {
                      // The account is exhausted for one more second. Its session was last active
                      // 120 seconds before that moment, 119 seconds ago, so it is listed after
                      // claude:wait, which is more recent.
                      const Date soon = world.claude[0].lastActivityAt->addingSeconds(61);
                      world.codexAccounts = {policy_fixtures::makeAccount("acct", soon)};
                      world.codex.push_back(policy_fixtures::withAccount(
                          policy_fixtures::makeSession("codex:asks", Status::needsAttention,
                                                       soon.addingSeconds(-120)),
                          "acct"));
                    },
                    [](PolicyPassMemoryTest& t, const World&) { t.scheduler.clock().advance(2); },
                    "needsDecision",
                    "needsInput claude:wait | needsInput codex:asks | recentlyWorking "
                    "claude:done | inactive codex:idle"},
        InputChange{"a tool's exhaustion ends",
                    [](World& world) {
                      // The same one second margin, this time for the whole tool and with no
                      // account involved.
                      world.codexExhaustedUntil = world.claude[0].lastActivityAt->addingSeconds(61);
                    },
                    [](PolicyPassMemoryTest& t, const World&) { t.scheduler.clock().advance(2); },
                    "needsDecision", kBaseListing.c_str()}),
    [](const auto& info) { return policy_fixtures::testName(info.param.name); });

TEST_F(PolicyPassMemoryTest, APassOverTheSameInputsKeepsTheDecisionWithANewExpiry) {
  auto& m = startReady();
  deliver(baseWorld());
  // Read straight after the delivery, whose own pass has already made the decision the next two
  // passes should keep.
  const int made = decisions();

  m.applyPolicy();
  // Three seconds are enough to give a different expiry and too few to make the observations stale
  // or move a session to another group.
  scheduler.clock().advance(3);
  m.applyPolicy();

  EXPECT_EQ(decisions(), made);
  EXPECT_EQ(listing(), kBaseListing);
  EXPECT_EQ(published().snapshot.expiresAt, BrowsingSnapshot::expiresAtFor(now()))
      << "the heartbeat's pass renews the policy";
}

TEST_F(PolicyPassMemoryTest, APassStartedInsideAnotherLeavesTheOuterOneItsDecision) {
  auto& m = startReady();
  deliver(baseWorld());
  // A view that switches a website rule off when the app channel's reason changes starts a pass
  // (with a new decision) while the outer pass is still acting on its own.
  bool switched = false;
  QObject::connect(&m, &AppModel::appBlockingReasonChanged, [&] {
    // Lets only the first signal through. The flag is set before the rule is changed, because the
    // inner pass may raise the signal again and would otherwise recurse.
    if (std::exchange(switched, true)) return;
    m.setWebsiteRule(m.enabledWebsites().front(), false);
  });
  World calm = baseWorld();
  // With nobody waiting or working, the app channel's reason changes, which is what starts the
  // inner pass.
  calm.claude[0].status = Status::completed;
  deliver(calm);

  ASSERT_TRUE(switched);
  EXPECT_EQ(m.appBlockingReason(), "noAgentWorking");
  ASSERT_TRUE(lastShieldUpdate().presentation);
  // The shield update must be complete although the inner pass replaced the kept decision in the
  // meantime. An outer pass that read the replaced one through a reference could show wrong or
  // missing sections.
  EXPECT_EQ(lastShieldUpdate().presentation->reason, "noAgentWorking");
  EXPECT_EQ(lastShieldUpdate().presentation->sections.size(), 2u) << "recently working, inactive";
}

TEST_F(PolicyPassMemoryTest, APassBetweenTwoToolsObservationsKeepsNoHalfUpdatedDecision) {
  auto& m = startReady();
  deliver(baseWorld());
  // A view that runs a pass when the observations change does so after Claude's observation is
  // taken in and before Codex's is.
  bool ranBetween = false;
  QObject::connect(&m, &AppModel::observationsChanged, [&] {
    // Runs one pass on the first change only, when Claude's observation is new and Codex's is
    // still the old one.
    if (!std::exchange(ranBetween, true)) m.applyPolicy();
  });
  World asking = baseWorld();
  // The new session belongs to Codex, the tool taken in second, so the pass in between cannot know
  // of it. If that pass's decision were kept for the delivery's own pass, the session would be
  // missing from the listing.
  asking.codex.push_back(sessionActive("codex:asks", Status::needsAttention, 60));
  deliver(asking);

  ASSERT_TRUE(ranBetween);
  EXPECT_NE(listing().find("codex:asks"), std::string::npos)
      << "the delivery's own pass decides over both tools' new observations: " << listing();
}

TEST_F(PolicyPassMemoryTest, TheKeptOverviewFollowsTheTimeItIsAskedFor) {
  startReady();
  // Set before the delivery, so that the delivery's pass sends the companion an overview and the
  // model has one to keep.
  services->companion->paired = true;
  World world = baseWorld();
  // Makes the session 7199 seconds old, one second short of leaving the recent group.
  world.claude[1].lastActivityAt = world.claude[1].lastActivityAt->addingSeconds(-6599);
  deliver(world);
  ASSERT_FALSE(services->companion->overviews.empty());
  auto groupOf = [](const CompanionOverview& overview, const std::string& id) {
    for (const auto& session : overview.sessions) {
      if (session.id == CompanionOverview::hashedIdentifier(id)) return session.group;
    }
    ADD_FAILURE() << id << " is not in the overview";
    // Neither expectation below asks for this group, so a session that is not found also fails the
    // comparison.
    return SessionGroup::working;
  };
  EXPECT_EQ(groupOf(services->companion->overviews.back(), "claude:done"),
            SessionGroup::recentlyWorking);

  // Only the time passed in moves; the clock and the observations stay. At 7201 seconds the
  // session is inactive, so a kept list has to be checked against the time asked for and not
  // against the clock.
  const Date later = now().addingSeconds(2);
  EXPECT_EQ(groupOf(model->makeCompanionOverview(later).value(), "claude:done"),
            SessionGroup::inactive);
  // Going back matters too: the list just made for the later moment would give the wrong group
  // here.
  EXPECT_EQ(groupOf(model->makeCompanionOverview(now()).value(), "claude:done"),
            SessionGroup::recentlyWorking)
      << "asked again for the earlier moment";
}

}  // namespace
}  // namespace qm::app_model_test
