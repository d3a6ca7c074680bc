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

// The absolute path without "." and ".." components or a trailing separator.
std::filesystem::path normalised(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path result = std::filesystem::absolute(path, error);
  if (error) result = path;
  result = result.lexically_normal();
  if (result.filename().empty() && result.has_relative_path()) result = result.parent_path();
  return result;
}

}  // namespace

FileChangeWatch::FileChangeWatch() : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  changed_ = descriptor_ < 0;
}

FileChangeWatch::~FileChangeWatch() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void FileChangeWatch::watchFolder(const std::filesystem::path& folder) {
  const std::filesystem::path path = normalised(folder);
  watchLinksAlong(path);
  watch(path, nullptr);
}

void FileChangeWatch::watchEntry(const std::filesystem::path& path) {
  const std::filesystem::path entry = normalised(path);
  watchLinksAlong(entry);
  const std::string name = entry.filename().string();
  if (name.empty()) return watch(entry, nullptr);  // the root folder
  watch(entry.parent_path(), &name);
}

void FileChangeWatch::watchLinksAlong(const std::filesystem::path& path) {
  // Resolved one component at a time, as the kernel does, so that a link met inside another
  // link's target is watched too.
  const std::filesystem::path components = path.relative_path();
  std::deque<std::filesystem::path> remaining(components.begin(), components.end());
  std::filesystem::path resolved = path.root_path();
  int links = 0;
  while (!remaining.empty() && !changed_) {
    const std::filesystem::path name = std::move(remaining.front());
    remaining.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    std::filesystem::path next = resolved / name;
    const std::string entry = name.string();
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) {
      // Missing, also behind a link that leads nowhere yet: its creation counts, and the next
      // watch placed then walks what lies behind it.
      if (errno == ENOENT || errno == ENOTDIR) watch(resolved, &entry);
      return;
    }
    if (!S_ISLNK(status.st_mode)) {
      resolved = std::move(next);
      continue;
    }
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(next, error);
    if (error || ++links > kMaxLinks) return;
    watch(resolved, &entry);
    if (target.is_absolute()) resolved = target.root_path();
    const std::filesystem::path targetComponents = target.relative_path();
    remaining.insert(remaining.begin(), targetComponents.begin(), targetComponents.end());
  }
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
    changed_ = true;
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
