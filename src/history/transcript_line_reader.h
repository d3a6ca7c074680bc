#pragma once
// Reads a large text file line by line in bounded memory: 128 KiB chunks, lines at most 8 MiB.
// Chunks copied out of the page cache beat mapping the file on one thread and on many
// (docs/benchmarks.md), and a file shortened while it is read just ends early.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

namespace qm {

enum class LineReadResult {
  completed,   // every line was handed on
  unreadable,  // the file could not be opened, is not a regular file, or a read failed
  cancelled,   // the stop token was set before a chunk
};

// One reader serves many files in turn and keeps its buffers between them; one thread at a time.
class TranscriptLineReader {
 public:
  static constexpr std::size_t kChunkBytes = 0x20000;     // 128 KiB
  static constexpr std::size_t kMaxLineBytes = 0x800000;  // 8 MiB
  // Every line handed on is followed by at least this many readable bytes (of unspecified
  // value), so a parser that reads ahead in blocks may take the line in place.
  static constexpr std::size_t kPadding = 64;
  // How much of a line the head filter sees.
  static constexpr std::size_t kHeadBytes = 512;

  using LineHandler = std::function<void(std::string_view line)>;
  // Told the first kHeadBytes bytes of a line that is still being read across chunks; false
  // skips the rest of that line without buffering it. It must refuse only lines the handler
  // would ignore: lines that end inside one chunk, or before kHeadBytes bytes, reach the handler
  // without it.
  using HeadFilter = std::function<bool(std::string_view head)>;

  TranscriptLineReader();
  ~TranscriptLineReader();
  TranscriptLineReader(const TranscriptLineReader&) = delete;
  TranscriptLineReader& operator=(const TranscriptLineReader&) = delete;

  // Calls `onLine` with every line of `file` in order, without its line feed (a carriage return
  // stays), empty lines included; a last line without a line feed is handed on unless it is
  // empty. Lines longer than kMaxLineBytes are skipped. The file is opened without following a
  // symbolic link and without blocking, and must be a regular file. The head filter is asked
  // only of lines read across chunks.
  LineReadResult read(const std::filesystem::path& file, const std::stop_token& stop,
                      const LineHandler& onLine, const HeadFilter& wantsLine = {});

 private:
  void reserveLine(std::size_t bytes);

  std::unique_ptr<char[]> chunk_;
  std::unique_ptr<char[]> line_;  // the part of a line read in earlier chunks
  std::size_t lineCapacity_ = 0;
  std::size_t lineSize_ = 0;
};

}  // namespace qm
