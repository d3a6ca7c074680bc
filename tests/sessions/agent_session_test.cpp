/*
 * Checks how agent sessions are grouped, filtered, labelled, paired with usage accounts and
 * condensed into one status or decision. The tests build plain values in memory, call one function
 * and compare ids, texts or enum values, so no file, process or clock is involved. The builders
 * stack: session() feeds attributed(), which feeds codexObservation(), while account() feeds
 * withUsage() and codexAccount(). The stacked builders yield data that passes the filters under
 * test, and a test then spoils one property to show that this property alone changes the result.
 */
#include "sessions/agent_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// A fixed instant handed to the code as the current time, so edges such as exactly 7200 s ago fall
// on the same side in each run.
const Date kNow = Date::fromSecondsSince1970(1'780'000'000);

// Sets four fields and leaves the rest at their defaults; a test that needs a title, the observed
// flag or an account sets it afterwards. The provider is not derived from the id prefix: without
// the last argument even a "codex:" id gets the provider "Claude".
AgentSession session(std::string id, SessionStatus status,
                     std::optional<Date> lastActivityAt = std::nullopt,
                     std::string provider = "Claude") {
  AgentSession s;
  s.id = std::move(id);
  s.provider = std::move(provider);
  s.status = status;
  s.lastActivityAt = lastActivityAt;
  return s;
}

// Keeps the order of the input, so comparing the result with a literal vector checks both which
// sessions are present and how they are sorted.
std::vector<std::string> ids(const std::vector<AgentSession>& sessions) {
  std::vector<std::string> result;
  for (const auto& s : sessions) result.push_back(s.id);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Grouping

TEST(GroupedSessionsTest, GroupsByStatusAndRecency) {
  using S = SessionStatus;
  using G = SessionGroup;
  struct Case {
    const char* name;
    S status;
    std::optional<Date> lastActivity;
    G expected;
  };
  // Working and needsAttention are decided by status alone, even with no time or a very old one.
  // For the other statuses the age decides: 0 to 7200 s inclusive is recent, while 7201 s, a time
  // in the future (age -1 s) and a missing time are all inactive.
  const Case cases[] = {
      {"working ignores time", S::working, std::nullopt, G::working},
      {"waiting ignores time", S::needsAttention, kNow.addingSeconds(-100000), G::needsInput},
      {"exactly 7200 s ago", S::completed, kNow.addingSeconds(-7200), G::recentlyWorking},
      {"7201 s ago", S::completed, kNow.addingSeconds(-7201), G::inactive},
      {"just now", S::idle, kNow, G::recentlyWorking},
      {"unknown recently", S::unknown, kNow.addingSeconds(-60), G::recentlyWorking},
      {"1 s in the future", S::completed, kNow.addingSeconds(1), G::inactive},
      {"never active", S::idle, std::nullopt, G::inactive},
  };
  for (const auto& c : cases) {
    // With one session per call, the only key in the result must be the group chosen for it.
    auto groups = groupedSessions({session("claude:x", c.status, c.lastActivity)}, kNow);
    // The size is asserted first because begin() of an empty result must not be dereferenced.
    ASSERT_EQ(groups.size(), 1u) << c.name;
    EXPECT_EQ(groups.begin()->first, c.expected) << c.name;
  }
}

TEST(GroupedSessionsTest, OmitsEmptyGroupsAndKeepsDisplayOrder) {
  // The working session is passed first, yet needsInput has to lead the result: the order comes
  // from the group keys, not from the input.
  auto groups = groupedSessions({session("claude:w", SessionStatus::working),
                                 session("claude:n", SessionStatus::needsAttention)},
                                kNow);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.begin()->first, SessionGroup::needsInput);
  EXPECT_EQ(groups.rbegin()->first, SessionGroup::working);
  EXPECT_FALSE(groups.contains(SessionGroup::recentlyWorking));
  EXPECT_FALSE(groups.contains(SessionGroup::inactive));
  // No sessions means no groups at all, not four empty ones.
  EXPECT_TRUE(groupedSessions({}, kNow).empty());
}

TEST(GroupedSessionsTest, OrdersNewestFirstWithTiesById) {
  // Two sessions share this time to force a tie. They are passed as b, then a, so a sort that
  // merely kept the input order would fail.
  Date t = kNow.addingSeconds(-30);
  // All six have the status working, so their times cannot move them into different groups and
  // only the sorting is tested. Ages of 1, 30, 30 and 3000 s come out in that order; "future" and
  // "never" follow, and "never" is last although it was passed first.
  auto groups = groupedSessions(
      {
          session("claude:never", SessionStatus::working),
          session("claude:b", SessionStatus::working, t),
          session("claude:future", SessionStatus::working, kNow.addingSeconds(5)),
          session("claude:a", SessionStatus::working, t),
          session("claude:newest", SessionStatus::working, kNow.addingSeconds(-1)),
          session("claude:older", SessionStatus::working, kNow.addingSeconds(-3000)),
      },
      kNow);
  // A future time sorts like a missing one: after every past one, then by id.
  EXPECT_EQ(ids(groups.at(SessionGroup::working)),
            (std::vector<std::string>{"claude:newest", "claude:a", "claude:b", "claude:older",
                                      "claude:future", "claude:never"}));
}

// Id and time are equal here, so the sort has nothing left to compare and has to be stable. The
// titles are the only way to tell the two sessions apart, and both must survive: grouping does not
// remove duplicates.
TEST(GroupedSessionsTest, SessionsWithTheSameIdKeepTheirOrder) {
  auto first = session("claude:same", SessionStatus::working, kNow);
  first.title = "first";
  auto second = session("claude:same", SessionStatus::working, kNow);
  second.title = "second";
  auto list = groupedSessions({first, second}, kNow).at(SessionGroup::working);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, "first");
  EXPECT_EQ(list[1].title, "second");
}

// ---------------------------------------------------------------------------------------------
// Visible sessions

TEST(VisibleSessionsTest, ShowsObservedAndClaudeSessionsThenRolloutSessions) {
  // Each session stands for one rule. Unobserved sessions stay only if their provider is "Claude",
  // so claude:file is kept and codex:file dropped; observed ones stay for both "Codex" and "Codex
  // CLI". Rollout sessions come after these without needing the observed flag.
  ProviderObservation observation;
  observation.provider = "Codex";
  auto claudeFile = session("claude:file", SessionStatus::idle);
  auto codexFile = session("codex:file", SessionStatus::idle, std::nullopt, "Codex");
  auto codexLive = session("codex:live", SessionStatus::working, std::nullopt, "Codex");
  codexLive.observed = true;
  auto codexCli = session("codex:cli", SessionStatus::working, std::nullopt, "Codex CLI");
  codexCli.observed = true;
  // This id is also among the rollout sessions, with another status. The idle copy would pass the
  // filter as it is observed, so its absence shows that the rollout copy replaces it.
  auto duplicated = session("codex:both", SessionStatus::idle, std::nullopt, "Codex");
  duplicated.observed = true;
  auto claudeCode = session("claude:code", SessionStatus::idle, std::nullopt, "Claude Code");
  // The duplicated session is passed first but shows up fourth in the result, so it takes the
  // place of the rollout copy and not its own.
  observation.sessions = {duplicated, claudeFile, codexFile, codexLive, claudeCode, codexCli};
  observation.rolloutSessions = {session("codex:both", SessionStatus::working, std::nullopt, "Codex"),
                                 session("codex:rollout", SessionStatus::working, std::nullopt,
                                         "Codex")};
  // This one has the builder's default provider "Claude" and would pass the provider rule. It is
  // missing from the result because catalog sessions are not shown.
  observation.catalogSessions = {session("codex:catalog", SessionStatus::idle)};

  auto visible = observation.visibleSessions();
  // "Claude" is matched exactly here: an unobserved "Claude Code" session is not shown.
  EXPECT_EQ(ids(visible), (std::vector<std::string>{"claude:file", "codex:live", "codex:cli",
                                                    "codex:both", "codex:rollout"}));
  // Index 3 is codex:both. Comparing ids cannot tell which copy was kept, but the status can: idle
  // in sessions, working in rolloutSessions.
  EXPECT_EQ(visible[3].status, SessionStatus::working);  // the rollout copy
}

// ---------------------------------------------------------------------------------------------
// Account labels

ProviderUsageAccount account(std::string id, std::optional<std::string> email,
                             std::optional<std::string> workspace) {
  ProviderUsageAccount a;
  a.id = std::move(id);
  a.email = std::move(email);
  a.workspace = std::move(workspace);
  // A sample time does not count as usage data: the account "empty" in a later test has one and is
  // still not listed.
  a.sampledAt = kNow;
  return a;
}

// The label joins e-mail and workspace with a middle dot, names a value only once when both are
// equal, and uses whichever part is present when the other is missing. With neither part, or
// without verified attribution, there is no label.
TEST(AccountLabelTest, LabelsVerifiedSessionsByEmailAndWorkspace) {
  struct Case {
    const char* name;
    std::optional<std::string> email;
    std::optional<std::string> workspace;
    bool verified;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"same e-mail and workspace", "a@x.io", "a@x.io", true, "a@x.io"},
      {"different workspace", "a@x.io", "Acme", true, "a@x.io \u00B7 Acme"},
      {"e-mail alone", "a@x.io", std::nullopt, true, "a@x.io"},
      {"workspace alone", std::nullopt, "Acme", true, "Acme"},
      {"neither", std::nullopt, std::nullopt, true, std::nullopt},
      {"unverified", "a@x.io", "Acme", false, std::nullopt},
  };
  for (const auto& c : cases) {
    ProviderObservation observation;
    observation.provider = "Claude";
    observation.usageAccounts = {account("other", "o@x.io", std::nullopt),
                                 account("acct", c.email, c.workspace)};
    auto s = session("claude:s", SessionStatus::idle);
    s.usageAccountID = "acct";
    s.usageAccountAttributionVerified = c.verified;
    EXPECT_EQ(observation.accountLabel(s), c.expected) << c.name;
  }
}

TEST(AccountLabelTest, NoLabelWithoutAMatchingAccount) {
  ProviderObservation observation;
  observation.usageAccounts = {account("Acct", "a@x.io", std::nullopt)};
  auto s = session("claude:s", SessionStatus::idle);
  // Set before both checks, so that a missing label can only be due to the account id: absent at
  // first, then "acct" against "Acct".
  s.usageAccountAttributionVerified = true;
  EXPECT_EQ(observation.accountLabel(s), std::nullopt);  // no account id
  s.usageAccountID = "acct";                            // ids compare exactly
  EXPECT_EQ(observation.accountLabel(s), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Accounts with their sessions

AgentSession attributed(std::string id, std::string accountID, std::string provider = "Codex") {
  // Meets each condition for being listed under an account: observed, so visible whatever the
  // provider, and verified for the given account id. Tests that want a session left out take one
  // of these away.
  auto s = session(std::move(id), SessionStatus::working, std::nullopt, std::move(provider));
  s.observed = true;
  s.usageAccountID = std::move(accountID);
  s.usageAccountAttributionVerified = true;
  return s;
}

ProviderUsageAccount withUsage(ProviderUsageAccount a) {
  // One usage window is enough for an account to count as having usage data. The values inside it
  // are not compared by these tests.
  a.windows = {ProviderUsageWindow{"primary", 300, 12, kNow.addingSeconds(600)}};
  return a;
}

// Accounts built here share the workspace "Team" and the same codexAccountID, so two of them with
// the same e-mail are candidates for folding. Passing usage as false leaves out the window.
ProviderUsageAccount codexAccount(std::string id, std::string email, bool usage = true) {
  auto a = account(std::move(id), std::move(email), "Team");
  a.codexAccountID = "acct";
  return usage ? withUsage(a) : a;
}

// A reduced, comparable form of one result pair. It keeps just the ids, so expected values can be
// written as short literals.
struct Grouping {
  std::string accountID;
  std::vector<std::string> sessionIDs;
  friend bool operator==(const Grouping&, const Grouping&) = default;
};

// Preserves the order of the accounts and of the sessions within each, so both orders are part of
// the comparison.
std::vector<Grouping> summarize(
    const std::vector<std::pair<ProviderUsageAccount, std::vector<AgentSession>>>& pairs) {
  std::vector<Grouping> result;
  for (const auto& [a, sessions] : pairs) result.push_back({a.id, ids(sessions)});
  return result;
}

// Lets GoogleTest print readable values when a comparison fails. It is found through the namespace
// of Grouping and therefore has to stay in the same one.
std::ostream& operator<<(std::ostream& out, const Grouping& g) {
  out << g.accountID << ":";
  for (const auto& id : g.sessionIDs) out << " " << id;
  return out;
}

ProviderObservation codexObservation(std::vector<ProviderUsageAccount> accounts) {
  ProviderObservation observation;
  observation.provider = "Codex";
  observation.usageAccounts = std::move(accounts);
  // Sessions 1 and 3 belong to the short id and session 2 to the full one. Because they alternate,
  // the result shows whether folding appends one list to the other or restores the input order.
  observation.sessions = {attributed("codex:1", "codex:acct"),
                          attributed("codex:2", "codex-account:4:acctu1"),
                          attributed("codex:3", "codex:acct")};
  return observation;
}

// The short account disappears and its sessions move to the full identity. That account's own
// session comes first and the moved ones follow, giving 2, 1, 3 and not 1, 2, 3. The e-mails
// differ only in letter case, which does not prevent the match.
TEST(UsageAccountsWithSessionsTest, FoldsTheAccountIdOnlyAccountIntoItsOneFullIdentity) {
  auto observation = codexObservation({codexAccount("codex:acct", "A@X.io"),
                                       codexAccount("codex-account:4:acctu1", "a@x.io")});
  EXPECT_EQ(summarize(observation.usageAccountsWithSessions()),
            (std::vector<Grouping>{{"codex-account:4:acctu1", {"codex:2", "codex:1", "codex:3"}}}));
}

TEST(UsageAccountsWithSessionsTest, DoesNotFoldWhenTheMatchIsNotUnique) {
  struct Case {
    const char* name;
    std::vector<ProviderUsageAccount> accounts;
    std::vector<Grouping> expected;
  };
  // Same e-mail and codexAccountID as the short account, but no workspace, which alone is enough
  // to stop the folding.
  auto otherWorkspace = codexAccount("codex-account:4:acctu1", "a@x.io");
  otherWorkspace.workspace = std::nullopt;
  // With two candidates the choice would be ambiguous, so each account keeps its own sessions, and
  // acctu2 is listed although it has none. A candidate without usage data is neither folded into
  // nor listed, so its session codex:2 vanishes from the result.
  const Case cases[] = {
      {"two candidates",
       {codexAccount("codex:acct", "a@x.io"), codexAccount("codex-account:4:acctu1", "a@x.io"),
        codexAccount("codex-account:4:acctu2", "a@x.io")},
       {{"codex:acct", {"codex:1", "codex:3"}},
        {"codex-account:4:acctu1", {"codex:2"}},
        {"codex-account:4:acctu2", {}}}},
      {"candidate without usage data",
       {codexAccount("codex:acct", "a@x.io"),
        codexAccount("codex-account:4:acctu1", "a@x.io", /*usage=*/false)},
       {{"codex:acct", {"codex:1", "codex:3"}}}},
      {"different workspace",
       {codexAccount("codex:acct", "a@x.io"), otherWorkspace},
       {{"codex:acct", {"codex:1", "codex:3"}}, {"codex-account:4:acctu1", {"codex:2"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summarize(codexObservation(c.accounts).usageAccountsWithSessions()), c.expected)
        << c.name;
  }
}

TEST(UsageAccountsWithSessionsTest, ClaudeNeverFolds) {
  auto observation = codexObservation({codexAccount("codex:acct", "a@x.io"),
                                       codexAccount("codex-account:4:acctu1", "a@x.io")});
  // The accounts are a pair that folds under "Codex", and only the provider differs. The sessions
  // remain visible because they are observed.
  observation.provider = "Claude";
  EXPECT_EQ(summarize(observation.usageAccountsWithSessions()),
            (std::vector<Grouping>{{"codex:acct", {"codex:1", "codex:3"}},
                                   {"codex-account:4:acctu1", {"codex:2"}}}));
}

TEST(UsageAccountsWithSessionsTest, ListsOnlyAccountsWithUsageDataAndVerifiedVisibleSessions) {
  ProviderObservation observation;
  observation.provider = "Claude";
  // Being marked as unavailable counts as usage data, and so does the exhausted time on the next
  // account. The account "empty" has neither of these and no window, so it is left out even though
  // a verified session belongs to it.
  auto unavailable = account("b", "b@x.io", std::nullopt);
  unavailable.quotaUnavailable = true;
  auto exhausted = account("c", "c@x.io", std::nullopt);
  exhausted.exhaustedUntil = kNow.addingSeconds(60);
  observation.usageAccounts = {account("empty", "e@x.io", std::nullopt), unavailable, exhausted};
  auto unverified = attributed("claude:u", "b", "Claude");
  unverified.usageAccountAttributionVerified = false;
  // Unobserved and not from "Claude", so it is not visible, and verified attribution to "b" does
  // not bring it back.
  auto hidden = attributed("codex:hidden", "b", "Codex");
  hidden.observed = false;
  observation.sessions = {attributed("claude:e", "empty", "Claude"),
                          attributed("claude:b", "b", "Claude"), unverified, hidden};
  observation.catalogSessions = {attributed("claude:catalog", "b", "Claude")};
  // Of the four sessions attributed to "b" one remains: the others are unverified, not visible or
  // only in the catalog. Account "c" is listed with no sessions, because usage data alone
  // qualifies it.
  EXPECT_EQ(summarize(observation.usageAccountsWithSessions()),
            (std::vector<Grouping>{{"b", {"claude:b"}}, {"c", {}}}));
}

// ---------------------------------------------------------------------------------------------
// Summary, menu-bar status and blocking decision

TEST(ObservedSessionSummaryTest, CountsWorkingWaitingAndTheRest) {
  using S = SessionStatus;
  // Completed, idle and unknown sessions are counted together as idle, which gives 3; the two
  // working ones and the waiting one have their own counters.
  ObservedSessionSummary summary({session("a", S::working), session("b", S::needsAttention),
                                  session("c", S::completed), session("d", S::idle),
                                  session("e", S::unknown), session("f", S::working)});
  EXPECT_EQ(summary.working, 2);
  EXPECT_EQ(summary.needsInput, 1);
  EXPECT_EQ(summary.idle, 3);
}

TEST(ObservedSessionSummaryTest, MenuBarStatusByReasonsThenCounts) {
  using M = ObservedSessionSummary::MenuBarStatus;
  struct Case {
    std::vector<std::string> reasons;
    std::int64_t working, needsInput, idle;
    M expected;
  };
  // Without reasons the status is paused, whatever the counts. In the next rows the reasons
  // decide: needsDecision wins over agentsWorking with no session waiting, and manualAllow with
  // agentsWorking gives working although the counts say 0 working and 1 waiting. For
  // providerLimits, manualBlock and unavailable the counts decide, ending at inactive when all are
  // zero.
  const Case cases[] = {
      {{}, 3, 2, 1, M::paused},
      {{"agentsWorking", "noAgentWorking"}, 1, 0, 0, M::blocked},
      {{"checkingSessions"}, 0, 1, 0, M::blocked},
      {{"agentsWorking", "needsDecision"}, 0, 0, 0, M::needsInput},
      {{"manualAllow", "agentsWorking"}, 0, 1, 0, M::working},
      {{"providerLimits"}, 0, 1, 0, M::needsInput},
      {{"providerLimits"}, 2, 0, 1, M::working},
      {{"manualBlock"}, 0, 0, 4, M::idle},
      {{"unavailable"}, 0, 0, 0, M::inactive},
  };
  for (const auto& c : cases) {
    // The counters are set directly, so a row can combine reasons with counts that no list of
    // sessions has to produce.
    ObservedSessionSummary summary;
    summary.working = c.working;
    summary.needsInput = c.needsInput;
    summary.idle = c.idle;
    EXPECT_EQ(summary.menuBarStatus(c.reasons), c.expected)
        << (c.reasons.empty() ? "(none)" : c.reasons.front());
  }
}

TEST(MenuBarStatusTest, TextsRoundTrip) {
  using M = ObservedSessionSummary::MenuBarStatus;
  // A new status has to be added to this list by hand, or its text goes untested.
  for (auto status : {M::inactive, M::paused, M::blocked, M::idle, M::working, M::needsInput}) {
    EXPECT_EQ(menuBarStatusFromString(toString(status)), status);
  }
  // Parsing is case-sensitive and reports an unknown text by an empty result.
  EXPECT_FALSE(menuBarStatusFromString("Paused"));
}

TEST(BlockingDecisionTest, DecidesFromWaitingAndWorkingSessions) {
  using S = SessionStatus;
  using B = BlockingDecision;
  struct Case {
    std::vector<S> statuses;
    bool complete;
    B expected;
  };
  // A waiting session decides first, even next to two working ones and with an incomplete list. A
  // working session comes next. The flag matters when neither is present: a complete list proves
  // that no agent works, while an incomplete one proves nothing and gives unavailable.
  const Case cases[] = {
      {{}, true, B::noAgentWorking},
      {{}, false, B::unavailable},
      {{S::working, S::needsAttention, S::working}, false, B::needsDecision},
      {{S::idle, S::working}, true, B::agentsWorking},
      {{S::completed, S::idle, S::unknown}, true, B::noAgentWorking},
      {{S::completed, S::unknown}, false, B::unavailable},
  };
  for (const auto& c : cases) {
    std::vector<AgentSession> sessions;
    // The sessions may share one id because only their statuses matter here.
    for (auto status : c.statuses) sessions.push_back(session("claude:s", status));
    EXPECT_EQ(blockingDecision(sessions, c.complete), c.expected);
  }
}

TEST(BlockingDecisionTest, TextsAreTheCaseNames) {
  using B = BlockingDecision;
  for (auto decision : {B::needsDecision, B::noAgentWorking, B::agentsWorking, B::unavailable,
                        B::providerLimits}) {
    EXPECT_EQ(blockingDecisionFromString(toString(decision)), decision);
  }
  // The round trip would pass with any consistent spelling, so one text is pinned literally.
  EXPECT_EQ(toString(B::providerLimits), "providerLimits");
  // A text that menuBarStatus() accepts as a reason, but not one of the decisions.
  EXPECT_FALSE(blockingDecisionFromString("checkingSessions"));
}

// ---------------------------------------------------------------------------------------------
// Small shared helpers

TEST(SessionTitleTest, CutsToTheFirst500UserPerceivedCharacters) {
  EXPECT_EQ(limitedSessionTitle("Fix the build"), "Fix the build");
  const std::string ascii(600, 'a');
  EXPECT_EQ(limitedSessionTitle(ascii), std::string(500, 'a'));
  // A family emoji is several code points but one character: 499 letters and the emoji fit.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  // This is 503 characters as a reader counts them, but 507 code points and 520 bytes. Cutting at
  // 500 of either smaller unit would split the emoji; counting whole characters drops just "cde".
  const std::string title = std::string(499, 'b') + family + "cde";
  EXPECT_EQ(limitedSessionTitle(title), std::string(499, 'b') + family);
  EXPECT_EQ(limitedSessionTitle(""), "");
}

TEST(LatestDateTest, PicksTheLaterPresentTime) {
  Date t = kNow;
  Date later = kNow.addingSeconds(1);
  // A missing time loses to a present one on either side, and only two missing times give none.
  // Each pair is passed in both orders, so returning always the first or always the second
  // argument would fail.
  EXPECT_EQ(latestDate(std::nullopt, t), t);
  EXPECT_EQ(latestDate(t, std::nullopt), t);
  EXPECT_EQ(latestDate(t, t), t);
  EXPECT_EQ(latestDate(later, t), later);
  EXPECT_EQ(latestDate(t, later), later);
  EXPECT_EQ(latestDate(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qm
