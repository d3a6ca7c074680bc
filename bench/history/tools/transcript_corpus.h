#pragma once
// Writes a folder of Claude Code transcripts shaped like a heavy user's: thousands of sessions
// from kilobytes to hundreds of megabytes, long tool results (some over 8 MiB), questions,
// stop-hook summaries, attachments and side conversations. Deterministic for a given seed, so
// the tests and the benchmarks read the same kind of data.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qm::bench {

struct TranscriptCorpusOptions {
  std::uint64_t totalBytes = 64 << 20;  // written until at least this much
  std::uint32_t seed = 1;
  // Tool results over 8 MiB in the largest files; tests leave them out to stay quick.
  bool hugeLines = true;
};

struct TranscriptCorpus {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Writes `<root>/projects/<project>/<session>.jsonl` files. A corpus already written there with
// the same options (a marker file in `root` says so) is kept and only counted; one written with
// other options is replaced. Throws std::runtime_error when `root` holds transcripts without the
// marker, which it leaves alone.
TranscriptCorpus writeTranscriptCorpus(const std::filesystem::path& root,
                                       const TranscriptCorpusOptions& options);

}  // namespace qm::bench
