#include "platform/file_change_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <system_error>

namespace qm {

namespace {

// Everything that can change what a folder's entries hold or whether they exist; reads and opens
// are left out, so reading the watched files costs no events.
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;
// The watch itself is gone or events were lost.
constexpr std::uint32_t kWatchLost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_UNMOUNT;

// The kernel's own bound on the links followed in one path.
constexpr int kMaxLinks = 40;

// The absolute path without a trailing separator or "."; ".." is left for the kernel's rules.
std::filesystem::path absolutePath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path result = std::filesystem::absolute(path, error);
  if (error) result = path;
  while (result.has_relative_path() && (result.filename().empty() || result.filename() == ".")) {
    result = result.parent_path();
  }
  return result;
}

bool isLink(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

FileChangeWatch::FileChangeWatch() : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (descriptor_ < 0) cannotPlace();
}

FileChangeWatch::~FileChangeWatch() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void FileChangeWatch::watchFolder(const std::filesystem::path& folder) {
  if (auto resolved = resolve(absolutePath(folder))) watch(*resolved, nullptr);
}

void FileChangeWatch::watchEntry(const std::filesystem::path& path) {
  const std::filesystem::path entry = absolutePath(path);
  const std::string name = entry.filename().string();
  // The root folder, or a path ending in "..", which names a folder rather than an entry.
  if (name.empty() || name == "..") return watchFolder(entry);
  auto folder = resolve(entry.parent_path());
  if (!folder) return;
  watch(*folder, &name);
  // An entry that is a link: the links on the way to its target count too.
  if (const std::filesystem::path resolved = *folder / name; isLink(resolved)) {
    (void)resolve(resolved);
  }
}

std::optional<std::filesystem::path> FileChangeWatch::resolve(const std::filesystem::path& path) {
  // One component at a time, as the kernel does, so that a link met inside another link's
  // target is watched too, and ".." leads up from where a link led.
  const std::filesystem::path components = path.relative_path();
  std::deque<std::filesystem::path> remaining(components.begin(), components.end());
  std::filesystem::path resolved = path.root_path();
  int links = 0;
  while (!remaining.empty()) {
    if (changed_) return std::nullopt;
    const std::filesystem::path name = std::move(remaining.front());
    remaining.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // `resolved` holds no link, so its parent is the folder's own.
      resolved = resolved.parent_path();
      continue;
    }
    std::filesystem::path next = resolved / name;
    const std::string entry = name.string();
    struct stat status {};
    const bool missing = ::lstat(next.c_str(), &status) != 0;
    if (missing && errno != ENOENT) {
      cannotPlace();
      return std::nullopt;
    }
    // Missing (also behind a link that leads nowhere yet), or a file where a folder is needed:
    // its creation counts, and the next watch placed then walks what lies behind it.
    if (missing || (!S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode) && !remaining.empty())) {
      watch(resolved, &entry);
      // Made meanwhile, before the watch could see it.
      struct stat now {};
      const bool missingNow = ::lstat(next.c_str(), &now) != 0;
      if (missingNow != missing || (!missing && now.st_mode != status.st_mode)) changed_ = true;
      return std::nullopt;
    }
    if (!S_ISLNK(status.st_mode)) {
      resolved = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) {
      cannotPlace();
      return std::nullopt;
    }
    // Watched before it is read, so that a link re-pointed meanwhile counts.
    watch(resolved, &entry);
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(next, error);
    if (error) {
      // Gone since it was looked at, unseen by the watch placed after.
      changed_ = true;
      return std::nullopt;
    }
    if (target.is_absolute()) resolved = target.root_path();
    const std::filesystem::path targetComponents = target.relative_path();
    remaining.insert(remaining.begin(), targetComponents.begin(), targetComponents.end());
  }
  return resolved;
}

void FileChangeWatch::cannotPlace() {
  placed_ = false;
  changed_ = true;
}

void FileChangeWatch::watch(const std::filesystem::path& folder, const std::string* entry) {
  if (changed_) return;
  const int watch = ::inotify_add_watch(descriptor_, folder.c_str(), kWatchedEvents);
  if (watch < 0) {
    const std::filesystem::path parent = folder.parent_path();
    if ((errno == ENOENT || errno == ENOTDIR) && !folder.filename().empty() && parent != folder) {
      // Missing, or not a folder: watched as an entry of its parent, which sees it appear.
      const std::string name = folder.filename().string();
      return this->watch(parent, &name);
    }
    cannotPlace();
    return;
  }
  Interest& interest = interests_[watch];
  if (entry) {
    interest.names.insert(*entry);
  } else {
    interest.allEntries = true;
  }
}

bool FileChangeWatch::counts(int watch, std::string_view entry) const {
  auto found = interests_.find(watch);
  if (found == interests_.end()) return false;
  // An event without a name is about the watched folder itself.
  return entry.empty() || found->second.allEntries || found->second.names.contains(entry);
}

bool FileChangeWatch::changed() {
  alignas(inotify_event) char buffer[4096];
  while (!changed_) {
    const ssize_t size = ::read(descriptor_, buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0 && errno == EAGAIN) break;
    if (size <= 0) {
      changed_ = true;
      break;
    }
    for (ssize_t offset = 0; offset < size && !changed_;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      changed_ = (event->mask & kWatchLost) != 0 ||
                 counts(event->wd, event->len > 0 ? std::string_view(event->name)
                                                  : std::string_view());
    }
  }
  return changed_;
}

}  // namespace qm
