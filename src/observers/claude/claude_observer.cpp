#include "observers/claude/claude_observer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/files.h"
#include "base/json.h"
#include "base/number_text.h"
#include "base/text.h"
#include "observers/agent_root.h"
#include "observers/claude/claude_registry_entry.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

struct RegistryFile {
  std::string path;
  pid_t pid = 0;
};

// The registry's "<pid>.json" files. Other names are skipped without a trace. Absent when the
// folder cannot be listed; `error` then says why. Read every few seconds, so names are looked at
// as they come from the listing, without a path object each.
std::optional<std::vector<RegistryFile>> registryFiles(const fs::path& registry,
                                                       std::error_code& error) {
  constexpr std::string_view kExtension = ".json";
  DIR* folder = ::opendir(registry.c_str());
  if (folder == nullptr) {
    error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  std::vector<RegistryFile> files;
  std::string prefix = registry.native();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) continue;
    auto pid = claudeRegistryPid(name.substr(0, name.size() - kExtension.size()));
    if (!pid) continue;
    files.push_back({prefix + std::string(name), *pid});
  }
  const int listingError = errno;
  ::closedir(folder);
  if (listingError != 0) {
    error = std::error_code(listingError, std::generic_category());
    return std::nullopt;
  }
  return files;
}

// The facts of an entry file (through a link) that change whenever its content may have.
std::optional<ClaudeObserver::FileFacts> fileFacts(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  ClaudeObserver::FileFacts facts;
  facts.device = static_cast<std::uint64_t>(info.st_dev);
  facts.inode = static_cast<std::uint64_t>(info.st_ino);
  facts.size = static_cast<std::int64_t>(info.st_size);
  facts.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  facts.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  facts.changedSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  facts.changedNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return facts;
}

struct VerifiedEntry {
  Json object;
  std::string sessionId;  // as written
};

// What reading one entry tells: a verified entry, one that cannot be verified, or one written
// on another machine or in another pid namespace (a container sharing the folder), whose pid
// names some other process and which is passed over like the entry of an ended one.
struct EntryReading {
  enum class Outcome { verified, unverified, foreign };
  Outcome outcome = Outcome::unverified;
  VerifiedEntry entry;  // when verified
};

bool isForeignEntry(const Json& entry, const ProcessTable& processes) {
  auto written = jsonString(entry, "pidDomain");
  if (!written) return false;
  auto theirs = PidDomain::parse(*written);
  auto ours = processes.pidDomain();
  // Only a domain both sides can name is compared; an unknown form proves nothing.
  return theirs && ours && *theirs != *ours;
}

// Reads one entry of `size` bytes and checks it against the live process it is named after
// (`record`): bounded size, a JSON object of this machine's pid domain, the same pid, a UUID
// session id, and (when recorded) the same process start.
EntryReading readEntry(const RegistryFile& file, std::int64_t size, const ProcessRecord& record,
                       const ProcessTable& processes) {
  using Outcome = EntryReading::Outcome;
  if (size < 0 || static_cast<std::uintmax_t>(size) >= ClaudeObserver::kEntrySizeLimit) return {};
  auto read = readFileCapped(file.path, ClaudeObserver::kEntrySizeLimit - 1);
  if (!read) return {};
  auto json = parseJsonValue(*read.contents);
  if (!json || !json->is_object()) return {};
  if (isForeignEntry(*json, processes)) return {Outcome::foreign, {}};

  auto pid = jsonNumber(jsonMember(*json, "pid"));
  if (!pid || *pid != static_cast<double>(file.pid)) return {};
  auto sessionId = jsonString(*json, "sessionId");
  if (!sessionId || !Uuid::parse(*sessionId)) return {};
  if (auto procStart = jsonString(*json, "procStart")) {
    if (!record.start || !claudeProcessStartMatches(*procStart, *record.start)) return {};
  }
  return {Outcome::verified, VerifiedEntry{std::move(*json), std::move(*sessionId)}};
}

// Reads the entry of a live process found in the listing: its file facts first, then its
// content. Unverified when the file has gone or cannot be examined.
EntryReading readLiveEntry(const RegistryFile& file, const ProcessRecord& record,
                           const ProcessTable& processes) {
  auto facts = fileFacts(file.path);
  if (!facts) return {};
  return readEntry(file, facts->size, record, processes);
}

// Milliseconds since 1970 as a time, when positive and finite.
std::optional<Date> millisecondsTime(std::optional<double> milliseconds) {
  if (!milliseconds) return std::nullopt;
  double seconds = *milliseconds / 1000.0;
  if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
  return Date::fromSecondsSince1970(seconds);
}

std::optional<SessionNotificationEvidence> entryEvidence(const Json& entry) {
  auto sessionId = jsonString(entry, "sessionId");
  auto statusUpdatedAt = jsonNumber(jsonMember(entry, "statusUpdatedAt"));
  if (!sessionId || !statusUpdatedAt || !(*statusUpdatedAt > 0)) return std::nullopt;

  SessionNotificationEvidence evidence;
  evidence.continuity = "claude:" + *sessionId;
  auto waitingFor = jsonString(entry, "waitingFor");
  evidence.sourceStatus = claudeRegistryStatus(
      jsonString(entry, "status").value_or(""),
      waitingFor ? std::optional<std::string_view>(*waitingFor) : std::nullopt);
  // Each status change has its own time, so a new wait gets a new id.
  if (evidence.sourceStatus == SessionStatus::needsAttention) {
    evidence.attentionIDs.insert("status:" + numberText(*statusUpdatedAt));
  }
  return evidence;
}

AgentSession entrySession(const VerifiedEntry& verified, pid_t pid, const fs::path& registry,
                          const ProcessRecord& record) {
  const Json& entry = verified.object;
  auto hostSessionId = jsonString(entry, "hostSessionId");
  if (hostSessionId && hostSessionId->rfind("local_", 0) != 0) hostSessionId.reset();
  auto cwd = jsonString(entry, "cwd");
  auto entrypointText = jsonString(entry, "entrypoint");
  auto entrypoint = claudeEntrypoint(entrypointText);
  auto waitingFor = jsonString(entry, "waitingFor");

  AgentSession session;
  session.id = "claude:" + (hostSessionId ? *hostSessionId : verified.sessionId);
  session.provider = "Claude";
  session.project = lastPathComponent(cwd.value_or(""));
  session.title = limitedSessionTitle(
      jsonString(entry, "name").value_or(std::string(kDefaultClaudeSessionTitle)));
  session.status = claudeRegistryStatus(
      jsonString(entry, "status").value_or(""),
      waitingFor ? std::optional<std::string_view>(*waitingFor) : std::nullopt);
  session.observed = false;

  SessionNavigation& navigation = session.navigation;
  navigation.directory = cwd.value_or("");
  navigation.desktopID = hostSessionId;
  navigation.resumeID = verified.sessionId;
  if (entrypointText == "cli") {
    navigation.terminalProcess = TerminalProcessIdentity::fromRecord(pid, record);
  }
  navigation.liveClaudeProcess = true;
  navigation.claudeRegistry = registry;
  navigation.lastKnownTarget = entrypoint.target;

  // Claude Code 2.1 writes no "lastActivityAt"; its "updatedAt" moves with every rename and
  // status change and stands in for it.
  auto activity = millisecondsTime(jsonNumber(jsonMember(entry, "lastActivityAt")));
  if (!activity) activity = millisecondsTime(jsonNumber(jsonMember(entry, "updatedAt")));
  session.lastActivityAt =
      latestDate(activity, millisecondsTime(jsonNumber(jsonMember(entry, "statusUpdatedAt"))));
  session.notificationEvidence = entryEvidence(entry);
  session.origin = entrypoint.origin;
  session.usageAccountAttributionVerified = true;
  return session;
}

}  // namespace

ClaudeObserver::ClaudeObserver(const fs::path& home, const std::optional<fs::path>& configDirectory,
                               const ProcessTable& processes)
    : processes_(&processes) {
  const fs::path config =
      configDirectory ? *configDirectory : defaultAgentRoot(UsageLimitProbeProvider::claude, home);
  registry_ = config / "sessions";
}

ProviderObservation ClaudeObserver::observe(Date now) {
  ProviderObservation observation;
  observation.provider = "Claude";
  observation.observedAt = now;

  std::error_code error;
  auto files = registryFiles(registry_, error);
  if (!files) {
    cache_.clear();
    observation.message = kUnavailableMessage;
    observation.healthy = false;
    return observation;
  }

  bool unverified = false;
  std::map<std::string, AgentSession> sessions;
  std::unordered_map<std::string, CachedEntry> seen;
  for (const RegistryFile& file : *files) {
    auto record = processes_->record(file.pid);
    if (!record) continue;  // no live process: a leftover of an ended one
    auto facts = fileFacts(file.path);
    if (!facts) {
      unverified = true;
      continue;
    }
    const CachedEntry* entry = nullptr;
    if (auto old = cache_.find(file.path);
        old != cache_.end() && old->second.reusable && old->second.file == *facts &&
        old->second.pid == file.pid && old->second.process == *record) {
      entry = &seen.insert(cache_.extract(old)).position->second;
    } else {
      entry = &seen.insert_or_assign(file.path, evaluate(file.pid, file.path, *facts, *record, now))
                   .first->second;
    }
    if (entry->outcome == CachedEntry::Outcome::unverified) unverified = true;
    if (entry->session) sessions.insert_or_assign(entry->session->id, *entry->session);
  }
  cache_ = std::move(seen);

  observation.sessions.reserve(sessions.size());
  for (auto& [id, session] : sessions) observation.sessions.push_back(std::move(session));
  observation.message = unverified ? kUnverifiedMessage : kReadingMessage;
  observation.healthy = !unverified;
  return observation;
}

ClaudeObserver::CachedEntry ClaudeObserver::evaluate(pid_t pid, const std::string& path,
                                                     const FileFacts& facts,
                                                     const ProcessRecord& record, Date now) const {
  CachedEntry entry;
  entry.file = facts;
  entry.pid = pid;
  entry.process = record;
  // File times are coarse: a file written again within the same tick of the file system's clock
  // keeps its time (and maybe its size). A file changed this recently is read again next time.
  entry.reusable = facts.modifiedSeconds < now.secondsSince1970() - kRecentChangeSeconds;

  RegistryFile file{path, pid};
  EntryReading reading = readEntry(file, facts.size, record, *processes_);
  switch (reading.outcome) {
    case EntryReading::Outcome::foreign:
      entry.outcome = CachedEntry::Outcome::foreign;
      return entry;
    case EntryReading::Outcome::unverified:
      entry.outcome = CachedEntry::Outcome::unverified;
      return entry;
    case EntryReading::Outcome::verified:
      break;
  }
  auto kind = jsonString(reading.entry.object, "kind");
  if (!kind || !isObservedClaudeKind(*kind) || !jsonString(reading.entry.object, "status")) {
    entry.outcome = CachedEntry::Outcome::unverified;
    return entry;
  }
  entry.outcome = CachedEntry::Outcome::verified;
  entry.session = entrySession(reading.entry, pid, registry_, record);
  return entry;
}

bool ClaudeObserver::hasNoLiveProcess(const Uuid& session) const {
  std::error_code error;
  auto files = registryFiles(registry_, error);
  if (!files) return error == std::errc::no_such_file_or_directory;
  for (const RegistryFile& file : *files) {
    auto record = processes_->record(file.pid);
    if (!record) continue;
    EntryReading reading = readLiveEntry(file, *record, *processes_);
    if (reading.outcome == EntryReading::Outcome::foreign) continue;
    // An entry of a live process that cannot be read may well be this session.
    if (reading.outcome == EntryReading::Outcome::unverified) return false;
    if (Uuid::parse(reading.entry.sessionId) == session) return false;
  }
  return true;
}

ProviderObservation ClaudeObserver::merge(ProviderObservation defaultObservation,
                                          std::vector<ProviderObservation> profiles) {
  ProviderObservation merged;
  merged.provider = defaultObservation.provider;
  merged.observedAt = defaultObservation.observedAt;

  std::set<std::string> seen;
  std::vector<std::string> messages;
  bool anyUnhealthy = false;
  auto take = [&](ProviderObservation& observation) {
    for (AgentSession& session : observation.sessions) {
      if (seen.insert(session.id).second) merged.sessions.push_back(std::move(session));
    }
    if (!observation.healthy) {
      anyUnhealthy = true;
      if (std::find(messages.begin(), messages.end(), observation.message) == messages.end()) {
        messages.push_back(observation.message);
      }
    }
  };
  take(defaultObservation);
  for (ProviderObservation& profile : profiles) take(profile);

  if (anyUnhealthy) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (i > 0) merged.message += ' ';
      merged.message += messages[i];
    }
  } else {
    merged.message = defaultObservation.message;
  }
  merged.healthy = !anyUnhealthy;
  merged.multiProfileSessionCoverageIncomplete = !profiles.empty() && anyUnhealthy;
  return merged;
}

bool ClaudeObserver::attributionComplete(const ProviderObservation& observation, bool resolved) {
  if (!resolved || !observation.healthy) return false;
  for (const AgentSession& session : observation.sessions) {
    if (!session.usageAccountAttributionVerified || !session.usageAccountID) return false;
  }
  return true;
}

}  // namespace qm
