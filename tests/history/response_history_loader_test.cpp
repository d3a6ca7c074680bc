/*
 * Checks when the response history is loaded, retried, dropped and shown, and then the load itself
 * over real folders. A request moves the loader from waiting, until a day after the comparison
 * date, to loading on the worker; the result returns to the main scheduler as a snapshot, and the
 * loader retries or finishes. The loader tests drive this by hand with manual schedulers and take
 * their answers from a queue, so nothing depends on real time or files. The last fixture calls the
 * full load with a transcript, a cache path and a fixed date.
 */
#include "history/response_history_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "platform/manual_scheduler.h"
#include "support/calendars.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Result = CancellableResult<ResponseHistoryReports>;
using test::calendarIn;
using test::dateAt;

// Dereferenced while the program starts, so both texts must be valid UUIDs. They need only differ
// from each other.
const Uuid kFirstRequest = *Uuid::parse("8E6B2C1A-3D4F-4A5B-9C6D-7E8F9A0B1C2D");
const Uuid kSecondRequest = *Uuid::parse("1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9");

UsageProfile profile(const char* folder) {
  return UsageProfile{UsageLimitProbeProvider::claude, folder};
}

// Reports whose combined report is available or not.
ResponseHistoryReports reports(bool available, double afterMedian = 120) {
  ResponseHistoryReport report;
  report.isAvailable = available;
  // A single value is its own median, so a test can tell by afterMedian which answer is being
  // shown.
  if (available) report.after = ResponseStatistics({afterMedian});
  ResponseHistoryReports result;
  result.individual.emplace(UsageLimitProbeProvider::claude, report);
  result.combined = report;
  return result;
}

TEST(ResponseHistoryRequestTest, EqualOnlyWhenDateProfilesAndOverviewRequestAreEqual) {
  const Date date = dateAt("2025-01-15T15:00:00Z");
  const ResponseHistoryRequest base{date, {profile("/a"), profile("/b")}, kFirstRequest};
  struct Case {
    const char* name;
    ResponseHistoryRequest other;
    bool equal;
  };
  // Each case but the first changes one part of the base request. The order of the profiles
  // counts.
  const Case cases[] = {
      {"same", {date, {profile("/a"), profile("/b")}, kFirstRequest}, true},
      {"later date", {date.addingSeconds(1), {profile("/a"), profile("/b")}, kFirstRequest}, false},
      {"profiles reordered", {date, {profile("/b"), profile("/a")}, kFirstRequest}, false},
      {"one profile fewer", {date, {profile("/a")}, kFirstRequest}, false},
      {"other overview request", {date, {profile("/a"), profile("/b")}, kSecondRequest}, false},
      {"no overview request", {date, {profile("/a"), profile("/b")}, std::nullopt}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(base == c.other, c.equal) << c.name;
}

TEST(ResponseHistoryRequestTest, NoComparisonDateMeansNoRequest) {
  EXPECT_EQ(ResponseHistoryRequest::make(std::nullopt, {profile("/a")}, kFirstRequest),
            std::nullopt);
  const Date date = dateAt("2025-01-15T15:00:00Z");
  // The extra parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(ResponseHistoryRequest::make(date, {profile("/a")}, kFirstRequest),
            (ResponseHistoryRequest{date, {profile("/a")}, kFirstRequest}));
}

TEST(ResponseHistorySnapshotTest, ANewOverviewRequestAloneKeepsTheSnapshotCurrent) {
  const Date date = dateAt("2025-01-15T15:00:00Z");
  const std::vector<UsageProfile> profiles = {profile("/a")};
  const ResponseHistorySnapshot snapshot{{date, profiles, kFirstRequest}, reports(true)};
  // Date and profiles decide whether a snapshot is current; the overview request stored in it is
  // not asked for. This lets the old numbers stay up during a reload.
  EXPECT_TRUE(snapshot.isCurrent(date, profiles));
  EXPECT_FALSE(snapshot.isCurrent(date.addingSeconds(60), profiles));
  EXPECT_FALSE(snapshot.isCurrent(date, std::vector<UsageProfile>{}));
  EXPECT_FALSE(snapshot.isCurrent(std::nullopt, profiles));
}

TEST(ResponseHistorySnapshotTest, TheCardShowsOnlyWithAnAvailableCombinedReport) {
  EXPECT_TRUE((ResponseHistorySnapshot{{}, reports(true)}.showsCard()));
  // Here a combined report exists but is not available, while the next case has none at all. Both
  // must hide the card.
  EXPECT_FALSE((ResponseHistorySnapshot{{}, reports(false)}.showsCard()));
  EXPECT_FALSE((ResponseHistorySnapshot{{}, ResponseHistoryReports{}}.showsCard()));
}

// The loader on hand-driven time: the waits, the worker and the main thread are all one manual
// scheduler unless a test separates them; the load is a fake that answers from a queue.
class ResponseHistoryLoaderTest : public ::testing::Test {
 protected:
  using Phase = ResponseHistoryLoader::Phase;

  struct Call {
    ResponseHistoryRequest request;
    Date now;
    std::stop_token stop;
  };

  // The waits and the clock come from scheduler_ in every case; a test that passes other
  // schedulers separates the load or its delivery from them. The loader's callbacks reach into the
  // fixture, so it must not outlive it.
  ResponseHistoryLoader::Services services(Scheduler& main, Scheduler& worker) {
    return {scheduler_,
            main,
            worker,
            scheduler_.clock(),
            [] { return calendarIn("en_GB", "UTC"); },
            [this](const ResponseHistoryRequest& request, Date now, const Calendar&,
                   const std::stop_token& stop) {
              // The stored token shares its state with the loader's stop source, so a test can see
              // a cancellation that comes after the call.
              calls_.push_back({request, now, stop});
              // With no queued answer the load succeeds with an available report, which ends the
              // retries.
              if (answers_.empty()) return Result::of(reports(true));
              Result answer = answers_.front();
              answers_.pop_front();
              return answer;
            }};
  }

  std::unique_ptr<ResponseHistoryLoader> makeLoader() {
    return std::make_unique<ResponseHistoryLoader>(services(scheduler_, scheduler_));
  }

  // Counts back from the manual clock, so a larger number is an earlier comparison date. Beyond
  // 86400 seconds the loader has no wait left.
  ResponseHistoryRequest requestAgo(double seconds, std::optional<Uuid> overview = kFirstRequest) {
    return {scheduler_.clock().now().addingSeconds(-seconds), {profile("/work")}, overview};
  }

  ManualScheduler scheduler_;
  std::vector<Call> calls_;
  std::deque<Result> answers_;
};

TEST_F(ResponseHistoryLoaderTest, NothingLoadsUntilADayAfterTheComparisonDate) {
  auto loader = makeLoader();
  loader->setRequest(requestAgo(3 * 3600));
  loader->start();
  EXPECT_EQ(loader->phase(), Phase::waiting);
  // The date lies 3 hours back, so the day is full after 21 more hours. This stops one second
  // short, and the next step lands exactly on it.
  scheduler_.advance(21 * 3600 - 1);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(loader->snapshot(), std::nullopt);
  scheduler_.advance(1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].now, loader->request()->date.addingSeconds(86400));
  EXPECT_EQ(loader->phase(), Phase::finished);
  ASSERT_TRUE(loader->snapshot());
  EXPECT_EQ(loader->snapshot()->request, *loader->request());
}

TEST_F(ResponseHistoryLoaderTest, RetriesEvery300SecondsUntilTheCombinedReportIsAvailable) {
  // Two answers that call for a retry, then one that ends it.
  answers_ = {Result::of(reports(false)), Result::of(reports(false)), Result::of(reports(true))};
  int notices = 0;
  auto loader = makeLoader();
  loader->setSnapshotHandler([&] { ++notices; });
  loader->setRequest(requestAgo(2 * 86400));
  loader->start();
  scheduler_.runPending();
  ASSERT_EQ(calls_.size(), 1u);
  // Stored though not shown.
  ASSERT_TRUE(loader->snapshot());
  EXPECT_FALSE(loader->snapshot()->showsCard());
  EXPECT_EQ(loader->phase(), Phase::retrying);
  // One second short of the retry, to pin the interval from both sides.
  scheduler_.advance(299);
  EXPECT_EQ(calls_.size(), 1u);
  scheduler_.advance(1);
  EXPECT_EQ(calls_.size(), 2u);
  scheduler_.advance(300);
  EXPECT_EQ(calls_.size(), 3u);
  EXPECT_EQ(loader->phase(), Phase::finished);
  EXPECT_TRUE(loader->snapshot()->showsCard());
  // The handler runs for each stored snapshot, including the two that show no card.
  EXPECT_EQ(notices, 3);
  // Done: nothing loads again while the request stays.
  scheduler_.advance(7 * 86400);
  // Setting an equal request must not start a new task; otherwise the finished load would run
  // again.
  loader->setRequest(*loader->request());
  scheduler_.advance(600);
  EXPECT_EQ(calls_.size(), 3u);
  EXPECT_EQ(loader->loadCount(), 3u);
}

TEST_F(ResponseHistoryLoaderTest, AFailedLoadClearsTheSnapshotAndIsRetried) {
  answers_ = {Result::of(reports(true)), Result::none(), Result::of(reports(true, 90))};
  auto loader = makeLoader();
  loader->setRequest(requestAgo(2 * 86400));
  loader->start();
  scheduler_.runPending();
  ASSERT_TRUE(loader->snapshot());
  // Only the overview request differs, yet that makes a new request and so a new load, which takes
  // the failing answer.
  loader->setRequest(requestAgo(2 * 86400, kSecondRequest));
  scheduler_.runPending();
  // A failure does not keep the old numbers, unlike a load that is still running.
  EXPECT_EQ(loader->snapshot(), std::nullopt);
  EXPECT_EQ(loader->phase(), Phase::retrying);
  scheduler_.advance(300);
  ASSERT_TRUE(loader->snapshot());
  EXPECT_EQ(loader->snapshot()->reports.combined->after.median, 90);
}

TEST_F(ResponseHistoryLoaderTest, ANewOverviewRequestKeepsTheNumbersUntilTheReloadFinishes) {
  answers_ = {Result::of(reports(true, 120)), Result::of(reports(true, 60))};
  auto loader = makeLoader();
  const ResponseHistoryRequest first = requestAgo(2 * 86400);
  loader->setRequest(first);
  loader->start();
  scheduler_.runPending();
  ResponseHistoryRequest second = first;
  second.overviewRequest = kSecondRequest;
  loader->setRequest(second);
  // Nothing has run on the scheduler since the request was set, so this is the state while the
  // reload is pending: already loading, still with the old median of 120.
  EXPECT_EQ(loader->phase(), Phase::loading);
  ASSERT_TRUE(loader->snapshot());
  EXPECT_TRUE(loader->snapshot()->isCurrent(second.date, second.profiles));
  EXPECT_EQ(loader->snapshot()->reports.combined->after.median, 120);
  scheduler_.runPending();
  EXPECT_EQ(loader->snapshot()->request, second);
  EXPECT_EQ(loader->snapshot()->reports.combined->after.median, 60);
}

TEST_F(ResponseHistoryLoaderTest, ANewRequestCancelsTheWaitAndStartsAfresh) {
  auto loader = makeLoader();
  loader->setRequest(requestAgo(3 * 3600));
  loader->start();
  // The first date is now 4 hours old, so its task is in the middle of its wait.
  scheduler_.advance(3600);
  // A comparison date two days back needs no wait.
  loader->setRequest(requestAgo(2 * 86400));
  scheduler_.runPending();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].request, *loader->request());
  // The first task's wait is gone.
  scheduler_.advance(86400);
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ResponseHistoryLoaderTest, ANewRequestCancelsARunningLoadAndItsResultIsDropped) {
  // Separate queues on one clock open the gap between computing a result and delivering it, which
  // a single scheduler would run through in one go.
  ManualScheduler main(scheduler_.clock());
  ManualScheduler worker(scheduler_.clock());
  answers_ = {Result::of(reports(true, 120)), Result::of(reports(true, 60))};
  ResponseHistoryLoader loader(services(main, worker));
  const ResponseHistoryRequest first = requestAgo(2 * 86400);
  loader.setRequest(first);
  loader.start();
  // The load runs on the worker; its result waits for the main thread.
  worker.runPending();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(calls_[0].stop.stop_requested());
  const ResponseHistoryRequest second{first.date, {}, first.overviewRequest};
  loader.setRequest(second);
  // Setting the request cancels at once, before any scheduler runs.
  EXPECT_TRUE(calls_[0].stop.stop_requested());
  // Delivers the first result, which carries a full report. It must be dropped, since it answers a
  // request that is no longer set.
  main.runPending();
  EXPECT_EQ(loader.snapshot(), std::nullopt);
  worker.runPending();
  main.runPending();
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_FALSE(calls_[1].stop.stop_requested());
  ASSERT_TRUE(loader.snapshot());
  EXPECT_EQ(loader.snapshot()->request, second);
}

TEST_F(ResponseHistoryLoaderTest, ALoadCancelledBeforeItRunsNeverReadsTheHistory) {
  auto loader = makeLoader();
  loader->setRequest(requestAgo(2 * 86400));
  loader->start();
  // Replaces the request while the first load is queued but has not run.
  loader->setRequest(requestAgo(3 * 86400));
  scheduler_.runPending();
  ASSERT_EQ(calls_.size(), 1u);
  // The count covers loads that were begun, so it is 2 although the history was read once.
  EXPECT_EQ(loader->loadCount(), 2u);
}

TEST_F(ResponseHistoryLoaderTest, StoppingCancelsAndStartingBeginsANewTask) {
  answers_ = {Result::of(reports(false)), Result::of(reports(true))};
  auto loader = makeLoader();
  loader->setRequest(requestAgo(2 * 86400));
  loader->start();
  scheduler_.runPending();
  EXPECT_EQ(loader->phase(), Phase::retrying);
  loader->stop();
  EXPECT_EQ(loader->phase(), Phase::idle);
  // Long enough for twelve retries, had stopping left the retry timer in place.
  scheduler_.advance(3600);
  EXPECT_EQ(calls_.size(), 1u);
  // Shown again: a new task loads at once.
  loader->start();
  // Runs without moving the clock, so the new task does not inherit the rest of the retry wait.
  scheduler_.runPending();
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(loader->phase(), Phase::finished);
}

TEST_F(ResponseHistoryLoaderTest, NothingLoadsWithoutARequestOrBeforeStarting) {
  auto loader = makeLoader();
  loader->start();
  EXPECT_EQ(loader->phase(), Phase::idle);
  // The request below arrives while the loader is stopped and must merely be remembered.
  loader->stop();
  loader->setRequest(requestAgo(2 * 86400));
  scheduler_.advance(3600);
  EXPECT_TRUE(calls_.empty());
  loader->start();
  // Clears the request before the queued load gets to run, which must cancel it.
  loader->setRequest(std::nullopt);
  scheduler_.advance(3600);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ResponseHistoryLoaderTest, AResultArrivingAfterTheLoaderWentIsIgnored) {
  ManualScheduler main(scheduler_.clock());
  auto loader = std::make_unique<ResponseHistoryLoader>(services(main, scheduler_));
  loader->setRequest(requestAgo(2 * 86400));
  loader->start();
  scheduler_.runPending();
  // The load has finished and its result is queued on main. Running that queue next must not touch
  // the destroyed loader.
  loader.reset();
  main.runPending();
  EXPECT_EQ(calls_.size(), 1u);
}

// The whole load over real folders.
class ResponseHistoryLoadTest : public ::testing::Test {
 protected:
  void writeTranscript(const fs::path& root) {
    fs::create_directories(root / "projects" / "p");
    std::ofstream out(root / "projects" / "p" / "s.jsonl");
    // The answer ends at 10:00 and the reply comes at 10:02, which gives one wait of 120 seconds.
    out << R"({"type":"assistant","uuid":"a1","timestamp":"2025-01-20T10:00:00.000Z","message":{"stop_reason":"end_turn","content":[]}})"
        << '\n'
        << R"({"type":"user","uuid":"u1","parentUuid":"a1","timestamp":"2025-01-20T10:02:00.000Z","message":{"content":"Next."}})"
        << '\n';
  }

  test::TemporaryDirectory directory_;
  fs::path home_ = directory_ / "home";
  fs::path cache_ = directory_ / "cache" / "response-history-v1.json";
  test::ScopedEnvironment claudeConfig_{"CLAUDE_CONFIG_DIR", std::nullopt};
  test::ScopedEnvironment codexHome_{"CODEX_HOME", std::nullopt};
  Calendar calendar_ = calendarIn("en_GB", "UTC");
  // The comparison date is 15 January and now_ is the 27th, so the transcript's wait on the 20th
  // falls in the period after the date.
  ResponseHistoryRequest request_{dateAt("2025-01-15T15:00:00Z"), {}, std::nullopt};
  Date now_ = dateAt("2025-01-27T10:00:00Z");
};

TEST_F(ResponseHistoryLoadTest, ReadsEachToolSavesTheCacheAndBuildsTheReports) {
  writeTranscript(home_ / ".claude");
  const Result result = loadResponseHistoryReports(request_, now_, calendar_, {}, home_, cache_);
  ASSERT_TRUE(result.value);
  // Codex has no history here, so only Claude Code reports.
  EXPECT_THAT(result.value->individual,
              testing::ElementsAre(testing::Key(UsageLimitProbeProvider::claude)));
  ASSERT_TRUE(result.value->combined);
  EXPECT_EQ(result.value->combined->after.count, 1u);
  EXPECT_EQ(result.value->combined->after.median, 120);
  // One wait after the date is enough, even with none before it.
  EXPECT_TRUE(result.value->combined->isAvailable);
  EXPECT_TRUE(fs::exists(cache_));
}

TEST_F(ResponseHistoryLoadTest, ACancelledLoadReturnsCancellationAndSavesNothing) {
  writeTranscript(home_ / ".claude");
  std::stop_source stop;
  stop.request_stop();
  const Result result =
      loadResponseHistoryReports(request_, now_, calendar_, stop.get_token(), home_, cache_);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.value);
  // There was a transcript to read, so the missing file is due to the stop request.
  EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(ResponseHistoryLoadTest, WithoutAnyHistoryThereIsNoCombinedReport) {
  const Result result = loadResponseHistoryReports(request_, now_, calendar_, {}, home_, cache_);
  // Finding no history is a successful load with an empty result, not a failure or a cancellation.
  // The missing combined report is what keeps the card hidden.
  ASSERT_TRUE(result.value);
  EXPECT_TRUE(result.value->individual.empty());
  EXPECT_FALSE(result.value->combined);
}

}  // namespace
}  // namespace qm
