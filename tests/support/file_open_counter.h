#pragma once
// Counts, through the kernel, the files opened in some folders: what a lookup really reads, not
// what the code says it does. Each open of a file in a watched folder, by any process, is one.

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::test {

class FileOpenCounter {
 public:
  explicit FileOpenCounter(const std::vector<std::filesystem::path>& folders)
      : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (descriptor_ < 0) throw std::runtime_error("no inotify");
    for (const auto& folder : folders) {
      if (::inotify_add_watch(descriptor_, folder.c_str(), IN_OPEN) < 0) {
        throw std::runtime_error("cannot watch " + folder.string());
      }
    }
  }
  ~FileOpenCounter() { ::close(descriptor_); }
  FileOpenCounter(const FileOpenCounter&) = delete;
  FileOpenCounter& operator=(const FileOpenCounter&) = delete;

  // The names of the files opened since the last call (folders listed count as well).
  std::vector<std::string> opened() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t size = ::read(descriptor_, buffer, sizeof buffer);
      if (size <= 0) break;
      for (ssize_t offset = 0; offset < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_OPEN) != 0) names.emplace_back(event->len > 0 ? event->name : ".");
      }
    }
    return names;
  }

 private:
  int descriptor_;
};

}  // namespace qm::test
