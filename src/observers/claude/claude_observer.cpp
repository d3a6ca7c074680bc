#include "observers/claude/claude_observer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/number_text.h"
#include "base/text.h"
#include "observers/claude/claude_registry_entry.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

struct RegistryFile {
  fs::path path;
  pid_t pid = 0;
};

// The registry's "<pid>.json" files whose pid belongs to a live process. Other names are skipped
// without a trace. Absent when the folder cannot be listed; `error` then says why.
std::optional<std::vector<RegistryFile>> liveRegistryFiles(const fs::path& registry,
                                                           const ProcessTable& processes,
                                                           std::error_code& error) {
  std::vector<RegistryFile> files;
  fs::directory_iterator it(registry, error);
  if (error) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    auto pid = claudeRegistryPid(path.stem().native());
    if (!pid || !processes.isAlive(*pid)) continue;
    files.push_back({path, *pid});
  }
  if (error) return std::nullopt;
  return files;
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

// Reads one entry and checks it against the process it is named after: bounded size, a JSON
// object of this machine's pid domain, the same pid, a UUID session id, and (when recorded) the
// same process start.
EntryReading readEntry(const RegistryFile& file, const ProcessTable& processes) {
  using Outcome = EntryReading::Outcome;
  std::error_code error;
  auto size = fs::file_size(file.path, error);
  if (error || size >= ClaudeObserver::kEntrySizeLimit) return {};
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
    auto started = processes.startTime(file.pid);
    if (!started || !claudeProcessStartMatches(*procStart, *started)) return {};
  }
  return {Outcome::verified, VerifiedEntry{std::move(*json), std::move(*sessionId)}};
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
                          const ProcessTable& processes) {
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
  session.project = claudeProjectName(cwd.value_or(""));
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
    navigation.terminalProcess = TerminalProcessIdentity::fromProcess(pid, processes);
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
  fs::path config;
  if (configDirectory) {
    config = *configDirectory;
  } else if (const char* fromEnvironment = std::getenv("CLAUDE_CONFIG_DIR")) {
    // Relative values, the empty one included, name a folder of today's working folder; keep
    // that folder, not the text, so a later change of working folder moves nothing.
    std::error_code error;
    fs::path working = fs::current_path(error);
    config = error ? fs::path(fromEnvironment) : working / fromEnvironment;
  } else {
    config = home / ".claude";
  }
  registry_ = config / "sessions";
}

ProviderObservation ClaudeObserver::observe(Date now) const {
  ProviderObservation observation;
  observation.provider = "Claude";
  observation.observedAt = now;

  std::error_code error;
  auto files = liveRegistryFiles(registry_, *processes_, error);
  if (!files) {
    observation.message = kUnavailableMessage;
    observation.healthy = false;
    return observation;
  }

  bool unverified = false;
  std::map<std::string, AgentSession> sessions;
  for (const RegistryFile& file : *files) {
    EntryReading reading = readEntry(file, *processes_);
    if (reading.outcome == EntryReading::Outcome::foreign) continue;
    if (reading.outcome == EntryReading::Outcome::unverified) {
      unverified = true;
      continue;
    }
    auto kind = jsonString(reading.entry.object, "kind");
    if (!kind || !isObservedClaudeKind(*kind) || !jsonString(reading.entry.object, "status")) {
      unverified = true;
      continue;
    }
    AgentSession session = entrySession(reading.entry, file.pid, registry_, *processes_);
    std::string id = session.id;
    sessions.insert_or_assign(std::move(id), std::move(session));
  }

  observation.sessions.reserve(sessions.size());
  for (auto& [id, session] : sessions) observation.sessions.push_back(std::move(session));
  observation.message = unverified ? kUnverifiedMessage : kReadingMessage;
  observation.healthy = !unverified;
  return observation;
}

bool ClaudeObserver::hasNoLiveProcess(const Uuid& session) const {
  std::error_code error;
  auto files = liveRegistryFiles(registry_, *processes_, error);
  if (!files) return error == std::errc::no_such_file_or_directory;
  for (const RegistryFile& file : *files) {
    EntryReading reading = readEntry(file, *processes_);
    if (reading.outcome == EntryReading::Outcome::foreign) continue;
    // An entry of a live process that cannot be read may well be this session.
    if (reading.outcome == EntryReading::Outcome::unverified) return false;
    if (Uuid::parse(reading.entry.sessionId) == session) return false;
  }
  return true;
}

ProviderObservation ClaudeObserver::merge(const ProviderObservation& defaultObservation,
                                          const std::vector<ProviderObservation>& profiles) {
  std::vector<const ProviderObservation*> all{&defaultObservation};
  for (const auto& profile : profiles) all.push_back(&profile);

  ProviderObservation merged;
  merged.provider = defaultObservation.provider;
  merged.observedAt = defaultObservation.observedAt;

  std::set<std::string> seen;
  std::vector<std::string> messages;
  bool anyUnhealthy = false;
  for (const ProviderObservation* observation : all) {
    for (const AgentSession& session : observation->sessions) {
      if (seen.insert(session.id).second) merged.sessions.push_back(session);
    }
    if (!observation->healthy) {
      anyUnhealthy = true;
      if (std::find(messages.begin(), messages.end(), observation->message) == messages.end()) {
        messages.push_back(observation->message);
      }
    }
  }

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
