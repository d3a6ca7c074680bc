/*
 * Checks the texts and mappings that explain the blocking state. One table pins, for the kinds of
 * BlockingIssue, the message and action title in the website and app channels and the restriction
 * string given for websites. Further tests cover what makes two issues equal, which status line a
 * decision reason gets, whether that reason counts as decided by sessions, and which reasons block
 * companion devices. Texts are compared literally, so a change of wording has to be made here as
 * well.
 */
#include "policy/blocking_issue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "policy/companion_blocking_reason.h"

namespace qm {
namespace {

using Kind = BlockingIssue::Kind;

// Rows are filled by position and four neighbouring fields have the same type, so a swapped pair
// still compiles and shows up just as a failed comparison.
struct IssueRow {
  const char* name;
  BlockingIssue issue;
  const char* websiteMessage;
  const char* appMessage;
  const char* websiteAction;
  const char* appAction;
  // Empty when the issue has no restriction string for websites. The strings are fixed identifiers
  // rather than display text.
  std::optional<std::string> websiteRestriction;
};

// GoogleTest finds this through argument-dependent lookup and prints the row's name; otherwise a
// failure would show the struct as raw bytes.
void PrintTo(const IssueRow& row, std::ostream* out) { *out << row.name; }

class BlockingIssueTextTest : public testing::TestWithParam<IssueRow> {};

// Both channels are checked for each row, so a text that does not depend on the channel stands
// twice in the table.
TEST_P(BlockingIssueTextTest, MessageActionAndRestrictionPerChannel) {
  const IssueRow& row = GetParam();
  EXPECT_EQ(row.issue.message(BlockingChannel::websites), row.websiteMessage);
  EXPECT_EQ(row.issue.message(BlockingChannel::apps), row.appMessage);
  EXPECT_EQ(row.issue.actionTitle(BlockingChannel::websites), row.websiteAction);
  EXPECT_EQ(row.issue.actionTitle(BlockingChannel::apps), row.appAction);
  EXPECT_EQ(row.issue.websiteRestriction(), row.websiteRestriction);
}

// The pause message leaves out the end time, so this value matters just for comparing pauses.
const Date kEnd = Date::fromSecondsSince1970(1'700'000'000);

// The channel changes the message for disabled, noRules and rulesDisabled, and the action title
// for the last two. A pause until restart has its own message but shares action and restriction
// with a timed one. The accessibility variants differ in message alone: the detail says what is
// missing, while the action stays the same. Restriction strings exist for paused, setupRequired,
// disabled and outsideWorkingHours.
INSTANTIATE_TEST_SUITE_P(
    Issues, BlockingIssueTextTest,
    testing::Values(
        IssueRow{"paused until a moment", BlockingIssue::paused(ActiveBlockingPause::until(kEnd)),
                 "Blocking is paused.", "Blocking is paused.", "Resume Now", "Resume Now",
                 "paused"},
        IssueRow{"paused until restart", BlockingIssue::paused(ActiveBlockingPause::untilRestart()),
                 "Paused until restart.", "Paused until restart.", "Resume Now", "Resume Now",
                 "paused"},
        IssueRow{"setup required", BlockingIssue(Kind::setupRequired),
                 "Finish setup to start blocking.", "Finish setup to start blocking.",
                 "Finish Setup", "Finish Setup", "setupRequired"},
        IssueRow{"disabled", BlockingIssue(Kind::disabled), "Website blocking is off.",
                 "App blocking is off.", "Turn On", "Turn On", "disabled"},
        IssueRow{"outside working hours", BlockingIssue(Kind::outsideWorkingHours),
                 "Outside working hours.", "Outside working hours.", "Edit Schedule",
                 "Edit Schedule", "outsideWorkingHours"},
        IssueRow{"no rules", BlockingIssue(Kind::noRules), "No websites selected.",
                 "No apps selected.", "Manage Websites", "Manage Apps", std::nullopt},
        IssueRow{"rules disabled", BlockingIssue(Kind::rulesDisabled), "All website rules are off.",
                 "All app rules are off.", "Manage Websites", "Manage Apps", std::nullopt},
        IssueRow{"Safari extension disabled", BlockingIssue(Kind::safariExtensionDisabled),
                 "The Safari extension is off.", "The Safari extension is off.",
                 "Open Safari Settings", "Open Safari Settings", std::nullopt},
        IssueRow{"bridge unavailable", BlockingIssue(Kind::safariBridgeUnavailable),
                 "The browser extension can’t receive website rules.",
                 "The browser extension can’t receive website rules.", "Open Browser Settings",
                 "Open Browser Settings", std::nullopt},
        IssueRow{"Accessibility required", BlockingIssue(Kind::accessibilityRequired),
                 "Accessibility access is required.", "Accessibility access is required.",
                 "Review Accessibility", "Review Accessibility", std::nullopt},
        IssueRow{"Accessibility at the next login",
                 BlockingIssue::accessibility(MissingAccess::atNextLogin),
                 "Log out and back in once to finish enabling app blocking.",
                 "Log out and back in once to finish enabling app blocking.",
                 "Review Accessibility", "Review Accessibility", std::nullopt},
        IssueRow{"extension turned off",
                 BlockingIssue::accessibility(MissingAccess::extensionDisabled),
                 "Quillmere’s extension is turned off in Extensions. Turn it on to use app "
                 "blocking.",
                 "Quillmere’s extension is turned off in Extensions. Turn it on to use app "
                 "blocking.",
                 "Review Accessibility", "Review Accessibility", std::nullopt},
        IssueRow{"extensions turned off in GNOME",
                 BlockingIssue::accessibility(MissingAccess::userExtensionsDisabled),
                 "Extensions are turned off in GNOME. Turn them on to use app blocking.",
                 "Extensions are turned off in GNOME. Turn them on to use app blocking.",
                 "Review Accessibility", "Review Accessibility", std::nullopt},
        IssueRow{"extension failed", BlockingIssue::accessibility(MissingAccess::extensionFailed),
                 "Quillmere’s extension could not start in GNOME Shell. Log out and back in to "
                 "try again; if it still fails, reinstall Quillmere.",
                 "Quillmere’s extension could not start in GNOME Shell. Log out and back in to "
                 "try again; if it still fails, reinstall Quillmere.",
                 "Review Accessibility", "Review Accessibility", std::nullopt},
        IssueRow{"session status uncertain", BlockingIssue(Kind::sessionStatusUncertain),
                 "Session status is uncertain.", "Session status is uncertain.", "Open Overview",
                 "Open Overview", std::nullopt},
        IssueRow{"browser extension disconnected",
                 BlockingIssue(Kind::browserExtensionDisconnected), "Connect a browser extension.",
                 "Connect a browser extension.", "Set Up Browser Blocking",
                 "Set Up Browser Blocking", std::nullopt}),
    [](const testing::TestParamInfo<IssueRow>& info) {
      std::string name;
      // Turns whatever is not a letter or digit into an underscore, as GoogleTest requires: "no
      // rules" becomes no_rules. Two row names must not become equal this way, since duplicates
      // are refused.
      for (const char* c = info.param.name; *c; ++c) name += std::isalnum(*c) ? *c : '_';
      return name;
    });

TEST(BlockingIssueTest, TwoPauseIssuesAreEqualOnlyWithEqualPauses) {
  EXPECT_EQ(BlockingIssue::paused(ActiveBlockingPause::until(kEnd)),
            BlockingIssue::paused(ActiveBlockingPause::until(kEnd)));
  // Both sides have the same kind, so the pause itself has to take part in the comparison.
  EXPECT_NE(BlockingIssue::paused(ActiveBlockingPause::until(kEnd)),
            BlockingIssue::paused(ActiveBlockingPause::untilRestart()));
  EXPECT_NE(BlockingIssue(Kind::noRules), BlockingIssue(Kind::rulesDisabled));
  EXPECT_EQ(BlockingIssue::paused(ActiveBlockingPause::untilRestart()).pause(),
            ActiveBlockingPause::untilRestart());
  // An issue that is not a pause carries none, so callers have to check the result before using
  // it.
  EXPECT_EQ(BlockingIssue(Kind::noRules).pause(), std::nullopt);
  EXPECT_EQ(BlockingIssue::accessibility(MissingAccess::atNextLogin).kind(),
            Kind::accessibilityRequired);
  // The kind alone does not settle equality: the missing-access detail counts too, although kind()
  // reports accessibilityRequired for both.
  EXPECT_NE(BlockingIssue::accessibility(MissingAccess::atNextLogin),
            BlockingIssue(Kind::accessibilityRequired));
  // The detail required is what the plain kind stands for, so the two ways of building the issue
  // are interchangeable.
  EXPECT_EQ(BlockingIssue::accessibility(MissingAccess::required),
            BlockingIssue(Kind::accessibilityRequired));
}

TEST(BlockingReasonTextTest, EachReasonHasItsStatusLine) {
  struct Case {
    const char* reason;
    const char* text;
    // Tells whether isSessionDecidedReason accepts the reason, that is, whether the sessions
    // settled it.
    bool followsSessions;
  };
  // The last four rows show the fallback: the manual reasons and an empty string get the same line
  // as unavailable and do not count as decided by sessions. Note that checkingSessions does count,
  // and its text says that blocking goes on.
  const Case cases[] = {
      {"needsDecision", "Blocked: an agent needs your input.", true},
      {"noAgentWorking", "Blocked: no monitored agent is working.", true},
      {"checkingSessions", "Still blocked while sessions reconnect.", true},
      {"agentsWorking", "Available while your agents work.", true},
      {"providerLimits", "Available until either provider’s usage limit resets.", true},
      {"unavailable", "Available while session status is uncertain.", false},
      {"manualAllow", "Available while session status is uncertain.", false},
      {"manualBlock", "Available while session status is uncertain.", false},
      {"", "Available while session status is uncertain.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blockingReasonText(c.reason), c.text) << c.reason;
    EXPECT_EQ(isSessionDecidedReason(c.reason), c.followsSessions) << c.reason;
  }
}

TEST(CompanionBlockingReasonTest, OnlyTheTwoBlockingReasonsBlockDevices) {
  EXPECT_EQ(companionBlockingReason("noAgentWorking"), CompanionBlockingReason::noAgentWorking);
  // The name changes on the way: the decision's needsDecision becomes needsInput for companion
  // devices.
  EXPECT_EQ(companionBlockingReason("needsDecision"), CompanionBlockingReason::needsInput);
  // The string needsInput is in this list because it names a result and not a decision reason, so
  // passing it in gives nothing. Also here is checkingSessions, which does not block devices
  // although its status line speaks of blocking.
  for (const char* reason : {"agentsWorking", "unavailable", "providerLimits", "manualAllow",
                             "checkingSessions", "manualBlock", "needsInput"}) {
    EXPECT_EQ(companionBlockingReason(reason), std::nullopt) << reason;
  }
}

}  // namespace
}  // namespace qm
