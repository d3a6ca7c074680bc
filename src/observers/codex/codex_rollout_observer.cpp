/*
 * Finds live conversations by walking from each running application to its children and
 * grandchildren, keeping processes whose executable is one of two inside the bundle, and matching
 * the files they hold open against the rollout name and location. The walk fills a fresh map keyed
 * by session id, reusing the previous call's decoded snapshot where the file state is unchanged
 * and calling the reader otherwise. Reports are built from that map, which then replaces the
 * cache, so the cache holds nothing older than the last call.
 */
#include "observers/codex/codex_rollout_observer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "base/uuid.h"

namespace qm {
namespace {

// Fixed-size limits of the process walk.
constexpr std::size_t kMaxChildren = 256;
constexpr std::size_t kMaxDescriptors = 1024;

// 32 hexadecimal digits and four hyphens.
constexpr std::size_t kUuidLength = 36;

// The path with symbolic links resolved as far as it exists; the rest is kept as written.
std::string resolvedPath(const std::filesystem::path& path) {
  // The error-code overload keeps a path that cannot be resolved from throwing; it is then only
  // normalised as text.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) resolved = path.lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Size and modification time are left out, so the value stays the same while one process appends
// to one file and changes with a new writer or a replaced file. Writer 412, device 5 and inode 90
// give "rollout:412:5:90".
std::string continuity(const CodexRolloutObserver::FileState& file) {
  return "rollout:" + std::to_string(file.writerPID) + ":" + std::to_string(file.device) + ":" +
         std::to_string(file.inode);
}

}  // namespace

CodexRolloutObserver::CodexRolloutObserver(const ProcessTable& processes, SnapshotReader reader)
    : processes_(&processes), reader_(std::move(reader)) {
  if (!reader_) reader_ = &CodexRolloutObserver::readSnapshot;
}

std::optional<std::string> CodexRolloutObserver::sessionID(std::string_view name) {
  constexpr std::string_view kPrefix = "rollout-";
  constexpr std::string_view kExtension = ".jsonl";
  if (!name.starts_with(kPrefix) || !name.ends_with(kExtension)) return std::nullopt;
  if (name.size() < kExtension.size()) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kExtension.size());

  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t underscore = stem.find('_', start);
    // On the last piece `underscore` is npos; the huge count is cut to what remains of the stem.
    pieces.push_back(stem.substr(start, underscore - start));
    if (underscore == std::string_view::npos) break;
    start = underscore + 1;
  }
  if (pieces.size() > 2) return std::nullopt;

  // Every character of a parsed UUID is ASCII, so bytes and characters agree where it matters.
  const std::string_view first = pieces.front();
  // Taken from the end because the timestamp before it may contain hyphens too. A piece of 36
  // characters or fewer is used whole, leaves `before` empty and so fails the hyphen test below.
  const std::string_view uuidText =
      first.size() > kUuidLength ? first.substr(first.size() - kUuidLength) : first;
  const std::optional<Uuid> uuid = Uuid::parse(uuidText);
  if (!uuid) return std::nullopt;
  const std::string_view before = first.substr(0, first.size() - uuidText.size());
  if (!before.ends_with('-')) return std::nullopt;
  if (pieces.size() == 2 && !Uuid::parse(pieces[1])) return std::nullopt;
  // Lower case makes names that differ only in the UUID's letter case share one key.
  return "codex:" + uuid->lowerText();
}

std::vector<pid_t> CodexRolloutObserver::childPIDs(pid_t pid, const ProcessTable& processes) {
  std::vector<pid_t> children = processes.children(pid);
  // The cut comes before the filter, so dropped ids are not made up for: of 300 children, only the
  // first 256 are considered.
  if (children.size() > kMaxChildren) children.resize(kMaxChildren);
  std::erase_if(children, [](pid_t child) { return child < 2; });
  return children;
}

std::vector<CodexRolloutObserver::OpenRolloutFile> CodexRolloutObserver::openRolloutFiles(
    pid_t pid, std::string_view sessionsPrefix, const ProcessTable& processes) {
  std::vector<OpenFile> files = processes.openFiles(pid);
  // Sorting before the cut keeps the lowest-numbered descriptors and makes the result's order
  // independent of the process table's.
  std::stable_sort(files.begin(), files.end(),
                   [](const OpenFile& a, const OpenFile& b) { return a.fd < b.fd; });
  if (files.size() > kMaxDescriptors) files.resize(kMaxDescriptors);

  std::vector<OpenRolloutFile> result;
  const uid_t user = ::getuid();
  for (const OpenFile& open : files) {
    if (open.access == FileAccessMode::readOnly || !open.regularFile) continue;
    const std::string path = open.path.string();
    if (!path.starts_with(sessionsPrefix)) continue;
    std::optional<std::string> id = sessionID(open.path.filename().string());
    if (!id) continue;
    // Size, modification time and owner come from the file at that path, accepted only while it
    // is the very file the process holds open.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != user ||
        static_cast<std::uint64_t>(status.st_dev) != open.device ||
        static_cast<std::uint64_t>(status.st_ino) != open.inode) {
      continue;
    }
    FileState state;
    state.writerPID = pid;
    state.device = open.device;
    state.inode = open.inode;
    state.size = status.st_size;
    state.modifiedSeconds = status.st_mtim.tv_sec;
    state.modifiedNanoseconds = status.st_mtim.tv_nsec;
    result.push_back(OpenRolloutFile{std::move(*id), path, state});
  }
  return result;
}

CodexRolloutObserver::Reports CodexRolloutObserver::observe(
    const std::filesystem::path& codexHome, const std::vector<RunningApplication>& running) {
  // The later prefix test compares plain text, so links are resolved first; the closing slash
  // keeps a sibling such as "sessions-old" from matching.
  const std::string sessionsPrefix = resolvedPath(codexHome / "sessions") + "/";
  std::map<std::string, CachedEntry> found;
  std::set<std::string> failed;

  const auto examine = [&](pid_t candidate, const std::string& appExecutable,
                           const std::string& cliExecutable) {
    const std::optional<std::filesystem::path> executable = processes_->executablePath(candidate);
    // An unknown executable becomes an empty string, which equals neither expected path.
    const std::string path = executable ? executable->string() : std::string();
    if (path != appExecutable && path != cliExecutable) return;
    for (OpenRolloutFile& open : openRolloutFiles(candidate, sessionsPrefix, *processes_)) {
      // The first process and descriptor in walk order wins.
      if (found.contains(open.sessionID)) continue;
      // Equality covers the whole file state, so growth, a new modification time or another writer
      // forces a new read.
      if (const auto cachedEntry = cached_.find(open.sessionID);
          cachedEntry != cached_.end() && cachedEntry->second.file == open.file) {
        found.emplace(open.sessionID, cachedEntry->second);
        continue;
      }
      if (std::optional<Snapshot> snapshot =
              reader_(open.path, open.file.device, open.file.inode)) {
        // The file state was taken before the read; if the file grows in between, the next call
        // sees a different size and decodes it again.
        found.emplace(open.sessionID, CachedEntry{open.file, std::move(*snapshot)});
      } else {
        // The default snapshot has status unknown. Storing it still claims the id, so a later
        // process holding the same session does not replace it in this call.
        found.emplace(open.sessionID, CachedEntry{open.file, Snapshot{}});
        failed.insert(open.sessionID);
      }
    }
  };

  for (const RunningApplication& application : running) {
    if (!application.bundleURL) continue;
    const std::string base = resolvedPath(*application.bundleURL) + "/Contents/Resources/";
    const std::string appExecutable = base + "codex";
    const std::string cliExecutable = base + "codex-cli/CodexCLI.app/Contents/MacOS/codex";
    // Exactly two levels below the application: each child, then that child's own children.
    for (pid_t child : childPIDs(application.processIdentifier, *processes_)) {
      examine(child, appExecutable, cliExecutable);
      for (pid_t grandchild : childPIDs(child, *processes_)) {
        examine(grandchild, appExecutable, cliExecutable);
      }
    }
  }

  Reports reports;
  // Runs before failed ids are erased, so these are still reported, as unknown.
  for (const auto& [id, entry] : found) {
    SessionReport report;
    report.status = entry.snapshot.status;
    report.evidence.continuity = continuity(entry.file);
    report.evidence.sourceStatus = entry.snapshot.status;
    report.evidence.attentionIDs = entry.snapshot.attentionIDs;
    report.evidence.turnID = entry.snapshot.turnID;
    report.evidence.turnStatus = entry.snapshot.turnStatus;
    reports.emplace(id, std::move(report));
  }
  // A failed read is tried again next time; a file no longer open is forgotten.
  for (const std::string& id : failed) found.erase(id);
  cached_ = std::move(found);
  return reports;
}

}  // namespace qm
