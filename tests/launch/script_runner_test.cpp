/*
 * Runs real shell scripts through the runner and checks which endings count as "shown", which
 * count as a launch error, and what becomes of children that hang. Output and exits arrive through
 * the Qt event loop, while the time limit runs on a manual scheduler that moves when a test
 * advances it. A test can therefore reach the limit without waiting, but still has to run the
 * event loop to receive the answer.
 */
#include "launch/script_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

#include "base/files.h"
#include "launch/launch_fixtures.h"
#include "platform/manual_scheduler.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using launch_test::writeFile;

class ScriptRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApplication(); }

  // A shell script standing in for the focus program.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path path = directory / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n", 0700);
    return path;
  }

  // Runs `program` with the arguments 4242 and /dev/pts/3 and waits for the answer.
  ScriptAnswer answer(const fs::path& program) {
    std::optional<ScriptAnswer> result;
    runner.run({program.string(), "4242"}, "/dev/pts/3", [&](ScriptAnswer a) { result = a; });
    EXPECT_TRUE(test::runEventLoopUntil([&] { return result.has_value(); }));
    // If the wait runs out, the default answer lets the test go on to its own checks after the
    // failed expectation.
    return result.value_or(ScriptAnswer{});
  }

  test::TemporaryDirectory directory;
  ManualScheduler scheduler;
  ScriptRunner runner{scheduler};
};

TEST_F(ScriptRunnerTest, OnlyAClearShownAfterAnOrderlyExitCounts) {
  struct Case {
    const char* body;
    bool shown;
  };
  // Whitespace around the word is ignored, as the second row shows. In the last row 70000 spaces
  // come before "shown", so trimming alone would accept it and the cap has to be what rejects it.
  const Case cases[] = {
      {"echo shown", true},
      {"printf '  shown\\n\\n'", true},
      {"echo missing", false},
      {"echo shown; exit 3", false},
      {"printf 'shown\\377'", false},
      {"echo shown >&2", false},
      {"echo shown; kill -9 $$", false},
      // Past the output cap nothing counts, however it ends.
      {"head -c 70000 /dev/zero | tr '\\0' ' '; echo shown", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    ScriptAnswer result = answer(script("case" + std::to_string(index++), c.body));
    EXPECT_EQ(result.shown, c.shown) << c.body;
    // A child that ran and answered badly is not a launch error; that field is for a program that
    // could not be started.
    EXPECT_FALSE(result.launchError.has_value()) << c.body;
  }
}

TEST_F(ScriptRunnerTest, TheTerminalComesLast) {
  // The helper passes 4242 with the program and the terminal separately, so the script sees two
  // arguments if the runner appends the terminal.
  auto program =
      script("args", R"([ $# = 2 ] && [ "$1" = 4242 ] && [ "$2" = /dev/pts/3 ] && echo shown)");
  EXPECT_TRUE(answer(program).shown);
}

TEST_F(ScriptRunnerTest, AProgramThatCannotStartIsALaunchError) {
  ScriptAnswer missing = answer(directory / "missing");
  EXPECT_FALSE(missing.shown);
  ASSERT_TRUE(missing.launchError.has_value());
  EXPECT_FALSE(missing.launchError->empty());
  EXPECT_TRUE(answer("relative/program").launchError.has_value());
  EXPECT_EQ(runner.runningCount(), 0u);
}

TEST_F(ScriptRunnerTest, AHungChildIsKilledAndReapedAtTheTimeLimit) {
  const fs::path pidFile = directory / "pid";
  // The exec keeps the shell's pid, so the number written to the file is also that of the sleep.
  // The script writes it after "shown", which means the answer was already given when the child
  // hangs.
  auto program = script("hung", "echo shown; echo $$ > " + pidFile.string() + "; exec sleep 300");
  std::optional<ScriptAnswer> result;
  runner.run({program.string(), "4242"}, "/dev/pts/3", [&](ScriptAnswer a) { result = a; });
  ASSERT_TRUE(test::runEventLoopUntil([&] {
    // The file can exist before its text is complete; the trailing newline shows that the whole
    // pid is there.
    auto text = readFileCapped(pidFile, 64).contents;
    return text && text->ends_with('\n');
  }));
  const pid_t pid = std::stoi(*readFileCapped(pidFile, 64).contents);

  scheduler.advance(ScriptRunner::kTimeLimitSeconds - 0.1);
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(runner.runningCount(), 1u);
  // Signal 0 delivers nothing and just reports whether the pid exists.
  EXPECT_EQ(::kill(pid, 0), 0);

  scheduler.advance(0.1);
  ASSERT_TRUE(test::runEventLoopUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(result->shown);  // it said "shown" but never finished
  EXPECT_FALSE(result->launchError.has_value());
  EXPECT_EQ(runner.runningCount(), 0u);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);  // killed and reaped, not a zombie
}

TEST_F(ScriptRunnerTest, ARunnerThatEndsTakesItsChildrenAlong) {
  const fs::path pidFile = directory / "pid";
  auto program = script("hung", "echo $$ > " + pidFile.string() + "; exec sleep 300");
  bool called = false;
  {
    // The runner ends with this block while its child still sleeps. No event loop runs between
    // that and the kill below, so the destructor itself must have killed and reaped the child.
    ScriptRunner shortLived(scheduler);
    shortLived.run({program.string()}, "/dev/pts/3", [&](ScriptAnswer) { called = true; });
    ASSERT_TRUE(test::runEventLoopUntil([&] {
      auto text = readFileCapped(pidFile, 64).contents;
      return text && text->ends_with('\n');
    }));
  }
  const pid_t pid = std::stoi(*readFileCapped(pidFile, 64).contents);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_FALSE(called);
  // The scheduler outlives the runner, so a timer left behind would fire here on a destroyed
  // object.
  scheduler.advance(ScriptRunner::kTimeLimitSeconds);  // its time limit went with it
}

}  // namespace
}  // namespace qm
