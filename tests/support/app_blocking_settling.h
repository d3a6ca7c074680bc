#pragma once
// Settling an app blocking controller against a real window system: runs the event loop, the
// posted jobs and the controller's layout passes until `done` holds. The bound is a safety limit
// for a window manager that never answers, not a timing assertion.

#include "appblock/app_blocking_controller.h"
#include "platform/manual_scheduler.h"
#include "support/qt_application.h"

namespace qm::test {

template <typename Predicate>
bool settleAppBlocking(ManualScheduler& scheduler, AppBlockingController& controller, Predicate done,
                       double timeoutSeconds = 10.0) {
  bool settled = false;
  runEventLoopUntil(
      [&] {
        if (!settled) {
          scheduler.runPending();
          controller.refresh();
          settled = done();
        }
        return settled;
      },
      timeoutSeconds);
  return settled;
}

}  // namespace qm::test
