#pragma once
// Reads a large text file line by line in bounded memory: 128 KiB chunks, lines at most 8 MiB. A
// reader that maps long files hands the lines of a file longer than one chunk on where the page
// cache holds them, without copying them out first (see mapped_file.h); the chunks are then only
// the steps between tests of the stop token, and a file shortened while it is read counts as
// unreadable.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

  enum class Access {
    mapLongFiles,  // files longer than one chunk are mapped (measured slower; kept to compare)
    readOnly,      // every file is read in chunks
  };

  // Reads in chunks unless told otherwise, as accessFor advises for any number of readers.
  explicit TranscriptLineReader(Access access = Access::readOnly);
  // How a reader should read while `readers` threads of the process read at once: in chunks,
  // however many. Mapping and unmapping a file take the process's address-space lock, which
  // stalls the other threads' page faults, and make every core running the process drop its
  // address translations, so several threads always read faster in chunks. A thread reading
  // alone once saved a third of its CPU by mapping, where the kernel's copy was slow; on the
  // 8-core machine of docs/benchmarks.md ("Reading in chunks on one thread too") faulting the
  // pages in costs more than the copy, and reading in chunks is 10-15 % faster.
  static Access accessFor(unsigned readers) {
    (void)readers;
    return Access::readOnly;
  }
  ~TranscriptLineReader();
  TranscriptLineReader(const TranscriptLineReader&) = delete;
  TranscriptLineReader& operator=(const TranscriptLineReader&) = delete;

  // Calls `onLine` with every line of `file` in order, without its line feed (a carriage return
  // stays), empty lines included; a last line without a line feed is handed on unless it is
  // empty. Lines longer than kMaxLineBytes are skipped. The file is opened without following a
  // symbolic link and without blocking, and must be a regular file. The head filter is asked
  // only of lines read across chunks; a mapped file has none.
  LineReadResult read(const std::filesystem::path& file, const std::stop_token& stop,
                      const LineHandler& onLine, const HeadFilter& wantsLine = {});

 private:
  void reserveLine(std::size_t bytes);
  // The lines of the first `size` bytes of the open file `fd` through a mapping; absent when it
  // cannot be mapped.
  std::optional<LineReadResult> readMapped(int fd, std::size_t size, const std::stop_token& stop,
                                           const LineHandler& onLine);

  Access access_;

  std::unique_ptr<char[]> chunk_;
  std::unique_ptr<char[]> line_;  // the part of a line read in earlier chunks
  std::size_t lineCapacity_ = 0;
  std::size_t lineSize_ = 0;
};

}  // namespace qm
