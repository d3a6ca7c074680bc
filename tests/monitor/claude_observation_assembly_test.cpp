/*
 * Drives ClaudeObservationAssembly through whole observations of a temporary home folder and
 * checks the accounts, live sessions and saved sessions that come out. A test first writes
 * registry entries, transcripts or usage files and sets up fake probes, then calls observe() with
 * a time of its own choosing and inspects the returned ProviderObservation. The assembly keeps
 * state between calls, such as the previous sessions and the last reading of saved ones, so the
 * order and the times of the calls within a test matter. One table test leaves the fixture aside
 * and calls chooseDesktopUsage() directly.
 */
#include "monitor/claude_observation_assembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "monitor/monitor_fixtures.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "usage/saved_usage.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using monitor_test::FakeProbe;
using monitor_test::ProbeState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherSession = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// live() writes this id as the host session of desktop entries and the limit file is keyed by it,
// so a limit meets its session only while both use the same value.
constexpr const char* kDesktopID = "local_3b241101-e2bb-4255-8caf-4136c566a962";
constexpr const char* kOrganization = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
const Date kNow = Date::fromSecondsSince1970(1741080000);  // 2025-03-04 09:20:00 UTC

// The ids of sessions or accounts, in order.
template <typename T>
std::vector<std::string> ids(const std::vector<T>& values) {
  std::vector<std::string> result;
  for (const T& value : values) result.push_back(value.id);
  return result;
}

class ClaudeObservationAssemblyTest : public ::testing::Test {
 protected:
  fs::path config() const { return home_ / ".claude"; }

  // A live session of process `pid` in the default registry.
  void live(pid_t pid, const std::string& session, const std::string& entrypoint = "cli",
            const fs::path& configDir = {}) {
    // A session needs both a declared process and a registry file. end() removes only the process
    // and leaves the file behind, which is how a test makes a session vanish.
    processes_.declare(pid).terminal = "/dev/pts/4";
    Json entry = monitor_test::registryEntry(pid, session, entrypoint);
    if (entrypoint == "claude-desktop") entry["hostSessionId"] = kDesktopID;
    monitor_test::writeRegistryEntry(configDir.empty() ? config() : configDir, pid, entry);
  }
  void end(pid_t pid) { processes_.remove(pid); }

  // The probe belongs to probes_, and the returned pointer survives growth of the vector because
  // only the unique_ptrs move. The test keeps its share of the state and can change it between two
  // observations.
  FakeProbe* probe(std::shared_ptr<ProbeState> state) {
    probes_.push_back(std::make_unique<FakeProbe>(std::move(state), log_));
    return probes_.back().get();
  }
  ProviderObservation observe(Date now, const UsageProbe* claudeUsage = nullptr,
                              const std::vector<ProfileProbe>& profiles = {}) {
    return assembly_.claudeObservation(now, claudeUsage, profiles);
  }

  // Members are built in order of declaration, so the variable is already unset when assembly_ is
  // constructed, and a value from the developer's shell cannot redirect the tests away from home_.
  test::ScopedEnvironment noConfigDir_{"CLAUDE_CONFIG_DIR", std::nullopt};
  test::TemporaryDirectory home_;
  InMemoryUserDefaults defaults_;
  test::FakeProcessTable processes_;
  std::shared_ptr<monitor_test::CallLog> log_ = std::make_shared<monitor_test::CallLog>();
  std::vector<std::unique_ptr<FakeProbe>> probes_;
  // Declared last so that the home folder, defaults and process table exist when it is built and
  // outlive it on destruction.
  ClaudeObservationAssembly assembly_{home_.path(), defaults_, processes_};
};

TEST_F(ClaudeObservationAssemblyTest, DesktopLimitStandsInForAMissingProbe) {
  live(4242, kSession, "claude-desktop");
  // Five hours less a minute after 09:20:00 is 14:19:00, a reset that still lies ahead of kNow.
  const Date resume = kNow.addingSeconds(5 * 3600 - 60);
  // The reset time sits under a window name and then under the desktop session's id, in seconds
  // since 1970.
  Json limits{{"windows", {{"w", {{kDesktopID, {{"resetsAt", resume.secondsSince1970()}}}}}}}};
  claude_test::writeFile(assembly_.enrichment().limitFile(), limits.dump());

  // No probe is passed, so the one account that comes out can stem only from the limit file and
  // the desktop session.
  ProviderObservation observation = observe(kNow);
  ASSERT_TRUE(observation.healthy) << observation.message;
  ASSERT_EQ(observation.usageAccounts.size(), 1u);
  const ProviderUsageAccount& account = observation.usageAccounts.front();
  EXPECT_EQ(account.id, "claude:desktop");
  EXPECT_EQ(account.exhaustedUntil, resume);
  EXPECT_EQ(account.sampledAt, kNow);
  EXPECT_TRUE(account.windows.empty());
  EXPECT_FALSE(account.quotaUnavailable);
  ASSERT_EQ(observation.sessions.size(), 1u);
  EXPECT_EQ(observation.sessions.front().usageAccountID, "claude:desktop");
  EXPECT_TRUE(observation.sessions.front().usageAccountAttributionVerified);
  EXPECT_TRUE(observation.usageAccountsResolved);
  EXPECT_EQ(observation.usageExhaustedUntil, resume);

  // A Claude profile whose probe has no account yet leaves the picture incomplete.
  fs::create_directories(home_ / "work" / "sessions");
  // The state is left without an account, which makes this profile the unresolved one.
  auto pending = monitor_test::probeState("profile");
  std::vector<ProfileProbe> profiles{
      {UsageProfile{UsageLimitProbeProvider::claude, home_ / "work"}, probe(pending)}};
  observation = observe(kNow, nullptr, profiles);
  EXPECT_FALSE(observation.usageAccountsResolved);
  // The desktop account is still listed, but an exhaustion time is given only once the accounts
  // are resolved, since the pending profile might have quota left.
  EXPECT_EQ(observation.usageExhaustedUntil, std::nullopt);
  EXPECT_EQ(observation.usageAccounts.size(), 1u);
}

TEST_F(ClaudeObservationAssemblyTest, SignedOutProbeIsResolvedOnlyWithoutSessions) {
  auto state = monitor_test::probeState("claude");
  state->signedOut = true;
  FakeProbe* signedOut = probe(state);
  // An empty registry folder gives a configuration without sessions, so being signed out leaves
  // nothing to attribute.
  fs::create_directories(config() / "sessions");
  ProviderObservation observation = observe(kNow, signedOut);
  EXPECT_TRUE(observation.usageAccountsResolved);
  EXPECT_THAT(observation.usageAccounts, IsEmpty());

  // With a live session the same signed-out probe no longer suffices: the session uses some
  // account that nobody can name.
  live(4242, kSession);
  observation = observe(kNow, signedOut);
  EXPECT_FALSE(observation.usageAccountsResolved);

  // Signed in, the account is attributed to the command-line session and resolves it.
  state->signedOut = false;
  state->account = monitor_test::usageAccount("claude:ada");
  observation = observe(kNow, signedOut);
  EXPECT_TRUE(observation.usageAccountsResolved);
  EXPECT_EQ(observation.sessions.front().usageAccountID, "claude:ada");
}

TEST_F(ClaudeObservationAssemblyTest, ShownAccountsAreTheProbesCurrentOnesAndRawOnesDecideExhaustion) {
  live(4242, kSession);
  auto state = monitor_test::probeState("claude");
  state->account = monitor_test::usageAccount("claude:ada");
  // The raw account is exhausted until 09:30:00, while the shown copy has no such time. The two
  // differ on purpose, so the checks below tell which one each result was taken from.
  state->account->exhaustedUntil = kNow.addingSeconds(600);
  ProviderUsageAccount shown = *state->account;
  shown.exhaustedUntil.reset();
  shown.usesSavedClaudeUsage = true;
  state->shown = shown;
  ProviderObservation observation = observe(kNow, probe(state));
  ASSERT_EQ(observation.usageAccounts.size(), 1u);
  // The listed account is the shown copy, because only that one carries this flag, yet the overall
  // exhaustion time comes from the raw account.
  EXPECT_TRUE(observation.usageAccounts.front().usesSavedClaudeUsage);
  EXPECT_EQ(observation.usageExhaustedUntil, kNow.addingSeconds(600));
}

TEST(DesktopUsageChoiceTest, SavedSampleWinsOnlyWhenNotOlderThanTheSnapshotNorInTheFuture) {
  const Date ten = Date::fromSecondsSince1970(1741082400);  // 10:00
  // The present is 10:10, so a sample saved at 10:05 is past and one offset by 3600 s, at 11:00,
  // is in the future.
  const Date now = ten.addingSeconds(600);
  // The snapshot holds 40 percent and the samples 55, but the checks tell the two apart by their
  // observation time alone.
  ClaudeDesktopUsageSnapshot snapshot{ten, {ProviderUsageWindow{"fh", 300, 40, std::nullopt}}};
  auto sample = [](Date at) {
    return ClaudeUsageSample{{ProviderUsageWindow{"fh", 300, 55, std::nullopt}}, at};
  };
  struct Case {
    const char* what;
    bool withSnapshot;
    std::optional<double> savedOffset;  // from 10:00, in s
    // Time of the usage that is chosen, or nullopt when there is none to show.
    std::optional<Date> shownAt;
    // Whether the snapshot should be written back as the new saved sample, which the table expects
    // exactly when the snapshot itself is shown.
    bool stored;
  };
  const Case cases[] = {
      {"saved 10:05 after the snapshot", true, 300, ten.addingSeconds(300), false},
      {"saved at the snapshot's time", true, 0, ten, false},
      {"saved 09:55 before the snapshot", true, -300, ten, true},
      {"saved in the future", true, 3600, ten, true},
      {"nothing saved", true, std::nullopt, ten, true},
      {"no snapshot, saved 09:55", false, -300, ten.addingSeconds(-300), false},
      {"no snapshot, saved in the future", false, 3600, std::nullopt, false},
      {"neither", false, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::optional<ClaudeUsageSample> saved;
    if (c.savedOffset) saved = sample(ten.addingSeconds(*c.savedOffset));
    DesktopUsageChoice choice = chooseDesktopUsage(
        c.withSnapshot ? std::optional(snapshot) : std::nullopt, saved, now);
    EXPECT_EQ(choice.usage ? std::optional(choice.usage->observedAt) : std::nullopt, c.shownAt)
        << c.what;
    EXPECT_EQ(choice.storeSnapshot, c.stored) << c.what;
  }
}

TEST_F(ClaudeObservationAssemblyTest, QuotaUnavailableAccountShowsTheDesktopUsageAndSavesIt) {
  fs::create_directories(config() / "sessions");
  ProviderUsageAccount account = monitor_test::usageAccount(
      claudeUsageAccountID("ada@example.com", kOrganization));
  account.email = "ada@example.com";
  account.claudeOrganizationID = kOrganization;
  account.quotaUnavailable = true;
  auto state = monitor_test::probeState("claude");
  state->account = account;
  // The sample's time is in milliseconds, so 120000 less than kNow means 09:18:00. Its
  // organization equals the one set on the account above.
  Json history{{"version", 2},
               {"samples",
                Json::array({{{"t", kNow.millisecondsSince1970() - 120000},
                              {"org", kOrganization},
                              {"u", {{"fh", 61}}}}})}};
  // The history lies in the same folder as the limit file, so its place is derived from there.
  claude_test::writeFile(assembly_.enrichment().limitFile().parent_path() /
                             "plan-usage-history.json",
                         history.dump());

  ProviderObservation observation = observe(kNow, probe(state));
  ASSERT_EQ(observation.usageAccounts.size(), 1u);
  const auto& usage = observation.usageAccounts.front().desktopUsage;
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->observedAt, kNow.addingSeconds(-120));
  ASSERT_EQ(usage->windows.size(), 1u);
  EXPECT_EQ(usage->windows.front().usedPercent, 61);
  // Reading the defaults back proves that the observation stored the desktop usage under this
  // account, besides showing it.
  auto saved = savedClaudeUsageSample(account, defaults_, /*desktop=*/true);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->sampledAt, usage->observedAt);
  EXPECT_EQ(saved->windows, usage->windows);

  // A readable account shows its own windows; nothing is filled in.
  state->account->quotaUnavailable = false;
  // This is a new probe over the same state, so it sees the flag changed just above. The history
  // file is still there and is now left unused.
  observation = observe(kNow, probe(state));
  EXPECT_FALSE(observation.usageAccounts.front().desktopUsage.has_value());
}

TEST_F(ClaudeObservationAssemblyTest, VanishedSessionStaysUnknownAndResumableFromItsTranscript) {
  live(4242, kSession);
  live(4343, kOtherSession);
  const fs::path transcript =
      monitor_test::writeTranscript(config(), kSession, "2025-03-04T09:19:00.000Z");
  ProviderObservation first = observe(kNow);
  ASSERT_EQ(first.sessions.size(), 2u);
  EXPECT_THAT(first.catalogSessions, IsEmpty());  // the saved session is live

  end(4242);
  ProviderObservation second = observe(kNow.addingSeconds(3));
  ASSERT_TRUE(second.healthy);
  // The live session comes first and the vanished one is appended, which is why back() below is
  // the session of process 4242.
  ASSERT_THAT(ids(second.sessions), ElementsAre(std::string("claude:") + kOtherSession,
                                                std::string("claude:") + kSession));
  const AgentSession& vanished = second.sessions.back();
  EXPECT_EQ(vanished.status, SessionStatus::unknown);
  EXPECT_FALSE(vanished.notificationEvidence.has_value());
  EXPECT_EQ(vanished.navigation.savedClaudeTranscript, transcript);
  EXPECT_FALSE(vanished.navigation.liveClaudeProcess);
  // The saved activity (09:19) is later than the registry's.
  EXPECT_EQ(vanished.lastActivityAt, *parseISO8601("2025-03-04T09:19:00.000Z"));
  EXPECT_THAT(second.catalogSessions, IsEmpty());
  // What is remembered keeps the registry's navigation.
  ASSERT_EQ(assembly_.previousSessions().size(), 2u);
  EXPECT_TRUE(assembly_.previousSessions().back().navigation.liveClaudeProcess);

  // A session that vanished one observation ago is still carried along in the next, and its
  // transcript is still kept out of the catalog.
  ProviderObservation third = observe(kNow.addingSeconds(6));
  EXPECT_EQ(third.sessions.size(), 2u);
  EXPECT_THAT(third.catalogSessions, IsEmpty());
}

TEST_F(ClaudeObservationAssemblyTest, SavedSessionOfALiveResumeIdIsNoCatalogSession) {
  // A desktop-hosted session has another id than its command-line transcript.
  live(4242, kSession, "claude-desktop");
  // The transcript is saved under the upper-case form of the live session's id, so it is
  // recognized only if ids are compared without regard to case.
  std::string upper = kSession;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  monitor_test::writeTranscript(config(), upper, "2025-03-04T09:00:00.000Z");
  // A transcript that belongs to no live session shows that the catalog is filtered and not merely
  // empty.
  monitor_test::writeTranscript(config(), kOtherSession, "2025-03-04T09:00:00.000Z");
  ProviderObservation observation = observe(kNow);
  EXPECT_THAT(ids(observation.catalogSessions.vector()),
              ElementsAre(std::string("claude:") + kOtherSession));
}

TEST_F(ClaudeObservationAssemblyTest, SavedSessionsAreReadAtMostEvery15Seconds) {
  fs::create_directories(config() / "sessions");
  monitor_test::writeTranscript(config(), kSession, "2025-03-04T09:00:00.000Z");
  EXPECT_EQ(observe(kNow).catalogSessions.size(), 1u);
  monitor_test::writeTranscript(config(), kOtherSession, "2025-03-04T09:00:00.000Z");
  // Ten seconds after the first reading the old result is reused, so the new transcript is not
  // seen. At exactly 15 s the folder is read again.
  EXPECT_EQ(observe(kNow.addingSeconds(10)).catalogSessions.size(), 1u);
  EXPECT_EQ(observe(kNow.addingSeconds(15)).catalogSessions.size(), 2u);

  fs::remove_all(config() / "projects");
  // The last reading was at +15 s, so at +20 s the deleted transcripts are still reported. A time
  // of +14 s lies before that reading and forces a new one.
  EXPECT_EQ(observe(kNow.addingSeconds(20)).catalogSessions.size(), 2u);
  EXPECT_EQ(observe(kNow.addingSeconds(14)).catalogSessions.size(), 0u);  // clock set back

  monitor_test::writeTranscript(config(), kSession, "2025-03-04T09:00:00.000Z");
  // The last reading was at +14 s, so +20 s would still reuse the empty result. The explicit
  // request overrides the 15 s limit.
  assembly_.rereadSavedSessions();
  EXPECT_EQ(observe(kNow.addingSeconds(20)).catalogSessions.size(), 1u);
}

TEST_F(ClaudeObservationAssemblyTest, ProfileSessionsAreMergedAndForgottenWithTheProfile) {
  const fs::path work = home_ / "work";
  live(4242, kSession);
  // This session is registered under the profile's folder, so it is found only through the profile
  // passed to observe().
  live(4343, kOtherSession, "cli", work);
  auto state = monitor_test::probeState("work");
  state->account = monitor_test::usageAccount("claude:grace");
  const UsageProfile profile{UsageLimitProbeProvider::claude, work};
  std::vector<ProfileProbe> profiles{{profile, probe(state)}};
  ProviderObservation observation = observe(kNow, nullptr, profiles);
  // Sessions of the default configuration come first and those of profiles after them, so back()
  // is the profile's.
  ASSERT_EQ(observation.sessions.size(), 2u);
  EXPECT_EQ(observation.sessions.back().usageAccountID, "claude:grace");
  EXPECT_EQ(observation.sessions.back().navigation.claudeRegistry, work / "sessions");
  EXPECT_THAT(ids(observation.usageAccounts), ElementsAre("claude:grace"));
  // The default configuration has no probe and a session: unresolved.
  EXPECT_FALSE(observation.usageAccountsResolved);

  // Without this call the profile's session would stay among the previous ones and could be
  // reported as vanished by the next observation.
  assembly_.forgetProfile(profile);
  EXPECT_THAT(ids(assembly_.previousSessions()), ElementsAre(std::string("claude:") + kSession));
  EXPECT_EQ(observe(kNow).sessions.size(), 1u);
}

}  // namespace
}  // namespace qm
