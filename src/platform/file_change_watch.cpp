#include "platform/file_change_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

// The path without "." and ".." components or a trailing separator.
std::filesystem::path normalised(const std::filesystem::path& path) {
  std::filesystem::path result = path.lexically_normal();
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
  watch(normalised(folder), nullptr);
}

void FileChangeWatch::watchEntry(const std::filesystem::path& path) {
  const std::filesystem::path entry = normalised(path);
  const std::string name = entry.filename().string();
  if (name.empty()) return watch(entry, nullptr);  // the root folder
  watch(entry.parent_path(), &name);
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
