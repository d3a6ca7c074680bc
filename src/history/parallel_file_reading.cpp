#include "history/parallel_file_reading.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "history/read_only_file.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// How much of a file waiting its turn is asked of the disk ahead; a longer file streams through
// the kernel's sequential read-ahead once it is read.
constexpr off_t kReadAheadBytes = off_t{8} << 20;

// Asks the kernel to start reading the head of `file` into the page cache without waiting. A
// cold disk with deep queues then has several reads in flight per thread, not only the one each
// thread waits for. A file whose first byte can be read without waiting is taken to be cached
// (a warm load) and left alone: advising it would walk its cached pages for nothing. Neither
// the probe nor the advice does anything to what is not a regular file, so its type is not asked.
void readAhead(const fs::path& file) {
  ReadOnlyFile fd(file);
  if (fd.get() < 0) return;
  char byte = 0;
  iovec first{&byte, 1};
  if (::preadv2(fd.get(), &first, 1, 0, RWF_NOWAIT) >= 0) return;
  ::posix_fadvise(fd.get(), 0, kReadAheadBytes, POSIX_FADV_WILLNEED);
}

// `attributes` holds one lstat result per file, or is empty when they are to be looked up.
IntervalsResult readFiles(std::span<const fs::path> files, std::span<const struct stat> attributes,
                          ResponseHistoryCache* cache, UsageLimitProbeProvider provider,
                          std::string_view kind, const FileIntervalsReaderFactory& makeReader,
                          const std::stop_token& stop, unsigned threadCount) {
  struct Slot {
    std::optional<std::string> key;
    std::optional<std::string> revision;
    std::optional<std::string> revisionAfterReading;
    std::uint64_t size = 0;
    bool fromCache = false;
    bool read = false;
    std::vector<ResponseInterval> intervals;
  };
  std::vector<Slot> slots(files.size());
  std::vector<std::size_t> toRead;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (stop.stop_requested()) return IntervalsResult::cancellation();
    Slot& slot = slots[i];
    // One lstat gives the revision and the size the reading order needs.
    struct stat looked {};
    const bool described =
        !attributes.empty() || ::lstat(files[i].c_str(), &looked) == 0;
    const struct stat& info = attributes.empty() ? looked : attributes[i];
    if (described) slot.size = static_cast<std::uint64_t>(info.st_size);
    if (cache != nullptr) {
      slot.key = ResponseHistoryCache::fileKey(provider, kind, files[i]);
      if (described) slot.revision = ResponseHistoryCache::revision(info);
      if (slot.key && slot.revision) {
        if (const auto* stored = cache->cachedIntervals(*slot.key, *slot.revision)) {
          slot.intervals = *stored;
          slot.fromCache = slot.read = true;
          continue;
        }
      }
    }
    toRead.push_back(i);
  }

  unsigned threads =
      threadCount != 0 ? threadCount : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, toRead.size()));
  if (threads > 1) {
    // Largest first, so one long file does not start last and run alone.
    std::stable_sort(toRead.begin(), toRead.end(),
                     [&](std::size_t a, std::size_t b) { return slots[a].size > slots[b].size; });
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> cancelled{false};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto work = [&] {
    try {
      const FileIntervalsReader read = makeReader();
      while (!cancelled.load(std::memory_order_relaxed)) {
        const std::size_t n = next.fetch_add(1, std::memory_order_relaxed);
        if (n >= toRead.size()) break;
        if (stop.stop_requested()) {
          cancelled = true;
          break;
        }
        // The file some thread takes about one round later.
        if (n + threads < toRead.size()) readAhead(files[toRead[n + threads]]);
        Slot& slot = slots[toRead[n]];
        IntervalsResult result = read(files[toRead[n]]);
        if (result.cancelled || (!result.value && stop.stop_requested())) {
          cancelled = true;
          break;
        }
        if (result.value) {
          slot.intervals = std::move(*result.value);
          slot.read = true;
          // The re-check for the cache, right after reading and on this thread.
          if (slot.revision) {
            slot.revisionAfterReading = ResponseHistoryCache::revision(files[toRead[n]]);
          }
        }
      }
    } catch (...) {
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
      cancelled = true;
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones running share the work
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
  if (cancelled) return IntervalsResult::cancellation();

  std::vector<ResponseInterval> all;
  bool anyRead = false;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = slots[i];
    if (!slot.read) continue;
    anyRead = true;
    // A file that changed while it was read stores nothing.
    if (cache != nullptr && !slot.fromCache && slot.key && slot.revision &&
        slot.revisionAfterReading == slot.revision) {
      all.insert(all.end(), slot.intervals.begin(), slot.intervals.end());
      cache->store(*slot.key, std::move(*slot.revision), std::move(slot.intervals));
      continue;
    }
    all.insert(all.end(), std::make_move_iterator(slot.intervals.begin()),
               std::make_move_iterator(slot.intervals.end()));
  }
  if (!files.empty() && !anyRead) return IntervalsResult::none();
  return IntervalsResult::of(std::move(all));
}

}  // namespace

IntervalsResult readFilesInParallel(std::span<const fs::path> files, ResponseHistoryCache* cache,
                                    UsageLimitProbeProvider provider, std::string_view kind,
                                    const FileIntervalsReaderFactory& makeReader,
                                    const std::stop_token& stop, unsigned threadCount) {
  return readFiles(files, {}, cache, provider, kind, makeReader, stop, threadCount);
}

IntervalsResult readFilesInParallel(std::span<const fs::path> files,
                                    std::span<const struct stat> attributes,
                                    ResponseHistoryCache* cache, UsageLimitProbeProvider provider,
                                    std::string_view kind,
                                    const FileIntervalsReaderFactory& makeReader,
                                    const std::stop_token& stop, unsigned threadCount) {
  if (attributes.size() != files.size()) attributes = {};
  return readFiles(files, attributes, cache, provider, kind, makeReader, stop, threadCount);
}

}  // namespace qm
