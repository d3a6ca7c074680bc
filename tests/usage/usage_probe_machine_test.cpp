/*
 * Drives UsageProbeMachine through Codex and Claude readings by hand, with no real process or
 * clock. A test passes the time to poll(), which may ask for a command launch through its Effects,
 * then feeds reply text to handleOutput(), which may ask to terminate that command or launch the
 * next one. Codex finishes a reading in one command, while Claude runs an authentication command
 * first and then a usage command. Readings share the fixture's in-memory defaults, where a
 * finished Claude reading leaves a sample that currentAccount() can fall back on.
 */
#include "usage/usage_probe_machine.h"

#include <gtest/gtest.h>

#include <string>

#include "usage/saved_usage.h"
#include "usage/usage_replies.h"

namespace qm {
namespace {

using Provider = UsageLimitProbeProvider;
using Effects = UsageProbeMachine::Effects;

// Times in the tests are offsets in seconds from this instant, so at(60) is 09:01:00 UTC.
const Date kStart = *parseISO8601("2026-03-01T09:00:00Z");
Date at(double seconds) { return kStart.addingSeconds(seconds); }

class UsageProbeMachineTest : public ::testing::Test {
 protected:
  UsageProbeMachine codex{Provider::codex, "codex:default", std::nullopt, defaults};
  UsageProbeMachine claude{Provider::claude, "claude:default", std::nullopt, defaults};
  InMemoryUserDefaults defaults;

  // Runs one Codex reading started at `start` that answers both requests.
  void readCodex(Date start, double percent, Date resetsAt) {
    // The reading must be due at `start`, or poll() launches nothing. A failed ASSERT here leaves
    // this helper but not the calling test, which goes on.
    ASSERT_TRUE(codex.poll(start).launch);
    // Ids 2 and 3 are those of the account and rate-limit requests; the run ends once both are
    // answered.
    codex.handleOutput(test::codexReply(2, test::codexAccountResult()) +
                           test::codexReply(3, test::codexRateLimitsResult(percent, resetsAt)),
                       start);
    ASSERT_FALSE(codex.hasProcess());
  }

  // Runs the authentication step of a Claude reading started at `start`.
  Effects authenticateClaude(Date start, const std::string& status = test::claudeAuthStatus()) {
    Effects launched = claude.poll(start);
    // This is EXPECT rather than ASSERT because googletest's fatal assertions need a function that
    // returns void.
    EXPECT_EQ(launched.launch, UsageProbeMachine::claudeAuthCommand());
    claude.handleOutput(status, start);
    // Empty output stands for end of file. The status is pretty-printed over several lines, so it
    // is taken as a whole at the end and not line by line; the returned effects are those of that
    // moment.
    return claude.handleOutput("", start);
  }

  // Runs one whole Claude reading started at `start`, the windows reset at `resetsAt`.
  void readClaude(Date start, double percent, Date resetsAt) {
    // A launch after authentication means that the usage command was started, so the control
    // responses below have a run to answer.
    ASSERT_TRUE(authenticateClaude(start).launch);
    claude.handleOutput(test::claudeControlResponse("account", test::claudeAccountPayload()) +
                            test::claudeControlResponse(
                                "usage", test::claudeUsagePayload(percent, resetsAt)),
                        start);
    ASSERT_FALSE(claude.hasProcess());
  }
};

TEST_F(UsageProbeMachineTest, CommandsAndRequestLinesAreTheTools) {
  auto codexCommand = UsageProbeMachine::codexUsageCommand();
  EXPECT_EQ(codexCommand.arguments, (std::vector<std::string>{"app-server", "--listen", "stdio://"}));
  ASSERT_EQ(codexCommand.requestLines.size(), 4u);
  // Comparing parsed values keeps key order and spacing out of the test.
  EXPECT_EQ(*parseJsonValue(codexCommand.requestLines[0]),
            Json::parse(R"({"id":1,"method":"initialize","params":{"clientInfo":)"
                        R"({"name":"quillmere_observer","version":"1.0"}}})"));
  EXPECT_EQ(*parseJsonValue(codexCommand.requestLines[1]), Json::parse(R"({"method":"initialized"})"));
  EXPECT_EQ(*parseJsonValue(codexCommand.requestLines[2]),
            Json::parse(R"({"id":2,"method":"account/read","params":{"refreshToken":false}})"));
  EXPECT_EQ(*parseJsonValue(codexCommand.requestLines[3]),
            Json::parse(R"({"id":3,"method":"account/rateLimits/read",)"
                        R"("params":{"excludeResetCreditDetails":true}})"));

  auto claudeCommand = UsageProbeMachine::claudeUsageCommand();
  EXPECT_EQ(claudeCommand.arguments,
            (std::vector<std::string>{"--print", "--input-format", "stream-json", "--output-format",
                                      "stream-json", "--verbose", "--no-session-persistence",
                                      "--safe-mode", "--tools", ""}));
  ASSERT_EQ(claudeCommand.requestLines.size(), 2u);
  EXPECT_EQ(*parseJsonValue(claudeCommand.requestLines[1]),
            Json::parse(R"({"type":"control_request","request_id":"usage",)"
                        R"("request":{"subtype":"get_usage"}})"));
  // Requests are sent as one JSON value per line, so a newline inside one would cut it into two
  // broken lines.
  for (const auto& line : claudeCommand.requestLines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

TEST_F(UsageProbeMachineTest, ReadsAtTheFirstPollAndThenEverySixtySeconds) {
  Effects first = codex.poll(at(0));
  EXPECT_EQ(first.launch, UsageProbeMachine::codexUsageCommand());
  EXPECT_EQ(codex.deadline(), at(12));
  codex.handleOutput(test::codexReply(2, test::codexAccountResult()) +
                         test::codexReply(3, test::codexRateLimitsResult(10, at(7200))),
                     at(1));
  // The reading finished at second 1, and the ticks from 3 to 57 must neither start another one
  // nor stop anything.
  for (double tick = 3; tick < 60; tick += 3) {
    Effects effects = codex.poll(at(tick));
    EXPECT_FALSE(effects.launch) << tick;
    EXPECT_FALSE(effects.terminate) << tick;
  }
  EXPECT_TRUE(codex.poll(at(60)).launch);
  // The cadence counts from the poll that launches, not from the reply: the reading that began at
  // 0 and was answered at 1 is followed at 60, then at 120.
  EXPECT_EQ(codex.nextPoll(), at(120));
}

TEST_F(UsageProbeMachineTest, RunIsAbandonedTwelveSecondsAfterItsStart) {
  ASSERT_TRUE(codex.poll(at(0)).launch);
  EXPECT_FALSE(codex.poll(at(11.9)).terminate);
  // The run is given up at exactly 12 seconds; 11.9 was still within the limit. Giving up does not
  // bring the next reading forward, which stays at 60.
  Effects late = codex.poll(at(12));
  EXPECT_TRUE(late.terminate);
  EXPECT_FALSE(late.launch);  // the next reading waits for its time
  EXPECT_FALSE(codex.hasProcess());
  EXPECT_FALSE(codex.poll(at(59)).launch);
  EXPECT_TRUE(codex.poll(at(60)).launch);
}

// The monitor's ticks come a few milliseconds early or late; the tick that is due by the clock
// of the ticks still reads, and still abandons, rather than the one after it.
TEST_F(UsageProbeMachineTest, TicksThatComeEarlyKeepTheCadenceAndTheRunLimit) {
  ASSERT_TRUE(codex.poll(at(0)).launch);
  EXPECT_FALSE(codex.poll(at(8.996)).terminate);
  // Four milliseconds short of the 12-second deadline already counts as reached, whereas 8.996, a
  // whole tick earlier, does not.
  EXPECT_TRUE(codex.poll(at(11.996)).terminate);
  EXPECT_FALSE(codex.poll(at(56.996)).launch);
  EXPECT_TRUE(codex.poll(at(59.996)).launch);
  // The next time is counted from the actual poll at 59.996, not from the planned 60, so an early
  // tick moves the schedule with it.
  EXPECT_EQ(codex.nextPoll(), at(119.996));
}

TEST_F(UsageProbeMachineTest, CodexRepliesInReverseOrderBetweenNotificationsComplete) {
  codex.poll(at(0));
  // Replies are matched by id, so 3 may come before 2. The reply to request 1, notifications
  // without an id, text that is not JSON and a JSON array are passed over without failing the run.
  Effects effects = codex.handleOutput(
      test::codexReply(1, Json::object()) + test::codexNotification() +
          test::codexReply(3, test::codexRateLimitsResult(40, at(3600))) +
          test::codexNotification() + "not json\n[1,2]\n" +
          test::codexReply(2, test::codexAccountResult()),
      at(1));
  EXPECT_TRUE(effects.terminate);
  ASSERT_TRUE(codex.account());
  // The account id joins data from both replies: acct-1 comes from the rate limits and user-1 from
  // the account. The 6 matches the length of acct-1, which marks where the first part ends.
  EXPECT_EQ(codex.account()->id, "codex-account:6:acct-1user-1");
  EXPECT_EQ(codex.account()->email, "dev@example.com");
  ASSERT_EQ(codex.account()->windows.size(), 1u);
  EXPECT_EQ(codex.account()->windows[0].usedPercent, 40);
  // The sample carries the time at which the output arrived, not the launch time at 0.
  EXPECT_EQ(codex.account()->sampledAt, at(1));
  EXPECT_FALSE(codex.isSignedOut());
}

TEST_F(UsageProbeMachineTest, ReplyLineSplitAcrossReadsIsReadOnceComplete) {
  codex.poll(at(0));
  const std::string output = test::codexReply(2, test::codexAccountResult()) +
                             test::codexReply(3, test::codexRateLimitsResult(40, at(3600)));
  // Ten bytes from the end falls inside the second reply, so the first read holds one whole line
  // and one unfinished line. The unfinished part must be buffered until its newline comes.
  const std::size_t cut = output.size() - 10;
  EXPECT_FALSE(codex.handleOutput(output.substr(0, cut), at(1)).terminate);
  EXPECT_TRUE(codex.hasProcess());
  EXPECT_TRUE(codex.handleOutput(output.substr(cut), at(1)).terminate);
  EXPECT_TRUE(codex.account());
}

TEST_F(UsageProbeMachineTest, FailedCodexRunsClearTheAccount) {
  struct Case {
    const char* name;
    std::string output;
  };
  const Case cases[] = {
      {"end of file after one reply", test::codexReply(2, test::codexAccountResult())},
      {"output beyond the limit", std::string(600 * 1024, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a good account, to show that a failed Codex reading removes it even
    // though it is only a minute old. Claude accounts can outlive such a failure.
    readCodex(at(0), 10, at(7200));
    ASSERT_TRUE(codex.account());
    ASSERT_TRUE(codex.poll(at(60)).launch);
    Effects effects;
    // Output is fed in 64 KiB reads. Eight of them make exactly 524288 bytes, which is still
    // allowed; the ninth brings 589824 and ends the run, so the loop stops before the rest is
    // sent.
    for (std::size_t offset = 0; offset < c.output.size() && codex.hasProcess(); offset += 65536) {
      effects = codex.handleOutput(std::string_view(c.output).substr(offset, 65536), at(61));
    }
    // A run that survived its output is ended by end of file, here with the rate-limit reply still
    // unanswered.
    if (codex.hasProcess()) effects = codex.handleOutput("", at(61));
    EXPECT_TRUE(effects.terminate);
    EXPECT_FALSE(codex.account());
    EXPECT_FALSE(codex.hasProcess());
    // The next case starts again at 0, while the schedule already stands at 120; without moving it
    // back, readCodex() would get no launch.
    codex.setNextPoll(Date::distantPast());
    codex.reset(std::nullopt);
  }
}

TEST_F(UsageProbeMachineTest, OutputIsCappedAtHalfAMebibyteBuffered) {
  codex.poll(at(0));
  // The limit is inclusive: 524288 bytes without a newline are held, and a single byte more
  // abandons the run.
  EXPECT_FALSE(codex.handleOutput(std::string(524288, 'x'), at(1)).terminate);
  EXPECT_TRUE(codex.hasProcess());
  EXPECT_TRUE(codex.handleOutput("x", at(1)).terminate);
  EXPECT_FALSE(codex.hasProcess());
}

TEST_F(UsageProbeMachineTest, SignedOutCodexHasNoAccount) {
  codex.poll(at(0));
  // What the real app server answers without a login: the rate-limit request fails first.
  codex.handleOutput(test::codexErrorReply(3) + test::codexReply(2, test::codexSignedOutAccountResult()),
                     at(1));
  EXPECT_FALSE(codex.hasProcess());
  EXPECT_FALSE(codex.account());
  EXPECT_TRUE(codex.isSignedOut());
}

TEST_F(UsageProbeMachineTest, ExpiredWindowIsPrunedAndReadAgainInTheSamePoll) {
  const Date resetAt = *parseISO8601("2026-03-01T10:00:00Z");
  readCodex(resetAt.addingSeconds(-30), 30, resetAt);  // the next reading is due at 10:00:30
  // One millisecond before the reset the window is still there: expiry has no allowance for early
  // ticks, unlike the cadence and the run limit.
  EXPECT_FALSE(codex.poll(resetAt.addingSeconds(-0.001)).launch);
  ASSERT_EQ(codex.account()->windows.size(), 1u);

  // The expired window brings the reading forward from 10:00:30 to 10:00:00, and the next time
  // becomes 10:01:00. The account itself stays, without windows, while the new run is under way.
  Effects effects = codex.poll(resetAt);
  EXPECT_TRUE(codex.account()->windows.empty());
  EXPECT_FALSE(codex.account()->quotaUnavailable);  // Codex shows an empty reading as it is
  EXPECT_TRUE(effects.launch);
  EXPECT_EQ(codex.nextPoll(), resetAt.addingSeconds(60));
  EXPECT_EQ(codex.deadline(), resetAt.addingSeconds(12));
}

TEST_F(UsageProbeMachineTest, ClaudeAccountWhoseLastWindowExpiredBecomesQuotaUnavailable) {
  readClaude(at(0), 30, at(600));
  ASSERT_TRUE(claude.account());
  EXPECT_FALSE(claude.account()->quotaUnavailable);
  claude.poll(at(600));
  EXPECT_TRUE(claude.account()->windows.empty());
  // With no window left, a Claude account is marked unavailable, where a Codex account would stay
  // as it is.
  EXPECT_TRUE(claude.account()->quotaUnavailable);
  EXPECT_TRUE(claude.hasProcess());  // a new reading started at once
}

TEST_F(UsageProbeMachineTest, ClaudeReadsAuthenticationThenUsage) {
  Effects usage = authenticateClaude(at(0));
  // One set of effects carries both orders: stop the authentication command and start the usage
  // command.
  EXPECT_TRUE(usage.terminate);
  EXPECT_EQ(usage.launch, UsageProbeMachine::claudeUsageCommand());
  ASSERT_TRUE(claude.claudeIdentity());
  EXPECT_EQ(claude.claudeIdentity()->id, test::claudeAccountID());
  EXPECT_FALSE(claude.readingClaudeAuth());
  EXPECT_EQ(claude.nextPoll(), at(60));
  EXPECT_EQ(claude.deadline(), at(12));

  // The run needs the answers named "usage" and "account", in either order. The system message and
  // the answer to an unknown request count for nothing.
  Effects done = claude.handleOutput(
      test::claudeSystemMessage() +
          test::claudeControlResponse("usage", test::claudeUsagePayload(55, at(3600))) +
          test::claudeControlResponse("other", Json::object()) +
          test::claudeControlResponse("account", test::claudeAccountPayload()),
      at(2));
  EXPECT_TRUE(done.terminate);
  ASSERT_TRUE(claude.account());
  EXPECT_EQ(claude.account()->id, test::claudeAccountID());
  EXPECT_EQ(claude.account()->workspace, "Acme");
  EXPECT_EQ(claude.account()->claudeOrganizationID, "org-1");
  ASSERT_EQ(claude.account()->windows.size(), 1u);
  EXPECT_EQ(claude.account()->windows[0].id, "five_hour");
  EXPECT_TRUE(claude.claudeIdentity());  // the same account: kept

  // Finishing the reading also stored its windows in the defaults under this account, with the
  // same sample time.
  auto saved = savedClaudeUsageSample(*claude.account(), defaults, false);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->windows, claude.account()->windows);
  EXPECT_EQ(saved->sampledAt, at(2));
  EXPECT_EQ(claude.currentAccount(at(3)), claude.account());
}

TEST_F(UsageProbeMachineTest, SignedOutClaudeRunsNoUsageStep) {
  readClaude(at(0), 30, at(3600));
  ASSERT_TRUE(claude.account());
  // The held account is only 60 seconds old, yet a clear signed-out status drops it at once. The
  // sample saved by the first reading is not shown either.
  Effects effects = authenticateClaude(at(60), test::claudeAuthStatus(false));
  EXPECT_TRUE(effects.terminate);
  EXPECT_FALSE(effects.launch);
  EXPECT_FALSE(claude.account());
  EXPECT_FALSE(claude.claudeIdentity());
  EXPECT_TRUE(claude.isSignedOut());
  EXPECT_FALSE(claude.currentAccount(at(61)));
}

TEST_F(UsageProbeMachineTest, UnreadableAuthenticationStillRunsTheUsageStep) {
  Effects effects = authenticateClaude(at(0), "Error: something went wrong\n");
  EXPECT_EQ(effects.launch, UsageProbeMachine::claudeUsageCommand());
  EXPECT_FALSE(claude.claudeIdentity());
  // Without a status the identity cannot be confirmed: the account falls back to the source.
  claude.handleOutput(test::claudeControlResponse("account", test::claudeAccountPayload()) +
                          test::claudeControlResponse("usage", test::claudeUsagePayload(5, at(900))),
                      at(1));
  ASSERT_TRUE(claude.account());
  EXPECT_EQ(claude.account()->id, "claude:default");
  // An account known only by its source has no key for saved usage, so no stored sample can be
  // tied to it.
  EXPECT_FALSE(savedUsageKey(*claude.account(), false));
}

TEST_F(UsageProbeMachineTest, AnotherSignedInClaudeAccountDropsTheHeldOne) {
  readClaude(at(0), 30, at(3600));
  // The change shows in the authentication step already, so the old account's figures are gone
  // before the new usage is read.
  authenticateClaude(at(60), test::claudeAuthStatus(true, "other@example.com"));
  EXPECT_FALSE(claude.account());
  ASSERT_TRUE(claude.claudeIdentity());
  // Until its usage is read, the identity alone is published.
  EXPECT_EQ(claude.currentAccount(at(61)), claude.claudeIdentity());
}

TEST_F(UsageProbeMachineTest, ClaudeErrorReplyCountsAsEmptyAnswer) {
  authenticateClaude(at(0));
  Json error = {{"type", "control_response"},
                {"response", {{"subtype", "error"}, {"request_id", "usage"}, {"error", "nope"}}}};
  // The error takes the place of the usage answer, so the run completes instead of waiting for its
  // deadline.
  claude.handleOutput(test::claudeControlResponse("account", test::claudeAccountPayload()) +
                          dumpJson(error) + "\n",
                      at(1));
  ASSERT_TRUE(claude.account());
  // A subscription login whose usage cannot be read.
  EXPECT_TRUE(claude.account()->quotaUnavailable);
  EXPECT_TRUE(claude.account()->windows.empty());
}

// Keep-last-good: a failed Claude reading keeps a recent account, unreadable, with its windows.
struct KeepCase {
  const char* name;
  double failAfter;           // seconds after the last good reading
  std::string status;         // the failed reading's authentication status
  bool kept;
};
// googletest finds this by its name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

// The base fixture already derives from ::testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ClaudeKeepLastGoodTest : public UsageProbeMachineTest,
                               public ::testing::WithParamInterface<KeepCase> {};

TEST_P(ClaudeKeepLastGoodTest, FailedReading) {
  const KeepCase& c = GetParam();
  readClaude(at(0), 30, at(3600));
  // The failing run starts 12 seconds early so that its deadline falls on failAfter: for 200 it
  // starts at 188, gets its status, and never gets a usage answer.
  const double start = c.failAfter - 12;
  ASSERT_TRUE(authenticateClaude(at(start), c.status).launch);
  Effects effects = claude.poll(at(c.failAfter));
  EXPECT_TRUE(effects.terminate);
  // Age and identity both decide. A good reading 300 seconds old is too old, while 200 is recent
  // enough. A changed organization name drops the account even though the organization id is the
  // same, but an unreadable status says nothing against it.
  if (!c.kept) {
    EXPECT_FALSE(claude.account());
    return;
  }
  ASSERT_TRUE(claude.account());
  EXPECT_TRUE(claude.account()->quotaUnavailable);
  // The account keeps the time of the good reading, so old windows do not pass for newly read
  // ones.
  EXPECT_EQ(claude.account()->sampledAt, at(0));
  ASSERT_EQ(claude.account()->windows.size(), 1u);
  EXPECT_EQ(claude.account()->windows[0].resetsAt, at(3600));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeKeepLastGoodTest,
    ::testing::Values(KeepCase{"recent", 200, test::claudeAuthStatus(), true},
                      KeepCase{"too old", 300, test::claudeAuthStatus(), false},
                      // The same identity, but the e-mail is not the one the account was read with.
                      KeepCase{"email in other letter case", 200,
                               test::claudeAuthStatus(true, "DEV@example.com"), false},
                      KeepCase{"another organization", 200,
                               test::claudeAuthStatus(true, "dev@example.com", "Other"), false},
                      KeepCase{"unreadable status", 200, "oops", true}),
    [](const auto& info) {
      // googletest allows only letters, digits and underscores in these names, so "too old"
      // becomes "too_old".
      std::string name = info.param.name;
      for (auto& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST_F(UsageProbeMachineTest, FailureDuringAuthenticationForgetsTheIdentity) {
  authenticateClaude(at(0));
  // A reset ends the usage step but keeps the identity, which leaves something for the failure
  // below to clear.
  claude.reset(std::nullopt);
  ASSERT_TRUE(claude.claudeIdentity());
  // The next reading would be due at 60; moving it back lets the poll at 10 launch, with its
  // deadline at 22.
  claude.setNextPoll(Date::distantPast());
  ASSERT_TRUE(claude.poll(at(10)).launch);
  EXPECT_TRUE(claude.readingClaudeAuth());
  claude.poll(at(22));  // the status never came
  EXPECT_FALSE(claude.claudeIdentity());
}

TEST_F(UsageProbeMachineTest, LaunchFailureEndsTheRun) {
  readCodex(at(0), 10, at(7200));
  ASSERT_TRUE(codex.poll(at(60)).launch);
  // The machine counts a process as running from the poll that asked for it, so the caller has to
  // report a launch that did not work. It is treated as a failed reading, with no immediate retry.
  Effects effects = codex.launchFailed(at(60));
  EXPECT_FALSE(codex.hasProcess());
  EXPECT_FALSE(codex.account());
  EXPECT_FALSE(effects.launch);
}

TEST_F(UsageProbeMachineTest, OutputAfterResetIsIgnored) {
  codex.poll(at(0));
  Effects reset = codex.reset(std::nullopt);
  EXPECT_TRUE(reset.terminate);
  // These two replies would complete a live run; text still in the pipe after a reset must not
  // bring an account back.
  Effects late = codex.handleOutput(test::codexReply(2, test::codexAccountResult()) +
                                        test::codexReply(3, test::codexRateLimitsResult(1, at(99))),
                                    at(1));
  EXPECT_FALSE(late.terminate);
  EXPECT_FALSE(late.launch);
  EXPECT_FALSE(codex.account());
  // Resetting without a run stops nothing.
  EXPECT_FALSE(codex.reset(std::nullopt).terminate);
}

TEST_F(UsageProbeMachineTest, SavedSampleStandsInWhileTheLiveQuotaIsUnreadable) {
  readClaude(at(0), 30, at(3600));
  // The next reading fails within the keep-last-good time: the account is kept unreadable.
  authenticateClaude(at(60));
  // The run started at 60 reaches its deadline here without a usage answer.
  claude.poll(at(72));
  ASSERT_TRUE(claude.account());
  ASSERT_TRUE(claude.account()->quotaUnavailable);

  auto shown = claude.currentAccount(at(73));
  ASSERT_TRUE(shown);
  // The windows now come from the sample saved at 0, and the account still says that its live
  // quota is unavailable.
  EXPECT_TRUE(shown->usesSavedClaudeUsage);
  EXPECT_TRUE(shown->quotaUnavailable);
  EXPECT_EQ(shown->sampledAt, at(0));
  ASSERT_EQ(shown->windows.size(), 1u);
  EXPECT_EQ(shown->windows[0].usedPercent, 30);

  // Once a readable account arrives, the live one is published.
  claude.setNextPoll(Date::distantPast());
  readClaude(at(100), 45, at(3600));
  EXPECT_EQ(claude.currentAccount(at(101)), claude.account());
  EXPECT_FALSE(claude.currentAccount(at(101))->usesSavedClaudeUsage);
}

TEST_F(UsageProbeMachineTest, SavedSampleFromTheFutureIsNotShown) {
  readClaude(at(0), 30, at(3600));
  // The sample is keyed by the held account, so it must be saved before the reset drops that
  // account. Its time, 500, lies after the moment asked for below, 61.
  saveClaudeUsageSample(ClaudeUsageSample{{}, at(500)}, *claude.account(), defaults, false);
  claude.reset(std::nullopt);
  authenticateClaude(at(60));
  EXPECT_EQ(claude.currentAccount(at(61)), claude.claudeIdentity());
}

TEST_F(UsageProbeMachineTest, ProfileProbeNamesItsAccounts) {
  UsageProbeMachine profile(Provider::codex, "codex:/home/a/.codex-work", ".codex-work", defaults);
  profile.poll(at(0));
  // These replies carry no user or account id and no window. The reading still succeeds, and the
  // account takes the id and the profile name given to the constructor.
  profile.handleOutput(test::codexReply(2, Json{{"account", {{"email", "w@example.com"}}}}) +
                           test::codexReply(3, Json{{"rateLimits", {{"limitId", "codex"}}}}),
                       at(1));
  ASSERT_TRUE(profile.account());
  EXPECT_EQ(profile.account()->id, "codex:/home/a/.codex-work");
  EXPECT_EQ(profile.account()->profileName, ".codex-work");
}

}  // namespace
}  // namespace qm
