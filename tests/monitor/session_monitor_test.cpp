// The monitor's loop driven by hand: a manual clock and scheduler stand for the observation thread
// and another for the main thread; probes and running applications are fakes that log each call.

#include "monitor/session_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "monitor/monitor_fixtures.h"
#include "platform/manual_scheduler.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using monitor_test::CallLog;
using monitor_test::ProbeState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kThread = "019a0000-0000-7000-8000-000000000001";
const std::string kOtherThread = "019a0000-0000-7000-8000-000000000002";
constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Sorted, so that comparisons do not depend on the order of the sessions; duplicates stay and
// would fail a test.
std::vector<std::string> ids(const std::vector<AgentSession>& sessions) {
  std::vector<std::string> result;
  for (const AgentSession& session : sessions) result.push_back(session.id);
  std::sort(result.begin(), result.end());
  return result;
}

class SessionMonitorTest : public ::testing::Test {
 protected:
  SessionMonitorTest() {
    services_.queue = &queue_;
    services_.main = &main_;
    services_.clock = &clock_;
    services_.defaults = &defaults_;
    // Probes are named by their profile's ID, or by the provider for the default account. A name
    // in missingTools_ gets no probe, as when its tool is not installed. The state is shared with
    // the test, so it can still be read after the monitor has destroyed the probe.
    services_.makeProbe = [this](UsageLimitProbeProvider provider, const fs::path&,
                                 const ProcessEnvironment& environment,
                                 const std::optional<UsageProfile>& profile)
        -> std::unique_ptr<UsageProbe> {
      const std::string name = profile ? profile->id() : std::string(toString(provider));
      if (missingTools_.contains(name)) return nullptr;
      auto state = monitor_test::probeState(name);
      probes_[name].push_back(state);
      environments_[name] = environment;
      return std::make_unique<monitor_test::FakeProbe>(state, log_);
    };
    // No connection can be opened, so neither the desktop app nor a daemon is ever reached in
    // these tests.
    services_.connector = [](const std::string&, StreamConnection::Events) {
      return std::unique_ptr<StreamConnection>();
    };
    services_.processes = &processes_;
    services_.applications = &applications_;
    services_.environment = {{"PATH", "/usr/bin"}};
    // Differs from home_, so the watched home counts as another user's until a test calls
    // asTheUser() before create().
    services_.userHome = "/home/someone-else";
    services_.daemonDirectory = home_ / "daemons";
    fs::create_directories(home_ / ".claude" / "sessions");
  }

  // The order matters: the monitor is let go first, its queue then runs its ending, and the main
  // scheduler runs what that left. All of it happens while the members used by the callbacks still
  // exist.
  ~SessionMonitorTest() override {
    monitor_.reset();
    queue_.runPending();  // the monitor ends on its queue
    main_.runPending();
  }

  void create(SessionMonitor::DesktopTest desktopTest = {}) {
    monitor_ = SessionMonitor::create(
        home_.path(), std::move(desktopTest),
        [this](std::vector<ProviderObservation> observations) {
          std::string providers;
          for (const auto& observation : observations) providers += " " + observation.provider;
          // Logged as "publish Claude Codex" for a full tick and "publish Codex" for the Codex
          // observation alone.
          log_->push_back("publish" + providers);
          publications_.push_back(std::move(observations));
        },
        services_);
  }
  // Watch the home folder as the current user's own.
  void asTheUser() { services_.userHome = home_.path(); }

  // Runs the observation queue for `seconds` (what is due now for 0), then the main thread's jobs.
  void run(double seconds = 0) {
    // Publications wait until the queue has advanced all the way, so run(10) delivers those of the
    // ticks at 0, 3, 6 and 9 s together at its end.
    queue_.advance(seconds);
    main_.runPending();
  }
  // Moves the wall clock alone, as a sleep of the machine does.
  void sleepFor(double seconds) { clock_.setNow(clock_.now().addingSeconds(seconds)); }

  fs::path codexHome() const { return home_ / ".codex"; }
  // The newest probe made under the name, or null if there was none. A test that removes a profile
  // must keep the earlier pointer, because adding the profile again puts a new state last.
  std::shared_ptr<ProbeState> probe(const std::string& name) const {
    auto found = probes_.find(name);
    return found == probes_.end() ? nullptr : found->second.back();
  }
  // Finds the first entry only, so a test that looks at a later tick clears the log first. A
  // missing call fails the test and gives the log's size, and the comparison goes on with that.
  std::size_t indexOf(const std::string& call) const {
    auto found = std::find(log_->begin(), log_->end(), call);
    EXPECT_NE(found, log_->end()) << call;
    return static_cast<std::size_t>(found - log_->begin());
  }
  // Codex is last both in a full publication and in one of its own. There must have been a
  // publication already.
  const ProviderObservation& lastCodex() const {
    return publications_.back().back();
  }

  test::ScopedEnvironment noConfigDir_{"CLAUDE_CONFIG_DIR", std::nullopt};
  test::TemporaryDirectory home_;
  // Declared before the two schedulers because they are built on it; advancing the queue moves
  // this clock too.
  ManualClock clock_{Date::fromSecondsSince1970(1741080000)};
  ManualScheduler queue_{clock_};
  ManualScheduler main_{clock_};
  InMemoryUserDefaults defaults_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  test::FakeProcessTable processes_;
  monitor_test::FakeApplications applications_{log_};
  std::set<std::string> missingTools_;
  // Holds the states in the order the probes were made, so the length of a list tells how often a
  // probe was made anew.
  std::map<std::string, std::vector<std::shared_ptr<ProbeState>>> probes_;
  std::map<std::string, ProcessEnvironment> environments_;
  SessionMonitor::Services services_;
  std::shared_ptr<SessionMonitor> monitor_;
  std::vector<std::vector<ProviderObservation>> publications_;
};

TEST_F(SessionMonitorTest, CreatingStartsNothing) {
  asTheUser();
  create();
  // With timers running, 60 s would bring some twenty ticks.
  run(60);
  EXPECT_THAT(publications_, IsEmpty());
  EXPECT_EQ(queue_.pendingCount(), 0u);
  // The default probes are made by create(), but none is polled before a start.
  ASSERT_TRUE(probe("codex") && probe("claude"));
  EXPECT_EQ(probe("codex")->polls, 0);
}

TEST_F(SessionMonitorTest, FirstTickRunsAtOnceResetsEverythingReadsTheCatalogAndPublishesBoth) {
  asTheUser();
  monitor_test::writeCodexThreads(codexHome(), {{kThread, "Fix the build"}});
  const UsageProfile work{UsageLimitProbeProvider::claude, home_ / "work"};
  create();
  // Set before the start, so the profile's probe exists by the first tick and takes part in its
  // resets and polls.
  monitor_->setProfiles({work});
  monitor_->start();
  run();

  ASSERT_EQ(publications_.size(), 1u);
  ASSERT_EQ(publications_[0].size(), 2u);
  EXPECT_EQ(publications_[0][0].provider, "Claude");
  EXPECT_EQ(publications_[0][1].provider, "Codex");
  EXPECT_THAT(ids(publications_[0][1].catalogSessions), ElementsAre("codex:" + kThread));
  EXPECT_EQ(publications_[0][0].observedAt, clock_.now());

  // The stages in order: resets, polls, the Claude observation, the rollout files, the Codex
  // observation, then the publication on the main thread.
  const std::string profile = work.id();
  // Each call is found at its first place in the log. The chain thus shows that all three resets
  // come before the first poll: a probe polled before its reset could report what it read earlier.
  EXPECT_LT(indexOf("reset codex"), indexOf("reset claude"));
  EXPECT_LT(indexOf("reset claude"), indexOf("reset " + profile));
  EXPECT_LT(indexOf("reset " + profile), indexOf("poll codex"));
  EXPECT_LT(indexOf("poll codex"), indexOf("poll claude"));
  EXPECT_LT(indexOf("poll claude"), indexOf("poll " + profile));
  EXPECT_LT(indexOf("poll " + profile), indexOf("account claude"));
  EXPECT_LT(indexOf("account claude"), indexOf("applications com.openai.codex"));
  EXPECT_LT(indexOf("applications com.openai.codex"), indexOf("account codex"));
  EXPECT_LT(indexOf("account codex"), indexOf("publish Claude Codex"));
  // A reset probe reads again at once.
  EXPECT_EQ(probe("claude")->nextPoll, Date::distantPast());
  EXPECT_TRUE(probe("claude")->identityCleared);
}

// A tick compares the wall clock with that of the tick before. More than 15 s between them counts
// as a pause, after which the probes are reset and the catalog is read at once; exactly 15 s does
// not.
TEST_F(SessionMonitorTest, APauseOf15SecondsResetsNothingAndOneOf15Point1Resets) {
  const UsageProfile work{UsageLimitProbeProvider::codex, home_ / "work"};
  monitor_test::writeCodexThreads(codexHome(), {{kThread, "One"}});
  create();
  monitor_->setProfiles({work});
  monitor_->start();
  run();
  ASSERT_EQ(probe(work.id())->resets, 1);  // the first tick

  monitor_test::writeCodexThreads(codexHome(), {{kThread, "One"}, {kOtherThread, "Two"}});
  // The sleep moves only the wall clock and the run adds the usual 3 s, so the gap is 12 + 3 =
  // 15.0 s. Below, 12.1 + 3 gives 15.1 s.
  sleepFor(12);
  run(3);  // 15.0 s after the last tick
  EXPECT_EQ(probe(work.id())->resets, 1);
  EXPECT_EQ(lastCodex().catalogSessions.size(), 1u);  // the catalog was not read

  sleepFor(12.1);
  run(3);  // 15.1 s
  EXPECT_EQ(probe(work.id())->resets, 2);
  EXPECT_EQ(lastCodex().catalogSessions.size(), 2u);  // read in the same tick

  // The gap is now -100 + 3 = -97 s, and a negative gap is no pause.
  sleepFor(-100);
  run(3);  // the clock went back
  EXPECT_EQ(probe(work.id())->resets, 2);
  // The first tick and the three after it: each published, whether or not it reset anything.
  EXPECT_EQ(publications_.size(), 4u);
}

// The ticks and the catalog timer are followed on one time line, and the number of publications
// tells which of them published. A tick publishes both providers from the catalog last read; the
// catalog timer publishes only when its read finds a change.
TEST_F(SessionMonitorTest, CatalogTimerReadsFrom10Point5sEvery9sAndPublishesOnlyChanges) {
  monitor_test::writeCodexThreads(codexHome(), {{kThread, "One"}});
  create();
  monitor_->start();
  run(10);  // ticks at 0, 3, 6, 9
  ASSERT_EQ(publications_.size(), 4u);
  monitor_test::writeCodexThreads(codexHome(), {{kThread, "One"}, {kOtherThread, "Two"}});
  run(0.5);  // 10.5 s: the catalog changed, so Codex alone is published
  ASSERT_EQ(publications_.size(), 5u);
  ASSERT_EQ(publications_[4].size(), 1u);
  EXPECT_EQ(publications_[4][0].provider, "Codex");
  EXPECT_EQ(publications_[4][0].catalogSessions.size(), 2u);

  // Moves from 10.5 s to 19.5 s. The three ticks bring the count from 5 to 8, and the catalog read
  // at the end adds none.
  run(9);  // ticks at 12, 15, 18; the catalog at 19.5 is unchanged
  EXPECT_EQ(publications_.size(), 8u);
  for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(publications_[i].size(), 2u);
  // An unchanged catalog is handed out again, not copied.
  EXPECT_TRUE(publications_[7][1].catalogSessions.sharesBufferWith(
      publications_[6][1].catalogSessions));
  // The publication at 10.5 s holds Codex alone, at index 0, while the tick at 9 s has it at index
  // 1. The changed catalog has a buffer of its own, so the earlier publication keeps its old list.
  EXPECT_FALSE(publications_[4][0].catalogSessions.sharesBufferWith(
      publications_[3][1].catalogSessions));

  // A catalog timer during a long pause does nothing: the next tick reads the catalog itself.
  run(7.5);  // ticks at 21, 24, 27
  ASSERT_EQ(publications_.size(), 11u);
  monitor_test::writeCodexThreads(codexHome(), {{kThread, "One"}});
  // 14.5 s of sleep and 1.5 s of running put the catalog timer 16 s after the last tick, over the
  // limit of 15 s. The tick at 30 s then sees 17.5 s and handles the pause.
  sleepFor(14.5);
  run(1.5);  // 28.5 s, 16 s on the wall clock after the tick at 27
  EXPECT_EQ(publications_.size(), 11u);
  run(1.5);  // the tick at 30 resets and reads
  ASSERT_EQ(publications_.size(), 12u);
  EXPECT_EQ(lastCodex().catalogSessions.size(), 1u);
}

TEST_F(SessionMonitorTest, StartingTwiceMakesOnePairOfTimersAndARestartANewPair) {
  const UsageProfile work{UsageLimitProbeProvider::codex, home_ / "work"};
  create();
  monitor_->setProfiles({work});
  monitor_->start();
  monitor_->start();
  run();
  // The two jobs are the next tick and the next catalog read. A second pair would show as 4 here
  // and as doubled publications after 3 s.
  EXPECT_EQ(queue_.pendingCount(), 2u);
  EXPECT_EQ(publications_.size(), 1u);
  run(3);
  EXPECT_EQ(publications_.size(), 2u);

  monitor_->stop();
  run();
  EXPECT_EQ(queue_.pendingCount(), 0u);
  // One reset came from the first tick and one from the stop.
  EXPECT_EQ(probe(work.id())->resets, 2);  // the stop reset its probe
  run(30);
  EXPECT_EQ(publications_.size(), 2u);

  monitor_->start();
  run();
  EXPECT_EQ(queue_.pendingCount(), 2u);
  EXPECT_EQ(publications_.size(), 3u);
  // The time of the last tick outlives the stop. The restart comes 30 s after it, which counts as
  // a pause and brings the third reset.
  EXPECT_EQ(probe(work.id())->resets, 3);  // 30 s since the last tick
}

TEST_F(SessionMonitorTest, RefreshOnAStoppedMonitorRunsOneTickAndStopsWhatItStarted) {
  const UsageProfile work{UsageLimitProbeProvider::codex, home_ / "work"};
  create();
  monitor_->setProfiles({work});
  monitor_->start();
  run();
  monitor_->stop();
  run();
  // Drops the resets of the first tick and of the stop; indexOf() would find those instead of the
  // refresh's own.
  log_->clear();

  monitor_->refresh();
  run();
  ASSERT_EQ(publications_.size(), 2u);
  EXPECT_EQ(publications_[1].size(), 2u);
  EXPECT_EQ(queue_.pendingCount(), 0u);  // no timers came back
  // The clock has not moved since the last tick, so the refresh finds no pause and does not reset
  // before it polls. The reset comes afterwards and stops what the poll may have started.
  EXPECT_LT(indexOf("poll " + work.id()), indexOf("reset " + work.id()));

  // A running monitor's refresh is an extra tick and stops nothing.
  monitor_->start();
  run();
  // Drops the tick of the start, leaving the refresh's one poll to be counted.
  log_->clear();
  monitor_->refresh();
  run();
  EXPECT_EQ(std::count(log_->begin(), log_->end(), "reset " + work.id()), 0);
  EXPECT_EQ(std::count(log_->begin(), log_->end(), "poll " + work.id()), 1);
  EXPECT_EQ(queue_.pendingCount(), 2u);
}

TEST_F(SessionMonitorTest, ProfilesAddedAndRemoved) {
  const UsageProfile claudeWork{UsageLimitProbeProvider::claude, home_ / "claude-work"};
  const UsageProfile codexWork{UsageLimitProbeProvider::codex, home_ / "codex-work"};
  missingTools_.insert(codexWork.id());
  // A live process with a terminal, matching the registry entry in the profile's own folder. The
  // session seen below can come only from watching that folder, as the home's .claude has no
  // entry.
  processes_.declare(4242).terminal = "/dev/pts/4";
  monitor_test::writeRegistryEntry(claudeWork.directory, 4242,
                                   monitor_test::registryEntry(4242, kSession));
  create();
  monitor_->setProfiles({claudeWork, codexWork});
  monitor_->start();
  run();
  ASSERT_TRUE(probe(claudeWork.id()));
  EXPECT_FALSE(probe(codexWork.id()));  // its tool is not installed
  EXPECT_THAT(ids(publications_.back()[0].sessions),
              ElementsAre(std::string("claude:") + kSession));
  // The Codex profile without a probe leaves its accounts unresolved.
  EXPECT_FALSE(lastCodex().usageAccountsResolved);

  // Holds the state of the probe about to be destroyed, so that its last reset can still be
  // counted.
  auto removed = probe(claudeWork.id());
  const int resetsBefore = removed->resets;
  monitor_->setProfiles({codexWork});
  run();
  // This holds before the next tick: removing a profile stops its probe as soon as the queue runs
  // the change. The sessions go later, with the tick's publication.
  EXPECT_EQ(removed->resets, resetsBefore + 1);  // stopped at once
  EXPECT_TRUE(removed->destroyed);
  run(3);
  EXPECT_THAT(publications_.back()[0].sessions, IsEmpty());  // its sessions are forgotten

  monitor_->setProfiles({codexWork, claudeWork});
  run();
  // The removed probe is not taken up again; the list now holds the old state and the new one.
  EXPECT_EQ(probes_[claudeWork.id()].size(), 2u);  // a new probe
  EXPECT_FALSE(probe(claudeWork.id())->destroyed);
}

// The first tick finds no saved sessions and that result is kept. The transcript written next lies
// in the default folder, so its appearance shows when the folders are read again: not on adding a
// Codex profile, but on adding a Claude one.
TEST_F(SessionMonitorTest, OnlyAChangeOfClaudeProfilesRereadsTheSavedSessions) {
  create();
  monitor_->start();
  run();
  ASSERT_THAT(publications_.back()[0].catalogSessions, IsEmpty());
  monitor_test::writeTranscript(home_ / ".claude", kSession, "2025-03-04T09:00:00.000Z");

  monitor_->setProfiles({UsageProfile{UsageLimitProbeProvider::codex, home_ / "codex-work"}});
  run(3);
  EXPECT_THAT(publications_.back()[0].catalogSessions, IsEmpty());

  monitor_->setProfiles({UsageProfile{UsageLimitProbeProvider::codex, home_ / "codex-work"},
                         UsageProfile{UsageLimitProbeProvider::claude, home_ / "claude-work"}});
  run(3);
  EXPECT_EQ(publications_.back()[0].catalogSessions.size(), 1u);
}

TEST_F(SessionMonitorTest, TheDesktopAppCountsAsRunningByTheTestTheApplicationsOrForAnotherHome) {
  // Another user's home: always running, so the socket check speaks.
  create();
  monitor_->start();
  run();
  EXPECT_TRUE(monitor_->desktopRunning());
  // The app counts as running although applications_ is empty, so the message speaks of the
  // connection, which the connector refuses, and not of a closed app.
  EXPECT_EQ(lastCodex().message,
            "Codex desktop connection is unavailable. Open Codex to connect. CLI: waiting for a "
            "local daemon. Observed sessions: 0.");
  EXPECT_FALSE(lastCodex().healthy);
  EXPECT_FALSE(monitor_->watchesRealUser());
}

TEST_F(SessionMonitorTest, TheUsersDesktopAppRunsWhenItsApplicationDoes) {
  asTheUser();
  create();
  monitor_->start();
  run();
  EXPECT_FALSE(monitor_->desktopRunning());
  EXPECT_TRUE(lastCodex().message.starts_with("Desktop is closed. "));
  // Changed between ticks; the answer is asked for anew at the next one, so no restart is needed.
  applications_.running = {RunningApplication{900, home_ / "Codex.app"}};
  run(3);
  EXPECT_TRUE(monitor_->desktopRunning());
}

TEST_F(SessionMonitorTest, AGivenDesktopTestDecides) {
  asTheUser();
  bool running = true;
  create([this, &running] {
    log_->push_back("desktop test");
    return running;
  });
  monitor_->start();
  run();
  EXPECT_TRUE(monitor_->desktopRunning());
  // The applications are still asked for, since the search for rollout files needs them, but their
  // empty list does not decide: the given test says running and that holds.
  EXPECT_LT(indexOf("applications com.openai.codex"), indexOf("desktop test"));
  running = false;
  run(3);
  EXPECT_FALSE(monitor_->desktopRunning());
}

// The app is process 900, its child 901 runs a program inside the app's bundle, and 901 has a
// rollout file open for writing. That chain makes the file's thread a session. The tick is at 3 s,
// long before the catalog timer at 10.5 s and without a pause, so only the new session can have
// caused the read.
TEST_F(SessionMonitorTest, ANewRolloutSessionReadsTheCatalogInTheSameTick) {
  asTheUser();
  monitor_test::writeCodexThreads(codexHome(), {{kThread, "One"}});
  create();
  monitor_->start();
  run();
  ASSERT_EQ(lastCodex().catalogSessions.size(), 1u);

  // The desktop app starts and writes the rollout of a thread the catalog has not seen yet.
  monitor_test::writeCodexThreads(codexHome(), {{kThread, "One"}, {kOtherThread, "Two"}});
  const fs::path bundle = home_ / "Codex.app";
  // Canonical because open files are listed by their real paths, while the temporary folder may be
  // reached through a symbolic link.
  const fs::path rollout = fs::weakly_canonical(codexHome() / "sessions") /
                           ("rollout-2025-03-04T09-00-00-" + kOtherThread + ".jsonl");
  claude_test::writeFile(rollout, "");
  struct stat info {};
  // The open file is declared with the real device and inode numbers, so that it and the path on
  // disk are the same file.
  ASSERT_EQ(::stat(rollout.c_str(), &info), 0);
  processes_.declare(900).children = {901};
  processes_.declare(901).executable = fs::weakly_canonical(bundle) / "Contents/Resources/codex";
  processes_.declare(901).files = {OpenFile{7, rollout, FileAccessMode::writeOnly,
                                              static_cast<std::uint64_t>(info.st_dev),
                                              static_cast<std::uint64_t>(info.st_ino), true}};
  fs::create_directories(bundle);
  applications_.running = {RunningApplication{900, bundle}};
  run(3);
  EXPECT_EQ(lastCodex().catalogSessions.size(), 2u);

  // A rollout session that goes reads nothing.
  monitor_test::writeCodexThreads(codexHome(), {{kThread, "One"}});
  // The database now has one thread, but the catalog still shows two: at 6 s nothing has read it
  // again.
  processes_.declare(901).files.clear();
  run(3);
  EXPECT_EQ(lastCodex().catalogSessions.size(), 2u);
}

TEST_F(SessionMonitorTest, ToolsRunWithTheCodexHomeAndWithoutTheirUpdater) {
  EXPECT_EQ(SessionMonitor::codexHomeFor("/home/ada", {}), fs::path("/home/ada/.codex"));
  EXPECT_EQ(SessionMonitor::codexHomeFor("/home/ada", {{"CODEX_HOME", "/srv/codex"}}),
            fs::path("/srv/codex"));
  EXPECT_EQ(SessionMonitor::codexHomeFor("/home/ada", {{"CODEX_HOME", ""}}), fs::path(""));

  asTheUser();
  // The updater setting is given as "0" to show that the monitor overrides a value already there
  // and does not merely fill in a missing one.
  services_.environment = {{"PATH", "/usr/bin"}, {"DISABLE_AUTOUPDATER", "0"},
                           {"CODEX_HOME", (home_ / "codex-home").string()}};
  create();
  monitor_->setProfiles({UsageProfile{UsageLimitProbeProvider::claude, home_ / "work"}});
  // The profile's probe is made by a job on the queue, so the queue must run; no start is needed.
  run();
  EXPECT_EQ(monitor_->codexHome(), home_ / "codex-home");
  // Compared as a whole: PATH and CODEX_HOME pass through unchanged, and nothing else is added.
  const ProcessEnvironment expected{{"PATH", "/usr/bin"},
                                    {"DISABLE_AUTOUPDATER", "1"},
                                    {"CODEX_HOME", (home_ / "codex-home").string()}};
  EXPECT_EQ(environments_["codex"], expected);
  EXPECT_EQ(environments_["claude"], expected);
  const UsageProfile work{UsageLimitProbeProvider::claude, home_ / "work"};
  EXPECT_EQ(environments_[work.id()], expected);
}

}  // namespace
}  // namespace qm
