// history_load <claude root> <cache file> [threads]: one full load of the Claude statistics as
// the app performs it (open the cache, walk, read, parse, intervals, save the cache) and prints
// its wall time, the number of intervals and the peak memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/date.h"
#include "history/claude_response_history.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <claude root> <cache file> [threads]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 0;

  const auto start = std::chrono::steady_clock::now();
  qm::ResponseHistoryCache cache{std::filesystem::path(argv[2])};
  auto result = qm::ClaudeResponseHistory::intervals(
      root, qm::Date::distantPast(), qm::Date::distantFuture(), &cache, {}, threads);
  cache.save();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds %.4f intervals %zu peak_kib %ld\n", seconds,
              result.value ? result.value->size() : 0, usage.ru_maxrss);
  return result.value ? 0 : 1;
}
