/*
 * Checks how Claude sessions are combined with files kept under the home folder: until when
 * desktop sessions are blocked, which usage account a session belongs to and whether that is
 * verified, and how much of a plan is used. Tests write small JSON files into a temporary home and
 * pass the current time to each query, so no test has to wait. Account and history readings are
 * held for about 15 seconds, so a changed file shows only after the given time has moved on. The
 * limit file shows a change even at an unchanged time.
 */
#include "monitor/claude_desktop_enrichment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "observers/claude/claude_fixtures.h"
#include "observers/claude/claude_session_catalog.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Ties the files to the session: it is the key in the limit file and the file name of the desktop
// record.
constexpr const char* kDesktopID = "local_3b241101-e2bb-4255-8caf-4136c566a962";
constexpr const char* kAccountUuid = "9b2c8f1e-3d4a-4b5c-8d6e-7f8091a2b3c4";
constexpr const char* kOrganization = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
// Times in the tests are offsets from this instant, so results do not depend on the real clock.
const Date kNow = Date::fromSecondsSince1970(1741080000);

// Attribution looks at origin and the blocked time at lastKnownTarget; both say desktop here, and
// tests then change one of them.
AgentSession desktopSession(const std::string& desktopID = kDesktopID) {
  AgentSession session;
  session.id = "claude:" + desktopID;
  session.provider = "Claude";
  session.origin = SessionOrigin::desktop;
  session.navigation.desktopID = desktopID;
  session.navigation.lastKnownTarget = SessionOpenTarget::desktop;
  return session;
}

ProviderUsageAccount account() {
  ProviderUsageAccount result;
  result.id = claudeUsageAccountID("ada@example.com", kOrganization);
  result.email = "ada@example.com";
  result.claudeOrganizationID = kOrganization;
  return result;
}

// GoogleTest builds a new fixture for each test, so enrichment_ starts without earlier readings.
class ClaudeDesktopEnrichmentTest : public ::testing::Test {
 protected:
  fs::path support() const { return ClaudeDesktopEnrichment::supportDirectory(home_.path()); }

  // resetsAt is in seconds since 1970, unlike the sample time in writeHistory, which is in
  // milliseconds.
  void writeLimits(double resetsAt) {
    Json json{{"windows", {{"five_hour", {{kDesktopID, {{"resetsAt", resetsAt}}}}}}}};
    claude_test::writeFile(enrichment_.limitFile(), json.dump());
  }
  // The address differs in case from the one in account(), yet the two must match for a desktop
  // session to be verified.
  void writeMetadata() {
    Json json{{"oauthAccount",
               {{"accountUuid", kAccountUuid},
                {"organizationUuid", kOrganization},
                {"emailAddress", "Ada@Example.com"}}}};
    claude_test::writeFile(home_ / ".claude.json", json.dump());
  }
  // An empty object is enough: the folders for account and organization and the file name carry
  // the link to the session.
  void writeDesktopRecord() {
    claude_test::writeFile(claudeDesktopSessionsDirectory(home_.path()) / kAccountUuid /
                               kOrganization / (std::string(kDesktopID) + ".json"),
                           "{}");
  }
  void writeHistory(double percent, std::int64_t version = 2) {
    // The sample lies 60,000 ms before kNow, and its two entries under "u" become two usage
    // windows.
    Json json{{"version", version},
              {"samples",
               Json::array({{{"t", kNow.millisecondsSince1970() - 60000},
                             {"org", kOrganization},
                             {"u", {{"fh", percent}, {"sd", 12}}}}})}};
    claude_test::writeFile(support() / "plan-usage-history.json", json.dump());
  }

  ProviderObservation observation(std::vector<AgentSession> sessions, bool healthy = true) {
    ProviderObservation result;
    result.provider = "Claude";
    result.sessions = std::move(sessions);
    result.healthy = healthy;
    return result;
  }

  // Every call starts from a new session, so a verified flag cannot carry over; only the readings
  // held by enrichment_ do. The default argument needs qm:: because the parameter named account
  // hides the function.
  bool verifiedAt(Date now, std::optional<ProviderUsageAccount> account = qm::account()) {
    AgentSession session = desktopSession();
    enrichment_.attributeClaudeSession(session, account, now);
    return session.usageAccountAttributionVerified;
  }

  test::TemporaryDirectory home_;
  // Takes the path of home_, which therefore has to be declared first.
  ClaudeDesktopEnrichment enrichment_{home_.path()};
};

TEST_F(ClaudeDesktopEnrichmentTest, DesktopSessionsAreBlockedUntilTheirResumeTime) {
  EXPECT_EQ(enrichment_.limitFile(), support() / "ccd-limit-auto-resume.json");
  const Date resume = kNow.addingSeconds(7200);
  writeLimits(resume.secondsSince1970());
  EXPECT_EQ(enrichment_.claudeDesktopExhaustedUntil(observation({desktopSession()}), kNow),
            resume);

  AgentSession terminal = desktopSession("local_7c9e6679-7425-40de-944b-e07fc1f90ae7");
  terminal.navigation.lastKnownTarget = SessionOpenTarget::terminal;
  AgentSession unknownTarget = desktopSession("local_7c9e6679-7425-40de-944b-e07fc1f90ae7");
  unknownTarget.navigation.lastKnownTarget.reset();
  // Either session, placed beside the blocked one, takes the answer away: its last target is not
  // known to be desktop, and its id has no entry in the limit file.
  for (const auto& other : {terminal, unknownTarget}) {
    EXPECT_EQ(enrichment_.claudeDesktopExhaustedUntil(observation({desktopSession(), other}),
                                                      kNow),
              std::nullopt);
  }
  // No sessions, or an observation that is not healthy, give no blocked time although the limit
  // file still holds one.
  EXPECT_EQ(enrichment_.claudeDesktopExhaustedUntil(observation({}), kNow), std::nullopt);
  EXPECT_EQ(enrichment_.claudeDesktopExhaustedUntil(observation({desktopSession()}, false), kNow),
            std::nullopt);
}

TEST_F(ClaudeDesktopEnrichmentTest, LimitFileOfOneMebibyteIsNotRead) {
  const Date resume = kNow.addingSeconds(7200);
  Json json{{"windows", {{"five_hour", {{kDesktopID, {{"resetsAt", resume.secondsSince1970()}}}}}}}};
  std::string text = json.dump();
  // Pads with spaces, which keep the JSON valid, so the two files differ in size only.
  const auto pad = [&](std::size_t size) {
    claude_test::writeFile(enrichment_.limitFile(), text + std::string(size - text.size(), ' '));
  };
  pad(1048575);
  EXPECT_EQ(enrichment_.claudeDesktopExhaustedUntil(observation({desktopSession()}), kNow),
            resume);
  // The time is still kNow, so this also shows that the limit file is not held for 15 seconds.
  pad(1048576);
  EXPECT_EQ(enrichment_.claudeDesktopExhaustedUntil(observation({desktopSession()}), kNow),
            std::nullopt);
}

TEST_F(ClaudeDesktopEnrichmentTest, AttributionFollowsTheSessionsOrigin) {
  // Written so that the last check means the file was left unread, not that it was absent.
  writeMetadata();
  struct Case {
    const char* what;
    std::optional<SessionOrigin> origin;
    bool withAccount;
    bool verified;
  };
  // A command line session is verified even without an account. Editor and unknown origins receive
  // the account's id but stay unverified.
  const Case cases[] = {
      {"command line, no account", SessionOrigin::cli, false, true},
      {"command line", SessionOrigin::cli, true, true},
      {"editor", SessionOrigin::ide, true, false},
      {"unknown origin", std::nullopt, true, false},
      {"desktop, no account", SessionOrigin::desktop, false, false},
  };
  for (const Case& c : cases) {
    AgentSession session = desktopSession();
    session.origin = c.origin;
    // An earlier id must not survive: it is replaced by the given account's, or cleared when there
    // is none.
    session.usageAccountID = "claude:earlier";
    std::optional<ProviderUsageAccount> given;
    if (c.withAccount) given = account();
    enrichment_.attributeClaudeSession(session, given, kNow);
    EXPECT_EQ(session.usageAccountAttributionVerified, c.verified) << c.what;
    EXPECT_EQ(session.usageAccountID,
              c.withAccount ? std::optional<std::string>(account().id) : std::nullopt)
        << c.what;
  }
  // None of them needed the desktop app's account.
  EXPECT_FALSE(enrichment_.accountMetadata().has_value());
}

TEST_F(ClaudeDesktopEnrichmentTest, DesktopSessionIsVerifiedWhenTheDesktopAccountOwnsIt) {
  writeMetadata();
  EXPECT_FALSE(verifiedAt(kNow));  // no record of the session under that account
  writeDesktopRecord();
  // 15 seconds after the first call the account file is due again, and the session's record now
  // exists.
  EXPECT_TRUE(verifiedAt(kNow.addingSeconds(15)));
  // Only the address changes; id and organization stay the same, so a different address is enough
  // to refuse.
  ProviderUsageAccount other = account();
  other.email = "grace@example.com";
  EXPECT_FALSE(verifiedAt(kNow.addingSeconds(15), other));
}

TEST_F(ClaudeDesktopEnrichmentTest, AccountFileIsReadAtMostEvery15Seconds) {
  writeMetadata();
  writeDesktopRecord();
  EXPECT_TRUE(verifiedAt(kNow));
  fs::remove(home_ / ".claude.json");
  EXPECT_TRUE(verifiedAt(kNow.addingSeconds(10)));  // the reading of 10 s ago
  EXPECT_TRUE(verifiedAt(kNow.addingSeconds(14.9)));
  EXPECT_FALSE(verifiedAt(kNow.addingSeconds(15)));  // read again: gone, so forgotten
  EXPECT_FALSE(enrichment_.accountMetadata().has_value());

  // The failed reading at 15 seconds is held like a good one, so at 20 seconds, only 5 later, the
  // restored file is not yet noticed.
  writeMetadata();
  EXPECT_FALSE(verifiedAt(kNow.addingSeconds(20)));
  // The last reading was at 15 seconds, so 14 lies before it. Waiting for 15 seconds to pass would
  // keep the stale result until the clock had caught up.
  EXPECT_TRUE(verifiedAt(kNow.addingSeconds(14)));  // the clock went back: read again
}

TEST_F(ClaudeDesktopEnrichmentTest, UndecodableAccountFileLeavesDesktopSessionsUnverified) {
  writeDesktopRecord();
  // accountUuid is a number where a string is expected, so the file is valid JSON but gives no
  // account.
  claude_test::writeFile(home_ / ".claude.json", R"({"oauthAccount": {"accountUuid": 1}})");
  EXPECT_FALSE(verifiedAt(kNow));
  writeMetadata();
  // The failed reading at kNow is still held at 5 seconds, though the file is good by now.
  EXPECT_FALSE(verifiedAt(kNow.addingSeconds(5)));
  EXPECT_TRUE(verifiedAt(kNow.addingSeconds(15)));
}

TEST_F(ClaudeDesktopEnrichmentTest, UsageSnapshotOfTheOrganizationIsReadAtMostEvery15Seconds) {
  writeHistory(42);
  auto snapshot = enrichment_.claudeDesktopUsageSnapshot(kOrganization, kNow);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->observedAt, kNow.addingSeconds(-60));
  ASSERT_EQ(snapshot->windows.size(), 2u);
  EXPECT_EQ(snapshot->windows[0].id, "fh");
  EXPECT_EQ(snapshot->windows[0].usedPercent, 42);
  // The sample belongs to kOrganization, so another organization gets nothing from the same
  // history.
  EXPECT_EQ(enrichment_.claudeDesktopUsageSnapshot("another-organization", kNow), std::nullopt);

  // The new value stays hidden at 10 seconds and shows at 15, when the file is read again.
  writeHistory(77);
  EXPECT_EQ(enrichment_.claudeDesktopUsageSnapshot(kOrganization, kNow.addingSeconds(10))
                ->windows[0]
                .usedPercent,
            42);
  EXPECT_EQ(enrichment_.claudeDesktopUsageSnapshot(kOrganization, kNow.addingSeconds(15))
                ->windows[0]
                .usedPercent,
            77);

  // The version is a string instead of a number. At 30 seconds, 15 after the last reading, the
  // file is read again, and its failure drops the earlier history instead of keeping 77.
  claude_test::writeFile(support() / "plan-usage-history.json", R"({"version": "2"})");
  EXPECT_EQ(enrichment_.claudeDesktopUsageSnapshot(kOrganization, kNow.addingSeconds(30)),
            std::nullopt);
  EXPECT_FALSE(enrichment_.history().has_value());
}

// The fifth tick after a reading comes a few milliseconds early at times; it reads all the same.
TEST_F(ClaudeDesktopEnrichmentTest, AReadingIsDueAtATickThatComesAMomentEarly) {
  writeHistory(42);
  ASSERT_TRUE(enrichment_.claudeDesktopUsageSnapshot(kOrganization, kNow).has_value());
  writeHistory(77);
  // 4 ms short of 15 seconds still counts as due. Otherwise the new value would wait for the next
  // tick, about 3 seconds later.
  EXPECT_EQ(enrichment_.claudeDesktopUsageSnapshot(kOrganization, kNow.addingSeconds(14.996))
                ->windows[0]
                .usedPercent,
            77);
}

}  // namespace
}  // namespace qm
