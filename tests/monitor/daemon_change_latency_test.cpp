// Integration, in real time: a minute of the monitor with its real 3 s tick timer against a fake
// Codex daemon. Every status change the daemon reports must be published within 3.5 s: at most
// one tick of waiting for the next discovery pass, plus the pass itself. The tests run beside
// other tests under the sanitizers, where a tick may itself start late; the time a late tick
// added to the 3 s between two passes is allowed on top, while a slipped tick (6 s between two
// passes) is not.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "monitor/daemon_change_latency.h"
#include "support/qt_application.h"

namespace qm {
namespace {

TEST(CodexDaemonLatencyIntegration, EveryStatusChangeIsPublishedWithinThreeAndAHalfSecondsInAMinute) {
  test::qtApplication();
  const monitor_test::DaemonChangeLatency run = monitor_test::measureDaemonChangeLatency(60);
  ASSERT_FALSE(run.changes.empty());
  EXPECT_EQ(run.unpublished, 0);
  const std::vector<double>& passes = run.passStarts;
  ASSERT_GE(passes.size(), 2u);

  // A pass at every tick: never a whole tick without one.
  for (std::size_t i = 1; i < passes.size(); ++i) {
    EXPECT_LT(passes[i] - passes[i - 1], 4.5) << "passes at " << passes[i - 1] << " and "
                                               << passes[i] << " s";
  }
  for (const auto& change : run.changes) {
    // The pass that published it: the last one that began before the publication.
    const auto after = std::upper_bound(passes.begin(), passes.end(), change.publishedAt);
    ASSERT_NE(after, passes.begin());
    const auto publishing = std::prev(after);
    // Published by the first pass that began after the change (or by the one under way).
    EXPECT_LT(std::count_if(passes.begin(), passes.end(),
                            [&](double start) {
                              return start > change.changedAt && start < change.publishedAt;
                            }),
              2)
        << "change at " << change.changedAt << " s";
    const double lateTick =
        publishing == passes.begin() ? 0 : std::max(0.0, *publishing - *std::prev(publishing) - 3);
    EXPECT_LE(change.seconds(), 3.5 + lateTick)
        << "change at " << change.changedAt << " s, published at " << change.publishedAt << " s";
  }
}

}  // namespace
}  // namespace qm
