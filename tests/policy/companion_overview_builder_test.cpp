// The overview the model builds for paired companion devices: which sessions go in and in which
// order, how long their texts may be, and how usage accounts become usage entries.

#include <cstdio>
#include <functional>

#include "policy/app_model_fixture.h"
#include "policy/policy_fixtures.h"

namespace qm::app_model_test {
namespace {

using Overview = CompanionOverview;
using policy_fixtures::makeAccount;
using policy_fixtures::makeObservation;
using policy_fixtures::makeSession;

// Gathers the steps the tests share. Every time is set relative to now(), read from the fixture's
// scheduler clock, so a reset or an activity keeps its distance from the moment the overview is
// asked for. The overview helpers start the model, deliver both tools' observations in a single
// receive and ask for the overview at that same now().
class OverviewBuilderTest : public AppModelTest {
 protected:
  Date now() { return scheduler.clock().now(); }

  // A Claude session last active `secondsAgo` before now.
  AgentSession session(std::string id, SessionStatus status, double secondsAgo) {
    // The age is subtracted, so a larger `secondsAgo` means an older session, and a negative one
    // would put the activity in the future.
    return makeSession(std::move(id), status, now().addingSeconds(-secondsAgo));
  }

  // `count` sessions "claude:<prefix><n>", the first the most recent.
  std::vector<AgentSession> sessions(const std::string& prefix, int count, SessionStatus status,
                                     double firstSecondsAgo) {
    std::vector<AgentSession> made;
    for (int i = 0; i < count; ++i) {
      // The buffer holds 31 characters and the terminator: seven for "claude:", at least three for
      // the number, so up to 21 for the prefix. A longer prefix would be cut together with the
      // numbers behind it, and the ids would stop being distinct.
      char id[32];
      std::snprintf(id, sizeof id, "claude:%s%03d", prefix.c_str(), i);
      // Each session is one second older than the one before, so no two in a batch tie on
      // activity. Ten sessions from 60 run from 60 to 69 seconds ago, which is the order the tests
      // expect back.
      made.push_back(session(id, status, firstSecondsAgo + i));
    }
    return made;
  }

  // The overview over these Claude sessions and an empty Codex observation.
  Overview overviewOf(std::vector<AgentSession> claude) {
    auto& m = start();
    // Codex is delivered too, although it has no sessions, because the model gives no overview
    // until it has heard from both tools.
    m.receive({makeObservation("Claude", std::move(claude)), makeObservation("Codex")}, 0);
    auto overview = m.makeCompanionOverview(now());
    EXPECT_TRUE(overview);
    // A missing overview has already been recorded as a failure. The empty one returned here lets
    // the caller's comparisons fail as well, without reading an empty optional.
    return overview.value_or(Overview());
  }

  // The usage entries of these Claude and Codex observations.
  Overview overviewWith(ProviderObservation claude, ProviderObservation codex) {
    // Unlike overviewOf, both observations come from the caller, so a test can set accounts and
    // resolution flags on either side.
    auto& m = start();
    m.receive({std::move(claude), std::move(codex)}, 0);
    auto overview = m.makeCompanionOverview(now());
    EXPECT_TRUE(overview);
    return overview.value_or(Overview());
  }

  // Gives a window of 300 minutes with 40 percent used. The sign of `resetsInSeconds` decides its
  // kind: 600 is a current window, -600 one whose reset has passed.
  ProviderUsageWindow window(std::string id, double resetsInSeconds) {
    return {std::move(id), 300, 40, now().addingSeconds(resetsInSeconds)};
  }

  ProviderUsageAccount account(std::string id, std::vector<ProviderUsageWindow> windows) {
    ProviderUsageAccount made = makeAccount(std::move(id));
    // Replaces the sample time makeAccount sets with one a minute before this clock's now, so a
    // reading of the account's own can be told from the desktop snapshot's, which is 900 seconds
    // old.
    made.sampledAt = now().addingSeconds(-60);
    made.windows = std::move(windows);
    return made;
  }

  // makeObservation marks usage accounts as resolved, and that stays so here. A test about
  // unresolved accounts has to clear the flag afterwards.
  static ProviderObservation withAccounts(std::string provider,
                                          std::vector<ProviderUsageAccount> accounts) {
    ProviderObservation observation = makeObservation(std::move(provider));
    observation.usageAccounts = std::move(accounts);
    return observation;
  }

  // The overview lists hashed identifiers instead of session ids, so expected lists are hashed the
  // same way. The order is kept, because the tests compare order as well as content.
  static std::vector<std::string> hashedIDs(const std::vector<AgentSession>& sessions) {
    std::vector<std::string> ids;
    for (const auto& s : sessions) ids.push_back(Overview::hashedIdentifier(s.id));
    return ids;
  }
  static std::vector<std::string> listedIDs(const Overview& overview) {
    std::vector<std::string> ids;
    for (const auto& s : overview.sessions) ids.push_back(s.id);
    return ids;
  }
};

TEST_F(OverviewBuilderTest, NoOverviewUntilBothToolsHaveBeenObserved) {
  auto& m = start();
  EXPECT_FALSE(m.makeCompanionOverview(now()));
  // One tool's observation is not enough, even a healthy one. Codex's then arrives in a separate
  // receive, which shows that the model remembers Claude's between deliveries.
  m.receive({makeObservation("Claude")}, 0);
  EXPECT_FALSE(m.makeCompanionOverview(now()));
  m.receive({makeObservation("Codex")}, 0);
  auto overview = m.makeCompanionOverview(now());
  ASSERT_TRUE(overview);
  EXPECT_TRUE(overview->monitoring);
  // An observation without sessions still counts as having observed the tool: the overview exists
  // and is merely empty.
  EXPECT_TRUE(overview->sessions.empty());
  EXPECT_FALSE(overview->pendingUsageProviders);
}

TEST_F(OverviewBuilderTest, SessionsCarryHashedIDsGroupsAndStatusesInDisplayOrder) {
  const auto recent = sessions("r", 10, SessionStatus::completed, 60);
  // 10,000 seconds is over two and three quarter hours, beyond the two hours that count as recent
  // work, so these land in the inactive group. The completed ones, a minute old, count as recently
  // working.
  const auto inactive = sessions("i", 10, SessionStatus::idle, 10'000);
  const auto working = sessions("w", 10, SessionStatus::working, 30);
  // Delivered as working, inactive, recent, the reverse of the expected display order, so a
  // builder that kept the order of delivery would fail.
  std::vector<AgentSession> all = working;
  all.insert(all.end(), inactive.begin(), inactive.end());
  all.insert(all.end(), recent.begin(), recent.end());

  const Overview overview = overviewOf(all);
  std::vector<std::string> expected = hashedIDs(recent);
  for (const auto& group : {inactive, working}) {
    auto ids = hashedIDs(group);
    expected.insert(expected.end(), ids.begin(), ids.end());
  }
  EXPECT_EQ(listedIDs(overview), expected);

  const Overview::Session& first = overview.sessions.front();
  EXPECT_EQ(first.title, recent.front().title);
  EXPECT_EQ(first.provider, "Claude");
  EXPECT_EQ(first.group, SessionGroup::recentlyWorking);
  EXPECT_EQ(first.status, Overview::Status::completed);
  EXPECT_EQ(first.lastActivityAt, recent.front().lastActivityAt);
  // Each group has ten sessions, so index 10 is the first inactive one and index 20 the first
  // working one.
  EXPECT_EQ(overview.sessions[10].group, SessionGroup::inactive);
  EXPECT_EQ(overview.sessions[20].status, Overview::Status::working);
  EXPECT_EQ(overview.working, 10);
  // Completed and idle sessions are both counted as idle: 10 + 10.
  EXPECT_EQ(overview.idle, 20);
}

TEST_F(OverviewBuilderTest, ManyWaitingSessionsLeaveRoomForTheFirstOfTheOtherGroups) {
  const auto waiting = sessions("n", 400, SessionStatus::needsAttention, 10);
  const auto working = sessions("w", 2, SessionStatus::working, 5);
  std::vector<AgentSession> all = waiting;
  all.insert(all.end(), working.begin(), working.end());

  const Overview overview = overviewOf(all);
  std::vector<std::string> expected = hashedIDs(waiting);
  // The list holds 300 sessions. The first two waiting and both working ones are sure of a place,
  // which leaves 296 for the rest in display order, all of them waiting: 2 + 296 = 298.
  expected.resize(298);
  // The working sessions keep their place at the end of the display order. Being sure of a place
  // does not move them forward.
  for (const auto& id : hashedIDs(working)) expected.push_back(id);
  EXPECT_EQ(listedIDs(overview), expected);
  // The counts include the sessions left out.
  EXPECT_EQ(overview.needsInput, 400);
  EXPECT_EQ(overview.working, 2);
  EXPECT_EQ(overview.idle, 0);
}

TEST_F(OverviewBuilderTest, OnlyTheFirstTwoOfAGroupAreSureOfAPlace) {
  const auto recent = sessions("r", 5, SessionStatus::completed, 60);
  const auto inactive = sessions("i", 350, SessionStatus::idle, 10'000);
  const auto working = sessions("w", 3, SessionStatus::working, 5);
  // The largest group is delivered first and the recent sessions last, so neither the choice nor
  // the order can come from delivery.
  std::vector<AgentSession> all = inactive;
  all.insert(all.end(), working.begin(), working.end());
  all.insert(all.end(), recent.begin(), recent.end());

  // Six preferred sessions leave a budget of 294: the other three recent ones and 291 inactive.
  const Overview overview = overviewOf(all);
  std::vector<std::string> expected = hashedIDs(recent);
  auto inactiveIDs = hashedIDs(inactive);
  // Two inactive sessions are sure of a place and 291 come from the budget, hence 293 of the 350.
  expected.insert(expected.end(), inactiveIDs.begin(), inactiveIDs.begin() + 293);
  auto workingIDs = hashedIDs(working);
  // The third working session is left out, because the budget is spent in display order and runs
  // out within the inactive group before it.
  expected.insert(expected.end(), workingIDs.begin(), workingIDs.begin() + 2);
  EXPECT_EQ(listedIDs(overview), expected);
  EXPECT_EQ(overview.sessions.size(), 300u);
  // All 350 inactive and five recent sessions are counted, not just the 298 of them that are
  // listed.
  EXPECT_EQ(overview.idle, 355);
}

TEST_F(OverviewBuilderTest, TextsAreCutToUserPerceivedCharacters) {
  // A family emoji: three people joined by zero-width joiners, one character.
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  auto repeated = [](const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
  };
  struct Case {
    std::string title;
    std::string listed;
  };
  // Titles are limited to 160 characters: 200 are cut, exactly 160 stay whole, and 170 families
  // become 160. One family is 18 bytes and five code points, so a limit counted in either would
  // keep far fewer than 160 families or split one.
  const Case cases[] = {
      {repeated("a", 200), repeated("a", 160)},
      {repeated("b", 160), repeated("b", 160)},
      {repeated(family, 170), repeated(family, 160)},
  };
  for (const Case& c : cases) {
    AgentSession titled = session("claude:t", SessionStatus::working, 1);
    // Set after the session is built, since makeSession derives a title from the id.
    titled.title = c.title;
    EXPECT_EQ(overviewOf({titled}).sessions.at(0).title, c.listed);
  }

  // The "codex:" prefix makes makeSession mark the session as observed, which a Codex session
  // needs in order to be visible.
  AgentSession named = session("codex:p", SessionStatus::working, 1);
  // Only the session's own provider text is long. The observation is still filed under "Codex", so
  // the model recognises the tool.
  named.provider = "Codex " + repeated("x", 50);
  auto& m = start();
  m.receive({makeObservation("Claude"), makeObservation("Codex", {named})}, 0);
  // Provider names are limited to 40 characters: the six of "Codex " and 34 of the 50 that follow.
  EXPECT_EQ(m.makeCompanionOverview(now())->sessions.at(0).provider, "Codex " + repeated("x", 34));
}

TEST_F(OverviewBuilderTest, AccountsAreLabelledByWorkspaceEmailOrProfile) {
  // 120 letters and the twelve characters of "@example.com" make 132, over the 100 allowed for the
  // detail. What remains is letters only.
  const std::string longMail = std::string(120, 'm') + "@example.com";
  struct Case {
    const char* description;
    std::optional<std::string> email, workspace, profile;
    std::optional<std::string> account, detail;
  };
  // The workspace is the first choice for the label, then the e-mail, then the profile name. The
  // e-mail becomes the detail only beside a workspace that differs from it, so the same text is
  // not shown twice. With none of the three, both label and detail stay absent instead of turning
  // into empty strings.
  const Case cases[] = {
      {"workspace and e-mail", "ada@example.com", "Lab", std::nullopt, "Lab", "ada@example.com"},
      {"e-mail only", "ada@example.com", std::nullopt, "work", "ada@example.com", std::nullopt},
      {"profile only", std::nullopt, std::nullopt, "work", "work", std::nullopt},
      {"none of them", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a workspace named like the e-mail", "ada@example.com", "ada@example.com", std::nullopt,
       "ada@example.com", std::nullopt},
      {"a long e-mail", longMail, "Lab", std::nullopt, "Lab", longMail.substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ProviderUsageAccount labelled = account("acct", {window("five_hour", 600)});
    labelled.email = c.email;
    labelled.workspace = c.workspace;
    labelled.profileName = c.profile;
    const Overview overview =
        overviewWith(withAccounts("Claude", {labelled}), makeObservation("Codex"));
    ASSERT_EQ(overview.limits.size(), 1u);
    EXPECT_EQ(overview.limits[0].account, c.account);
    EXPECT_EQ(overview.limits[0].accountDetail, c.detail);
    // The hashed text is the provider followed directly by the account id, with no separator. The
    // same account id under two tools thus gives two entry ids.
    EXPECT_EQ(overview.limits[0].id, Overview::hashedIdentifier("Claudeacct"));
    EXPECT_EQ(overview.limits[0].provider, "Claude");
  }
}

TEST_F(OverviewBuilderTest, UsageIsCappedPerToolAndPerAccount) {
  std::vector<ProviderUsageAccount> codexAccounts;
  for (int i = 0; i < 25; ++i) {
    // 25 accounts exceed the limit of 20 for a tool, and the numbered ids show which of them are
    // kept.
    codexAccounts.push_back(account("codex:" + std::to_string(i), {window("primary", 600)}));
  }
  std::vector<ProviderUsageWindow> windows;
  for (int i = 0; i < 15; ++i) windows.push_back(window("w" + std::to_string(i), 600));
  // Only the first window gets an id over the limit of 64 characters. The others keep their
  // numbers, so the last one kept can be recognised as "w11".
  windows.front().id = std::string(70, 'x');
  const Overview overview = overviewWith(withAccounts("Claude", {account("a", windows)}),
                                         withAccounts("Codex", codexAccounts));

  // One Claude account and the first 20 of Codex's 25. The limit applies to each tool separately,
  // so Claude's entry does not use up one of Codex's places.
  ASSERT_EQ(overview.limits.size(), 21u);
  const Overview::Usage& claude = overview.limits.front();
  EXPECT_EQ(claude.provider, "Claude") << "Claude's entries come first";
  ASSERT_EQ(claude.windows.size(), 12u);
  EXPECT_EQ(claude.windows[0].id, std::string(64, 'x'));
  EXPECT_EQ(claude.windows[11].id, "w11");
  EXPECT_EQ(claude.windows[1].durationMinutes, 300);
  EXPECT_EQ(claude.windows[1].usedPercent, 40);
  EXPECT_EQ(claude.windows[1].resetsAt, now().addingSeconds(600));
  EXPECT_EQ(overview.limits[1].id, Overview::hashedIdentifier("Codexcodex:0"));
  // Codex's accounts keep their order and the last five are dropped, so the final entry is number
  // 19.
  EXPECT_EQ(overview.limits.back().id, Overview::hashedIdentifier("Codexcodex:19"));
}

TEST_F(OverviewBuilderTest, TheShownWindowsComeFromTheRightSource) {
  const Date snapshotTime = now().addingSeconds(-900);
  struct Case {
    const char* description;
    // Changes an account that starts with one current and one outdated window, in that order. Each
    // case sets only what makes it different.
    std::function<void(ProviderUsageAccount&)> setUp;
    std::vector<std::string> windows;
    // `fromSnapshot` says which sample time to expect: the desktop snapshot's, or else the
    // account's own.
    bool fromSnapshot, isCached, unavailable;
  };
  const Case cases[] = {
      {"a fresh reading keeps only the current windows",
       [](ProviderUsageAccount&) {}, {"current"}, false, false, false},
      {"saved Claude usage is shown as it is",
       [](ProviderUsageAccount& a) { a.usesSavedClaudeUsage = true; },
       {"current", "outdated"}, false, false, false},
      {"an unreadable quota with a current window is cached",
       [](ProviderUsageAccount& a) { a.quotaUnavailable = true; }, {"current"}, false, true,
       false},
      {"an unreadable quota with only outdated windows is unavailable",
       [](ProviderUsageAccount& a) {
         a.quotaUnavailable = true;
         // Removes "current", the first window, and leaves only the outdated one. That one is not
         // shown, so the entry has no windows and is reported as unavailable instead of cached.
         a.windows.erase(a.windows.begin());
       },
       {}, false, false, true},
      {"the desktop app's reading stands in for no windows of its own",
       [snapshotTime](ProviderUsageAccount& a) {
         // With no windows of its own, the account falls back on the desktop snapshot. The
         // snapshot's window reset a second before the snapshot was taken, 901 seconds before now,
         // and is still listed: the check for current windows does not apply to it.
         a.windows.clear();
         a.quotaUnavailable = true;
         a.desktopUsage = ClaudeDesktopUsageSnapshot{
             snapshotTime, {{"desktop", 10080, 12, snapshotTime.addingSeconds(-1)}}};
       },
       {"desktop"}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ProviderUsageAccount read = account("a", {window("current", 600), window("outdated", -600)});
    // The exhaustion must reach the entry whichever source supplies the windows, so it is set for
    // every case and compared at the end.
    read.exhaustedUntil = now().addingSeconds(600);
    c.setUp(read);
    const Overview overview = overviewWith(withAccounts("Claude", {read}), makeObservation("Codex"));
    // The account keeps its entry even in the case where no window can be shown.
    ASSERT_EQ(overview.limits.size(), 1u);
    const Overview::Usage& usage = overview.limits[0];
    std::vector<std::string> ids;
    for (const auto& shown : usage.windows) ids.push_back(shown.id);
    EXPECT_EQ(ids, c.windows);
    EXPECT_EQ(usage.sampledAt, c.fromSnapshot ? snapshotTime : read.sampledAt);
    EXPECT_EQ(usage.exhaustedUntil, read.exhaustedUntil);
    EXPECT_EQ(usage.isCached, c.isCached);
    EXPECT_EQ(usage.unavailable, c.unavailable);
  }
}

TEST_F(OverviewBuilderTest, ToolsStillResolvingWithoutEntriesArePending) {
  struct Case {
    const char* description;
    bool claudeResolved, claudeHasUsage, codexResolved;
    // Absent when nothing is pending, not an empty list. The names come in the fixed order Claude,
    // Codex.
    std::optional<std::vector<std::string>> pending;
  };
  // A tool is pending only if its accounts are unresolved and it has no entry yet. In the last
  // case Claude is still resolving but already has one, so it is not named.
  const Case cases[] = {
      {"both resolved", true, false, true, std::nullopt},
      {"Codex resolving", true, false, false, std::vector<std::string>{"Codex"}},
      {"both resolving", false, false, false, std::vector<std::string>{"Claude", "Codex"}},
      {"Claude resolving with an entry", false, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ProviderObservation claude =
        c.claudeHasUsage ? withAccounts("Claude", {account("a", {window("current", 600)})})
                         : makeObservation("Claude");
    // Set after the observation is built, because makeObservation marks the accounts as resolved.
    claude.usageAccountsResolved = c.claudeResolved;
    ProviderObservation codex = makeObservation("Codex");
    codex.usageAccountsResolved = c.codexResolved;
    EXPECT_EQ(overviewWith(claude, codex).pendingUsageProviders, c.pending);
  }
}

}  // namespace
}  // namespace qm::app_model_test
