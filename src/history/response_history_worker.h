#pragma once
// The response-history worker: one thread of its own that runs the statistics loads one at a
// time, in the order they were posted, off the main thread. Plain C++ (a `std::jthread`), so it
// can be stopped and joined at any moment, even while the GUI application is going away.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/scheduler.h"

namespace qm {

class ResponseHistoryWorker final : public Scheduler {
 public:
  // `name` is the thread's name as the system shows it (at most 15 bytes are kept).
  explicit ResponseHistoryWorker(const std::string& name = "Quillmere.statistics");
  // Drops the work not yet started, waits for the work running now and joins the thread.
  ~ResponseHistoryWorker() override;
  ResponseHistoryWorker(const ResponseHistoryWorker&) = delete;
  ResponseHistoryWorker& operator=(const ResponseHistoryWorker&) = delete;

  // Any thread may post, schedule and cancel; the work runs on the worker's thread.
  void post(std::function<void()> work) override;
  TimerId postAfter(double delaySeconds, std::function<void()> work) override;
  TimerId repeat(double firstDelaySeconds, double intervalSeconds,
                 std::function<void()> work) override;
  void cancel(TimerId timer) override;

  std::thread::id threadID() const { return thread_.get_id(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::function<void()> work;
    std::optional<Clock::duration> interval;
    Clock::time_point due;
  };

  TimerId schedule(double delaySeconds, std::optional<double> intervalSeconds,
                   std::function<void()> work);
  void run(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Due work by (due time, id): ties run in posting order.
  std::map<std::pair<Clock::time_point, TimerId>, TimerId> queue_;
  std::map<TimerId, Entry> entries_;
  TimerId nextID_ = 1;
  std::uint64_t changes_ = 0;  // counts every change of the queue
  std::jthread thread_;        // last: started once everything above exists
};

}  // namespace qm
