// Reading the Codex statistics: the rollout files of a generated Codex home (1 GiB unless
// QM_CODEX_CORPUS_MIB says otherwise, written once to QM_CODEX_CORPUS or the temp folder and
// reused) in full and in questions-only mode on 1 to 8 threads, and a thread-history database of
// 5,000 threads read without a cache and with every thread cached.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "codex_history_fixture.h"
#include "history/codex_response_history.h"
#include "rollout_corpus.h"

namespace {

namespace fs = std::filesystem;
using qm::CodexResponseHistory;
using qm::Date;

fs::path folder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? fs::path(value)
                                            : fs::temp_directory_path() / fallback;
}

const qm::bench::RolloutCorpus& rollouts() {
  static const qm::bench::RolloutCorpus corpus = [] {
    qm::bench::RolloutCorpusOptions options;
    const char* size = std::getenv("QM_CODEX_CORPUS_MIB");
    options.totalBytes = (size != nullptr ? std::strtoull(size, nullptr, 10) : 1024) << 20;
    return qm::bench::writeRolloutCorpus(folder("QM_CODEX_CORPUS", "quillmere-codex-corpus"),
                                         options);
  }();
  return corpus;
}

void readRollouts(benchmark::State& state, bool questionsOnly) {
  const auto& corpus = rollouts();
  const fs::path home = folder("QM_CODEX_CORPUS", "quillmere-codex-corpus");
  std::size_t intervals = 0;
  for (auto _ : state) {
    auto result = CodexResponseHistory::rolloutIntervals(
        home, Date::distantPast(), Date::distantFuture(), nullptr, questionsOnly, {},
        static_cast<unsigned>(state.range(0)));
    intervals = result.value ? result.value->size() : 0;
    benchmark::DoNotOptimize(intervals);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.bytes));
  state.counters["intervals"] = static_cast<double>(intervals);
  state.counters["files"] = static_cast<double>(corpus.files);
}

// On 1 to 8 threads.
void onThreads(benchmark::internal::Benchmark* registered) {
  registered->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8);
  registered->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_RolloutsFullMode(benchmark::State& state) { readRollouts(state, false); }
BENCHMARK(BM_RolloutsFullMode)->Apply(onThreads);

void BM_RolloutsQuestionsOnly(benchmark::State& state) { readRollouts(state, true); }
BENCHMARK(BM_RolloutsQuestionsOnly)->Apply(onThreads);

// A second questions-only read with every file's entry in the cache: a walk and two `lstat` per
// file.
void BM_RolloutsQuestionsOnlyFromCache(benchmark::State& state) {
  rollouts();
  const fs::path home = folder("QM_CODEX_CORPUS", "quillmere-codex-corpus");
  qm::ResponseHistoryCache cache(std::nullopt);
  CodexResponseHistory::rolloutIntervals(home, Date::distantPast(), Date::distantFuture(), &cache,
                                         true, {});
  for (auto _ : state) {
    auto result = CodexResponseHistory::rolloutIntervals(home, Date::distantPast(),
                                                         Date::distantFuture(), &cache, true, {});
    benchmark::DoNotOptimize(result);
  }
  state.counters["entries"] = static_cast<double>(cache.entries().size());
}
BENCHMARK(BM_RolloutsQuestionsOnlyFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// The byte search alone over every rollout file, on one thread.
void BM_RolloutByteSearch(benchmark::State& state) {
  const auto& corpus = rollouts();
  const fs::path home = folder("QM_CODEX_CORPUS", "quillmere-codex-corpus");
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jsonl") {
      files.push_back(entry.path());
    }
  }
  for (auto _ : state) {
    std::size_t found = 0;
    for (const fs::path& file : files) {
      found += CodexResponseHistory::fileContains(file, CodexResponseHistory::kCallMarker, {})
                   .value.value_or(false);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.bytes));
}
BENCHMARK(BM_RolloutByteSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// A database of 5,000 threads of 20 turns; in the second, 1 % of the threads have no projection
// state, so they are read from the database on every call.
const fs::path& database(bool someUnprojected) {
  static const fs::path homes[2] = {
      [] {
        const fs::path home = folder("QM_CODEX_DATABASE", "quillmere-codex-database") / "all";
        qm::bench::codexHistoryCorpus(5000, 20).write(home);
        return home;
      }(),
      [] {
        const fs::path home = folder("QM_CODEX_DATABASE", "quillmere-codex-database") / "some";
        qm::bench::codexHistoryCorpus(5000, 20, 0.01).write(home);
        return home;
      }()};
  return homes[someUnprojected ? 1 : 0];
}

void BM_HistoryDatabaseUncached(benchmark::State& state) {
  const fs::path& home = database(false);
  std::size_t intervals = 0;
  for (auto _ : state) {
    auto result = CodexResponseHistory::databaseIntervals(home, Date::distantPast(),
                                                          Date::distantFuture(), nullptr, {});
    intervals = result.value ? result.value->size() : 0;
    benchmark::DoNotOptimize(intervals);
  }
  state.counters["intervals"] = static_cast<double>(intervals);
}
BENCHMARK(BM_HistoryDatabaseUncached)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every thread with projection state cached (the argument: 1 % of the threads have none).
void BM_HistoryDatabaseCached(benchmark::State& state) {
  const fs::path& home = database(state.range(0) != 0);
  qm::ResponseHistoryCache cache(std::nullopt);
  CodexResponseHistory::databaseIntervals(home, Date::distantPast(), Date::distantFuture(), &cache,
                                          {});
  std::size_t intervals = 0;
  for (auto _ : state) {
    auto result = CodexResponseHistory::databaseIntervals(home, Date::distantPast(),
                                                          Date::distantFuture(), &cache, {});
    intervals = result.value ? result.value->size() : 0;
    benchmark::DoNotOptimize(intervals);
  }
  state.counters["intervals"] = static_cast<double>(intervals);
  state.counters["entries"] = static_cast<double>(cache.entries().size());
}
BENCHMARK(BM_HistoryDatabaseCached)
    ->ArgName("unprojected")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
