#pragma once
// When and how the idle stats are loaded. A request names what to load (the comparison date, the
// usage profiles and the main window's latest request); the loader waits until a day has passed
// since the comparison date, loads once on the statistics worker, and loads again every 300 s
// until the combined report is available. A new request, or stopping, cancels the running task
// wherever it is (waiting, or loading at the readers' next check). The control flow runs on the
// main thread; only the load itself runs on the worker, which gets values and hands values back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "base/calendar.h"
#include "base/date.h"
#include "base/uuid.h"
#include "history/cancellable_result.h"
#include "history/response_history.h"
#include "platform/scheduler.h"
#include "sessions/usage_model.h"

namespace qm {

// The identity of one load. Equal when all three fields are (profiles in the same order).
struct ResponseHistoryRequest {
  Date date;  // the comparison date
  std::vector<UsageProfile> profiles;
  std::optional<Uuid> overviewRequest;

  // None without a comparison date: nothing is loaded then.
  static std::optional<ResponseHistoryRequest> make(std::optional<Date> comparisonDate,
                                                    std::vector<UsageProfile> profiles,
                                                    std::optional<Uuid> overviewRequest);

  friend bool operator==(const ResponseHistoryRequest&, const ResponseHistoryRequest&) = default;
};

// The reports of one finished load, with the request they were loaded for.
struct ResponseHistorySnapshot {
  ResponseHistoryRequest request;
  ResponseHistoryReports reports;

  // Whether the snapshot still describes the card's inputs: loaded for this comparison date and
  // these profiles. The main window's request is left out, so a reload caused by it alone keeps
  // the previous numbers on screen until the new ones arrive.
  bool isCurrent(std::optional<Date> comparisonDate, std::span<const UsageProfile> profiles) const;
  // Whether the card shows: the combined report is present and available.
  bool showsCard() const;
};

// One whole load: opens the cache at `cacheLocation`, reads Codex's and then Claude Code's
// intervals (from `home`'s default folders and the request's profiles), saves the cache and
// builds the reports with `now`, `calendar` and the request's date. A tool without history is
// left out of the map. Cancelled at any check of `stop`; none when a reader failed. A cancelled or
// failed load does not save the cache.
CancellableResult<ResponseHistoryReports> loadResponseHistoryReports(
    const ResponseHistoryRequest& request, Date now, const Calendar& calendar,
    const std::stop_token& stop, const std::filesystem::path& home,
    const std::optional<std::filesystem::path>& cacheLocation);

class ResponseHistoryLoader {
 public:
  // Seconds after the comparison date before the first load.
  static constexpr double kWaitingPeriod = 86400;
  // Seconds between loads while the combined report is not available.
  static constexpr double kRetryInterval = 300;

  // One load, run on the worker: the request, the time and calendar taken on the main thread.
  using Load = std::function<CancellableResult<ResponseHistoryReports>(
      const ResponseHistoryRequest& request, Date now, const Calendar& calendar,
      const std::stop_token& stop)>;

  struct Services {
    // The waits, on the main thread. Its clock must keep counting while the computer sleeps.
    Scheduler& timers;
    // Where results arrive: the main thread. The worker posts to it from its own thread, so it
    // must accept posts from any thread, and it must outlive every load started.
    Scheduler& main;
    // Runs the loads one at a time, off the main thread.
    Scheduler& worker;
    const Clock& clock;
    // The user's current calendar; `Calendar::current` when empty.
    std::function<Calendar()> calendar = {};
    // The load; the user's folders and cache (`loadResponseHistoryReports`) when empty.
    Load load = {};
  };

  enum class Phase {
    idle,      // no task: no request, not started, or stopped
    waiting,   // until a day has passed since the comparison date
    loading,   // a load runs on the worker
    retrying,  // 300 s until the next load, the combined report not being available yet
    finished,  // the combined report is available; nothing loads until the request changes
  };

  explicit ResponseHistoryLoader(Services services);
  // Cancels the running task.
  ~ResponseHistoryLoader();
  ResponseHistoryLoader(const ResponseHistoryLoader&) = delete;
  ResponseHistoryLoader& operator=(const ResponseHistoryLoader&) = delete;

  // The section came on screen: starts a task for the current request (none without one).
  void start();
  // The section left the screen: cancels the running task. The snapshot stays.
  void stop();
  bool isStarted() const { return started_; }

  // A request that differs from the current one cancels the running task and, when started,
  // begins a new one. An equal request changes nothing, so a finished load is not repeated.
  void setRequest(std::optional<ResponseHistoryRequest> request);
  const std::optional<ResponseHistoryRequest>& request() const { return request_; }

  // The last finished load's reports, absent before the first and after a failed one.
  const std::optional<ResponseHistorySnapshot>& snapshot() const { return snapshot_; }
  Phase phase() const { return phase_; }
  // Loads handed to the worker so far, cancelled ones included.
  std::uint64_t loadCount() const { return loadCount_; }

  // Called on the main thread after each finished load has set the snapshot.
  void setSnapshotHandler(std::function<void()> handler) { onSnapshot_ = std::move(handler); }

 private:
  struct Inbox;

  void begin();
  void cancelTask();
  void round();
  void finish(std::uint64_t task, CancellableResult<ResponseHistoryReports> result);

  Services services_;
  std::shared_ptr<Inbox> inbox_;
  std::optional<ResponseHistoryRequest> request_;
  std::optional<ResponseHistorySnapshot> snapshot_;
  bool started_ = false;
  Phase phase_ = Phase::idle;
  std::uint64_t task_ = 0;  // the running task's number; 0 for none
  std::uint64_t lastTask_ = 0;
  std::optional<TimerId> timer_;
  std::stop_source stop_;
  std::uint64_t loadCount_ = 0;
  std::function<void()> onSnapshot_;
};

}  // namespace qm
