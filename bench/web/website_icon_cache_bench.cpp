// What the rules editor's rows cost when they ask the website icon cache: an answer from memory,
// and the first answer of a new process, which reads and decodes the cache file. A typical icon
// is a 32 × 32 favicon; the largest common one a 180 × 180 touch icon.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>

#include <string>

#include "base/files.h"
#include "platform/manual_scheduler.h"
#include "support/temporary_directory.h"
#include "web/icon_images.h"
#include "web/website_icon_cache.h"
#include "web/website_icon_rules.h"

namespace {

using namespace qm;

// A cache folder holding one icon file for "example.com".
struct IconFolder {
  explicit IconFolder(const QByteArray& icon) {
    createPrivateDirectory(folder.path());
    writeFileAtomically(folder / websiteIconFileName("example.com"),
                        std::string_view(icon.constData(), icon.size()));
  }
  test::TemporaryDirectory folder;
};

// The Qt application the cache's objects expect, made once for the whole run.
void qtApplication() {
  static int argc = 1;
  static char name[] = "web_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
}

// The clock reads the real time, so the file just written counts as fresh.
ManualClock& clock() {
  static ManualClock value(SystemClock::shared().now());
  return value;
}

void BM_MemoryHit(benchmark::State& state) {
  qtApplication();
  IconFolder folder(test::pngBytes(32, 32));
  ManualScheduler scheduler(clock());
  WebsiteIconCache cache(clock(), scheduler, {folder.folder.path(), false});
  int width = 0;
  auto keep = [&](const std::optional<WebsiteIconCache::Icon>& icon) {
    width = icon ? icon->image.width() : 0;
  };
  cache.icon("example.com", keep);  // fills the memory from the file
  for (auto _ : state) {
    cache.icon("example.com", keep);
    benchmark::DoNotOptimize(width);
  }
  if (width != 32) state.SkipWithError("no icon");
}
BENCHMARK(BM_MemoryHit);

// A new cache for each answer, as in a new process: the file is read, decoded and remembered.
void BM_DiskHit(benchmark::State& state) {
  qtApplication();
  const int side = static_cast<int>(state.range(0));
  IconFolder folder(test::pngBytes(side, side));
  ManualScheduler scheduler(clock());
  int width = 0;
  for (auto _ : state) {
    WebsiteIconCache cache(clock(), scheduler, {folder.folder.path(), false});
    cache.icon("example.com", [&](const std::optional<WebsiteIconCache::Icon>& icon) {
      width = icon ? icon->image.width() : 0;
    });
    benchmark::DoNotOptimize(width);
  }
  if (width != side) state.SkipWithError("no icon");
}
BENCHMARK(BM_DiskHit)->Arg(32)->Arg(180)->Unit(benchmark::kMicrosecond);

}  // namespace
