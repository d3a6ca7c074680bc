// history_corpus <folder> <MiB> [seed]: writes (or keeps) a transcript corpus of at least that
// size and prints its file count and bytes.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "transcript_corpus.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <MiB> [seed]\n", argv[0]);
    return 2;
  }
  qm::bench::TranscriptCorpusOptions options;
  options.totalBytes = std::strtoull(argv[2], nullptr, 10) << 20;
  if (argc > 3) options.seed = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  try {
    auto corpus = qm::bench::writeTranscriptCorpus(argv[1], options);
    std::printf("files %llu bytes %llu\n", static_cast<unsigned long long>(corpus.files),
                static_cast<unsigned long long>(corpus.bytes));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
