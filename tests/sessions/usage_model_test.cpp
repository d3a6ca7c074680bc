/*
 * Pins the usage data model: how profiles, windows, samples and accounts are identified, compared
 * and turned to and from JSON, and the time rules that decide which readings still count. The
 * helpers build readings around one fixed instant, which the rule tests also pass in as the
 * current time, so results don't depend on the real clock. Decoding is all or nothing: a bad field
 * gives an empty optional, not a partly filled value. The account rules rest on the window rules,
 * since carrying readings forward keeps only windows that are still current.
 */
#include "sessions/usage_model.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace qm {
namespace {

// Whole seconds keep the boundary rows exact: a reset "now" equals this value and doesn't land a
// fraction to either side.
const Date kNow = Date::fromSecondsSince1970(1'780'000'000);

// Negative offsets lie in the past, so at(-1) is a reset that passed one second ago.
Date at(double secondsFromNow) { return kNow.addingSeconds(secondsFromNow); }

// Leaving out the last argument gives 300 minutes, not an absent duration. Tests that need no
// duration must pass std::nullopt for it explicitly.
ProviderUsageWindow window(std::string id, double usedPercent,
                           std::optional<Date> resetsAt = std::nullopt,
                           std::optional<std::int64_t> durationMinutes = 300) {
  return ProviderUsageWindow{std::move(id), durationMinutes, usedPercent, resetsAt};
}

// Accounts built here share e-mail and workspace, so two with the same id count as the same
// account when windows are carried forward. Tests that need a mismatch change one field
// afterwards.
ProviderUsageAccount account(std::string id, Date sampledAt,
                             std::vector<ProviderUsageWindow> windows = {},
                             bool quotaUnavailable = false) {
  ProviderUsageAccount a;
  a.id = std::move(id);
  a.email = "a@x.io";
  a.workspace = "Acme";
  a.windows = std::move(windows);
  a.sampledAt = sampledAt;
  a.quotaUnavailable = quotaUnavailable;
  return a;
}

// Reduces windows to their ids, so a failure prints short names and still shows both order and
// membership.
std::vector<std::string> windowIDs(const std::vector<ProviderUsageWindow>& windows) {
  std::vector<std::string> ids;
  for (const auto& w : windows) ids.push_back(w.id);
  return ids;
}

// ---------------------------------------------------------------------------------------------
// Providers and profiles

TEST(UsageLimitProbeProviderTest, RawTexts) {
  EXPECT_EQ(toString(UsageLimitProbeProvider::codex), "codex");
  EXPECT_EQ(usageLimitProbeProviderFromString("claude"), UsageLimitProbeProvider::claude);
  EXPECT_EQ(usageLimitProbeProviderFromString("Claude"), std::nullopt);
  EXPECT_EQ(usageLimitProbeProviderFromString("gemini"), std::nullopt);
}

TEST(UsageProfileTest, IdentityIsProviderAndPath) {
  EXPECT_EQ((UsageProfile{UsageLimitProbeProvider::codex, "/home/a/.codex-work"}).id(),
            "codex:/home/a/.codex-work");
  // The trailing slash is dropped from the id, so both spellings of a folder give one identity.
  EXPECT_EQ((UsageProfile{UsageLimitProbeProvider::claude, "/home/a/.claude-2/"}).id(),
            "claude:/home/a/.claude-2");
  EXPECT_EQ(usageProbeSourceID(UsageLimitProbeProvider::claude, std::nullopt), "claude:default");
  EXPECT_EQ(usageProbeSourceID(UsageLimitProbeProvider::codex, "/home/a/.codex-work"),
            "codex:/home/a/.codex-work");
}

TEST(UsageProfileTest, EqualityAndHashFollowProviderAndFolder) {
  UsageProfile a{UsageLimitProbeProvider::codex, "/home/a/.codex-work"};
  UsageProfile b{UsageLimitProbeProvider::claude, "/home/a/.codex-work"};
  UsageProfile c{UsageLimitProbeProvider::codex, "/home/a/.codex-other"};
  EXPECT_EQ(a, (UsageProfile{UsageLimitProbeProvider::codex, "/home/a/.codex-work"}));
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  // Four values go in, but a appears twice, so three remain. The provider alone keeps a and b
  // apart, as their folders are equal.
  std::unordered_set<UsageProfile> set{a, b, c, a};
  EXPECT_EQ(set.size(), 3u);
}

TEST(UsageProfileTest, ATrailingSeparatorNamesTheSameFolder) {
  UsageProfile bare{UsageLimitProbeProvider::codex, "/home/a/.codex-work"};
  UsageProfile slashed{UsageLimitProbeProvider::codex, "/home/a/.codex-work/"};
  EXPECT_EQ(bare, slashed);
  EXPECT_EQ(bare.id(), slashed.id());
  // Equal values must hash alike. If the hash used the raw path, the set below could keep both
  // spellings as two profiles.
  EXPECT_EQ(std::hash<UsageProfile>()(bare), std::hash<UsageProfile>()(slashed));
  EXPECT_EQ((std::unordered_set<UsageProfile>{bare, slashed}).size(), 1u);
  // The stored form always carries the directory's trailing slash; decoding gives the same profile.
  EXPECT_EQ(UsageProfile::fromJson(slashed.toJson()), slashed);
  EXPECT_NE(bare, (UsageProfile{UsageLimitProbeProvider::claude, "/home/a/.codex-work/"}));
  // A longer name that merely starts with the same text is a different folder, so comparison can't
  // be by prefix.
  EXPECT_NE(bare, (UsageProfile{UsageLimitProbeProvider::codex, "/home/a/.codex-work2"}));
}

TEST(UsageProfileTest, JsonUsesAFileURLWithATrailingSlash) {
  UsageProfile profile{UsageLimitProbeProvider::codex, "/home/a/.codex-work"};
  EXPECT_EQ(profile.toJson(), parseJsonValue(R"({"provider": "codex",
                                                 "directory": "file:///home/a/.codex-work/"})"));
  EXPECT_EQ(UsageProfile::fromJson(profile.toJson()), profile);
}

TEST(UsageProfileTest, JsonRoundTripsUnusualFolderNames) {
  // Picks names whose characters mean something in a URL, such as a percent sign, "?" and "#", as
  // well as a space and non-ASCII letters. Without escaping, "/home/a/what?#x" would lose
  // everything after "what". The root is the edge case where the trailing slash is the whole path.
  for (const char* path : {"/home/a/My Config", "/home/a/100%", "/home/a/Gr\u00FC\u00DFe",
                           "/home/a/what?#x", "/home/a/semi;colon", "/"}) {
    UsageProfile profile{UsageLimitProbeProvider::claude, path};
    auto decoded = UsageProfile::fromJson(profile.toJson());
    ASSERT_TRUE(decoded) << path;
    EXPECT_EQ(*decoded, profile) << path;
  }
  EXPECT_EQ(jsonString(UsageProfile{UsageLimitProbeProvider::claude, "/home/a/My Config"}.toJson(),
                       "directory"),
            "file:///home/a/My%20Config/");
}

TEST(UsageProfileTest, JsonDecodingRefusesOtherShapes) {
  // The rows in turn have a missing member, an unknown provider, a bare path, another scheme, a
  // remote host, an escaped or raw NUL, a cut-off percent escape, a URL without a path and a
  // directory that isn't text.
  const char* refused[] = {
      R"({"provider": "codex"})",
      R"({"directory": "file:///home/a/.codex/"})",
      R"({"provider": "gemini", "directory": "file:///home/a/.codex/"})",
      R"({"provider": "codex", "directory": "/home/a/.codex"})",
      R"({"provider": "codex", "directory": "https://example.com/a/"})",
      R"({"provider": "codex", "directory": "file://server/share/"})",
      R"({"provider": "codex", "directory": "file:///home/a%00/"})",
      // A raw NUL would cut the path short just as "%00" would.
      R"({"provider": "codex", "directory": "file:///home/a\u0000/b/"})",
      R"({"provider": "codex", "directory": "file:///home/a%2/"})",
      R"({"provider": "codex", "directory": "file://"})",
      R"({"provider": "codex", "directory": 7})",
  };
  for (const char* text : refused) {
    auto json = parseJsonValue(text);
    // Shows that the text is valid JSON, so the refusal below comes from UsageProfile::fromJson
    // and not from the parser.
    ASSERT_TRUE(json) << text;
    EXPECT_EQ(UsageProfile::fromJson(*json), std::nullopt) << text;
  }
  // The host "localhost" means this machine and is accepted, unlike "server" above. The slash
  // after "c" makes no difference to the profile.
  auto localhost = parseJsonValue(R"({"provider": "claude", "directory": "file://localhost/c/"})");
  EXPECT_EQ(UsageProfile::fromJson(*localhost),
            (UsageProfile{UsageLimitProbeProvider::claude, "/c"}));
}

// ---------------------------------------------------------------------------------------------
// Windows and samples

TEST(ProviderUsageWindowTest, JsonLeavesOutAbsentFieldsAndUsesReferenceDateSeconds) {
  // The fraction .25 has an exact binary form, so the date can be compared with the parsed number
  // without rounding error.
  auto full = window("five_hour", 42.5, Date::fromSecondsSinceReferenceDate(800'000'000.25));
  EXPECT_EQ(full.toJson(), parseJsonValue(R"({"id": "five_hour", "durationMinutes": 300,
                                              "usedPercent": 42.5, "resetsAt": 800000000.25})"));
  // Absent values must leave their keys out entirely. Writing null instead would fail the
  // comparison, although decoding accepts null.
  auto bare = window("fh", 7, std::nullopt, std::nullopt);
  EXPECT_EQ(bare.toJson(), parseJsonValue(R"({"id": "fh", "usedPercent": 7.0})"));
  EXPECT_EQ(ProviderUsageWindow::fromJson(full.toJson()), full);
  EXPECT_EQ(ProviderUsageWindow::fromJson(bare.toJson()), bare);
}

TEST(ProviderUsageWindowTest, JsonDecodingRules) {
  struct Case {
    const char* json;
    std::optional<ProviderUsageWindow> expected;
  };
  // A percentage above 100 is kept as stored, so 120 stays 120. Null counts as absent for the two
  // optional members. A duration of 60.0 is a whole number and passes, while 1.5 refuses the whole
  // window instead of just losing its duration.
  const Case cases[] = {
      {R"({"id": "sd", "usedPercent": 120})", window("sd", 120, std::nullopt, std::nullopt)},
      {R"({"id": "sd", "usedPercent": 5, "durationMinutes": null, "resetsAt": null})",
       window("sd", 5, std::nullopt, std::nullopt)},
      {R"({"id": "sd", "usedPercent": 5, "durationMinutes": 60.0})",
       window("sd", 5, std::nullopt, 60)},
      {R"({"usedPercent": 5})", std::nullopt},
      {R"({"id": "sd"})", std::nullopt},
      {R"({"id": "sd", "usedPercent": true})", std::nullopt},
      {R"({"id": "sd", "usedPercent": "5"})", std::nullopt},
      {R"({"id": 3, "usedPercent": 5})", std::nullopt},
      {R"({"id": "sd", "usedPercent": 5, "durationMinutes": 1.5})", std::nullopt},
      {R"({"id": "sd", "usedPercent": 5, "resetsAt": "2026-01-01T00:00:00Z"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto json = parseJsonValue(c.json);
    ASSERT_TRUE(json) << c.json;
    EXPECT_EQ(ProviderUsageWindow::fromJson(*json), c.expected) << c.json;
  }
}

TEST(ClaudeUsageSampleTest, JsonRoundTripAndRefusals) {
  // The sample time carries microseconds, and the value goes through real text and back, so a
  // number format with too few digits would show up as an unequal sample.
  ClaudeUsageSample sample{{window("five_hour", 100, at(3600)),
                            window("seven_day", 12.25, at(86400), 10080)},
                           Date::fromMicrosecondsSince1970(1'780'000'000'123'456)};
  auto text = dumpJson(sample.toJson());
  auto reparsed = parseJsonValue(text);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(ClaudeUsageSample::fromJson(*reparsed), sample) << text;

  // One faulty window refuses the whole sample: {"id": "x"} has no percentage, so the list around
  // it fails too.
  for (const char* refused : {R"({"windows": []})", R"({"sampledAt": 1})",
                              R"({"windows": {}, "sampledAt": 1})",
                              R"({"windows": [{"id": "x"}], "sampledAt": 1})",
                              R"({"windows": [], "sampledAt": false})"}) {
    auto json = parseJsonValue(refused);
    EXPECT_EQ(ClaudeUsageSample::fromJson(*json), std::nullopt) << refused;
  }
  // Zero is a real time, the reference date itself, and an empty window list is a valid sample.
  // Neither may be taken for a missing member.
  auto empty = parseJsonValue(R"({"windows": [], "sampledAt": 0})");
  EXPECT_EQ(ClaudeUsageSample::fromJson(*empty),
            (ClaudeUsageSample{{}, Date::fromSecondsSinceReferenceDate(0)}));
}

// ---------------------------------------------------------------------------------------------
// Identities

TEST(CodexAccountIdentityTest, NeedsBothIdsAndPrefixesTheAccountLength) {
  auto identity = CodexAccountIdentity::from("acct", "u1");
  ASSERT_TRUE(identity);
  // The 4 is the length of "acct". It marks where the account id ends and the user id begins, as
  // the two are joined without a separator.
  EXPECT_EQ(identity->usageAccountID(), "codex-account:4:acctu1");
  EXPECT_EQ(CodexAccountIdentity::from("acct", ""), std::nullopt);
  EXPECT_EQ(CodexAccountIdentity::from("", "u1"), std::nullopt);
  EXPECT_EQ(CodexAccountIdentity::from(std::nullopt, "u1"), std::nullopt);
  EXPECT_EQ(CodexAccountIdentity::from("acct", std::nullopt), std::nullopt);
  EXPECT_EQ(codexUsageAccountID("acct"), "codex:acct");
  // The length is counted in UTF-8 bytes and keeps ("ab", "c") apart from ("a", "bc").
  EXPECT_EQ((CodexAccountIdentity{"\u00E9", "u"}).usageAccountID(), "codex-account:2:\u00E9u");
  // Without the length both would end in "abc". With it they become "codex-account:2:abc" and
  // "codex-account:1:abc".
  EXPECT_NE((CodexAccountIdentity{"ab", "c"}).usageAccountID(),
            (CodexAccountIdentity{"a", "bc"}).usageAccountID());
}

TEST(ClaudeUsageAccountIDTest, LowerCasesTheEmailAndKeepsTheNul) {
  std::string id = claudeUsageAccountID("Ann@Example.COM", "org-1");
  // The explicit length is needed because a plain C string would end at the NUL. It adds up as 7
  // for the prefix, 15 for the e-mail, 1 for the NUL and 5 for the organization.
  EXPECT_EQ(id, std::string("claude:ann@example.com\0org-1", 28));
  EXPECT_EQ(id.size(), 28u);
}

// ---------------------------------------------------------------------------------------------
// Usage rules

TEST(ProviderUsageAccountTest, HasUsageData) {
  // Each signal is set alone and cleared before the next, so each one is shown to be enough by
  // itself.
  auto a = account("x", kNow);
  EXPECT_FALSE(a.hasUsageData());
  a.quotaUnavailable = true;
  EXPECT_TRUE(a.hasUsageData());
  a.quotaUnavailable = false;
  a.exhaustedUntil = at(60);
  EXPECT_TRUE(a.hasUsageData());
  a.exhaustedUntil.reset();
  a.windows = {window("primary", 1)};
  EXPECT_TRUE(a.hasUsageData());
}

TEST(ProviderUsageAccountTest, CurrentWindows) {
  struct Case {
    const char* name;
    double sampledSecondsAgo;
    bool quotaUnavailable;
    std::vector<std::string> expected;
  };
  // "future" resets ahead, "past" reset 1 s ago, "now" resets exactly now, "undated" has no time.
  const std::vector<ProviderUsageWindow> windows = {window("future", 10, at(600)),
                                                    window("past", 10, at(-1)),
                                                    window("now", 10, kNow),
                                                    window("undated", 10)};
  // A dated window counts only while its reset lies strictly ahead, so "past" and "now" drop out
  // in every row. An undated one has no such limit and is dropped only when the quota is
  // unavailable and the sample is at least 300 s old: 299 keeps it, 300 doesn't. A sample from the
  // future yields nothing at all.
  const Case cases[] = {
      {"299 s old, quota unavailable", 299, true, {"future", "undated"}},
      {"300 s old, quota unavailable", 300, true, {"future"}},
      {"300 s old, quota available", 300, false, {"future", "undated"}},
      {"an hour old, quota available", 3600, false, {"future", "undated"}},
      {"sampled now", 0, true, {"future", "undated"}},
      {"sampled 1 s in the future", -1, false, {}},
  };
  for (const auto& c : cases) {
    // The sign is flipped because the table counts seconds ago: 299 becomes at(-299), and -1
    // becomes one second ahead.
    auto a = account("x", at(-c.sampledSecondsAgo), windows);
    EXPECT_EQ(windowIDs(a.currentWindows(kNow, c.quotaUnavailable)), c.expected) << c.name;
  }
}

TEST(ProviderUsageWindowTest, ExhaustedUntilTheLatestFullWindowReset) {
  struct Case {
    const char* name;
    std::vector<ProviderUsageWindow> windows;
    std::optional<Date> expected;
  };
  // Full means exactly 100, which is why both 99.99 and a stored 120 give nothing. A full window
  // also needs a reset that is still ahead. With several, the latest decides, so resets in 600 s
  // and 10800 s give 10800 s.
  const Case cases[] = {
      {"two full windows", {window("a", 100, at(600)), window("b", 100.0, at(3 * 3600))},
       at(3 * 3600)},
      {"full window reset 1 s ago", {window("a", 100, at(-1))}, std::nullopt},
      {"full window resetting now", {window("a", 100, kNow)}, std::nullopt},
      {"full window without reset", {window("a", 100)}, std::nullopt},
      {"99.99 is not full", {window("a", 99.99, at(600))}, std::nullopt},
      {"a stored 120 is not full", {window("a", 120, at(600))}, std::nullopt},
      {"only full windows count", {window("a", 100, at(600)), window("b", 50, at(7200))},
       at(600)},
      {"no windows", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProviderUsageWindow::exhaustedUntil(c.windows, kNow), c.expected) << c.name;
  }
  EXPECT_EQ(ProviderUsageWindow::fullWindowLimit, 100.0);
}

TEST(ProviderUsageAccountTest, ProviderExhaustedOnlyWhenEveryResolvedAccountIs) {
  // Builds accounts with only the exhaustion time set, as that is the field these rows turn on.
  auto exhausted = [](Date until) {
    auto a = account("x", kNow);
    a.exhaustedUntil = until;
    return a;
  };
  Date two = at(2 * 3600);
  Date four = at(4 * 3600);
  struct Case {
    const char* name;
    std::vector<ProviderUsageAccount> accounts;
    bool resolved;
    std::optional<Date> expected;
  };
  // The earliest time is expected, because the provider is usable again as soon as one account is:
  // with 4 h and 2 h, the answer is 2 h. A single usable account, an unresolved list or an empty
  // list means no exhaustion. An account exhausted until exactly now already counts as usable.
  const Case cases[] = {
      {"both exhausted", {exhausted(four), exhausted(two)}, true, two},
      {"not resolved", {exhausted(four), exhausted(two)}, false, std::nullopt},
      {"one not exhausted", {exhausted(four), account("y", kNow)}, true, std::nullopt},
      {"one exhausted until now", {exhausted(four), exhausted(kNow)}, true, std::nullopt},
      {"empty list", {}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProviderUsageAccount::allExhaustedUntil(c.accounts, c.resolved, kNow), c.expected)
        << c.name;
  }
}

TEST(ProviderUsageAccountTest, MinimumDate) {
  EXPECT_EQ(ProviderUsageAccount::minimumDate({}), std::nullopt);
  EXPECT_EQ(ProviderUsageAccount::minimumDate({at(5), at(-5), at(0)}), at(-5));
}

TEST(ProviderUsageAccountTest, CarriesForwardStillCurrentWindowsIntoAnUnreadableAccount) {
  auto previous = account("x", at(-100),
                          {window("past", 50, at(-1)), window("primary", 60, at(600)),
                           window("undated", 70)});
  previous.codexAccountID = "acct";
  previous.exhaustedUntil = at(600);
  previous.usesSavedClaudeUsage = true;
  auto fresh = account("x", kNow, {}, /*quotaUnavailable=*/true);
  fresh.profileName = ".claude-2";
  fresh.claudeOrganizationID = "org";
  fresh.codexAccountID = "other";

  auto carried = fresh.carryingForwardWindows(previous, kNow);
  // The result mixes both sides. Windows and sample time come from the previous reading, so its
  // age stays visible, while the profile name and organization come from the fresh one. The
  // exhaustion time, Codex account id and saved-usage flag stay at their defaults, though the
  // inputs set them.
  ProviderUsageAccount expected = account("x", at(-100), {window("primary", 60, at(600)),
                                                          window("undated", 70)},
                                          true);
  expected.profileName = ".claude-2";
  expected.claudeOrganizationID = "org";
  EXPECT_EQ(carried, expected);

  // Undated windows only while the previous reading is younger than 300 s.
  previous.sampledAt = at(-300);
  // The previous sample is now exactly 300 s old, which is already too old for "undated";
  // "primary" stays because its own reset is still ahead.
  EXPECT_EQ(windowIDs(fresh.carryingForwardWindows(previous, kNow).windows),
            (std::vector<std::string>{"primary"}));
}

TEST(ProviderUsageAccountTest, CarryingForwardChangesNothingUnlessItIsTheSameUnreadableAccount) {
  auto previous = account("x", at(-10), {window("primary", 60, at(600))});
  auto fresh = account("x", kNow, {}, /*quotaUnavailable=*/true);
  struct Case {
    const char* name;
    ProviderUsageAccount fresh;
    std::optional<ProviderUsageAccount> previous;
  };
  // Each variant below changes one thing from a pair that would otherwise carry its window
  // forward, so each row tests a single condition.
  auto readable = fresh;
  readable.quotaUnavailable = false;
  auto otherEmail = previous;
  otherEmail.email = "b@x.io";
  auto noEmail = previous;
  noEmail.email.reset();
  auto otherWorkspace = previous;
  otherWorkspace.workspace.reset();
  auto otherID = previous;
  otherID.id = "y";
  auto expired = previous;
  expired.windows = {window("primary", 60, at(-1))};
  auto future = previous;
  future.sampledAt = at(1);
  const Case cases[] = {
      {"quota available", readable, previous},
      {"no previous account", fresh, std::nullopt},
      {"different e-mail", fresh, otherEmail},
      {"e-mail missing on one side", fresh, noEmail},
      {"different workspace", fresh, otherWorkspace},
      {"different id", fresh, otherID},
      {"nothing still current", fresh, expired},
      {"previous sampled in the future", fresh, future},
  };
  for (const auto& c : cases) {
    // The unchanged fresh account is expected, including its own sample time. Taking over the
    // older time without any windows would fail here.
    EXPECT_EQ(c.fresh.carryingForwardWindows(c.previous, kNow), c.fresh) << c.name;
  }
}

TEST(ProviderUsageAccountTest, UniqueByIdPrefersReadableThenNewerAccounts) {
  auto a = account("x", at(-7200));
  auto b = account("y", kNow);
  auto c = account("x", at(-3600), {}, /*quotaUnavailable=*/true);
  // Two accounts share the id "x". The readable one wins although it is an hour older, since being
  // readable ranks before being newer.
  EXPECT_EQ(ProviderUsageAccount::uniqueByID({a, b, c}),
            (std::vector<ProviderUsageAccount>{a, b}));

  auto unreadable = account("x", at(-3600), {}, true);
  auto olderReadable = account("x", at(-7200));
  // The same pair in the other order gives the same winner, so position in the list doesn't
  // outrank readability.
  EXPECT_EQ(ProviderUsageAccount::uniqueByID({b, unreadable, olderReadable}),
            (std::vector<ProviderUsageAccount>{b, olderReadable}));

  auto first = account("x", kNow, {window("first", 1)});
  auto second = account("x", kNow, {window("second", 1)});
  auto older = account("x", at(-1), {window("older", 1)});
  // With equal readability and equal times the later entry wins, so second replaces first. The
  // last entry is one second older and doesn't replace it.
  EXPECT_EQ(ProviderUsageAccount::uniqueByID({first, second, older}),
            (std::vector<ProviderUsageAccount>{second}));
  EXPECT_TRUE(ProviderUsageAccount::uniqueByID({}).empty());
}

TEST(ProviderUsageAccountTest, EqualityComparesEveryField) {
  auto a = account("x", kNow, {window("primary", 1, at(60))});
  auto b = a;
  EXPECT_EQ(a, b);
  b.desktopUsage = ClaudeDesktopUsageSnapshot{kNow, {window("fh", 3, std::nullopt, 300)}};
  EXPECT_NE(a, b);
  a.desktopUsage = ClaudeDesktopUsageSnapshot{kNow, {window("fh", 3, std::nullopt, 300)}};
  EXPECT_EQ(a, b);
  // Changes a value inside an element of the list, showing that windows are compared by content
  // and not just by count.
  b.windows[0].usedPercent = 2;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qm
