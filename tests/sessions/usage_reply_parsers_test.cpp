/*
 * Checks how JSON replies become usage windows, exhaustion times and accounts for two providers.
 * Single windows come first, then the choice of the main limit and exhaustion, and then the
 * account builders, which combine an account or sign-in reply with a limits reply. A malformed
 * value costs as little as possible: a bad reset loses only the reset, a bad percentage the whole
 * window. Account builders take the current time as an argument and leave out windows that have
 * already reset. Where no identity can be established, the account gets the source id the caller
 * passed.
 */
#include "sessions/usage_reply_parsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qm {
namespace {

using namespace std::string_literals;

// Fixed at noon UTC, so inHours(3) is 15:00 on the same day and rows can name clock times.
const Date kNow = *parseISO8601("2026-03-01T12:00:00Z");
// Accepts fractions and negatives: inHours(0.5) is 12:30 and inHours(-1) is 11:00, a reset that
// has passed.
Date inHours(double hours) { return kNow.addingSeconds(hours * 3600); }
double seconds(Date date) { return date.secondsSince1970(); }

// A Codex window object.
Json codexWindowJson(Json usedPercent, Json resetsAt, Json duration = 300) {
  // The parameters are Json and not numbers so that rows can put a Boolean, text or a fraction in
  // any place.
  return Json{
      {"usedPercent", usedPercent}, {"windowDurationMins", duration}, {"resetsAt", resetsAt}};
}

// A Codex limit object with both windows at `percent`, resetting at `primaryReset` and
// `secondaryReset`.
Json codexLimit(double percent, Date primaryReset, Date secondaryReset) {
  // Has what a main limit needs to count as exhausted at 100 %: the "codex" limit id, a reached
  // type and no credits. Tests remove or add one member to break a single condition.
  return Json{{"limitId", "codex"},
              {"primary", codexWindowJson(percent, seconds(primaryReset))},
              {"secondary", codexWindowJson(percent, seconds(secondaryReset), 10080)},
              {"rateLimitReachedType", "rate_limit_reached"}};
}

// ---- nonEmptyString -------------------------------------------------------------------------

TEST(NonEmptyString, OnlyTextWithCharacters) {
  EXPECT_EQ(nonEmptyString(Json("a")), "a");
  // Only the empty string is refused. A lone space is kept, so callers can still receive blank
  // text.
  EXPECT_EQ(nonEmptyString(Json(" ")), " ");  // not trimmed
  EXPECT_FALSE(nonEmptyString(Json("")));
  EXPECT_FALSE(nonEmptyString(Json(3)));
  EXPECT_FALSE(nonEmptyString(Json(nullptr)));
  EXPECT_FALSE(nonEmptyString(nullptr));
}

// ---- Codex windows ----------------------------------------------------------------------------

TEST(CodexWindow, ReadsPercentDurationAndReset) {
  struct Case {
    const char* why;
    Json window;
    std::optional<double> usedPercent;  // absent: no window
    std::optional<std::int64_t> duration;
    std::optional<Date> resetsAt;
  };
  const double reset = 1'772'366'400;  // 2026-03-01T12:00:00Z
  const Date resetDate = Date::fromSecondsSince1970(reset);
  // The percentage decides whether there is a window at all; a bad duration or reset only leaves
  // its own field empty. Percentages are clamped at the top, so 150 becomes 100, but a negative
  // one is dropped and not raised to 0. The value 1e19 lies above the 64-bit maximum of about
  // 9.22e18, so it can't be stored as a duration.
  const Case cases[] = {
      {"plain", codexWindowJson(42.5, reset), 42.5, 300, resetDate},
      {"150 % is clamped", codexWindowJson(150, reset), 100.0, 300, resetDate},
      {"exactly 100 %", codexWindowJson(100, reset), 100.0, 300, resetDate},
      {"0 %", codexWindowJson(0, reset), 0.0, 300, resetDate},
      {"negative zero counts as 0", codexWindowJson(-0.0, reset), 0.0, 300, resetDate},
      {"a Boolean percentage is dropped", codexWindowJson(true, reset), std::nullopt, {}, {}},
      {"a negative percentage is dropped", codexWindowJson(-1, reset), std::nullopt, {}, {}},
      {"a text percentage is dropped", codexWindowJson("50", reset), std::nullopt, {}, {}},
      {"a missing percentage is dropped", Json{{"resetsAt", reset}}, std::nullopt, {}, {}},
      {"a fractional duration is absent", codexWindowJson(10, reset, 300.5), 10.0, std::nullopt,
       resetDate},
      {"an integral double duration is kept", codexWindowJson(10, reset, 300.0), 10.0, 300,
       resetDate},
      {"a text duration is absent", codexWindowJson(10, reset, "300"), 10.0, std::nullopt,
       resetDate},
      {"a Boolean duration is absent", codexWindowJson(10, reset, true), 10.0, std::nullopt,
       resetDate},
      {"a duration beyond 64 bits is absent", codexWindowJson(10, reset, 1e19), 10.0,
       std::nullopt, resetDate},
      {"reset 0 is absent", codexWindowJson(10, 0), 10.0, 300, std::nullopt},
      {"a negative reset is absent", codexWindowJson(10, -5), 10.0, 300, std::nullopt},
      {"a Boolean reset is absent", codexWindowJson(10, true), 10.0, 300, std::nullopt},
      {"a fractional reset is kept", codexWindowJson(10, 1.5), 10.0, 300,
       Date::fromMicrosecondsSince1970(1'500'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto window = codexWindow("primary", Json{{"primary", c.window}});
    // Stops the test on a mismatch, because the checks below read both optionals.
    ASSERT_EQ(window.has_value(), c.usedPercent.has_value());
    if (!window) continue;
    EXPECT_EQ(window->id, "primary");
    EXPECT_EQ(window->usedPercent, *c.usedPercent);
    // The comparison above can't see this, as -0.0 equals 0.0. Only the sign bit tells whether
    // negative zero was normalized.
    EXPECT_FALSE(std::signbit(window->usedPercent));
    EXPECT_EQ(window->durationMinutes, c.duration);
    EXPECT_EQ(window->resetsAt, c.resetsAt);
  }
}

TEST(CodexWindow, WindowMustBeAnObject) {
  EXPECT_FALSE(codexWindow("primary", Json{{"primary", 50}}));
  EXPECT_FALSE(codexWindow("primary", Json{{"secondary", codexWindowJson(1, 1)}}));
  // An array has no members to look up, so it must give no window and not an error.
  EXPECT_FALSE(codexWindow("primary", Json::array()));
}

TEST(CodexWindow, SnapshotGivesPrimaryThenSecondary) {
  const Json snapshot{{"secondary", codexWindowJson(20, 2000)},
                      {"primary", codexWindowJson(10, 1000)}};
  const auto windows = codexWindowsFromSnapshot(snapshot);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].id, "primary");
  EXPECT_EQ(windows[1].id, "secondary");

  // The Boolean percentage removes the primary window, but the secondary one is still read. The
  // result then has one entry, so callers must go by id and not by position.
  const auto onlySecondary =
      codexWindowsFromSnapshot(Json{{"primary", codexWindowJson(true, 1)},
                                    {"secondary", codexWindowJson(20, 2000)}});
  ASSERT_EQ(onlySecondary.size(), 1u);
  EXPECT_EQ(onlySecondary[0].id, "secondary");
}

// ---- Codex main limit -------------------------------------------------------------------------

TEST(CodexRateLimitSnapshot, PicksTheCodexLimit) {
  // The percentages 11, 22 and 33 differ only to show which limit object was picked.
  const Json byIDLimit = {{"limitId", "codex"}, {"primary", codexWindowJson(11, 1000)}};
  const Json topLimit = {{"limitId", "codex"}, {"primary", codexWindowJson(22, 1000)}};
  const Json otherLimit = {{"limitId", "codex_other"}, {"primary", codexWindowJson(33, 1000)}};

  struct Case {
    const char* why;
    Json reply;
    std::optional<double> primaryPercent;  // absent: no main limit
  };
  // The top-level limit is used only when the by-id map has no "codex" object, as with a null
  // member or a map that is text. Once such an object exists its own limit id decides: with
  // "codex_other" inside, the answer is none, even though the top-level limit would have matched.
  const Case cases[] = {
      {"by-id codex object wins", Json{{"rateLimitsByLimitId", {{"codex", byIDLimit}}},
                                       {"rateLimits", topLimit}},
       11.0},
      {"top-level limit without a by-id codex object",
       Json{{"rateLimitsByLimitId", {{"other", byIDLimit}}}, {"rateLimits", topLimit}}, 22.0},
      {"a by-id codex member that is not an object falls back",
       Json{{"rateLimitsByLimitId", {{"codex", nullptr}}}, {"rateLimits", topLimit}}, 22.0},
      {"by-id map that is not an object is ignored",
       Json{{"rateLimitsByLimitId", "x"}, {"rateLimits", topLimit}}, 22.0},
      {"a by-id codex object with another limit id has no second try",
       Json{{"rateLimitsByLimitId", {{"codex", otherLimit}}}, {"rateLimits", topLimit}},
       std::nullopt},
      {"a top-level limit needs the codex limit id", Json{{"rateLimits", otherLimit}},
       std::nullopt},
      {"a limit without a limit id", Json{{"rateLimits", {{"primary", codexWindowJson(1, 1)}}}},
       std::nullopt},
      {"nothing", Json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The by-id map may be missing or of the wrong type. An empty object then stands in for it,
    // which leads to the top-level limit.
    const Json* byLimitID = jsonObject(c.reply, "rateLimitsByLimitId");
    const Json* snapshot =
        codexRateLimitSnapshot(c.reply, byLimitID ? *byLimitID : Json::object());
    // Both functions must agree on the same reply: no main limit means a null snapshot and also no
    // windows.
    const auto windows = codexWindowsFromRateLimits(c.reply);
    if (!c.primaryPercent) {
      EXPECT_EQ(snapshot, nullptr);
      EXPECT_TRUE(windows.empty());
      continue;
    }
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].usedPercent, *c.primaryPercent);
  }
}

// ---- Codex exhaustion -------------------------------------------------------------------------

TEST(CodexExhaustion, LimitIsExhaustedUntilItsLatestFullWindowReset) {
  // Both windows are full, and the limit stays blocked until the later one resets: 12 minutes and
  // 3 hours give 3 hours.
  EXPECT_EQ(codexSnapshotExhaustedUntil(codexLimit(100, inHours(0.2), inHours(3)), kNow),
            inHours(3));
  // A reported 120 % is stored as 100 % and counts as full.
  EXPECT_EQ(codexSnapshotExhaustedUntil(codexLimit(120, inHours(1), inHours(2)), kNow), inHours(2));
  EXPECT_FALSE(codexSnapshotExhaustedUntil(codexLimit(99.99, inHours(1), inHours(2)), kNow));
  // Full windows whose reset already passed contribute nothing.
  EXPECT_FALSE(codexSnapshotExhaustedUntil(codexLimit(100, inHours(-1), kNow), kNow));
}

TEST(CodexExhaustion, CreditsOrAnUnlimitedPlanKeepALimitUsable) {
  Json limit = codexLimit(100, inHours(1), inHours(2));
  // The same limit is reused and only its credits are replaced, so its full windows stay constant.
  // Either flag alone is enough to keep the limit usable.
  limit["credits"] = {{"hasCredits", true}};
  EXPECT_FALSE(codexSnapshotExhaustedUntil(limit, kNow));
  limit["credits"] = {{"hasCredits", false}, {"unlimited", true}};
  EXPECT_FALSE(codexSnapshotExhaustedUntil(limit, kNow));
  limit["credits"] = {{"hasCredits", false}, {"unlimited", false}};
  EXPECT_EQ(codexSnapshotExhaustedUntil(limit, kNow), inHours(2));
  // Text "true" and the number 1 don't count as true, so nothing lifts the exhaustion and the
  // later reset is returned again.
  limit["credits"] = {{"hasCredits", "true"}, {"unlimited", 1}};  // not Booleans
  EXPECT_EQ(codexSnapshotExhaustedUntil(limit, kNow), inHours(2));
}

TEST(CodexExhaustion, AccountNeedsEveryLimitExhaustedAndOrdinaryUsageBlocked) {
  // Main limit until 18:00, a second limit until 15:00 and a third limit null.
  const Date sixPM = *parseISO8601("2026-03-01T18:00:00Z");
  const Date threePM = *parseISO8601("2026-03-01T15:00:00Z");
  // By default ordinary usage is reported as blocked, which exhaustion requires. Passing a null
  // Json leaves the member out, so a row can test a reply that says nothing about it.
  const auto reply = [&](Json second, Json ordinaryUsageAllowed = false) {
    Json byID = {{"codex", codexLimit(100, inHours(1), sixPM)},
                 {"second", second},
                 {"third", nullptr}};
    Json result = {{"rateLimitsByLimitId", byID}};
    if (!ordinaryUsageAllowed.is_null()) result["ordinaryUsageAllowed"] = ordinaryUsageAllowed;
    return result;
  };
  // Its windows reset at 12:30 and 15:00, so this limit by itself is exhausted until 15:00.
  Json secondExhausted = codexLimit(100, inHours(0.5), threePM);
  secondExhausted.erase("rateLimitReachedType");  // only the main limit must say so

  struct Case {
    const char* why;
    Json reply;
    std::optional<Date> until;
  };
  // These two replies are edited after being built because the lambda fixes the main limit and
  // varies only the second one.
  Json mainWithoutReachedType = reply(secondExhausted);
  mainWithoutReachedType["rateLimitsByLimitId"]["codex"].erase("rateLimitReachedType");
  Json mainWithCredits = reply(secondExhausted);
  mainWithCredits["rateLimitsByLimitId"]["codex"]["credits"] = {{"hasCredits", true}};
  // Inside one limit the latest reset counts, but across limits the earliest does. The main limit
  // gives 18:00 and the second 15:00, so the account is blocked until 15:00. The null third limit
  // is skipped, while a number in the second place prevents any answer. Ordinary usage must be
  // exactly false: missing or text "false" isn't enough.
  const Case cases[] = {
      {"earliest of the exhausted limits", reply(secondExhausted), threePM},
      {"a second limit below 100 %", reply(codexLimit(99, threePM, threePM)), std::nullopt},
      {"a second limit that is a number", reply(3), std::nullopt},
      {"ordinary usage allowed", reply(secondExhausted, true), std::nullopt},
      {"ordinary usage unknown", reply(secondExhausted, Json()), std::nullopt},
      {"ordinary usage as text", reply(secondExhausted, "false"), std::nullopt},
      {"main limit without a reached type", mainWithoutReachedType, std::nullopt},
      {"main limit with credits", mainWithCredits, std::nullopt},
      {"no main limit", Json{{"ordinaryUsageAllowed", false}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(codexExhaustedUntil(c.reply, kNow), c.until);
  }
}

TEST(CodexExhaustion, TopLevelMainLimitAlone) {
  // Without a by-id map the top-level limit is the only one, so its later reset, 16:00, is the
  // answer.
  const Json reply = {{"rateLimits", codexLimit(100, inHours(1), inHours(4))},
                      {"ordinaryUsageAllowed", false}};
  EXPECT_EQ(codexExhaustedUntil(reply, kNow), inHours(4));
}

// ---- Codex account ----------------------------------------------------------------------------

TEST(CodexUsageAccount, BuildsTheAccountFromBothReplies) {
  const Json account = {
      {"account", {{"type", "chatgpt"}, {"email", "Dev@Example.com"}, {"workspaceName", "Team"}}},
      {"userId", "u1"}};
  // Percentages of 40 leave the limit far from full, so this account has windows but no exhaustion
  // time.
  Json limit = codexLimit(40, inHours(2), inHours(-1));  // the secondary window already reset
  limit["secondary"].erase("resetsAt");                  // … now without a reset time: kept
  const Json rateLimits = {{"accountId", "acct"}, {"rateLimitsByLimitId", {{"codex", limit}}}};

  const auto result = codexUsageAccount(account, rateLimits, "codex:default", "work", kNow);
  ASSERT_TRUE(result);
  // The account id comes from the limits reply and the user id from the account reply, so this
  // form needs both replies.
  EXPECT_EQ(result->id, "codex-account:4:acctu1");
  EXPECT_EQ(result->email, "Dev@Example.com");
  EXPECT_EQ(result->workspace, "Team");
  EXPECT_EQ(result->profileName, "work");
  ASSERT_EQ(result->windows.size(), 2u);
  EXPECT_EQ(result->windows[0], (ProviderUsageWindow{"primary", 300, 40.0, inHours(2)}));
  // A window without a reset time can't be shown to have passed, so it stays, with its duration of
  // 10080 minutes.
  EXPECT_EQ(result->windows[1], (ProviderUsageWindow{"secondary", 10080, 40.0, std::nullopt}));
  EXPECT_FALSE(result->exhaustedUntil);
  EXPECT_EQ(result->sampledAt, kNow);
  EXPECT_FALSE(result->quotaUnavailable);
  EXPECT_FALSE(result->claudeOrganizationID);
  EXPECT_EQ(result->codexAccountID, "acct");
  EXPECT_FALSE(result->desktopUsage);
  EXPECT_FALSE(result->usesSavedClaudeUsage);
}

TEST(CodexUsageAccount, WindowsThatAlreadyResetAreDropped) {
  const Json rateLimits = {{"rateLimits", codexLimit(100, kNow, inHours(-2))}};
  const auto result = codexUsageAccount(Json{{"account", {{"email", "a@b.c"}}}}, rateLimits,
                                        "codex:default", std::nullopt, kNow);
  ASSERT_TRUE(result);
  // The primary window resets exactly now, which already counts as passed. The account itself is
  // still returned, because the reply names one.
  EXPECT_TRUE(result->windows.empty());
}

TEST(CodexUsageAccount, IdentityForms) {
  struct Case {
    const char* why;
    Json account;
    Json rateLimits;
    std::string id;
  };
  const Json window = {{"rateLimits", codexLimit(10, inHours(1), inHours(2))}};
  // Works on a copy, so the shared reply stays without an account id for the row that needs
  // neither id.
  auto withAccountID = [&](Json id) {
    Json reply = window;
    reply["accountId"] = id;
    return reply;
  };
  // The account id decides the form. With a user id both are joined behind a byte length, which is
  // 2 for "é"; without a usable user id it stands alone after "codex:". When the account id is
  // missing or empty, a user id alone doesn't help and the source id passed by the caller is used.
  const Case cases[] = {
      {"account id and user id", Json{{"userId", "u1"}}, withAccountID("acct"),
       "codex-account:4:acctu1"},
      {"account id counted in UTF-8 bytes", Json{{"userId", "u"}}, withAccountID("é"),
       "codex-account:2:éu"},
      {"empty user id", Json{{"userId", ""}}, withAccountID("acct"), "codex:acct"},
      {"user id that is not text", Json{{"userId", 7}}, withAccountID("acct"), "codex:acct"},
      {"neither", Json::object(), window, "codex:/home/a/.codex-work"},
      {"empty account id", Json{{"userId", "u1"}}, withAccountID(""),
       "codex:/home/a/.codex-work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result =
        codexUsageAccount(c.account, c.rateLimits, "codex:/home/a/.codex-work", "w", kNow);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->id, c.id);
  }
}

TEST(CodexUsageAccount, NoAccountWithoutAccountWindowsOrExhaustion) {
  // Signed out ("account" null) and every window already reset.
  const Json signedOut = {{"account", nullptr}};
  // An account id alone doesn't make an account. The windows are full, but their resets lie in the
  // past, so they count neither as current windows nor as exhaustion.
  const Json pastLimits = {{"accountId", "acct"},
                           {"rateLimits", codexLimit(100, inHours(-1), inHours(-2))},
                           {"ordinaryUsageAllowed", false}};
  EXPECT_FALSE(codexUsageAccount(signedOut, pastLimits, "codex:default", std::nullopt, kNow));
  EXPECT_FALSE(codexUsageAccount(Json::object(), Json::object(), "codex:default", std::nullopt,
                                 kNow));
  // An empty account object counts as no account, and limits that are mere text are treated as
  // having no data.
  EXPECT_FALSE(codexUsageAccount(Json{{"account", Json::object()}}, Json("junk"), "codex:default",
                                 std::nullopt, kNow));

  // A current window is enough to report the account, under the fallback identity.
  const Json current = {{"rateLimits", codexLimit(5, inHours(1), inHours(2))}};
  const auto fromWindows = codexUsageAccount(signedOut, current, "codex:default", std::nullopt,
                                             kNow);
  ASSERT_TRUE(fromWindows);
  // Neither reply holds an account id, so the id is the source id and the account has no e-mail.
  EXPECT_EQ(fromWindows->id, "codex:default");
  EXPECT_FALSE(fromWindows->email);

  // So is a named account without any limits.
  EXPECT_TRUE(codexUsageAccount(Json{{"account", {{"type", "apiKey"}}}}, Json::object(),
                                "codex:default", std::nullopt, kNow));
}

TEST(CodexUsageAccount, ExhaustionIsCarried) {
  // Meets every condition at once: full windows, a reached type from codexLimit, no credits and
  // ordinary usage blocked.
  const Json rateLimits = {{"accountId", "acct"},
                           {"rateLimits", codexLimit(100, inHours(1), inHours(5))},
                           {"ordinaryUsageAllowed", false}};
  const auto result = codexUsageAccount(Json{{"account", {{"email", ""}}}}, rateLimits,
                                        "codex:default", std::nullopt, kNow);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exhaustedUntil, inHours(5));
  EXPECT_FALSE(result->email);  // empty text counts as absent
  // The account reply has no user id, so the shorter form without a length is used.
  EXPECT_EQ(result->id, "codex:acct");
}

// ---- Claude windows ---------------------------------------------------------------------------

Json claudeWindowJson(Json utilization, Json resetsAt) {
  // Takes Json for both members so that rows can pass null or the wrong type. A null reset is
  // written out as null and not left out.
  return Json{{"utilization", utilization}, {"resets_at", resetsAt}};
}

TEST(ClaudeWindows, ReadsUtilizationAndResetTime) {
  struct Case {
    const char* why;
    Json window;
    std::optional<double> usedPercent;  // absent: no window
    std::optional<Date> resetsAt;
  };
  // Resets are read from ISO 8601 text only, so a number gives a window without a reset time. The
  // offset row shows conversion to UTC: 11:00 at +01:00 is 10:00 UTC, the same instant as the row
  // before. That is two hours before kNow, yet the windows are kept, since
  // claudeWindowsFromRateLimits is given no current time to filter by.
  const Case cases[] = {
      {"fractional seconds", claudeWindowJson(12.5, "2026-03-01T10:00:00.123Z"), 12.5,
       Date::fromMicrosecondsSince1970(1'772'359'200'123'000)},
      {"whole seconds", claudeWindowJson(12.5, "2026-03-01T10:00:00Z"), 12.5,
       Date::fromSecondsSince1970(1'772'359'200)},
      {"with an offset", claudeWindowJson(12.5, "2026-03-01T11:00:00+01:00"), 12.5,
       Date::fromSecondsSince1970(1'772'359'200)},
      {"unparseable reset", claudeWindowJson(12.5, "next Tuesday"), 12.5, std::nullopt},
      {"reset as a number", claudeWindowJson(12.5, 1'772'359'200), 12.5, std::nullopt},
      {"no reset", Json{{"utilization", 12.5}}, 12.5, std::nullopt},
      {"0 % kept", claudeWindowJson(0, nullptr), 0.0, std::nullopt},
      {"over 100 % clamped", claudeWindowJson(250, nullptr), 100.0, std::nullopt},
      {"Boolean utilization dropped", claudeWindowJson(false, nullptr), std::nullopt, {}},
      {"negative utilization dropped", claudeWindowJson(-0.5, nullptr), std::nullopt, {}},
      {"text utilization dropped", claudeWindowJson("5", nullptr), std::nullopt, {}},
      {"missing utilization dropped", Json{{"resets_at", "2026-03-01T10:00:00Z"}}, std::nullopt,
       {}},
      {"window that is not an object", Json(5), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto windows = claudeWindowsFromRateLimits(Json{{"five_hour", c.window}});
    // A bad utilization leaves an empty list, not an entry with a made-up percentage.
    ASSERT_EQ(windows.size(), c.usedPercent ? 1u : 0u);
    if (windows.empty()) continue;
    EXPECT_EQ(windows[0].id, "five_hour");
    // The reply carries no duration. The 300 minutes follow from the "five_hour" key.
    EXPECT_EQ(windows[0].durationMinutes, 300);
    EXPECT_EQ(windows[0].usedPercent, *c.usedPercent);
    EXPECT_EQ(windows[0].resetsAt, c.resetsAt);
  }
}

TEST(ClaudeWindows, FixedOrderAndDurations) {
  // The extra "seven_day_opus" entry is well formed but must not appear: only the two known keys
  // are read, with the five-hour window first.
  const Json rateLimits = {{"seven_day", claudeWindowJson(70, nullptr)},
                           {"five_hour", claudeWindowJson(50, nullptr)},
                           {"seven_day_opus", claudeWindowJson(90, nullptr)}};
  const auto windows = claudeWindowsFromRateLimits(rateLimits);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], (ProviderUsageWindow{"five_hour", 300, 50.0, std::nullopt}));
  EXPECT_EQ(windows[1], (ProviderUsageWindow{"seven_day", 10080, 70.0, std::nullopt}));
}

TEST(ClaudeWindows, UsageReplyMustSayLimitsAreAvailable) {
  const Json rateLimits = {{"five_hour", claudeWindowJson(50, nullptr)}};
  // The limits themselves are valid throughout the first four checks, so the flag alone makes the
  // difference. It must be the Boolean true; false, a missing flag and the text "true" all give no
  // windows.
  EXPECT_EQ(claudeWindowsFromUsage(
                Json{{"rate_limits_available", true}, {"rate_limits", rateLimits}})
                .size(),
            1u);
  EXPECT_TRUE(claudeWindowsFromUsage(
                  Json{{"rate_limits_available", false}, {"rate_limits", rateLimits}})
                  .empty());
  EXPECT_TRUE(claudeWindowsFromUsage(Json{{"rate_limits", rateLimits}}).empty());
  EXPECT_TRUE(claudeWindowsFromUsage(
                  Json{{"rate_limits_available", "true"}, {"rate_limits", rateLimits}})
                  .empty());
  // The flag is right here but the limits are a number, which also gives an empty list.
  EXPECT_TRUE(claudeWindowsFromUsage(Json{{"rate_limits_available", true}, {"rate_limits", 1}})
                  .empty());
}

// ---- Claude exhaustion ------------------------------------------------------------------------

Json claudeUsage(double fivePercent, Date fiveReset, double sevenPercent, Date sevenReset,
                 std::optional<Json> extraUsage) {
  // Resets are written as text because the parser reads them that way, so these tests also depend
  // on dates surviving formatISO8601.
  Json rateLimits = {{"five_hour", claudeWindowJson(fivePercent, formatISO8601(fiveReset))},
                     {"seven_day", claudeWindowJson(sevenPercent, formatISO8601(sevenReset))}};
  // An absent argument leaves the member out, which rows can then tell apart from an empty object.
  if (extraUsage) rateLimits["extra_usage"] = *extraUsage;
  return Json{{"rate_limits_available", true}, {"rate_limits", rateLimits}};
}

TEST(ClaudeExhaustion, FullWindowsBlockOnlyWithoutExtraUsage) {
  struct Case {
    const char* why;
    std::optional<Json> extraUsage;
    std::optional<Date> until;
  };
  // Both windows are full in every row, with resets in 2 and 30 hours, so an exhausted result is
  // the later one. Full windows block only when the reply clearly says extra usage can't take
  // over: not enabled, disabled by the user or spent. Missing data, a non-object, or flags such as
  // 0 and "true" don't prove that, so no exhaustion is reported.
  const Case cases[] = {
      {"extra usage enabled and not spent",
       Json{{"is_enabled", true}, {"spend_limit_reached", false}}, std::nullopt},
      {"spend limit reached", Json{{"is_enabled", true}, {"spend_limit_reached", true}},
       inHours(30)},
      {"extra usage disabled", Json{{"is_enabled", false}}, inHours(30)},
      {"user disabled it", Json{{"is_enabled", true}, {"user_disabled", true}}, inHours(30)},
      {"flags that are not Booleans", Json{{"is_enabled", 0}, {"spend_limit_reached", "true"}},
       std::nullopt},
      {"empty extra usage", Json::object(), std::nullopt},
      {"extra usage that is not an object", Json(false), std::nullopt},
      {"no extra usage", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(claudeExhaustedUntil(claudeUsage(100, inHours(2), 100, inHours(30), c.extraUsage),
                                   kNow),
              c.until);
  }
}

TEST(ClaudeExhaustion, NeedsAFullWindowWithAFutureReset) {
  const Json spent = {{"spend_limit_reached", true}};
  // The seven-day window is at 80 %, so its later reset doesn't count and the full five-hour
  // window decides.
  EXPECT_EQ(claudeExhaustedUntil(claudeUsage(100, inHours(2), 80, inHours(30), spent), kNow),
            inHours(2));
  EXPECT_FALSE(claudeExhaustedUntil(claudeUsage(99.9, inHours(2), 80, inHours(30), spent), kNow));
  // The only full window reset an hour ago, so nothing blocks the account any more, even with the
  // extra usage spent.
  EXPECT_FALSE(claudeExhaustedUntil(claudeUsage(100, inHours(-1), 80, inHours(30), spent), kNow));

  Json unavailable = claudeUsage(100, inHours(2), 100, inHours(30), spent);
  // The availability flag comes before everything else: with false, even two full windows and a
  // spent limit report nothing.
  unavailable["rate_limits_available"] = false;
  EXPECT_FALSE(claudeExhaustedUntil(unavailable, kNow));
}

// ---- Claude identity from the authentication status --------------------------------------------

TEST(ClaudeIdentity, SignedInStatusNamesTheAccount) {
  const Json auth = {{"loggedIn", true},
                     {"authMethod", "claude.ai"},
                     {"email", "Ann@Example.COM"},
                     {"orgId", "org-1"},
                     {"orgName", "Acme"}};
  const auto identity = claudeIdentity(auth, "work", kNow);
  ASSERT_TRUE(identity);
  // The id uses the lower-cased e-mail, while the email field keeps the spelling from the reply.
  // The s suffix matters: it keeps the text after the NUL, which a plain C string would cut off.
  EXPECT_EQ(identity->id, "claude:ann@example.com\0org-1"s);
  EXPECT_EQ(identity->email, "Ann@Example.COM");
  EXPECT_EQ(identity->workspace, "Acme");
  EXPECT_EQ(identity->profileName, "work");
  EXPECT_TRUE(identity->windows.empty());
  EXPECT_FALSE(identity->exhaustedUntil);
  EXPECT_EQ(identity->sampledAt, kNow);
  // The sign-in status holds no limits, so the account starts out as having no readable quota,
  // with an empty window list.
  EXPECT_TRUE(identity->quotaUnavailable);
  EXPECT_EQ(identity->claudeOrganizationID, "org-1");
  EXPECT_FALSE(identity->codexAccountID);
  EXPECT_FALSE(identity->usesSavedClaudeUsage);
}

TEST(ClaudeIdentity, LowerCasesUnicodeEmail) {
  const auto identity = claudeIdentity(
      Json{{"loggedIn", true}, {"email", "ÄNN@Example.com"}, {"orgId", "o"}}, std::nullopt, kNow);
  ASSERT_TRUE(identity);
  // The "Ä" becomes "ä", so lower-casing must cover more than ASCII. Otherwise one address in two
  // spellings would give two ids.
  EXPECT_EQ(identity->id, "claude:änn@example.com\0o"s);
  EXPECT_FALSE(identity->workspace);
}

TEST(ClaudeIdentity, NoneWithoutASignedInEmailAndOrganization) {
  // Each object breaks one requirement. The login flag must be the Boolean true, so the text
  // "true" and a missing flag both fail, and an empty e-mail or organization id counts as missing.
  const Json cases[] = {
      {{"loggedIn", false}, {"email", "a@b.c"}, {"orgId", "o"}},
      {{"loggedIn", "true"}, {"email", "a@b.c"}, {"orgId", "o"}},
      {{"email", "a@b.c"}, {"orgId", "o"}},
      {{"loggedIn", true}, {"email", ""}, {"orgId", "o"}},
      {{"loggedIn", true}, {"email", "a@b.c"}},
      {{"loggedIn", true}, {"email", "a@b.c"}, {"orgId", ""}},
      Json("not an object"),
  };
  for (const Json& auth : cases) {
    // Prints the reply itself on failure, as these rows carry no description.
    EXPECT_FALSE(claudeIdentity(auth, std::nullopt, kNow)) << auth.dump();
  }
}

// ---- Claude account ---------------------------------------------------------------------------

Json claudeAccountReply(Json email, Json organization) {
  // A null argument leaves its member out, while an empty string is written as given. Rows use
  // this to test missing and empty values separately.
  Json account = Json::object();
  if (!email.is_null()) account["email"] = email;
  if (!organization.is_null()) account["organization"] = organization;
  return Json{{"account", account}};
}

TEST(ClaudeUsageAccount, BuildsAConfirmedAccount) {
  const Json auth = {{"loggedIn", true},
                     {"authMethod", "claude.ai"},
                     {"email", "ann@example.com"},
                     {"orgId", "org-1"},
                     {"orgName", "Acme"}};
  // The seven-day window is full, but its reset has passed, so it adds neither a window nor an
  // exhaustion time.
  const Json usage = claudeUsage(30, inHours(2), 100, inHours(-1), std::nullopt);
  const auto result = claudeUsageAccount(claudeAccountReply("Ann@Example.com", "Acme"), auth,
                                         usage, "claude:default", "work", kNow);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->id, "claude:ann@example.com\0org-1"s);
  EXPECT_EQ(result->email, "Ann@Example.com");  // as the account reply has it
  EXPECT_EQ(result->workspace, "Acme");
  EXPECT_EQ(result->profileName, "work");
  // The seven-day window already reset and is dropped.
  ASSERT_EQ(result->windows.size(), 1u);
  EXPECT_EQ(result->windows[0],
            (ProviderUsageWindow{"five_hour", 300, 30.0, Date::fromSecondsSince1970(
                                                             seconds(inHours(2)))}));
  EXPECT_FALSE(result->exhaustedUntil);
  EXPECT_EQ(result->sampledAt, kNow);
  EXPECT_FALSE(result->quotaUnavailable);
  EXPECT_EQ(result->claudeOrganizationID, "org-1");
  EXPECT_FALSE(result->codexAccountID);
  EXPECT_FALSE(result->desktopUsage);
  EXPECT_FALSE(result->usesSavedClaudeUsage);
}

TEST(ClaudeUsageAccount, IdentityConfirmation) {
  const std::string confirmed = "claude:ann@example.com\0org-1"s;
  struct Case {
    const char* why;
    Json account;
    Json auth;
    std::string id;
  };
  // Holds only the members the identity check compares. There is no login flag here, so confirming
  // an account can't depend on one, unlike claudeIdentity.
  const Json auth = {{"email", "ann@example.com"}, {"orgId", "org-1"}, {"orgName", "Acme"}};
  auto authWithout = [&](const char* key) {
    Json changed = auth;
    changed.erase(key);
    return changed;
  };
  auto authWith = [&](const char* key, Json value) {
    Json changed = auth;
    changed[key] = value;
    return changed;
  };
  // Both replies must describe the same account before the confirmed id is used. E-mails are
  // compared without regard to case, but organization names must match exactly, so "ACME" against
  // "Acme" fails. Two absent names match, and an empty name counts as absent; a name on one side
  // only is a mismatch. The status must also give an organization id, since the confirmed id is
  // built from it.
  const Case cases[] = {
      {"e-mails differing only in case", claudeAccountReply("ANN@EXAMPLE.COM", "Acme"), auth,
       confirmed},
      {"organization names differing only in case", claudeAccountReply("ann@example.com", "ACME"),
       auth, "claude:default"},
      {"different e-mails", claudeAccountReply("bob@example.com", "Acme"), auth, "claude:default"},
      {"no e-mail in the status", claudeAccountReply("ann@example.com", "Acme"),
       authWithout("email"), "claude:default"},
      {"no organization id in the status", claudeAccountReply("ann@example.com", "Acme"),
       authWithout("orgId"), "claude:default"},
      {"empty organization id in the status", claudeAccountReply("ann@example.com", "Acme"),
       authWith("orgId", ""), "claude:default"},
      {"both organization names absent", claudeAccountReply("ann@example.com", nullptr),
       authWithout("orgName"), confirmed},
      {"organization name only in the status", claudeAccountReply("ann@example.com", nullptr),
       auth, "claude:default"},
      {"organization name only in the account reply",
       claudeAccountReply("ann@example.com", "Acme"), authWithout("orgName"), "claude:default"},
      {"empty organization names count as absent", claudeAccountReply("ann@example.com", ""),
       authWith("orgName", ""), confirmed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = claudeUsageAccount(c.account, c.auth, Json::object(), "claude:default",
                                           std::nullopt, kNow);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->id, c.id);
    // The organization id is passed on only with a confirmed identity. Otherwise it stays empty,
    // even when the status contains one.
    EXPECT_EQ(result->claudeOrganizationID,
              c.id == confirmed ? std::optional<std::string>("org-1") : std::nullopt);
  }
}

TEST(ClaudeUsageAccount, QuotaUnavailableWhenLimitsAreExpectedButNoneCame) {
  const Json account = claudeAccountReply("ann@example.com", nullptr);
  const Json noLimits = {{"rate_limits_available", false}};
  struct Case {
    const char* why;
    Json auth;
    Json usage;
    bool quotaUnavailable;
  };
  // Two separate routes set the flag. A claude.ai login expects limits, so getting none sets it,
  // while other logins without limits don't. A reply that says limits are available but holds only
  // windows already reset sets it whatever the login, as the API-key row shows.
  const Case cases[] = {
      {"subscription login", Json{{"authMethod", "claude.ai"}}, noLimits, true},
      {"API-key login", Json{{"authMethod", "api_key"}}, noLimits, false},
      {"OAuth-token login", Json{{"authMethod", "oauth_token"}}, noLimits, false},
      {"no login method", Json::object(), noLimits, false},
      {"limits available but every window already reset", Json{{"authMethod", "api_key"}},
       claudeUsage(20, inHours(-2), 30, inHours(-1), std::nullopt), true},
      {"limits available with a current window", Json{{"authMethod", "claude.ai"}},
       claudeUsage(20, inHours(2), 30, inHours(-1), std::nullopt), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result =
        claudeUsageAccount(account, c.auth, c.usage, "claude:default", std::nullopt, kNow);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->quotaUnavailable, c.quotaUnavailable);
    // An account without limits, such as the API-key login, has neither flag nor windows and so
    // has no usage data to show.
    EXPECT_EQ(result->hasUsageData(), c.quotaUnavailable || !result->windows.empty());
  }
}

TEST(ClaudeUsageAccount, ExhaustedAccountIsNotQuotaUnavailable) {
  // Both windows full with the spend limit reached: exhausted until the later reset.
  const Json usage =
      claudeUsage(100, inHours(2), 100, inHours(30), Json{{"spend_limit_reached", true}});
  const auto result = claudeUsageAccount(claudeAccountReply("ann@example.com", nullptr),
                                         Json{{"authMethod", "claude.ai"}}, usage,
                                         "claude:default", std::nullopt, kNow);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exhaustedUntil, inHours(30));
  // Full windows are still current until they reset, so both stay listed beside the exhaustion
  // time, and having them means the quota was readable.
  EXPECT_EQ(result->windows.size(), 2u);
  EXPECT_FALSE(result->quotaUnavailable);
}

TEST(ClaudeUsageAccount, WithoutEmailOnlyWindowsOrExhaustionMakeAnAccount) {
  const Json subscription = {{"authMethod", "claude.ai"}};
  // The subscription login would normally mark the quota as unavailable, but without an e-mail
  // that is not enough to create an account.
  EXPECT_FALSE(claudeUsageAccount(Json::object(), subscription, Json::object(), "claude:default",
                                  std::nullopt, kNow));
  // An organization name doesn't replace the e-mail, and an empty e-mail counts as none.
  EXPECT_FALSE(claudeUsageAccount(claudeAccountReply("", "Acme"), subscription,
                                  Json{{"rate_limits_available", false}}, "claude:default",
                                  std::nullopt, kNow));
  // The account member is text and both windows have passed, so nothing is left to report.
  EXPECT_FALSE(claudeUsageAccount(Json{{"account", "x"}}, subscription,
                                  claudeUsage(10, inHours(-1), 10, inHours(-2), std::nullopt),
                                  "claude:default", std::nullopt, kNow));

  const auto withWindows = claudeUsageAccount(
      Json::object(), subscription, claudeUsage(10, inHours(1), 10, inHours(2), std::nullopt),
      "claude:/home/a/.claude-work", "claude-work", kNow);
  ASSERT_TRUE(withWindows);
  // Without an e-mail the identity can't be confirmed, so the id is the source id for this folder.
  EXPECT_EQ(withWindows->id, "claude:/home/a/.claude-work");
  EXPECT_FALSE(withWindows->email);
  EXPECT_FALSE(withWindows->quotaUnavailable);  // no e-mail: never quota-unavailable
  EXPECT_EQ(withWindows->windows.size(), 2u);
}

}  // namespace
}  // namespace qm
