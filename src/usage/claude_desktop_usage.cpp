/*
 * Decodes two JSON files and answers one question about each: the latest recent usage of an
 * organization, and the time when a set of sessions may resume. Decoding is strict and happens
 * first, so one malformed entry rejects its whole file. The queries are lenient: they skip values
 * that are not finite, out of range or too far from `now`. Both take `now` as an argument and keep
 * no state between calls.
 */
#include "usage/claude_desktop_usage.h"

#include <algorithm>
#include <cmath>

#include "base/files.h"

namespace qm {

namespace {

// The five hours a desktop sample or resume time may lie from now.
constexpr double kDesktopWindowSeconds = 5 * 60 * 60;

struct HistoryWindowKey {
  const char* id;
  std::int64_t durationMinutes;
};
constexpr HistoryWindowKey kHistoryWindows[] = {{"fh", 300}, {"sd", 10080}};

std::optional<ClaudeDesktopUsageHistory::Sample> decodeSample(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto t = jsonNumber(json, "t");
  const Json* u = jsonObject(json, "u");
  if (!t || !u) return std::nullopt;
  ClaudeDesktopUsageHistory::Sample sample;
  sample.t = *t;
  // An optional key may be missing or null; any other type fails the file.
  if (const Json* org = jsonMember(json, "org"); org && !org->is_null()) {
    if (!org->is_string()) return std::nullopt;
    sample.org = org->get<std::string>();
  }
  for (const auto& [key, value] : u->items()) {
    auto percent = jsonNumber(value);
    // Unlike an unknown key, which is stored as it is, a value that is not a number rejects the
    // sample, and fromJson() then gives up the file.
    if (!percent) return std::nullopt;
    sample.u[key] = *percent;
  }
  return sample;
}

}  // namespace

std::optional<std::string> readClaudeDesktopFile(const std::filesystem::path& path) {
  auto result = readFileCapped(path, kClaudeDesktopFileMaxBytes);
  return std::move(result.contents);
}

std::optional<ClaudeDesktopUsageHistory> ClaudeDesktopUsageHistory::decode(std::string_view data) {
  auto json = parseJsonValue(data);
  if (!json) return std::nullopt;
  return fromJson(*json);
}

std::optional<ClaudeDesktopUsageHistory> ClaudeDesktopUsageHistory::fromJson(const Json& json) {
  auto version = jsonInteger(json, "version");
  const Json* samples = jsonArray(json, "samples");
  if (!version || !samples) return std::nullopt;
  ClaudeDesktopUsageHistory history;
  history.version = *version;
  history.samples.reserve(samples->size());
  for (const auto& item : *samples) {
    auto sample = decodeSample(item);
    if (!sample) return std::nullopt;
    history.samples.push_back(std::move(*sample));
  }
  return history;
}

std::optional<ClaudeDesktopUsageSnapshot> ClaudeDesktopUsageHistory::snapshot(
    std::string_view organization, Date now) const {
  if (version != 2) return std::nullopt;
  // With `now` at 100000 s the range starts at 82000 s, so a sample whose t is 90000000 ms, or
  // 90000 s, is accepted.
  const Date start = now.addingSeconds(-kDesktopWindowSeconds);
  std::optional<Snapshot> latest;
  for (const auto& sample : samples) {
    if (!sample.org || *sample.org != organization) continue;
    const double seconds = sample.t / 1000;
    if (!std::isfinite(seconds) || seconds <= 0) continue;
    const Date observedAt = Date::fromSecondsSince1970(seconds);
    if (observedAt < start || observedAt > now) continue;
    std::vector<ProviderUsageWindow> windows;
    for (const auto& key : kHistoryWindows) {
      auto found = sample.u.find(key.id);
      if (found == sample.u.end()) continue;
      const double used = found->second;
      // An unusable value drops just this window; the sample can still count through its other
      // one.
      if (!std::isfinite(used) || used < 0) continue;
      windows.push_back(ProviderUsageWindow{key.id, key.durationMinutes,
                                            std::min(used, ProviderUsageWindow::fullWindowLimit),
                                            std::nullopt});
    }
    // A newer sample without a usable window is passed over here, so it cannot hide an older one
    // that has some.
    if (windows.empty()) continue;
    if (!latest || observedAt > latest->observedAt) {
      latest = Snapshot{observedAt, std::move(windows)};
    }
  }
  return latest;
}

std::optional<ProviderUsageLimits::Store> ProviderUsageLimits::Store::decode(
    std::string_view data) {
  auto json = parseJsonValue(data);
  if (!json) return std::nullopt;
  const Json* entries = jsonObject(*json, "windows");
  if (!entries) return std::nullopt;
  Store store;
  for (const auto& [entryKey, sessions] : entries->items()) {
    if (!sessions.is_object()) return std::nullopt;
    // Creates the entry even when its object is empty. Such an entry never qualifies later,
    // because the wanted ids are not found in it.
    auto& decoded = store.windows[entryKey];
    for (const auto& [sessionID, window] : sessions.items()) {
      auto resetsAt = jsonNumber(window, "resetsAt");
      if (!resetsAt) return std::nullopt;
      decoded[sessionID] = Window{*resetsAt};
    }
  }
  return store;
}

std::optional<Date> ProviderUsageLimits::desktopExhaustedUntil(
    std::string_view data, const std::set<std::string>& desktopIDs, Date now) {
  if (desktopIDs.empty()) return std::nullopt;
  auto store = Store::decode(data);
  if (!store) return std::nullopt;
  const Date latestAllowed = now.addingSeconds(kDesktopWindowSeconds);
  std::optional<Date> earliest;
  for (const auto& [entryKey, sessions] : store->windows) {
    std::optional<Date> entryEarliest;
    // An entry counts only if all the ids pass. Take ids A and B with `now` at 1000, so resets up
    // to 19000 are allowed: an entry with A at 4000 and B at 7000 yields 4000, one with A at 2000
    // and no B is skipped, and so is one with A at 3000 and B at 20000. The result is 4000.
    bool everyID = true;
    for (const auto& id : desktopIDs) {
      auto window = sessions.find(id);
      if (window == sessions.end()) {
        everyID = false;
        break;
      }
      const double seconds = window->second.resetsAt;
      if (!std::isfinite(seconds) || seconds <= 0) {
        everyID = false;
        break;
      }
      const Date resetsAt = Date::fromSecondsSince1970(seconds);
      // A reset exactly at `now` is already over and disqualifies the entry, while one exactly
      // five hours ahead still counts.
      if (resetsAt <= now || resetsAt > latestAllowed) {
        everyID = false;
        break;
      }
      if (!entryEarliest || resetsAt < *entryEarliest) entryEarliest = resetsAt;
    }
    if (!everyID || !entryEarliest) continue;
    if (!earliest || *entryEarliest < *earliest) earliest = entryEarliest;
  }
  return earliest;
}

}  // namespace qm
