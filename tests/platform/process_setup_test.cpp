/*
 * Checks that the process defaults make a write to a pipe without a reader fail with EPIPE instead
 * of raising a fatal SIGPIPE, and that the system clock follows wall time.
 */
#include "platform/process_setup.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/scheduler.h"

namespace qm {
namespace {

TEST(ProcessSetupTest, WritingToAClosedPipeFailsInsteadOfEndingTheProcess) {
  installProcessDefaults();
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(SystemClockTest, NowIsTheWallClockAndMonotonicTimeNeverGoesBack) {
  const Clock& clock = SystemClock::shared();
  auto wall = static_cast<double>(std::time(nullptr));
  // std::time gives whole seconds, so up to one second of the tolerance is rounding.
  EXPECT_NEAR(clock.now().secondsSince1970(), wall, 2.0);
  double first = clock.monotonicSeconds();
  double second = clock.monotonicSeconds();
  EXPECT_LE(first, second);
}

}  // namespace
}  // namespace qm
