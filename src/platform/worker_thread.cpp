#include "platform/worker_thread.h"

#include <QMetaObject>
#include <QThread>

#include "base/crypto.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/qt_scheduler.h"

namespace qm {

class WorkerThread::Thread final : public QThread {
 public:
  QtScheduler* scheduler = nullptr;

 protected:
  void run() override {
    exec();
    // Still on this thread: stop the timers here, then leave the scheduler's objects without a
    // thread so that the owner can delete them after the join.
    scheduler->shutdown();
    scheduler->context()->moveToThread(nullptr);
    // QThread::wait() returns before the thread's exit hooks have run, so the crypto library's
    // per-thread state is freed here, while the owner still waits.
    releaseThreadCryptoState();
  }
};

WorkerThread::WorkerThread(const std::string& name) : thread_(std::make_unique<Thread>()) {
  thread_->setObjectName(QString::fromStdString(name));
  scheduler_ = std::make_unique<QtScheduler>(thread_.get());
  thread_->scheduler = scheduler_.get();
  thread_->start();
}

WorkerThread::~WorkerThread() { stop(); }

Scheduler& WorkerThread::scheduler() { return *scheduler_; }

QtScheduler& WorkerThread::qtScheduler() { return *scheduler_; }

QThread* WorkerThread::thread() const { return thread_.get(); }

void WorkerThread::stop() {
  if (thread_->isFinished()) return;
  if (QThread::currentThread() == thread_.get()) {
    Logger(BundleInfo::bundleIdentifier(), "WorkerThread")
        .fault("stop() called on the worker thread itself; the thread cannot join itself");
    thread_->quit();
    return;
  }
  // Queued behind the work already posted, so that work still runs.
  Thread* thread = thread_.get();
  scheduler_->post([thread] { thread->quit(); });
  thread_->wait();
}

}  // namespace qm
