/*
 * Passes the shutdown steps on to the controller and gives two ways to learn that the media work
 * is over: a callback posted to the main scheduler, or a wait that blocks the caller. Both queue a
 * completion on the media pauser, so the media has to be released first for either to cover the
 * resumption.
 */
#include "app/app_blocker_teardown.h"

#include <chrono>
#include <future>
#include <utility>

#include "appblock/app_blocking_controller.h"
#include "platform/scheduler.h"

namespace qm {

AppBlockingTeardown::AppBlockingTeardown(AppBlockingController& controller,
                                         Scheduler& mainScheduler)
    : controller_(controller), mainScheduler_(mainScheduler) {}

AppBlockingTeardown::~AppBlockingTeardown() = default;

void AppBlockingTeardown::setFinishing() { controller_.setFinishing(); }

void AppBlockingTeardown::stop() { controller_.stop(); }

void AppBlockingTeardown::releaseMedia() { controller_.mediaPlayback().update({}); }

void AppBlockingTeardown::whenMediaFinished(std::function<void()> done) {
  // The pauser runs the completion on its worker; the answer belongs to the main thread.
  controller_.mediaPlayback().whenFinished(
      [&scheduler = mainScheduler_, alive = std::weak_ptr<int>(alive_),
       done = std::move(done)]() mutable {
        // Checked again inside the posted task, because this object may end between the post and
        // its turn.
        if (alive.expired()) return;
        scheduler.post([alive, done = std::move(done)] {
          if (!alive.expired() && done) done();
        });
      });
}

bool AppBlockingTeardown::waitForMedia(double seconds) {
  // Shared with the completion, which may still run and set the promise after a timed-out wait has
  // returned.
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> future = ran->get_future();
  controller_.mediaPlayback().whenFinished([ran] { ran->set_value(); });
  return future.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

}  // namespace qm
