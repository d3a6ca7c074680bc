/*
 * Pins down how the text fields of a Claude registry entry are turned into typed values: the
 * process id taken from a name, the session status, the entry point, and the process start time.
 * Most cases are small tables of input and expected result, so a new accepted or refused form is
 * one more row. Refusal is expressed as an absent optional or as the unknown status. The
 * start-time cases go from parsing alone to matching a text against a process's recorded start,
 * and the ones that involve local time set TZ first because the result depends on the zone.
 */
#include "observers/claude/claude_registry_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_environment.h"

namespace qm {
namespace {

// The upper bound is 2147483647, the largest signed 32-bit value; one more is refused and not
// wrapped. A leading plus and leading zeros are tolerated, so "007" gives 7, but zero, negatives,
// blanks and trailing characters give no pid.
TEST(ClaudeRegistryPidTest, AcceptsOnlyPositiveSigned32BitDecimals) {
  struct Case {
    const char* name;
    std::optional<pid_t> pid;
  };
  const Case cases[] = {
      {"1", 1},
      {"4242", 4242},
      {"+17", 17},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"-0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {"abc", std::nullopt},
      {" 12", std::nullopt},
      {"1.5", std::nullopt},
      {"１２", std::nullopt},  // full-width digits are not decimal digits here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claudeRegistryPid(c.name), c.pid) << "name " << c.name;
  }
}

// The waiting reason matters only for "waiting": "busy" stays working and "idle" stays idle
// whatever reason comes along. "waiting" needs one of the reasons listed, compared byte by byte,
// so a missing reason, a trailing space or a capital letter ends in unknown.
TEST(ClaudeRegistryStatusTest, MapsTheRegistryTextsExactly) {
  struct Case {
    const char* status;
    std::optional<std::string_view> waitingFor;
    SessionStatus expected;
  };
  const Case cases[] = {
      {"busy", std::nullopt, SessionStatus::working},
      {"busy", "permission prompt", SessionStatus::working},
      {"shell", std::nullopt, SessionStatus::working},
      {"idle", "input needed", SessionStatus::idle},
      {"waiting", "permission prompt", SessionStatus::needsAttention},
      {"waiting", "input needed", SessionStatus::needsAttention},
      {"waiting", std::nullopt, SessionStatus::unknown},
      {"waiting", "permission prompt ", SessionStatus::unknown},
      {"waiting", "Permission prompt", SessionStatus::unknown},
      {"Busy", std::nullopt, SessionStatus::unknown},
      {"completed", std::nullopt, SessionStatus::unknown},
      {"", std::nullopt, SessionStatus::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claudeRegistryStatus(c.status, c.waitingFor), c.expected)
        << c.status << " / " << (c.waitingFor ? *c.waitingFor : "(none)");
  }
}

TEST(ClaudeEntrypointTest, GivesTargetAndOriginForTheKnownTexts) {
  auto desktop = claudeEntrypoint("claude-desktop");
  EXPECT_EQ(desktop.target, SessionOpenTarget::desktop);
  EXPECT_EQ(desktop.origin, SessionOrigin::desktop);
  auto cli = claudeEntrypoint("cli");
  EXPECT_EQ(cli.target, SessionOpenTarget::terminal);
  EXPECT_EQ(cli.origin, SessionOrigin::cli);
  // Unlisted texts, a different letter case and an absent value leave both fields empty, so
  // callers can tell an unrecognised entry point from a terminal one.
  for (std::optional<std::string> other :
       {std::optional<std::string>("sdk-ts"), std::optional<std::string>("CLI"),
        std::optional<std::string>()}) {
    auto none = claudeEntrypoint(other);
    EXPECT_FALSE(none.target.has_value());
    EXPECT_FALSE(none.origin.has_value());
  }
}

TEST(ClaudeProcessStartTest, ParsesTheLstartFormInUtc) {
  // 2025-03-04T09:05:07Z
  const double expected = 1741079107;
  // Day padding, letter case and a one-digit hour may vary, and surrounding white space is
  // trimmed, including the no-break space and the line separator U+2028.
  for (const char* text : {"Tue Mar  4 09:05:07 2025", "Tue Mar 4 09:05:07 2025",
                           "  Tue Mar 04 09:05:07 2025\n", "tue mar 4 9:05:07 2025",
                           "\u00a0Tue Mar  4 09:05:07 2025\u2028\r\n"}) {
    auto parsed = parseClaudeProcessStart(text, /*inUtc=*/true);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->secondsSince1970(), expected) << text;
  }
}

TEST(ClaudeProcessStartTest, RefusesOtherForms) {
  // Each text breaks one rule: a missing or extra field, a day the month lacks, hour 24, a
  // two-digit year, an unknown name or a missing space.
  for (const char* text :
       {"", "1741079107", "2025-03-04T09:05:07Z", "Tue Mar 4 09:05 2025",
        "Tue Mar 32 09:05:07 2025", "Tue Feb 29 09:05:07 2025", "Tue Mar 4 24:00:00 2025",
        "Tue Mar 4 09:05:07 25", "Tue Mar 4 09:05:07 2025 extra", "Xyz Mar 4 09:05:07 2025",
        "Tue Foo 4 09:05:07 2025", "TueMar 4 09:05:07 2025"}) {
    EXPECT_FALSE(parseClaudeProcessStart(text, true).has_value()) << text;
  }
  // 2024 is a leap year, so the date refused above for 2025 is valid here.
  EXPECT_TRUE(parseClaudeProcessStart("Thu Feb 29 12:00:00 2024", true).has_value());
}

TEST(ClaudeProcessStartTest, ReadsLocalTimeInTheCurrentZone) {
  test::ScopedEnvironment zone("TZ", "UTC-05:00");  // five hours east of Greenwich
  auto local = parseClaudeProcessStart("Tue Mar  4 09:05:07 2025", /*inUtc=*/false);
  ASSERT_TRUE(local.has_value());
  // 09:05:07 in this zone is 04:05:07 UTC, which is why 18000 seconds are subtracted.
  EXPECT_EQ(local->secondsSince1970(), 1741079107 - 5 * 3600);
}

TEST(ClaudeProcessStartTest, MatchesWithinLessThanOneSecondInEitherZone) {
  test::ScopedEnvironment zone("TZ", "UTC-05:00");
  // The first value is the start in seconds since 1970; the last is the tick count, which the
  // dated texts below do not use.
  const ProcessStartTime start{1741079107, 0, 0};  // Tue Mar  4 09:05:07 2025 UTC
  EXPECT_TRUE(claudeProcessStartMatches("Tue Mar  4 09:05:07 2025", start));
  // Local time of the same moment: 14:05:07 at UTC+5.
  EXPECT_TRUE(claudeProcessStartMatches("Tue Mar  4 14:05:07 2025", start));
  // Exactly one second off in both zones.
  EXPECT_FALSE(claudeProcessStartMatches("Tue Mar  4 09:05:08 2025", start));
  // 14:05:06 local time is 09:05:06 UTC, one second early, while the case above is one second
  // late; the tolerance excludes a full second on both sides.
  EXPECT_FALSE(claudeProcessStartMatches("Tue Mar  4 14:05:06 2025", start));
  EXPECT_FALSE(claudeProcessStartMatches("not a time", start));
}

// A text of digits alone is compared with the tick count and not with the seconds, so 1741079107
// fails although it equals the start second. Surrounding white space and leading zeros are
// harmless, but a sign or a fraction is refused, and 2^64 must fail instead of wrapping to a small
// number.
TEST(ClaudeProcessStartTest, DigitsAreTheExactStartTickCount) {
  const ProcessStartTime start{1741079107, 0, 69401};
  struct Case {
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"69401", true},        {" 69401\n", true}, {"069401", true},
      {"69400", false},       {"69402", false},   {"1741079107", false},
      {"-69401", false},      {"+69401", false},  {"69401.0", false},
      {"18446744073709551616", false},  // one past 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claudeProcessStartMatches(c.text, start), c.matches) << c.text;
  }
}

}  // namespace
}  // namespace qm
