#pragma once
// What the application takes apart before the process may end: the app blocker's shields,
// filters and timers, and the media it paused. `AppBlockingTeardown` does it to the real
// `AppBlockingController`; tests hand in a fake. Main thread only, except where said.

#include <functional>
#include <memory>

namespace qm {

class AppBlockingController;
class Scheduler;

class AppBlockerTeardown {
 public:
  virtual ~AppBlockerTeardown() = default;

  // From now on the blocker ignores the policy's updates.
  virtual void setFinishing() = 0;
  // Removes shields, input filters, timers and observers.
  virtual void stop() = 0;
  // Hands the media pauser an empty set, which queues the resumption of what it paused.
  virtual void releaseMedia() = 0;
  // Runs `done` on the main thread once the media work queued so far has run.
  virtual void whenMediaFinished(std::function<void()> done) = 0;
  // Waits on the calling thread for that work, at most `seconds`; true when it ran in time. For
  // the last moment, when the event loop no longer runs.
  virtual bool waitForMedia(double seconds) = 0;
};

class AppBlockingTeardown final : public AppBlockerTeardown {
 public:
  // `controller` and `mainScheduler` (whose `post` any thread may call) must outlive this object;
  // a completion that arrives after it ended is dropped.
  AppBlockingTeardown(AppBlockingController& controller, Scheduler& mainScheduler);
  ~AppBlockingTeardown() override;

  void setFinishing() override;
  void stop() override;
  void releaseMedia() override;
  void whenMediaFinished(std::function<void()> done) override;
  bool waitForMedia(double seconds) override;

 private:
  AppBlockingController& controller_;
  Scheduler& mainScheduler_;
  // Held weakly by completions that cross from the media worker.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qm
