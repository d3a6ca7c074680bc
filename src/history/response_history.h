#pragma once
// The reports of every agent tool and of all of them together.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/date.h"
#include "history/cancellable_result.h"
#include "history/response_history_cache.h"
#include "history/response_history_report.h"
#include "history/response_interval.h"
#include "history/transcript_line_reader.h"
#include "sessions/usage_model.h"

namespace qm {

struct ResponseHistoryReports {
  std::map<UsageLimitProbeProvider, ResponseHistoryReport> individual;  // one per tool given
  // Over all tools, or the only tool's report; absent when no tool was given.
  std::optional<ResponseHistoryReport> combined;

  friend bool operator==(const ResponseHistoryReports&, const ResponseHistoryReports&) = default;
};

struct ResponseHistory {
  // The intervals of one agent tool over its whole history, read through `cache`: from its
  // default root ($CLAUDE_CONFIG_DIR or $CODEX_HOME when set, else ".claude" or ".codex" in
  // `home`) and from the folder of every profile of this tool, in order, each location read once
  // (symbolic links resolved). A Codex root whose history database cannot be used is read from
  // its rollout files in full; otherwise the database's intervals are joined by the synchronous
  // questions of the rollout files. None when no root had any data; cancelled on request.
  static CancellableResult<std::vector<ResponseInterval>> intervals(
      UsageLimitProbeProvider provider, std::span<const UsageProfile> profiles,
      ResponseHistoryCache* cache, const std::stop_token& stop, const std::filesystem::path& home);

  // One report per tool in `intervals`, and the combined report over the tools' lists in map
  // order (codex, claude) with each id prefixed by the tool's raw value and ":".
  static ResponseHistoryReports reports(
      const std::map<UsageLimitProbeProvider, std::vector<ResponseInterval>>& intervals, Date now,
      Date comparisonDate, const Calendar& calendar);

  // The transcript files below `folder`, sorted by path: regular files whose extension is exactly
  // "jsonl", modified at or after `modifiedSince`. Hidden files and folders, folders named in
  // `skipping`, symbolic links and folders that cannot be listed are passed over. Absent when
  // `folder` itself cannot be read or listed.
  static std::optional<std::vector<std::filesystem::path>> transcriptFiles(
      const std::filesystem::path& folder, Date modifiedSince,
      std::span<const std::string> skipping);
  // The same files with the attributes the walk read for each (as lstat reads them), in the
  // same order: `attributes[i]` describes `paths[i]`.
  struct DescribedFiles {
    std::vector<std::filesystem::path> paths;
    std::vector<struct stat> attributes;
  };
  static std::optional<DescribedFiles> describedTranscriptFiles(
      const std::filesystem::path& folder, Date modifiedSince,
      std::span<const std::string> skipping);

  // The lines of `file` in order, in bounded memory (see TranscriptLineReader).
  static LineReadResult readLines(const std::filesystem::path& file, const std::stop_token& stop,
                                  const TranscriptLineReader::LineHandler& onLine);
};

}  // namespace qm
