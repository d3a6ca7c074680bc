// The idle stats card over a real Claude Code history: the load waits on the hand-driven timers,
// runs on a real worker thread while the main thread keeps serving events, and the card shows
// what it read.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <fstream>
#include <future>

#include "history/response_history_worker.h"
#include "platform/manual_scheduler.h"
#include "platform/qt_scheduler.h"
#include "platform/user_defaults.h"
#include "support/calendars.h"
#include "support/scoped_environment.h"
#include "support/scoped_time_zone.h"
#include "support/temporary_directory.h"
#include "ui/statistics/response_history_section.h"
#include "ui/statistics/response_history_summary.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::dateAt;

// One transcript per wait: the agent ends its turn, the user answers `seconds` later.
void writeTranscripts(const fs::path& root, const std::vector<std::pair<Date, double>>& waits) {
  int n = 0;
  for (const auto& [finished, seconds] : waits) {
    ++n;
    const fs::path file =
        root / "projects" / "quillmere" / ("session-" + std::to_string(n) + ".jsonl");
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    const std::string agent = "a-" + std::to_string(n);
    const std::string user = "u-" + std::to_string(n);
    out << R"({"type":"assistant","uuid":")" << agent << R"(","timestamp":")"
        << formatISO8601(finished, true)
        << R"(","message":{"stop_reason":"end_turn","content":[]}})" << '\n'
        << R"({"type":"user","uuid":")" << user << R"(","parentUuid":")" << agent
        << R"(","timestamp":")" << formatISO8601(finished.addingSeconds(seconds), true)
        << R"(","message":{"content":"Carry on."}})" << '\n';
  }
}

class ResponseHistoryLoadingTest : public test::UiTest {
 protected:
  // The first block came at noon; it is 15:00 the same day.
  Date comparison_ = dateAt("2025-03-12T12:00:00Z");
  test::TemporaryDirectory directory_;
  test::ScopedEnvironment home_{"HOME", (directory_ / "home").string()};
  test::ScopedEnvironment cache_{"XDG_CACHE_HOME", (directory_ / "cache").string()};
  test::ScopedEnvironment claude_{"CLAUDE_CONFIG_DIR", std::nullopt};
  test::ScopedEnvironment codex_{"CODEX_HOME", std::nullopt};
  test::ScopedEnvironment locale_{"LC_ALL", "en_US.UTF-8"};
  test::ScopedTimeZone zone_{"UTC"};
  ManualClock clock_{comparison_.addingSeconds(3 * 3600)};
  ManualScheduler timers_{clock_};
  QtScheduler main_;
  ResponseHistoryWorker worker_;
  InMemoryUserDefaults defaults_;
};

TEST_F(ResponseHistoryLoadingTest, TheCardShowsTheLoadedNumbersWithoutBlockingTheMainThread) {
  // Ten minutes before the comparison date, five after.
  std::vector<std::pair<Date, double>> waits;
  for (int day = 3; day <= 11; ++day) {
    waits.push_back(
        {dateAt("2025-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T10:00:00Z"),
         600});
  }
  waits.push_back({dateAt("2025-03-12T14:00:00Z"), 300});
  waits.push_back({dateAt("2025-03-13T09:00:00Z"), 300});
  writeTranscripts(directory_ / "home" / ".claude", waits);

  // The worker holds each load until the test lets it go (at the latest when the test ends, so
  // the worker can be joined).
  struct Gate {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    bool open = false;
    void release() {
      if (!open) promise.set_value();
      open = true;
    }
    ~Gate() { release(); }
  } release;
  std::shared_future<void> gate = release.future;
  std::atomic<int> loads = 0;
  ResponseHistoryLoader::Services loading{
      timers_,
      main_,
      worker_,
      clock_,
      [] { return *Calendar::make("en_GB", "UTC"); },
      [gate, &loads](const ResponseHistoryRequest& request, Date now, const Calendar& calendar,
                     const std::stop_token& stop) {
        ++loads;
        gate.wait();
        return ResponseHistorySection::loadReports(request, now, calendar, stop);
      }};
  ResponseHistorySection section(comparison_, {}, std::nullopt, {loading, defaults_});
  section.setFixedWidth(620);
  test::showOffscreen(section, QSize(620, 300));

  // Nothing is read for 21 hours.
  timers_.advance(21 * 3600 - 1);
  EXPECT_EQ(section.loader().phase(), ResponseHistoryLoader::Phase::waiting);
  timers_.advance(1);
  EXPECT_EQ(section.loader().phase(), ResponseHistoryLoader::Phase::loading);

  // While the worker reads, the main thread goes on with its events.
  bool served = false;
  main_.post([&served] { served = true; });
  QElapsedTimer elapsed;
  elapsed.start();
  while ((!served || loads == 0) && elapsed.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(section.showsCard());

  release.release();
  while (section.loader().phase() == ResponseHistoryLoader::Phase::loading &&
         elapsed.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_EQ(section.loader().phase(), ResponseHistoryLoader::Phase::finished);
  ASSERT_TRUE(section.showsCard());
  EXPECT_TRUE(section.card()->isVisible());
  const ResponseHistorySummary::Content& shown = section.card()->compactSummary()->shownContent();
  EXPECT_EQ(shown.before.value, QStringLiteral("10m"));
  EXPECT_EQ(shown.after.value, QStringLiteral("5m"));
  EXPECT_EQ(shown.change.title, QStringLiteral("Less waiting"));
  EXPECT_EQ(shown.change.value, QStringLiteral("50%"));
  // The load saved its cache in the user's cache folder.
  const std::optional<fs::path> cache = ResponseHistoryCache::defaultLocation();
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->string().starts_with((directory_ / "cache").string()));
  EXPECT_TRUE(fs::exists(*cache));
  // Done: no more loads while the request stays.
  timers_.advance(3600);
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace qm
