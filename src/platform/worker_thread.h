#pragma once
// A named thread with its own Qt event loop and a QtScheduler on it: the observation queue
// ("Quillmere.observation") and similar serial queues. Started by the constructor; stop() or the
// destructor runs the work already posted, ends the loop and joins the thread.

#include <memory>
#include <string>

#include "platform/scheduler.h"

class QThread;

namespace qm {

class QtScheduler;

class WorkerThread {
 public:
  explicit WorkerThread(const std::string& name = "Quillmere.observation");
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Valid for the life of this object; after stop() it drops whatever is posted.
  Scheduler& scheduler();
  QtScheduler& qtScheduler();
  QThread* thread() const;

  // Runs the work posted before this call, ends the event loop and waits for the thread. Timers
  // no longer fire. Call it from another thread than the worker; later calls do nothing.
  void stop();

 private:
  class Thread;
  std::unique_ptr<Thread> thread_;
  std::unique_ptr<QtScheduler> scheduler_;
};

}  // namespace qm
