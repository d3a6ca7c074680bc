#include "history/transcript_line_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "history/read_only_file.h"

namespace qm {

namespace {

// Line buffers above this size are given back after each file, so one huge line does not keep
// its memory for the rest of a load.
constexpr std::size_t kRetainedLineBytes = std::size_t{1} << 20;

}  // namespace

TranscriptLineReader::TranscriptLineReader()
    : chunk_(std::make_unique_for_overwrite<char[]>(kChunkBytes + kPadding)) {}

TranscriptLineReader::~TranscriptLineReader() = default;

void TranscriptLineReader::reserveLine(std::size_t bytes) {
  if (bytes + kPadding <= lineCapacity_) return;
  std::size_t capacity = std::max<std::size_t>(lineCapacity_ * 2, 64 * 1024);
  capacity = std::min(std::max(capacity, bytes + kPadding), kMaxLineBytes + kPadding);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (lineSize_ > 0) std::memcpy(grown.get(), line_.get(), lineSize_);
  line_ = std::move(grown);
  lineCapacity_ = capacity;
}

LineReadResult TranscriptLineReader::read(const std::filesystem::path& file,
                                          const std::stop_token& stop, const LineHandler& onLine,
                                          const HeadFilter& wantsLine) {
  struct ReleaseLargeLineBuffer {
    TranscriptLineReader& reader;
    ~ReleaseLargeLineBuffer() {
      reader.lineSize_ = 0;
      if (reader.lineCapacity_ > kRetainedLineBytes) {
        reader.line_.reset();
        reader.lineCapacity_ = 0;
      }
    }
  } release{*this};

  ReadOnlyFile fd(file);
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return LineReadResult::unreadable;
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  lineSize_ = 0;
  bool skipping = false;     // inside a line that is too long or refused by the head filter
  bool headChecked = false;  // the current partial line has passed the head filter

  // Keeps the start of a line that continues in the next chunk. The head filter sees the line's
  // first bytes before the rest is copied, so a refused line costs no copy.
  auto keepPartial = [&](const char* bytes, std::size_t count) {
    if (skipping) return;
    if (lineSize_ + count > kMaxLineBytes) {
      lineSize_ = 0;
      skipping = true;
      return;
    }
    if (!headChecked && wantsLine && lineSize_ + count >= kHeadBytes) {
      headChecked = true;
      std::string_view head;
      if (lineSize_ == 0) {
        head = std::string_view(bytes, kHeadBytes);
      } else {
        const std::size_t missing = kHeadBytes - std::min(kHeadBytes, lineSize_);
        reserveLine(lineSize_ + missing);
        std::memcpy(line_.get() + lineSize_, bytes, missing);
        head = std::string_view(line_.get(), kHeadBytes);
        lineSize_ += missing;
        bytes += missing;
        count -= missing;
      }
      if (!wantsLine(head)) {
        lineSize_ = 0;
        skipping = true;
        return;
      }
    }
    reserveLine(lineSize_ + count);
    if (count > 0) std::memcpy(line_.get() + lineSize_, bytes, count);
    lineSize_ += count;
  };

  char* const chunk = chunk_.get();
  while (true) {
    ssize_t got = ::read(fd.get(), chunk, kChunkBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LineReadResult::unreadable;
    }
    if (got == 0) break;
    if (stop.stop_requested()) return LineReadResult::cancelled;

    const char* position = chunk;
    const char* const end = chunk + got;
    while (position < end) {
      const char* feed = static_cast<const char*>(
          std::memchr(position, '\n', static_cast<std::size_t>(end - position)));
      if (feed == nullptr) {
        keepPartial(position, static_cast<std::size_t>(end - position));
        break;
      }
      const std::size_t length = static_cast<std::size_t>(feed - position);
      if (skipping) {
        skipping = false;
      } else if (lineSize_ == 0) {
        if (length <= kMaxLineBytes) onLine(std::string_view(position, length));
      } else if (lineSize_ + length <= kMaxLineBytes) {
        reserveLine(lineSize_ + length);
        std::memcpy(line_.get() + lineSize_, position, length);
        onLine(std::string_view(line_.get(), lineSize_ + length));
      }
      lineSize_ = 0;
      headChecked = false;
      position = feed + 1;
    }
  }
  if (!skipping && lineSize_ > 0) onLine(std::string_view(line_.get(), lineSize_));
  return LineReadResult::completed;
}

}  // namespace qm
