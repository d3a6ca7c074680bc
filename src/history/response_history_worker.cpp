/*
 * Runs posted work one item at a time on its own thread, earliest due time first. The posting
 * methods all go through schedule, which files the work in entries_ and its due time in queue_,
 * then wakes run. Both maps change under mutex_, and an entry's due must equal the time in its
 * queue key, since cancel rebuilds the key from it.
 */
#include "history/response_history_worker.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

std::chrono::steady_clock::duration toDuration(double seconds) {
  // A delay that is negative or not a number runs at once; a huge one waits about a century.
  const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 3.0e9) : 0.0;
  // The upper bound keeps the cast in range: 3.0e9 s is 3e18 ns, and a 64-bit nanosecond count
  // ends near 9.2e18.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(bounded));
}

}  // namespace

ResponseHistoryWorker::ResponseHistoryWorker(const std::string& name)
    : thread_([this](const std::stop_token& stop) { run(stop); }) {
  ::pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

ResponseHistoryWorker::~ResponseHistoryWorker() {
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ResponseHistoryWorker::post(std::function<void()> work) {
  schedule(0, std::nullopt, std::move(work));
}

TimerId ResponseHistoryWorker::postAfter(double delaySeconds, std::function<void()> work) {
  return schedule(delaySeconds, std::nullopt, std::move(work));
}

TimerId ResponseHistoryWorker::repeat(double firstDelaySeconds, double intervalSeconds,
                                      std::function<void()> work) {
  // Intervals of at least 1 ms, as in the other schedulers.
  return schedule(firstDelaySeconds, std::max(intervalSeconds, 0.001), std::move(work));
}

TimerId ResponseHistoryWorker::schedule(double delaySeconds, std::optional<double> intervalSeconds,
                                        std::function<void()> work) {
  std::lock_guard lock(mutex_);
  const TimerId id = nextID_++;
  const Clock::time_point due = Clock::now() + toDuration(delaySeconds);
  std::optional<Clock::duration> interval;
  if (intervalSeconds) interval = toDuration(*intervalSeconds);
  entries_.emplace(id, Entry{std::move(work), interval, due});
  queue_.emplace(std::pair(due, id), id);
  ++changes_;
  wake_.notify_one();
  return id;
}

void ResponseHistoryWorker::cancel(TimerId timer) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(timer);
  if (found == entries_.end()) return;
  queue_.erase(std::pair(found->second.due, timer));
  entries_.erase(found);
  ++changes_;
  wake_.notify_one();
}

void ResponseHistoryWorker::run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      wake_.wait(lock, stop, [this] { return !queue_.empty(); });
      continue;
    }
    const auto next = queue_.begin();
    const Clock::time_point due = next->first.first;
    if (due > Clock::now()) {
      // New work or a cancellation wakes it early; the queue is looked at again then.
      const std::uint64_t seen = changes_;
      // Testing for a non-empty queue would be true at once here and make the loop spin, hence the
      // count.
      wake_.wait_until(lock, stop, due, [this, seen] { return changes_ != seen; });
      continue;
    }
    const TimerId id = next->second;
    queue_.erase(next);
    Entry& entry = entries_.at(id);
    // A copy, because the entry may be erased before or during the call.
    std::function<void()> work = entry.work;
    if (entry.interval) {
      // Counted from the planned time, not from now: due at 10 s, with a 1 s interval and work
      // lasting 2.5 s, the next run is for 11 s and starts without a pause. Queued before the
      // call, so the work can cancel its own timer.
      entry.due = due + *entry.interval;
      queue_.emplace(std::pair(entry.due, id), id);
    } else {
      entries_.erase(id);
    }
    // The mutex is not recursive, so work that posts or cancels would deadlock if it were still
    // held.
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace qm
