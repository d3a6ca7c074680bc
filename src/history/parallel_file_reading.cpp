#include "history/parallel_file_reading.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace qm {

namespace fs = std::filesystem;

namespace {

std::uint64_t fileSize(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

IntervalsResult readFilesInParallel(std::span<const fs::path> files, ResponseHistoryCache* cache,
                                    UsageLimitProbeProvider provider, std::string_view kind,
                                    const FileIntervalsReaderFactory& makeReader,
                                    const std::stop_token& stop, unsigned threadCount) {
  struct Slot {
    std::optional<std::string> key;
    std::optional<std::string> revision;
    bool fromCache = false;
    bool read = false;
    std::vector<ResponseInterval> intervals;
  };
  std::vector<Slot> slots(files.size());
  std::vector<std::size_t> toRead;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (stop.stop_requested()) return IntervalsResult::cancellation();
    Slot& slot = slots[i];
    if (cache != nullptr) {
      slot.key = ResponseHistoryCache::fileKey(provider, kind, files[i]);
      slot.revision = ResponseHistoryCache::revision(files[i]);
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
    std::vector<std::uint64_t> sizes(files.size());
    for (std::size_t i : toRead) sizes[i] = fileSize(files[i]);
    std::stable_sort(toRead.begin(), toRead.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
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
        Slot& slot = slots[toRead[n]];
        IntervalsResult result = read(files[toRead[n]]);
        if (result.cancelled || (!result.value && stop.stop_requested())) {
          cancelled = true;
          break;
        }
        if (result.value) {
          slot.intervals = std::move(*result.value);
          slot.read = true;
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
    if (cache != nullptr && !slot.fromCache && slot.key && slot.revision) {
      cache->storeIfUnchanged(*slot.key, *slot.revision, files[i], slot.intervals);
    }
    all.insert(all.end(), std::make_move_iterator(slot.intervals.begin()),
               std::make_move_iterator(slot.intervals.end()));
  }
  if (!files.empty() && !anyRead) return IntervalsResult::none();
  return IntervalsResult::of(std::move(all));
}

}  // namespace qm
