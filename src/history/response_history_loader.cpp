/*
 * Drives the loading of the reports as a small state machine on the main thread, with the reading
 * done on a worker. start() and setRequest() lead to begin(), which waits or goes straight to
 * round(). round() posts one load, and finish() takes the result back on the main thread, then
 * ends the task or arms the retry timer. Each task has its own number and stop source;
 * cancelTask() ends both, which is how late callbacks and results are recognised and dropped.
 */
#include "history/response_history_loader.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "base/files.h"

namespace qm {

std::optional<ResponseHistoryRequest> ResponseHistoryRequest::make(
    std::optional<Date> comparisonDate, std::vector<UsageProfile> profiles,
    std::optional<Uuid> overviewRequest) {
  if (!comparisonDate) return std::nullopt;
  return ResponseHistoryRequest{*comparisonDate, std::move(profiles), overviewRequest};
}

bool ResponseHistorySnapshot::isCurrent(std::optional<Date> comparisonDate,
                                        std::span<const UsageProfile> profiles) const {
  // The four-iterator form compares lengths too. Order counts, so the same profiles rearranged
  // make the snapshot outdated.
  return comparisonDate && request.date == *comparisonDate &&
         std::equal(request.profiles.begin(), request.profiles.end(), profiles.begin(),
                    profiles.end());
}

bool ResponseHistorySnapshot::showsCard() const {
  return reports.combined && reports.combined->isAvailable;
}

CancellableResult<ResponseHistoryReports> loadResponseHistoryReports(
    const ResponseHistoryRequest& request, Date now, const Calendar& calendar,
    const std::stop_token& stop, const std::filesystem::path& home,
    const std::optional<std::filesystem::path>& cacheLocation) {
  using Result = CancellableResult<ResponseHistoryReports>;
  try {
    ResponseHistoryCache cache(cacheLocation);
    std::map<UsageLimitProbeProvider, std::vector<ResponseInterval>> intervals;
    for (UsageLimitProbeProvider provider :
         {UsageLimitProbeProvider::codex, UsageLimitProbeProvider::claude}) {
      if (stop.stop_requested()) return Result::cancellation();
      auto loaded = ResponseHistory::intervals(provider, request.profiles, &cache, stop, home);
      if (loaded.cancelled) return Result::cancellation();
      // A provider without a value must stay out of the map: the number of entries decides whether
      // the combined report is built with prefixed ids.
      if (loaded.value) intervals[provider] = std::move(*loaded.value);
    }
    if (stop.stop_requested()) return Result::cancellation();
    // Saving has to wait for both providers. save() removes unused entries, so saving after the
    // first would throw away those of the second.
    cache.save();
    return Result::of(ResponseHistory::reports(intervals, now, request.date, calendar));
  } catch (const std::exception&) {
    // A reader that failed (out of memory, a file-system error thrown past its own handling)
    // fails the whole load; the caller shows nothing and tries again later.
    return Result::none();
  }
}

// Where results of the worker land. The loader drops it when it goes, so a result that arrives
// later finds nobody and is ignored.
struct ResponseHistoryLoader::Inbox {
  // Read by results arriving on the main thread and cleared by the destructor, so the loader must
  // be destroyed on that thread too.
  ResponseHistoryLoader* loader;
};

ResponseHistoryLoader::ResponseHistoryLoader(Services services)
    : services_(std::move(services)), inbox_(std::make_shared<Inbox>(Inbox{this})) {
  if (!services_.calendar) services_.calendar = [] { return Calendar::current(); };
  if (!services_.load) {
    services_.load = [](const ResponseHistoryRequest& request, Date now, const Calendar& calendar,
                        const std::stop_token& stop) {
      // Both folders are looked up inside the callable, so on the worker and anew for each load.
      return loadResponseHistoryReports(request, now, calendar, stop, homeDirectory(),
                                        ResponseHistoryCache::defaultLocation());
    };
  }
}

ResponseHistoryLoader::~ResponseHistoryLoader() {
  // Timer callbacks hold a plain `this`, so the timer has to be cancelled before the loader goes;
  // results go through the inbox instead.
  cancelTask();
  inbox_->loader = nullptr;
}

void ResponseHistoryLoader::start() {
  if (started_) return;
  started_ = true;
  begin();
}

void ResponseHistoryLoader::stop() {
  if (!started_) return;
  started_ = false;
  cancelTask();
}

void ResponseHistoryLoader::setRequest(std::optional<ResponseHistoryRequest> request) {
  if (request == request_) return;
  request_ = std::move(request);
  // The snapshot is kept, so the old reports remain readable until the next load finishes.
  cancelTask();
  if (started_) begin();
}

void ResponseHistoryLoader::cancelTask() {
  if (timer_) services_.timers.cancel(*timer_);
  timer_.reset();
  // A load on the worker stops at its next check; its result is ignored when it arrives.
  stop_.request_stop();
  // Task numbers start at 1, so 0 matches no callback.
  task_ = 0;
  phase_ = Phase::idle;
}

void ResponseHistoryLoader::begin() {
  if (!request_) return;
  task_ = ++lastTask_;
  // A stop source cannot be reset once stopped, so each task needs a new one. The previous task
  // must already be cancelled, as its source is out of reach after this.
  stop_ = std::stop_source();
  // A comparison date one hour ago gives 86400 - 3600 = 82800 s to wait; one 30 hours ago gives
  // -21600, so the load starts at once.
  const double delay =
      request_->date.addingSeconds(kWaitingPeriod).secondsSince(services_.clock.now());
  if (delay > 0) {
    phase_ = Phase::waiting;
    const std::uint64_t task = task_;
    timer_ = services_.timers.postAfter(delay, [this, task] {
      if (task != task_) return;
      // This timer has fired; forgetting its id keeps cancelTask() from cancelling it later.
      timer_.reset();
      round();
    });
    return;
  }
  round();
}

void ResponseHistoryLoader::round() {
  if (task_ == 0 || stop_.stop_requested()) return;
  phase_ = Phase::loading;
  ++loadCount_;
  // The worker gets values only: the request, the time and the calendar of this moment.
  std::weak_ptr<Inbox> inbox = inbox_;
  // Points at the scheduler itself, not into services_, which goes away with the loader.
  Scheduler* main = &services_.main;
  services_.worker.post([inbox, main, load = services_.load, request = *request_,
                         now = services_.clock.now(), calendar = services_.calendar(),
                         stop = stop_.get_token(), task = task_] {
    if (stop.stop_requested()) return;
    CancellableResult<ResponseHistoryReports> result = load(request, now, calendar, stop);
    // A cancelled task takes nothing; its loader may be gone already.
    if (stop.stop_requested()) return;
    main->post([inbox, task, result = std::move(result)]() mutable {
      if (auto alive = inbox.lock(); alive && alive->loader) {
        alive->loader->finish(task, std::move(result));
      }
    });
  });
}

// A task can be cancelled after the worker's last check, while its result waits in the main queue,
// so number and stop state are checked again here.
void ResponseHistoryLoader::finish(std::uint64_t task,
                                   CancellableResult<ResponseHistoryReports> result) {
  // A cancelled task stores nothing.
  if (task != task_ || stop_.stop_requested()) return;
  if (result.value && !result.cancelled) {
    // request_ is still the one that was loaded, because setRequest() cancels the task whenever it
    // replaces the request.
    snapshot_ = ResponseHistorySnapshot{*request_, std::move(*result.value)};
  } else {
    snapshot_.reset();
  }
  const bool available = snapshot_ && snapshot_->showsCard();
  if (available) {
    phase_ = Phase::finished;
  } else {
    phase_ = Phase::retrying;
    // A retry keeps the task number and stop source, so one cancelTask() ends the whole series.
    // The interval counts from the end of a load, not its start.
    timer_ = services_.timers.postAfter(kRetryInterval, [this, task] {
      if (task != task_) return;
      timer_.reset();
      round();
    });
  }
  // Called last, with snapshot, phase and timer already set, so a handler that calls stop() or
  // setRequest() also cancels the retry just armed.
  if (onSnapshot_) onSnapshot_();
}

}  // namespace qm
