// Loading the Claude statistics over a generated transcript corpus: the full first load (walk,
// read, parse, intervals, cache written) on 1 to 8 threads, and a second load served from the
// cache. The corpus (256 MiB unless QM_HISTORY_CORPUS_MIB says otherwise) is written once to
// QM_HISTORY_CORPUS or the temp folder and reused by later runs. A QM_HISTORY_CORPUS that holds
// transcripts of another origin (real-format ones, say) is read as it is.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/claude_response_history.h"
#include "history/response_history.h"
#include "transcript_corpus.h"

namespace {

namespace fs = std::filesystem;

struct Corpus {
  fs::path root;
  std::uint64_t bytes = 0;  // of the transcripts the reader lists
};

const Corpus& corpus() {
  static const Corpus made = [] {
    Corpus corpus;
    const char* folder = std::getenv("QM_HISTORY_CORPUS");
    corpus.root = folder && *folder ? fs::path(folder)
                                    : fs::temp_directory_path() / "quillmere-history-corpus";
    const bool foreign = fs::exists(corpus.root / "projects") &&
                         !fs::exists(corpus.root / ".transcript-corpus");
    if (!foreign) {
      qm::bench::TranscriptCorpusOptions options;
      const char* size = std::getenv("QM_HISTORY_CORPUS_MIB");
      options.totalBytes = (size ? std::strtoull(size, nullptr, 10) : 256) << 20;
      qm::bench::writeTranscriptCorpus(corpus.root, options);
    }
    const std::vector<std::string> skipped = {"subagents", "tool-results"};
    const auto files = qm::ResponseHistory::transcriptFiles(corpus.root / "projects",
                                                            qm::Date::distantPast(), skipped);
    for (const fs::path& file : files.value_or(std::vector<fs::path>{})) {
      corpus.bytes += fs::file_size(file);
    }
    return corpus;
  }();
  return made;
}

std::size_t load(const fs::path& cacheFile, unsigned threads) {
  qm::ResponseHistoryCache cache(cacheFile);
  auto result = qm::ClaudeResponseHistory::intervals(
      corpus().root, qm::Date::distantPast(), qm::Date::distantFuture(), &cache, {}, threads);
  cache.save();
  return result.value ? result.value->size() : 0;
}

void BM_ClaudeFirstLoad(benchmark::State& state) {
  const fs::path cacheFile = corpus().root / "bench-cache.json";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(cacheFile);
    state.ResumeTiming();
    benchmark::DoNotOptimize(load(cacheFile, static_cast<unsigned>(state.range(0))));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus().bytes));
}
BENCHMARK(BM_ClaudeFirstLoad)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ClaudeLoadFromCache(benchmark::State& state) {
  const fs::path cacheFile = corpus().root / "bench-cache.json";
  fs::remove(cacheFile);
  load(cacheFile, 0);
  for (auto _ : state) benchmark::DoNotOptimize(load(cacheFile, 0));
}
BENCHMARK(BM_ClaudeLoadFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
