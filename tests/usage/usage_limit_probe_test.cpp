// The probe against fake "codex" and "claude" tools: shell scripts in a temporary home folder that
// record how they were started and answer from files the test writes.

#include "usage/usage_limit_probe.h"

#include <unistd.h>

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>

#include "base/encoding.h"
#include "base/uuid.h"
#include "platform/manual_scheduler.h"
#include "platform/process_table.h"
#include "platform/worker_thread.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "usage/saved_usage.h"
#include "usage/usage_replies.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Provider = UsageLimitProbeProvider;

// Records its arguments, folder, folder mode and environment per run, reads `requestLines` lines
// of standard input, prints the file "reply" (the authentication step prints "auth" and exits),
// then exits when the file "exit" exists, or else waits on a background child of its own.
std::string fakeTool(int requestLines) {
  // Without a "runs" file the counter starts at 0, so the first run is number 1. The "auth" step
  // exits before reading input, so it leaves no stdin or grandchild file. `IFS=` and `-r` keep
  // each request line as it was sent, for an exact comparison. The background `sleep` inherits
  // standard output, so that pipe stays open if only the shell is killed; `wait` keeps the shell
  // itself running.
  return "#!/bin/sh\n"
         "dir=\"$FAKE_DIR\"\n"
         "run=$(( $(cat \"$dir/runs\" 2>/dev/null || echo 0) + 1 ))\n"
         "echo \"$run\" > \"$dir/runs\"\n"
         "printf '%s\\n' \"$@\" > \"$dir/args.$run\"\n"
         "pwd > \"$dir/cwd.$run\"\n"
         "stat -c %a . > \"$dir/mode.$run\"\n"
         "env > \"$dir/env.$run\"\n"
         "if [ \"$1\" = auth ]; then cat \"$dir/auth\"; exit 0; fi\n"
         "i=0\n"
         "while [ \"$i\" -lt " +
         std::to_string(requestLines) +
         " ] && IFS= read -r line; do\n"
         "  printf '%s\\n' \"$line\" >> \"$dir/stdin.$run\"; i=$((i + 1))\n"
         "done\n"
         "cat \"$dir/reply\"\n"
         "if [ -f \"$dir/exit\" ]; then exit 0; fi\n"
         "sleep 1000 &\n"
         "echo $! > \"$dir/grandchild.$run\"\n"
         "wait\n";
}

// A file that does not exist gives an empty list. The helpers below rely on this to mean "not
// written yet".
std::vector<std::string> readLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Covers the whole test process, not one probe, so an expected empty list also catches a child
// left by an earlier step.
std::vector<pid_t> ourChildren() { return ProcessTable::system().children(::getpid()); }

// A test installs the fake tool and creates the probe with makeProbe(), sets the answers with
// setFile() and reply(), and starts a run with tick(). The script reads its answer files while it
// runs, so they may be set after makeProbe() and changed between runs, but must be in place before
// the tick that starts the run. The numbered files in fakeDir then tell what each run received.
class UsageLimitProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApplication();
    // The probe creates its run folders in here; without this folder a run cannot start.
    fs::create_directories(temporary);
    fs::create_directories(fakeDir);
  }

  void TearDown() override {
    // Destroys the probe first, so the checks below also cover what its destructor has to stop.
    // The tool's direct process must be gone at once. Its background child is not a child of this
    // process, so its end can only be watched for, which may take a moment.
    probe.reset();
    EXPECT_EQ(ourChildren(), std::vector<pid_t>{}) << "a child process was left behind";
    for (pid_t grandchild : grandchildren()) {
      EXPECT_TRUE(test::runEventLoopUntil(
          [&] { return !ProcessTable::system().isAlive(grandchild); }))
          << "the tool's own child " << grandchild << " survived";
    }
  }

  void writeTool(Provider provider) {
    const fs::path tool = home / ".local/bin" / std::string(toString(provider));
    fs::create_directories(tool.parent_path());
    // The numbers are how many request lines the script reads before it answers. If they exceeded
    // what the probe sends, the script would block in `read`. The stream closes at the end of the
    // statement, which matters because Linux refuses to execute a file that is still open for
    // writing.
    std::ofstream(tool) << fakeTool(provider == Provider::codex ? 4 : 2);
    // A new file is not executable by default.
    fs::permissions(tool, fs::perms::owner_all);
  }

  void makeProbe(Provider provider) {
    writeTool(provider);
    probe = UsageLimitProbe::make(provider, home.path(), environment, std::nullopt, defaults, clock);
    // ASSERT leaves only this helper, not the calling test, which would go on with a null probe.
    ASSERT_TRUE(probe);
  }

  void setFile(const char* name, const std::string& text) { std::ofstream(fakeDir / name) << text; }
  void reply(const std::string& text, bool exitAfterwards = false) {
    setFile("reply", text);
    // The "exit" file outlives a run, so it has to be removed again when a later reply should
    // leave the tool running. Removing a file that is not there is no error.
    if (exitAfterwards) {
      setFile("exit", "");
    } else {
      fs::remove(fakeDir / "exit");
    }
  }

  int runs() const {
    auto lines = readLines(fakeDir / "runs");
    return lines.empty() ? 0 : std::stoi(lines[0]);
  }
  fs::path runFile(const char* name, int run) const {
    return fakeDir / (std::string(name) + "." + std::to_string(run));
  }
  std::vector<pid_t> grandchildren() const {
    std::vector<pid_t> pids;
    for (int run = 1; run <= runs(); ++run) {
      auto lines = readLines(runFile("grandchild", run));
      // Runs that ended before starting a background child, such as the "auth" step, have no such
      // file and are skipped.
      if (!lines.empty()) pids.push_back(std::stoi(lines[0]));
    }
    return pids;
  }

  // Moves the clock to `seconds` after the start and polls, as the monitor's tick does.
  void tick(double seconds) {
    // `seconds` counts from kStart, not from the previous tick. The clock moves first, so the
    // probe sees the same time in its own clock and in the argument.
    clock.setNow(kStart.addingSeconds(seconds));
    probe->poll(clock.now());
  }
  bool waitUntilIdle() {
    // Turns the event loop without moving the manual clock, so no time limit measured on that
    // clock is reached while waiting here.
    return test::runEventLoopUntil([&] { return !probe->isRunning(); });
  }
  // Waits until run `run` of the fake tool has started its background child.
  bool waitForGrandchild(int run) {
    // The script writes this file after printing its reply, so from here on the reply has been
    // sent and there is a process tree to stop.
    return test::runEventLoopUntil([&] { return !readLines(runFile("grandchild", run)).empty(); });
  }

  // The order matters: the paths derive from `home`, and the environments from the paths. `probe`
  // is last and so is destroyed before the clock and defaults it was given.
  const Date kStart = *parseISO8601("2026-03-01T09:00:00Z");
  test::TemporaryDirectory home;
  const fs::path temporary = home / "tmp";
  const fs::path fakeDir = home / "fake";
  // Set in the test process itself, since that is where the run folders are chosen. The
  // environment handed to the probe below has no TMPDIR.
  test::ScopedEnvironment tmpdir{"TMPDIR", temporary.string()};
  // OLDPWD and INIT_CWD are here to be removed: the tool must not learn of other folders through
  // them. DISABLE_AUTOUPDATER must reach it unchanged.
  ProcessEnvironment environment = {{"PATH", "/usr/bin:/bin"},
                                    {"HOME", home.path().string()},
                                    {"FAKE_DIR", fakeDir.string()},
                                    {"OLDPWD", "/"},
                                    {"INIT_CWD", "/"},
                                    {"DISABLE_AUTOUPDATER", "1"}};
  InMemoryUserDefaults defaults;
  ManualClock clock{kStart};
  std::unique_ptr<UsageLimitProbe> probe;
};

std::string codexAnswers(Date resetsAt) {
  return test::codexReply(1, Json::object()) +
         test::codexReply(2, test::codexAccountResult()) +
         test::codexReply(3, test::codexRateLimitsResult(25, resetsAt));
}

TEST_F(UsageLimitProbeTest, CodexIsReadAtTheFirstTickAndAgainSixtySecondsLater) {
  makeProbe(Provider::codex);
  reply(codexAnswers(kStart.addingSeconds(3600)));

  tick(0);
  ASSERT_TRUE(probe->isRunning());
  ASSERT_TRUE(probe->workingDirectory());
  // Copied while the run is active, because the path is needed after the folder is gone.
  const fs::path folder = *probe->workingDirectory();
  EXPECT_EQ(folder.parent_path(), temporary);
  const std::string name = folder.filename().string();
  ASSERT_TRUE(name.starts_with("quillmere-usage-"));
  // "quillmere-usage-" has 16 characters. The rest must be a UUID in the spelling that text()
  // gives, so the comparison below also rejects another letter case.
  auto uuid = Uuid::parse(name.substr(16));
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->text(), name.substr(16));

  ASSERT_TRUE(waitUntilIdle());
  ASSERT_TRUE(probe->account());
  EXPECT_EQ(probe->account()->id, "codex-account:6:acct-1user-1");
  ASSERT_EQ(probe->account()->windows.size(), 1u);
  EXPECT_EQ(probe->account()->windows[0].usedPercent, 25);
  EXPECT_EQ(probe->currentAccount(clock.now()), probe->account());
  EXPECT_FALSE(fs::exists(folder)) << "the run's folder is removed";
  EXPECT_EQ(ourChildren(), std::vector<pid_t>{});

  // How the tool was started.
  EXPECT_EQ(readLines(runFile("args", 1)),
            (std::vector<std::string>{"app-server", "--listen", "stdio://"}));
  // The script stops reading after four lines, so equality shows that these are the lines sent and
  // that their order is kept.
  EXPECT_EQ(readLines(runFile("stdin", 1)), UsageProbeMachine::codexUsageCommand().requestLines);
  EXPECT_EQ(readLines(runFile("cwd", 1)), std::vector<std::string>{folder.string()});
  EXPECT_EQ(readLines(runFile("mode", 1)), std::vector<std::string>{"700"});
  auto childEnvironment = readLines(runFile("env", 1));
  auto has = [&](const std::string& entry) {
    return std::find(childEnvironment.begin(), childEnvironment.end(), entry) !=
           childEnvironment.end();
  };
  EXPECT_TRUE(has("PWD=" + folder.string()));
  EXPECT_TRUE(has("DISABLE_AUTOUPDATER=1"));
  for (const auto& entry : childEnvironment) {
    EXPECT_FALSE(entry.starts_with("OLDPWD=")) << entry;
    EXPECT_FALSE(entry.starts_with("INIT_CWD=")) << entry;
  }

  // Nineteen ticks, from 3 to 57 s, must not start anything. The run at 60 s shows that the
  // interval is inclusive and counted from the first start.
  for (double seconds = 3; seconds < 60; seconds += 3) {
    tick(seconds);
    EXPECT_FALSE(probe->isRunning()) << seconds;
  }
  EXPECT_EQ(runs(), 1);
  tick(60);
  EXPECT_TRUE(probe->isRunning());
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(runs(), 2);
}

TEST_F(UsageLimitProbeTest, CodexAnsweringInReverseOrderCompletes) {
  makeProbe(Provider::codex);
  // The answer to request 3 comes before that to request 2, request 1 gets none, and notifications
  // lie in between. The run must match answers by id and finish once both 2 and 3 are there.
  reply(test::codexNotification() +
        test::codexReply(3, test::codexRateLimitsResult(60, kStart.addingSeconds(600))) +
        test::codexNotification() + test::codexReply(2, test::codexAccountResult()));
  tick(0);
  ASSERT_TRUE(waitUntilIdle());
  ASSERT_TRUE(probe->account());
  EXPECT_EQ(probe->account()->windows[0].usedPercent, 60);
}

TEST_F(UsageLimitProbeTest, SignedOutCodexAsTheRealToolAnswers) {
  makeProbe(Provider::codex);
  // The rate limits fail with an error, but the account answer says that nobody is signed in. That
  // makes the outcome "signed out" and not a failed run, which would leave isSignedOut() false.
  reply(test::codexReply(1, Json::object()) + test::codexNotification() +
        test::codexErrorReply(3) + test::codexReply(2, test::codexSignedOutAccountResult()));
  tick(0);
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_FALSE(probe->account());
  EXPECT_TRUE(probe->isSignedOut());
}

TEST_F(UsageLimitProbeTest, FailedCodexRunsEndTheRunAndClearTheAccount) {
  struct Case {
    const char* name;
    std::string output;
    bool exits;
  };
  const Case cases[] = {
      {"stops after one reply", test::codexReply(2, test::codexAccountResult()), true},
      {"prints 600 KB", std::string(600 * 1024, 'x'), false},
  };
  makeProbe(Provider::codex);
  double seconds = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply(codexAnswers(kStart.addingSeconds(7200)));
    // Makes the next poll due at once, so the test need not move the clock by a minute. A good
    // reading comes first in each round, since otherwise there would be no account to clear.
    probe->setNextPoll(Date::distantPast());
    tick(seconds);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(probe->account());

    reply(c.output, c.exits);
    probe->setNextPoll(Date::distantPast());
    tick(seconds += 1);
    // Taken before the event loop turns, while the run is certain to be still registered.
    const fs::path folder = *probe->workingDirectory();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(probe->account());
    EXPECT_FALSE(probe->isSignedOut());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(ourChildren(), std::vector<pid_t>{});
  }
}

TEST_F(UsageLimitProbeTest, HangingToolIsStoppedTwelveSecondsAfterItsStart) {
  makeProbe(Provider::codex);
  reply("");
  tick(0);
  ASSERT_TRUE(waitForGrandchild(1));
  // Both values are read while the tool hangs, because the probe reports neither once the run is
  // over.
  const pid_t pid = *probe->processID();
  const fs::path folder = *probe->workingDirectory();

  // 11.9 s is still within the limit and 12 s is not. No event loop runs after the second tick, so
  // poll() has to stop the tool, collect it and remove its folder before it returns.
  tick(11.9);
  EXPECT_TRUE(probe->isRunning());
  EXPECT_TRUE(ProcessTable::system().isAlive(pid));
  tick(12);
  EXPECT_FALSE(probe->isRunning());
  EXPECT_FALSE(probe->processID());
  EXPECT_EQ(ourChildren(), std::vector<pid_t>{});
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UsageLimitProbeTest, ResetAndDestructionStopTheToolAndItsChildren) {
  makeProbe(Provider::codex);
  reply("");
  tick(0);
  ASSERT_TRUE(waitForGrandchild(1));
  const fs::path folder = *probe->workingDirectory();
  probe->reset(std::nullopt);
  // Checked without turning the event loop: reset() must have finished stopping the tool when it
  // returns.
  EXPECT_FALSE(probe->isRunning());
  EXPECT_EQ(ourChildren(), std::vector<pid_t>{});
  EXPECT_FALSE(fs::exists(folder));

  // The probe stays usable after a reset. A second hanging run is started so that destruction,
  // too, meets a live process tree.
  probe->setNextPoll(Date::distantPast());
  tick(1);
  ASSERT_TRUE(waitForGrandchild(2));
  probe.reset();  // TearDown checks the children of both runs
}

TEST_F(UsageLimitProbeTest, RunThatCannotStartFailsCleanly) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
  };
  const Case cases[] = {
      {"no temporary directory", [&] { fs::remove_all(temporary); }},
      {"tool that cannot be executed",
       [&] { std::ofstream(home / ".local/bin/codex") << "#!/nonexistent/interpreter\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites the tool broken by the round before and starts with a new probe, whose first poll
    // is due again although the clock goes back to 0.
    makeProbe(Provider::codex);
    reply(codexAnswers(kStart.addingSeconds(3600)));
    tick(0);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(probe->account());

    c.breakIt();
    tick(60);
    // The failure must be known as soon as poll() returns, and it clears the account read a moment
    // ago.
    EXPECT_FALSE(probe->isRunning());
    EXPECT_FALSE(probe->workingDirectory());
    EXPECT_FALSE(probe->account());
    // The first case deleted this folder, and the second needs it for its good run.
    fs::create_directories(temporary);
  }
  // The folder made for the run whose tool could not be executed has been removed as well.
  EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(UsageLimitProbeTest, ClaudeReadsItsStatusThenItsUsageAndSavesTheSample) {
  makeProbe(Provider::claude);
  setFile("auth", test::claudeAuthStatus());
  reply(test::claudeSystemMessage() +
        test::claudeControlResponse("account", test::claudeAccountPayload()) +
        test::claudeControlResponse("usage", test::claudeUsagePayload(40, kStart.addingSeconds(3600))));
  tick(0);
  ASSERT_TRUE(waitUntilIdle());
  // One tick is enough for both steps: the end of the status run starts the usage run without
  // another poll.
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(readLines(runFile("args", 1)), (std::vector<std::string>{"auth", "status", "--json"}));
  EXPECT_EQ(readLines(runFile("args", 2)), UsageProbeMachine::claudeUsageCommand().arguments);
  EXPECT_EQ(readLines(runFile("stdin", 2)), UsageProbeMachine::claudeUsageCommand().requestLines);
  EXPECT_NE(readLines(runFile("cwd", 1)), readLines(runFile("cwd", 2)))
      << "each step runs in a folder of its own";

  ASSERT_TRUE(probe->account());
  EXPECT_EQ(probe->account()->id, test::claudeAccountID());
  EXPECT_FALSE(probe->account()->quotaUnavailable);
  // The key is put together by hand instead of with savedUsageKey(), so a change to the stored key
  // shows up here.
  const std::string key = "claude.lastSuccessfulUsage." + base64Encode(test::claudeAccountID());
  auto stored = defaults.dataValue(key);
  ASSERT_TRUE(stored);
  auto json = parseJsonValue(*stored);
  ASSERT_TRUE(json);
  // The sample carries the time of the manual clock, stored as seconds since 2001.
  EXPECT_EQ(jsonNumber(*json, "sampledAt"), kStart.secondsSinceReferenceDate());
  EXPECT_EQ(probe->currentAccount(clock.now()), probe->account());
}

TEST_F(UsageLimitProbeTest, SignedOutClaudeRunsOnlyTheStatus) {
  makeProbe(Provider::claude);
  setFile("auth", test::claudeAuthStatus(false));
  // An empty reply would make a usage step hang, so waitUntilIdle() succeeds only if that step is
  // not started.
  reply("");
  tick(0);
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(probe->isSignedOut());
  EXPECT_FALSE(probe->account());
  EXPECT_FALSE(probe->currentAccount(clock.now()));
}

TEST_F(UsageLimitProbeTest, ClaudeKeepsTheLastGoodReadingThroughAFailure) {
  makeProbe(Provider::claude);
  setFile("auth", test::claudeAuthStatus());
  reply(test::claudeControlResponse("account", test::claudeAccountPayload()) +
        test::claudeControlResponse("usage", test::claudeUsagePayload(40, kStart.addingSeconds(3600))));
  tick(0);
  ASSERT_TRUE(waitUntilIdle());
  // A copy, because the probe's own account is changed by the failing run.
  const auto good = probe->account();
  ASSERT_TRUE(good);

  reply("");  // the usage step hangs from now on
  // The next reading is due by now. Its status step succeeds as run 3, and the usage step, run 4,
  // never answers. At 200 s, 12 s after this tick, the time limit ends it.
  tick(188);
  ASSERT_TRUE(waitForGrandchild(4));  // run 3 was the status, run 4 hangs
  tick(200);
  EXPECT_FALSE(probe->isRunning());
  ASSERT_TRUE(probe->account());
  // Unlike a failed Codex run, this one keeps the account and its windows and only marks the quota
  // as unavailable.
  EXPECT_TRUE(probe->account()->quotaUnavailable);
  EXPECT_EQ(probe->account()->windows, good->windows);

  auto shown = probe->currentAccount(clock.now());
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->usesSavedClaudeUsage);
  EXPECT_EQ(shown->windows, good->windows);
  // The sample time stays that of the good reading, 0 s, and not the 200 s at which the failure
  // was noticed, so the age shown is true.
  EXPECT_EQ(shown->sampledAt, kStart);
}

TEST_F(UsageLimitProbeTest, RunsOnTheObservationThread) {
  writeTool(Provider::codex);
  reply(codexAnswers(kStart.addingSeconds(3600)));
  WorkerThread worker;
  std::atomic<bool> finished{false};
  std::atomic<bool> onWorker{false};
  std::optional<ProviderUsageAccount> account;
  // Created, polled and destroyed on the worker only. The fixture's own `probe` stays null here,
  // so TearDown has nothing to stop.
  std::unique_ptr<UsageLimitProbe> threadProbe;
  worker.scheduler().post([&] {
    threadProbe = UsageLimitProbe::make(Provider::codex, home.path(), environment, std::nullopt,
                                        defaults, clock);
    threadProbe->poll(kStart);
    onWorker = QThread::currentThread()->objectName() == "Quillmere.observation";
  });
  // Checks on the worker, where the probe lives, until its run is over.
  worker.scheduler().repeat(0, 0.005, [&] {
    // `finished` is tested first, because the task keeps repeating after the probe has been
    // released.
    if (finished || !threadProbe || threadProbe->isRunning()) return;
    account = threadProbe->account();
    threadProbe.reset();
    // Set last: once the test thread sees it, the probe is gone and `account` is completely
    // written. The atomic store and load make the plain `account` variable readable there.
    finished = true;
  });
  ASSERT_TRUE(test::runEventLoopUntil([&] { return finished.load(); }));
  // Stops the repeating task before the local variables it captures by reference go out of scope.
  worker.stop();
  EXPECT_TRUE(onWorker);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->windows.size(), 1u);
}

}  // namespace
}  // namespace qm
