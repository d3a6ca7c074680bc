/*
 * Keeps computed intervals by source key, each valid for one exact revision string. The
 * constructor loads them from a JSON file and save() writes them back. intervals() compares a
 * file's present revision with the stored one and on a mismatch runs the computation, storing its
 * result if the file is still the same afterwards. Hits and stores mark their key as used, and
 * save() drops every other entry, so it belongs after all sources of a load have been visited.
 */
#include "history/response_history_cache.h"

#include <sys/stat.h>

#include <charconv>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/bundle_info.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "response-history-v1.json";

// Shortest decimal that reads back as the same double, in fixed notation.
void appendNumber(std::string& out, double value, bool fixed) {
  char buffer[400];  // fixed notation of the largest double needs 309 digits
  auto result = fixed
                    ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                    : std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating null; result.ptr marks the end of the digits.
  out.append(buffer, result.ptr);
}

// A JSON string. Plain ASCII text is copied as it is; anything else goes through the project's
// JSON writer, which escapes and repairs invalid UTF-8.
void appendString(std::string& out, std::string_view text) {
  bool plain = true;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and the comparison below would
    // miss them.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
  } else {
    out.append(dumpJson(Json(std::string(text))));
  }
}

std::optional<struct stat> attributes(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  return info;
}

}  // namespace

std::optional<fs::path> ResponseHistoryCache::defaultLocation() {
  const fs::path home = cacheHomeDirectory();
  if (!home.is_absolute()) return std::nullopt;  // no home folder known
  const std::string folder = BundleInfo::bundleIdentifier();
  // The identifier names one folder; a value that would lead elsewhere gives no cache.
  if (folder == "." || folder == ".." || folder.find('/') != std::string::npos) {
    return std::nullopt;
  }
  return home / folder / kFileName;
}

ResponseHistoryCache::ResponseHistoryCache(std::optional<fs::path> location,
                                           std::size_t maxFileBytes)
    : location_(std::move(location)) {
  if (!location_) return;
  FileReadResult file = readFileCapped(*location_, maxFileBytes);
  if (!file) return;
  // Entries are taken over only when the whole text decoded. changed_ stays false, so a load in
  // which every entry is a hit writes nothing.
  if (auto entries = decode(*file.contents)) entries_ = std::move(*entries);
}

std::optional<std::string> ResponseHistoryCache::revision(const fs::path& file) {
  auto info = attributes(file);
  if (!info) return std::nullopt;
  return revision(*info);
}

// For example, device 5, file number 12 and 300 bytes, modified exactly 1000 s after the reference
// date, give "5:12:300:1000.0".
std::string ResponseHistoryCache::revision(const struct stat& info) {
  std::string text = std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' +
                     std::to_string(info.st_size) + ':';
  // The whole seconds are shifted to the reference date before the nanoseconds are added; the
  // smaller number leaves more of the double's precision for the fraction.
  const double modified = static_cast<double>(info.st_mtim.tv_sec) -
                          Date::kReferenceDateOffsetSeconds +
                          static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  const std::size_t start = text.size();
  appendNumber(text, modified, true);
  if (text.find('.', start) == std::string::npos) text += ".0";
  return text;
}

// Size and time are left out, so the identity stays the same while a file grows, and two hard
// links to one file share it.
std::optional<std::string> ResponseHistoryCache::fileIdentity(const fs::path& file) {
  auto info = attributes(file);
  if (!info) return std::nullopt;
  return std::to_string(info->st_dev) + ':' + std::to_string(info->st_ino);
}

std::optional<std::string> ResponseHistoryCache::fileKey(UsageLimitProbeProvider provider,
                                                         std::string_view kind,
                                                         const fs::path& file) {
  std::error_code error;
  // This makes the path absolute but resolves no symbolic links, so one file reached through two
  // paths gets two keys.
  const fs::path absolute = fs::absolute(file, error);
  if (error || !isValidUtf8(absolute.native())) return std::nullopt;
  std::string key(toString(provider));
  key += ':';
  key += kind;
  key += ':';
  key += absolute.native();
  return key;
}

const std::vector<ResponseInterval>* ResponseHistoryCache::cachedIntervals(
    const std::string& key, const std::string& revision) {
  auto found = entries_.find(key);
  // A stale entry stays in the map but is not marked used. Unless store() replaces it, the next
  // save() removes it.
  if (found == entries_.end() || found->second.revision != revision) return nullptr;
  used_.insert(key);
  return &found->second.intervals;
}

void ResponseHistoryCache::store(const std::string& key, std::string revision,
                                 std::vector<ResponseInterval> intervals) {
  used_.insert(key);
  entries_.insert_or_assign(key, Entry{std::move(revision), std::move(intervals)});
  changed_ = true;
}

void ResponseHistoryCache::storeIfUnchanged(const std::string& key, const std::string& revision,
                                            const fs::path& file,
                                            std::vector<ResponseInterval> intervals) {
  // An absent revision equals no string, so a file deleted in the meantime is treated like a
  // changed one. The qualified name is needed because the parameter hides the function.
  if (ResponseHistoryCache::revision(file) == revision) {
    store(key, revision, std::move(intervals));
  }
}

CancellableResult<std::vector<ResponseInterval>> ResponseHistoryCache::intervals(
    const fs::path& file, UsageLimitProbeProvider provider, std::string_view kind,
    const Computation& compute) {
  const auto key = fileKey(provider, kind, file);
  // The revision must be taken before the computation. Taken afterwards, it could label intervals
  // from a half-written file as current, and the missing rest would not be read until the next
  // change.
  const auto revision = ResponseHistoryCache::revision(file);
  if (!key || !revision) return compute();
  if (const auto* stored = cachedIntervals(*key, *revision)) {
    return CancellableResult<std::vector<ResponseInterval>>::of(*stored);
  }
  auto result = compute();
  // The intervals are copied into the cache, not moved, because the result is still returned to
  // the caller.
  if (result.value) storeIfUnchanged(*key, *revision, file, *result.value);
  return result;
}

void ResponseHistoryCache::save() {
  if (!location_) return;
  // Keys enter used_ only when they are in entries_, so equal sizes mean that every entry was
  // used. With 10 entries loaded and 9 used, the sizes differ and the file is rewritten with 9.
  if (!changed_ && used_.size() == entries_.size()) return;
  std::erase_if(entries_, [&](const auto& entry) { return !used_.contains(entry.first); });
  if (!ensurePrivateDirectory(location_->parent_path(), DirectoryLink::keep)) return;
  // Unflushed: waiting for the disk cost a load up to a tenth of a second, and a file cut by a
  // crash fails to decode and only makes the next load read everything.
  writeFileAtomically(*location_, encode(entries_), 0600, nullptr, Durability::unflushed);
}

// Appends the JSON text by hand in one pass. The two flags put commas between items only, so no
// entries give "{}" and an entry without intervals gives "intervals":[].
std::string ResponseHistoryCache::encode(const std::unordered_map<std::string, Entry>& entries) {
  std::string out;
  out.push_back('{');
  bool firstEntry = true;
  for (const auto& [key, entry] : entries) {
    if (!firstEntry) out.push_back(',');
    firstEntry = false;
    appendString(out, key);
    out += ":{\"revision\":";
    appendString(out, entry.revision);
    out += ",\"intervals\":[";
    bool firstInterval = true;
    for (const ResponseInterval& interval : entry.intervals) {
      if (!firstInterval) out.push_back(',');
      firstInterval = false;
      out += "{\"id\":";
      appendString(out, interval.id);
      out += ",\"metric\":\"";
      out += toString(interval.metric);
      out += "\",\"start\":";
      // The shortest form may carry an exponent, as in 1e+20, which JSON allows; only the revision
      // needs fixed notation.
      appendNumber(out, interval.start.secondsSinceReferenceDate(), false);
      out += ",\"end\":";
      appendNumber(out, interval.end.secondsSinceReferenceDate(), false);
      out.push_back('}');
    }
    out += "]}";
  }
  out.push_back('}');
  return out;
}

// All or nothing: the first invalid entry discards everything read so far. An empty interval list
// is valid and later counts as a hit, so a source that yielded nothing is not read again while
// unchanged.
std::optional<std::unordered_map<std::string, ResponseHistoryCache::Entry>>
ResponseHistoryCache::decode(std::string_view text) {
  auto document = parseJsonValue(text);
  if (!document || !document->is_object()) return std::nullopt;
  std::unordered_map<std::string, Entry> entries;
  entries.reserve(document->size());
  for (const auto& [key, value] : document->items()) {
    auto revision = jsonString(value, "revision");
    const Json* list = jsonArray(value, "intervals");
    if (!revision || list == nullptr) return std::nullopt;
    Entry entry{std::move(*revision), {}};
    entry.intervals.reserve(list->size());
    for (const Json& item : *list) {
      auto interval = ResponseInterval::fromJson(item);
      if (!interval) return std::nullopt;
      entry.intervals.push_back(std::move(*interval));
    }
    entries.insert_or_assign(key, std::move(entry));
  }
  return entries;
}

}  // namespace qm
