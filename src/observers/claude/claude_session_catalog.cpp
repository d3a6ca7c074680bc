/*
 * Collects saved sessions from two places on disk: the desktop records under the home folder and
 * the command-line transcripts under each configuration folder. An update lists the folders,
 * parses a file only when its time or size differs from the cached facts, and keeps one session
 * per id. The desktop pass must come first, because the resume ids it finds decide which
 * transcripts are passed over. Parsed files and the finished session map stay in the object
 * between calls, and the map is rebuilt only when something changed. Files that cannot be read or
 * decoded give no session and no error.
 */
#include "observers/claude/claude_session_catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/uuid.h"
#include "observers/claude/claude_registry_entry.h"

namespace qm {

namespace fs = std::filesystem;

namespace {


// What one directory listing tells about an entry, without following symbolic links: a link is
// neither a folder nor a regular file here.
struct FolderEntry {
  std::string name;
  // While this is false the fields below hold only their defaults, so readers of an entry test it
  // first.
  bool statKnown = false;
  bool directory = false;
  bool regularFile = false;
  std::int64_t size = 0;
  Date modifiedAt;
};

// The entries of `folder` that are not hidden, with their facts; nothing when it cannot be listed.
std::vector<FolderEntry> listFolder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return entries;
  // On success the stream owns fd, which stays usable for fstatat until closedir. On failure fd is
  // still ours and has to be closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return entries;
  }
  while (dirent* item = ::readdir(dir)) {
    std::string_view name(item->d_name);
    // This also drops "." and "..", which would otherwise send the folder walk back into itself or
    // upwards.
    if (name.empty() || name.front() == '.') continue;
    FolderEntry entry;
    entry.name = std::string(name);
    struct stat info {};
    // The name is looked up relative to the open folder. A file that vanished since readdir named
    // it keeps statKnown false, and the callers skip it.
    if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.statKnown = true;
      entry.directory = S_ISDIR(info.st_mode);
      entry.regularFile = S_ISREG(info.st_mode);
      entry.size = static_cast<std::int64_t>(info.st_size);
      // Nanoseconds are cut to whole microseconds; this value is what the cache compares to see
      // whether a file changed.
      entry.modifiedAt = Date::fromMicrosecondsSince1970(
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000 + info.st_mtim.tv_nsec / 1000);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);  // closes fd too
  return entries;
}

// A symbolic link to a folder is left out, since its own facts are those of a link, so the walk
// does not leave the tree through one.
std::vector<FolderEntry> subfolders(const fs::path& folder) {
  std::vector<FolderEntry> result;
  for (auto& entry : listFolder(folder)) {
    if (entry.statKnown && entry.directory) result.push_back(std::move(entry));
  }
  return result;
}

// "name.ext" → ("name", "ext"); the extension is what follows the last dot of a non-hidden name.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
  // "a.b.json" gives ("a.b", "json"), and "name." gives an empty extension. Both parts are views
  // into `name`, which has to outlive them.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Optional members: missing or null is absent (`true` returned, `out` empty); any other type
// than the expected one fails the record (`false`).
bool optionalString(const Json& object, std::string_view key, std::optional<std::string>& out) {
  const Json* value = jsonMember(object, key);
  if (value == nullptr || value->is_null()) return true;
  // A value of another type leaves `out` empty, and that is what turns the answer into false.
  out = jsonString(value);
  return out.has_value();
}

bool optionalBool(const Json& object, std::string_view key, std::optional<bool>& out) {
  const Json* value = jsonMember(object, key);
  if (value == nullptr || value->is_null()) return true;
  out = jsonBool(value);
  return out.has_value();
}

std::string sessionTitle(const std::optional<std::string>& title) {
  if (!title) return std::string(kDefaultClaudeSessionTitle);
  // Emptiness is tested after trimming and limiting, so a title of white space alone also gets the
  // default.
  std::string trimmed = limitedSessionTitle(trimmedWhitespace(*title));
  return trimmed.empty() ? std::string(kDefaultClaudeSessionTitle) : trimmed;
}

// --- Desktop records --------------------------------------------------------------------------

struct DesktopRecord {
  std::string sessionId;
  std::optional<std::string> cliSessionId;
  std::optional<std::string> cwd;
  std::optional<std::string> title;
  // Milliseconds since 1970; parseDesktopRecord divides by 1000.
  double lastActivityAt = 0;
  std::optional<bool> isArchived;
};

std::optional<DesktopRecord> decodeDesktopRecord(std::string_view text) {
  auto json = parseJsonValue(text);
  if (!json || !json->is_object()) return std::nullopt;
  DesktopRecord record;
  auto sessionId = jsonString(*json, "sessionId");
  auto lastActivityAt = jsonNumber(*json, "lastActivityAt");
  // These two members are required. A wrong type in an optional member further down rejects the
  // whole record too, rather than just that member.
  if (!sessionId || !lastActivityAt) return std::nullopt;
  record.sessionId = std::move(*sessionId);
  record.lastActivityAt = *lastActivityAt;
  if (!optionalString(*json, "cliSessionId", record.cliSessionId) ||
      !optionalString(*json, "cwd", record.cwd) || !optionalString(*json, "title", record.title) ||
      !optionalBool(*json, "isArchived", record.isArchived)) {
    return std::nullopt;
  }
  return record;
}

std::optional<AgentSession> parseDesktopRecord(std::int64_t size, const fs::path& file,
                                               std::string_view expectedId) {
  // The listed size refuses large files without opening them. The read has its own cap, one byte
  // below the limit, because the file may have grown since it was listed.
  if (size >= ClaudeSessionCatalog::kDesktopRecordSizeLimit) return std::nullopt;
  auto read = readFileCapped(file, ClaudeSessionCatalog::kDesktopRecordSizeLimit - 1,
                             /*followSymlinks=*/false);
  if (!read) return std::nullopt;
  auto record = decodeDesktopRecord(*read.contents);
  // The id inside the record must equal the file's base name, "local_" included. An absent
  // isArchived counts as not archived.
  if (!record || record->sessionId != expectedId || record->isArchived == true) return std::nullopt;

  AgentSession session;
  session.id = "claude:" + record->sessionId;
  session.provider = "Claude";
  session.project = record->cwd && !record->cwd->empty() ? lastPathComponent(*record->cwd) : "";
  session.title = sessionTitle(record->title);
  session.status = SessionStatus::unknown;
  session.observed = false;
  session.navigation.directory = record->cwd.value_or("");
  session.navigation.desktopID = record->sessionId;
  // update() reads this id to leave out the transcript of the same session.
  session.navigation.resumeID = record->cliSessionId;
  session.navigation.liveClaudeProcess = false;
  session.navigation.lastKnownTarget = SessionOpenTarget::desktop;
  double seconds = record->lastActivityAt / 1000.0;
  // NaN fails the first test and infinity the second. Zero, negative and unusable times leave the
  // date absent, which ranks as the oldest when two records share an id. 1700000000000 becomes
  // 1700000000 seconds.
  if (seconds > 0 && std::isfinite(seconds)) {
    session.lastActivityAt = Date::fromSecondsSince1970(seconds);
  }
  session.origin = SessionOrigin::desktop;
  session.usageAccountAttributionVerified = true;
  return session;
}

// --- Transcripts ------------------------------------------------------------------------------

struct TerminalRecord {
  std::string type;
  std::optional<std::string> sessionId;
  std::optional<std::string> cwd;
  std::optional<std::string> entrypoint;
  std::optional<std::string> timestamp;
  std::optional<std::string> customTitle;
  std::optional<std::string> aiTitle;
  std::optional<bool> isSidechain;
  std::optional<bool> isMeta;
};

std::optional<TerminalRecord> decodeTerminalRecord(std::string_view line) {
  auto json = parseJsonValue(line);
  if (!json || !json->is_object()) return std::nullopt;
  TerminalRecord record;
  auto type = jsonString(*json, "type");
  // Without a type the line is no record; appendBlockRecords skips such a line and goes on with
  // the next.
  if (!type) return std::nullopt;
  record.type = std::move(*type);
  if (!optionalString(*json, "sessionId", record.sessionId) ||
      !optionalString(*json, "cwd", record.cwd) ||
      !optionalString(*json, "entrypoint", record.entrypoint) ||
      !optionalString(*json, "timestamp", record.timestamp) ||
      !optionalString(*json, "customTitle", record.customTitle) ||
      !optionalString(*json, "aiTitle", record.aiTitle) ||
      !optionalBool(*json, "isSidechain", record.isSidechain) ||
      !optionalBool(*json, "isMeta", record.isMeta)) {
    return std::nullopt;
  }
  return record;
}

// The records of one block of a transcript that belong to the session, in file order. Every
// piece after a line feed counts as a line; the piece after the last line feed is cut or
// unfinished and is never used, nor the first one when the block starts inside a line.
void appendBlockRecords(std::string_view block, bool dropFirst, std::string_view sessionId,
                        std::vector<TerminalRecord>& records) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    // With dropFirst, the block "ab\ncd\nef" yields only "cd": "ab" may be the end of a longer
    // line and "ef" has no line feed yet.
    auto end = block.find('\n', start);
    if (end == std::string_view::npos) break;  // the last piece
    std::string_view piece = block.substr(start, end - start);
    start = end + 1;
    if (first && dropFirst) {
      first = false;
      continue;
    }
    first = false;
    auto record = decodeTerminalRecord(piece);
    // An absent sessionId differs from the wanted one, so lines that name no session are skipped
    // as well. Absent flags count as false.
    if (!record || record->sessionId != sessionId || record->isSidechain == true ||
        record->isMeta == true) {
      continue;
    }
    records.push_back(std::move(*record));
  }
}

// ISO 8601 internet date-time with fractional seconds; a time without them does not count.
std::optional<Date> parseTranscriptTimestamp(std::string_view text) {
  // "yyyy-MM-ddTHH:mm:ss" is 19 characters; the fraction must follow at once.
  if (text.size() <= 19 || text[19] != '.') return std::nullopt;
  return parseISO8601(text);
}

class ReadOnlyFile {
 public:
  // O_NONBLOCK keeps the open from waiting on a named pipe without a writer, and O_NOFOLLOW makes
  // it fail on a symbolic link. Opening can still succeed on things that are not regular files, so
  // isOpenRegularFile() has to be asked before reading.
  explicit ReadOnlyFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)) {}
  // The destructor closes the descriptor, so a copy would close it a second time.
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);  // a closing error changes nothing for a reader
  }
  bool isOpenRegularFile() const {
    struct stat info {};
    // The open descriptor is examined, not the path, so the answer holds for the very file that is
    // read even if the path is replaced meanwhile.
    return fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  }
  // Up to `count` bytes from `offset`; absent on a read error.
  std::optional<std::string> read(std::int64_t offset, std::size_t count) const {
    std::string data(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
      // pread may return fewer bytes than asked for, hence the loop. It takes an explicit offset
      // and leaves the file position alone, so head and tail reads do not affect each other.
      ssize_t got = ::pread(fd_, data.data() + filled, count - filled,
                            static_cast<off_t>(offset) + static_cast<off_t>(filled));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      // End of file: the result is shorter than `count`, not absent.
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    data.resize(filled);
    return data;
  }

 private:
  int fd_;
};

// Reads at most one block from the start and one from the end, so the cost does not grow with the
// transcript. In a file longer than two blocks, what lies between them is not seen.
std::optional<AgentSession> parseTranscript(std::int64_t size, const fs::path& file,
                                            const std::string& baseName, const fs::path& registry) {
  constexpr std::size_t kBlock = ClaudeSessionCatalog::kTranscriptBlockBytes;
  ReadOnlyFile handle(file);
  if (!handle.isOpenRegularFile()) return std::nullopt;

  auto head = handle.read(0, kBlock);
  if (!head || head->empty()) return std::nullopt;
  std::vector<TerminalRecord> records;
  appendBlockRecords(*head, /*dropFirst=*/false, baseName, records);

  // The pointer leads into `records`, which may move its elements when the tail is appended. It is
  // therefore used at once and asked for again afterwards.
  auto firstEntrypoint = [&records]() -> const std::optional<std::string>* {
    for (const auto& record : records) {
      if (record.entrypoint) return &record.entrypoint;
    }
    return nullptr;
  };
  // A session started elsewhere (the desktop app, an editor) is not resumed from a terminal;
  // the head tells, so its tail is never read.
  if (auto entrypoint = firstEntrypoint(); entrypoint && **entrypoint != "cli") return std::nullopt;

  if (static_cast<std::int64_t>(head->size()) < size) {
    const auto blockSize = static_cast<std::int64_t>(kBlock);
    // In a file of one and a half blocks the tail starts half a block in, so some lines are
    // recorded twice. That does no harm: the loop below takes last values and the latest date, and
    // repeats change neither.
    std::int64_t offset = size > blockSize ? size - blockSize : 0;
    // When the tail cannot be read, the records of the head alone decide.
    if (auto tail = handle.read(offset, kBlock)) {
      appendBlockRecords(*tail, /*dropFirst=*/size > blockSize, baseName, records);
    }
  }

  auto entrypoint = firstEntrypoint();
  // The entrypoint may turn up first in the tail, so the test is repeated here; a transcript that
  // names none is refused.
  if (!entrypoint || **entrypoint != "cli") return std::nullopt;

  const std::string* directory = nullptr;
  const std::string* customTitle = nullptr;
  const std::string* aiTitle = nullptr;
  std::optional<Date> lastActivity;
  // Later records overwrite earlier ones, so the last folder and titles in file order win. The
  // pointers stay valid because `records` no longer grows.
  for (const auto& record : records) {
    if (record.cwd) directory = &*record.cwd;
    if (record.customTitle) customTitle = &*record.customTitle;
    if (record.aiTitle) aiTitle = &*record.aiTitle;
    // Other record types, such as one that carries only a title, do not count as activity.
    if ((record.type == "user" || record.type == "assistant") && record.timestamp) {
      lastActivity = latestDate(lastActivity, parseTranscriptTimestamp(*record.timestamp));
    }
  }
  if (directory == nullptr) return std::nullopt;
  // A custom title wins even when an AI title was written later. An empty custom title wins too
  // and then becomes the default title.
  const std::string* title = customTitle != nullptr ? customTitle : aiTitle;

  AgentSession session;
  session.id = "claude:" + baseName;
  session.provider = "Claude";
  session.project = directory->empty() ? "" : lastPathComponent(*directory);
  session.title =
      sessionTitle(title != nullptr ? std::optional<std::string>(*title) : std::nullopt);
  session.status = SessionStatus::unknown;
  session.observed = false;
  session.navigation.directory = *directory;
  session.navigation.resumeID = baseName;
  session.navigation.liveClaudeProcess = false;
  session.navigation.claudeRegistry = registry;
  session.navigation.lastKnownTarget = SessionOpenTarget::terminal;
  session.navigation.savedClaudeTranscript = file;
  session.lastActivityAt = lastActivity;
  session.origin = SessionOrigin::cli;
  session.usageAccountAttributionVerified = true;
  return session;
}

}  // namespace

fs::path claudeDesktopSessionsDirectory(const fs::path& home) {
  // Only builds the path. If the folder does not exist, listFolder returns nothing and the desktop
  // pass finds no sessions.
  return home / "Library" / "Application Support" / "Claude" / "claude-code-sessions";
}

std::map<std::string, AgentSession> ClaudeSessionCatalog::refresh(
    const fs::path& home, const std::vector<fs::path>& configDirectories) {
  // The answer of update() is not needed here: sessions_ is current either way, and the caller
  // gets a copy of it.
  update(home, configDirectories);
  return sessions_;
}

// Returns true when a file was parsed, disappeared or is no longer considered, or when the
// arguments differ from the last call. True does not promise that the resulting sessions differ.
bool ClaudeSessionCatalog::update(const fs::path& home,
                                  const std::vector<fs::path>& configDirectories) {
  // The winning session of each id, in the cache entries; copied out only when something changed.
  std::map<std::string, const AgentSession*> result;
  std::unordered_map<std::string, CachedFile> newFiles;
  bool changed = !updated_ || home != home_ || configDirectories != configDirectories_;

  using Parser = std::function<std::optional<AgentSession>(std::int64_t, const fs::path&)>;
  // `folder` and the entry's name are joined as text: an unchanged file then costs no path object.
  auto load = [&](const fs::path& folder, const FolderEntry& facts, const Parser& parser) {
    if (!facts.statKnown || !facts.regularFile) return;
    std::string key;
    key.reserve(folder.native().size() + 1 + facts.name.size());
    key.append(folder.native()).append("/").append(facts.name);
    const CachedFile* entry = nullptr;
    auto unchanged = [&facts](const CachedFile& cached) {
      return cached.modifiedAt == facts.modifiedAt && cached.byteCount == facts.size;
    };
    // The old cache is dropped at the end, so an unchanged entry moves over instead of copying.
    // A file met twice in one refresh (a configuration folder listed twice) has already moved.
    if (auto met = newFiles.find(key); met != newFiles.end() && unchanged(met->second)) {
      entry = &met->second;
    } else if (auto old = files_.find(key); old != files_.end() && unchanged(old->second)) {
      // Taking the entry out of files_ also does the bookkeeping: what remains there at the end is
      // exactly what was not reused.
      auto node = files_.extract(old);
      entry = &newFiles.insert_or_assign(key, std::move(node.mapped())).first->second;
    } else {
      changed = true;
      entry = &newFiles
                   .insert_or_assign(key, CachedFile{facts.modifiedAt, facts.size,
                                                     parser(facts.size, fs::path(key))})
                   .first->second;
    }
    // A file that gave no session is cached all the same, so it is not parsed again while it stays
    // unchanged.
    if (!entry->session) return;
    const AgentSession& session = *entry->session;
    auto existing = result.find(session.id);
    // A session without a date counts as distantPast: it loses to a dated one and ties with
    // another undated one.
    if (existing != result.end() &&
        existing->second->lastActivityAt.value_or(Date::distantPast()) >=
            session.lastActivityAt.value_or(Date::distantPast())) {
      return;  // the later activity wins; the first stored wins a tie
    }
    result.insert_or_assign(session.id, &session);
  };

  // Desktop records: <accountUuid>/<organizationUuid>/local_<uuid>.json.
  const fs::path root = claudeDesktopSessionsDirectory(home);
  for (const auto& account : subfolders(root)) {
    if (!Uuid::parse(account.name)) continue;
    for (const auto& organization : subfolders(root / account.name)) {
      if (!Uuid::parse(organization.name)) continue;
      const fs::path folder = root / account.name / organization.name;
      for (const auto& facts : listFolder(folder)) {
        auto [base, extension] = splitExtension(facts.name);
        // The prefix test comes before substr(6), which throws on a name shorter than six
        // characters.
        if (extension != "json" || base.substr(0, 6) != "local_" || !Uuid::parse(base.substr(6))) {
          continue;
        }
        std::string expectedId(base);
        // The parser runs inside load(), before this iteration ends, so capturing the local string
        // by reference is enough.
        load(folder, facts, [&expectedId](std::int64_t size, const fs::path& file) {
          return parseDesktopRecord(size, file, expectedId);
        });
      }
    }
  }

  // A desktop record stands for the command-line session behind it.
  std::set<std::string> desktopCliIds;
  // At this point `result` holds desktop sessions only. Transcripts set resumeID as well, so the
  // ids are gathered before any are loaded. Lower case makes the same UUID match however it is
  // written.
  for (const auto& [id, session] : result) {
    if (session->navigation.resumeID) {
      desktopCliIds.insert(lowercased(*session->navigation.resumeID));
    }
  }

  // The order of the folders decides ties: with equal activity, the session from the earlier
  // folder stays.
  for (const fs::path& config : configDirectories) {
    const fs::path registry = config / "sessions";
    const fs::path projects = config / "projects";
    for (const auto& project : subfolders(projects)) {
      const fs::path folder = projects / project.name;
      for (const auto& facts : listFolder(folder)) {
        auto [base, extension] = splitExtension(facts.name);
        if (extension != "jsonl" || !Uuid::parse(base)) continue;
        std::string baseName(base);
        // A transcript passed over here does not reach newFiles. If it was cached before, its
        // entry stays behind in files_ and marks the catalog as changed.
        if (!desktopCliIds.empty() && desktopCliIds.count(lowercased(baseName)) != 0) continue;
        load(folder, facts, [&baseName, &registry](std::int64_t size, const fs::path& file) {
          return parseTranscript(size, file, baseName, registry);
        });
      }
    }
  }

  // A file seen last time and not now has gone or changed.
  if (!files_.empty()) changed = true;
  files_ = std::move(newFiles);
  updated_ = true;
  home_ = home;
  configDirectories_ = configDirectories;
  if (changed) {
    sessions_.clear();
    // `result` is sorted by id just as sessions_ is, so each new element belongs at the end and
    // the hint spares the search.
    for (const auto& [id, session] : result) sessions_.emplace_hint(sessions_.end(), id, *session);
  }
  return changed;
}

}  // namespace qm
