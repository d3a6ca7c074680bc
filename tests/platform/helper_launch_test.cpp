/*
 * Runs real shell scripts through WatchedHelperLauncher, which tries its candidates in order until
 * one counts as having opened. Exit status 0 opens; a failed start, another status or a signal
 * passes on to the next; a helper still running when the watch ends has opened too. Exits arrive
 * through the Qt event loop, which the tests must run, while the watch time moves only when a test
 * advances the ManualScheduler. The answer is empty on success and otherwise holds the reasons.
 */
#include "platform/helper_launch.h"

#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/manual_scheduler.h"
#include "support/fifo_report.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

using test::FifoReport;
using test::TemporaryDirectory;

// A file that is missing reads as an empty string, so a log no helper wrote fails the comparison
// instead of stopping the test.
std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Real helpers: small shell scripts that end as a helper of the desktop would.
class HelperLaunchTest : public ::testing::Test {
 protected:
  HelperLaunchTest() { test::qtApplication(); }

  std::string script(const std::string& name, const std::string& body) {
    const auto path = directory / name;
    // The unnamed stream closes at the end of this statement. The text is then on file, and no
    // writer is left open, which would make Linux refuse to execute the script.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path.string();
  }

  // Opens `candidates` and waits for the answer, which the helpers' exits bring.
  std::optional<std::string> open(std::vector<HelperCommand> candidates) {
    // The scheduler is not advanced here, so the answer has to come from an exit or a failed
    // start, never from the watch running out. The 30 seconds only bound the wait.
    bool answered = false;
    std::optional<std::string> failure;
    launcher.open(std::move(candidates), [&](std::optional<std::string> result) {
      answered = true;
      failure = std::move(result);
    });
    EXPECT_TRUE(test::runEventLoopUntil([&] { return answered; }, 30.0));
    return failure;
  }

  TemporaryDirectory directory;
  ManualScheduler scheduler;
  WatchedHelperLauncher launcher{scheduler};
};

// Each way a helper fails hands over to the next; the first exit with status 0 opens, and the
// ones after it never start.
TEST_F(HelperLaunchTest, AFailingHelperHandsOverToTheNext) {
  const auto log = directory / "log";
  const std::string opened = script("opens", "echo opened >> '" + log.string() + "'\n");
  const std::string never = script("never", "echo never >> '" + log.string() + "'\n");
  struct Case {
    const char* description;
    HelperCommand failing;
    std::string reason;
  };
  const std::string missing = (directory / "missing").string();
  const std::vector<Case> cases = {
      {"no file manager", {script("xdg-open", "exit 3\n"), "/tmp"}, "ended with status 3."},
      {"killed", {script("killed", "kill -9 $$\n")}, "was ended by signal 9."},
      {"not installed", {missing}, "Could not start “" + missing + "”"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // The scripts append, so without this the second case would read "opened" twice.
    std::filesystem::remove(log);
    EXPECT_EQ(open({c.failing, {opened}, {never}}), std::nullopt);
    EXPECT_EQ(readText(log), "opened\n");
    EXPECT_EQ(launcher.watchedCount(), 0u);

    // The same helper alone: with nothing to hand over to, its reason becomes the answer.
    auto failure = open({c.failing});
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
  }
}

TEST_F(HelperLaunchTest, WhenNoneOpensEveryReasonIsGiven) {
  const std::string settings = script("gnome-control-center", "exit 1\n");
  const std::string opener = script("xdg-open", "exit 3\n");
  auto failure = open({{settings, "notifications"}, {opener, "/tmp"}});
  ASSERT_TRUE(failure.has_value());
  // Reasons keep the order of the candidates, joined by a space. An empty list has a text of its
  // own, since no helper failed.
  EXPECT_EQ(*failure, "“" + settings + "” ended with status 1. “" + opener +
                          "” ended with status 3.");
  EXPECT_EQ(open({}), "There is no program to start.");
}

// A settings window that stays open has opened something, once the watch is over.
TEST_F(HelperLaunchTest, AHelperStillRunningWhenTheWatchEndsHasOpened) {
  FifoReport report(directory / "report");
  // The script's pid goes through the pipe, and exec keeps that pid for sleep, so the signals sent
  // later reach the process that is really running.
  const std::string window =
      script("window", "echo $$ > '" + report.path().string() + "'\nexec sleep 300\n");
  const std::string never = script("never", "exit 0\n");
  // The outer optional tells whether an answer came at all, the inner one whether it was a
  // failure.
  std::optional<std::optional<std::string>> answer;
  launcher.open({{window}, {never}}, [&](std::optional<std::string> failure) { answer = failure; });
  // Waiting for the pid proves that the helper runs before the watch is moved on.
  auto pid = report.read();
  ASSERT_TRUE(pid.has_value());
  QCoreApplication::processEvents();
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(launcher.watchedCount(), 1u);

  scheduler.advance(WatchedHelperLauncher::kWatchSeconds);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_EQ(launcher.watchedCount(), 0u);
  // Still running, left to the desktop.
  EXPECT_EQ(::kill(std::stoi(*pid), 0), 0);
  ::kill(std::stoi(*pid), SIGKILL);
}

TEST_F(HelperLaunchTest, AGoneLauncherAnswersNothing) {
  FifoReport report(directory / "report");
  const std::string window =
      script("window", "echo $$ > '" + report.path().string() + "'\nexec sleep 300\n");
  bool answered = false;
  std::optional<std::string> pid;
  {
    WatchedHelperLauncher shortLived(scheduler);
    shortLived.open({{window}}, [&](std::optional<std::string>) { answered = true; });
    pid = report.read();
    ASSERT_TRUE(pid.has_value());
  }
  // Destroying the launcher took its watch timer along; otherwise the advance below would call
  // into an object that is gone.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  // The helper ends; nothing is left to hear of it.
  ::kill(std::stoi(*pid), SIGKILL);
  scheduler.advance(WatchedHelperLauncher::kWatchSeconds);
  QCoreApplication::processEvents();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace qm
