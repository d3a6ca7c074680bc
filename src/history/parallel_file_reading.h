#pragma once
// Reads the files of one history folder on several threads through the cache: the cache is
// consulted and filled on the calling thread, the files it does not hold are read on up to one
// thread per core, largest first, and the results are joined in the files' order, so the outcome
// equals a run on one thread.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "history/cancellable_result.h"
#include "history/response_history_cache.h"
#include "history/response_interval.h"
#include "sessions/usage_model.h"

namespace qm {

using IntervalsResult = CancellableResult<std::vector<ResponseInterval>>;

// Reads one file: its intervals, none when it cannot be read, or cancellation. Each thread gets
// its own, so it may keep buffers between files.
using FileIntervalsReader = std::function<IntervalsResult(const std::filesystem::path& file)>;
using FileIntervalsReaderFactory = std::function<FileIntervalsReader()>;

// The intervals of `files` in their order. With a cache, a file's entry is keyed by the tool's
// raw value, `kind` and its absolute path and kept under the file's revision; a file read is
// stored only when its revision did not change meanwhile. Files that cannot be read are left out.
// None when `files` is not empty and none of them could be read (or taken from the cache);
// cancelled when `stop` is requested. `threadCount` 0 means one thread per core. An exception
// thrown by a reader ends every thread and is passed on.
IntervalsResult readFilesInParallel(std::span<const std::filesystem::path> files,
                                    ResponseHistoryCache* cache, UsageLimitProbeProvider provider,
                                    std::string_view kind,
                                    const FileIntervalsReaderFactory& makeReader,
                                    const std::stop_token& stop, unsigned threadCount);
// The same with each file's attributes already read as lstat reads them (`attributes[i]` those of
// `files[i]`), as the walk that found the files has them: they give the reading order and the
// cache's revisions without a second look-up per file.
IntervalsResult readFilesInParallel(std::span<const std::filesystem::path> files,
                                    std::span<const struct stat> attributes,
                                    ResponseHistoryCache* cache, UsageLimitProbeProvider provider,
                                    std::string_view kind,
                                    const FileIntervalsReaderFactory& makeReader,
                                    const std::stop_token& stop, unsigned threadCount);

}  // namespace qm
