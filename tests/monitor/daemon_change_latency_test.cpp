// Integration, in real time: a minute of the monitor with its real 3 s tick timer against a fake
// Codex daemon. Every status change the daemon reports must be published within 3.5 s: at most
// one tick of waiting for the next discovery pass, plus the pass itself.

#include <gtest/gtest.h>

#include <algorithm>

#include "monitor/daemon_change_latency.h"
#include "support/qt_application.h"

namespace qm {
namespace {

TEST(CodexDaemonLatencyIntegration, EveryStatusChangeIsPublishedWithinThreeAndAHalfSecondsInAMinute) {
  test::qtApplication();
  const monitor_test::DaemonChangeLatency run = monitor_test::measureDaemonChangeLatency(60);
  ASSERT_FALSE(run.seconds.empty());
  EXPECT_EQ(run.unpublished, 0);
  for (double seconds : run.seconds) EXPECT_LE(seconds, 3.5);
  RecordProperty("slowest_ms",
                 static_cast<int>(*std::max_element(run.seconds.begin(), run.seconds.end()) * 1000));
}

}  // namespace
}  // namespace qm
