#pragma once
// Two files the Claude desktop app keeps in its support folder, read here and never written:
// "plan-usage-history.json" (its plan usage over time, per organization) and
// "ccd-limit-auto-resume.json" (when its rate-limited desktop sessions may resume).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "sessions/usage_model.h"

namespace qm {

// Neither file is read when it is 1 MiB or larger.
inline constexpr std::size_t kClaudeDesktopFileMaxBytes = 1024 * 1024 - 1;

// The whole file when it is a regular file below 1 MiB; absent otherwise.
std::optional<std::string> readClaudeDesktopFile(const std::filesystem::path& path);

// "plan-usage-history.json": {"version": 2, "samples": [{"t": ms since 1970, "org"?: id,
// "u": {"fh": percent, "sd": percent, …}}, …]}. A missing required key or a value of the wrong
// type anywhere makes the whole file undecodable.
struct ClaudeDesktopUsageHistory {
  using Snapshot = ClaudeDesktopUsageSnapshot;

  struct Sample {
    double t = 0;                    // milliseconds since 1970
    std::optional<std::string> org;  // organization id
    std::map<std::string, double> u; // used percent by window key
  };

  std::int64_t version = 0;
  std::vector<Sample> samples;

  static std::optional<ClaudeDesktopUsageHistory> decode(std::string_view data);
  static std::optional<ClaudeDesktopUsageHistory> fromJson(const Json& json);

  // The latest sample of `organization` taken in the five hours up to `now` (both ends included)
  // that yields a window: "fh" (300 min) and "sd" (10080 min), at most 100 %, without reset
  // times. The first of equal times wins. Only version 2 is read.
  std::optional<Snapshot> snapshot(std::string_view organization, Date now) const;
};

struct ProviderUsageLimits {
  // "ccd-limit-auto-resume.json": {"windows": {<any key>: {<desktop session id>:
  // {"resetsAt": seconds since 1970}}}}. Any other shape makes the whole file undecodable.
  struct Store {
    struct Window {
      double resetsAt = 0;
    };
    std::map<std::string, std::map<std::string, Window>> windows;

    static std::optional<Store> decode(std::string_view data);
  };

  // When all the given desktop sessions may resume: for each entry of the file that holds a
  // reset in the coming five hours for every one of `desktopIDs`, the earliest of those; the
  // earliest over all entries. Absent for an empty id set (the file is then not decoded), for an
  // undecodable file and when no entry qualifies.
  static std::optional<Date> desktopExhaustedUntil(std::string_view data,
                                                   const std::set<std::string>& desktopIDs,
                                                   Date now);
};

}  // namespace qm
