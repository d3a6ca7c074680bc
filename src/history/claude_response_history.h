#pragma once
// The waits read from Claude Code's transcripts: after a finished assistant turn until the
// user's next own message, and after the assistant's question tool call until the answer.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/date.h"
#include "history/cancellable_result.h"
#include "history/response_history_cache.h"
#include "history/response_interval.h"

namespace qm {

struct ClaudeResponseHistory {
  // What is remembered of a record while its file is read, under the record's "uuid".
  struct Parent {
    std::optional<std::string_view> id;  // the record's "parentUuid", kept by the FileState
    bool transparent = false;            // attachments and stop-hook summaries
    std::optional<Date> finishedAt;      // an assistant record whose turn ended here
  };

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <typename Value>
  using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

  // Everything one transcript's reading keeps; nothing links records of different files.
  struct FileState {
    // The ids of a file's records live as long as the file is read, so they and the map's
    // nodes come from one growing buffer instead of an allocation each.
    std::pmr::monotonic_buffer_resource arena{std::size_t{16} << 10};
    std::pmr::unordered_map<std::string_view, Parent, StringHash, std::equal_to<>> parents{
        &arena};
    StringMap<Date> pendingQuestions;  // question tool-call id → when it was asked
    std::vector<ResponseInterval> intervals;

    // A copy of `text` that lives as long as the state.
    std::string_view keep(std::string_view text);
  };

  // One content block of a message, as far as the reader looks at it.
  struct Block {
    std::optional<std::string_view> type;
    std::optional<std::string_view> name;
    std::optional<std::string_view> id;
    std::optional<std::string_view> toolUseID;
    bool isError = false;
  };

  // Handles transcript lines for one thread; keeps its JSON parser between lines and files.
  class LineParser {
   public:
    // Records whose time lies outside [from, to] are ignored.
    LineParser(Date from, Date to);
    ~LineParser();
    LineParser(const LineParser&) = delete;
    LineParser& operator=(const LineParser&) = delete;

    // Applies one line to `state`. `readablePadding` is how many readable bytes follow the line
    // in memory; with fewer than the parser needs, the line is copied first.
    void parseLine(std::string_view line, FileState& state, std::size_t readablePadding = 0);
    // False for a line that the byte prefilters on its first 512 bytes reject (a tool result
    // while no question is pending, an API request record); such a line is never parsed.
    bool wantsLine(std::string_view head, const FileState& state) const;

   private:
    struct Implementation;
    std::unique_ptr<Implementation> implementation_;
  };

  // The intervals of every transcript under `<root>/projects`. The cache is used only for the
  // unbounded range (distant past to distant future). Transcripts are parsed on up to
  // `threadCount` threads (0: one per core); the cache is consulted and filled on the calling
  // thread, and results are joined in path order, so the outcome equals a sequential run.
  // Absent when the transcripts folder cannot be listed, or holds transcripts none of which
  // could be read; cancelled when `stop` was requested.
  static CancellableResult<std::vector<ResponseInterval>> intervals(
      const std::filesystem::path& root, Date from, Date to, ResponseHistoryCache* cache,
      const std::stop_token& stop, unsigned threadCount = 0);

  // The intervals of one transcript; absent when it cannot be read, cancelled on request.
  static CancellableResult<std::vector<ResponseInterval>> fileIntervals(
      const std::filesystem::path& file, Date from, Date to, const std::stop_token& stop);

  // Whether a user record is the user's own message: string content that, without leading and
  // trailing white space, is not empty and does not begin with "<"; otherwise a "text" or
  // "image" block.
  static bool isOwnUserMessage(std::optional<std::string_view> content,
                               std::span<const Block> blocks);
};

}  // namespace qm
