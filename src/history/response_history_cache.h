#pragma once
// Remembers, per source (one transcript or rollout file, one Codex thread), the intervals read
// from it with a revision that changes whenever the source does, so a load reads only what
// changed. One JSON file, "response-history-v1.json", in the user's cache folder. Losing or
// corrupting it costs time, never results.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "history/cancellable_result.h"
#include "history/response_interval.h"
#include "sessions/usage_model.h"

namespace qm {

// Owned by the one load that opened it, on that load's own thread; no locks.
class ResponseHistoryCache {
 public:
  struct Entry {
    std::string revision;  // of the source when the intervals were computed
    std::vector<ResponseInterval> intervals;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // A file this large is not read: it is treated as an empty cache and rewritten.
  static constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

  // <cache home>/<bundle identifier>/response-history-v1.json; absent without a usable cache
  // folder.
  static std::optional<std::filesystem::path> defaultLocation();

  // Reads the file at `location`. A missing location or file, an unreadable or oversized file,
  // and any decoding failure (one bad entry is enough) give an empty cache.
  explicit ResponseHistoryCache(std::optional<std::filesystem::path> location,
                                std::size_t maxFileBytes = kMaxFileBytes);

  // "<file system>:<file number>:<size>:<modification time>", the time in seconds since
  // 2001-01-01 UTC as the shortest fixed-notation decimal that reads back as the same double,
  // with at least one fractional digit. Absent when the attributes cannot be read. A symbolic
  // link is described itself, not followed.
  static std::optional<std::string> revision(const std::filesystem::path& file);
  // The revision from attributes already read with lstat.
  static std::string revision(const struct stat& attributes);
  // "<file system>:<file number>", or absent like `revision`.
  static std::optional<std::string> fileIdentity(const std::filesystem::path& file);

  // "<tool>:<kind>:<absolute path>". Absent when the path is not valid UTF-8: it could not be
  // written to the file as it is, so such a source is read every time instead of cached.
  static std::optional<std::string> fileKey(UsageLimitProbeProvider provider, std::string_view kind,
                                            const std::filesystem::path& file);

  // The stored intervals when `key` is stored with exactly this revision (the key is then used);
  // null otherwise, and nothing changes. The pointer lives until the next `store`.
  const std::vector<ResponseInterval>* cachedIntervals(const std::string& key,
                                                       const std::string& revision);
  // Stores (or replaces) the entry, marks the key used and the cache changed.
  void store(const std::string& key, std::string revision, std::vector<ResponseInterval> intervals);
  // Stores the intervals computed from `file` when its revision is still `revision`; a file
  // that changed while it was read, or whose attributes can no longer be read, stores nothing
  // and is read again next time.
  void storeIfUnchanged(const std::string& key, const std::string& revision,
                        const std::filesystem::path& file, std::vector<ResponseInterval> intervals);

  using Computation = std::function<CancellableResult<std::vector<ResponseInterval>>()>;
  // Get-or-compute for one file: the stored intervals when its revision matches, else the
  // computation's result, stored if the file did not change meanwhile. A file without revision
  // (or key) is computed and never stored. A failed computation is passed on, nothing stored.
  CancellableResult<std::vector<ResponseInterval>> intervals(const std::filesystem::path& file,
                                                             UsageLimitProbeProvider provider,
                                                             std::string_view kind,
                                                             const Computation& compute);

  // Writes the used entries when something was stored or something must be pruned: folder
  // created 0700 (an existing one of ours made 0700, one of another user refused), file written
  // atomically with mode 0600 and not flushed to the disk (a file cut by a crash decodes as an
  // empty cache). Every failure is swallowed and leaves the old file in place.
  void save();

  const std::optional<std::filesystem::path>& location() const { return location_; }
  const std::unordered_map<std::string, Entry>& entries() const { return entries_; }
  const std::unordered_set<std::string>& used() const { return used_; }
  bool changed() const { return changed_; }

  // The file's text for `entries`: compact JSON, no fixed member order.
  static std::string encode(const std::unordered_map<std::string, Entry>& entries);
  // The entries of a file's text; absent when the text is not a map of valid entries.
  static std::optional<std::unordered_map<std::string, Entry>> decode(std::string_view text);

 private:
  std::optional<std::filesystem::path> location_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_set<std::string> used_;
  bool changed_ = false;
};

}  // namespace qm
