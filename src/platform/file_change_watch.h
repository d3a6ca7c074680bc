#pragma once
// Tells whether files or folders may have changed since they were first watched, at the price of
// one read of a non-blocking inotify descriptor per question. Answers read from the desktop's
// files (link handlers, installed tools) are kept while their watch has seen nothing, and the
// watch is dropped with them once it has.
//
// The kernel reports a folder's entries being created, removed, renamed, rewritten in place or
// changing their attributes, and the folder itself going away; a path that does not exist is
// watched through its nearest existing ancestor, so its creation counts too. Symbolic links are
// followed to the folder they name, and every link met on the way to a watched path, in any of
// its components, is watched as an entry of the folder holding it: a link re-pointed (replaced,
// removed or created anew, as Nix profiles, Guix and home-manager switch generations) counts as
// a change, though nothing changed in the folders it named before. A file changing behind a link
// into another folder is not seen. When a watch cannot be placed (no inotify, the user's watch
// limit reached) or the kernel's queue overflowed, the watch counts as changed, so its owner asks
// again each time, as without one. Not thread-safe; its owner serialises access.

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace qm {

class FileChangeWatch {
 public:
  FileChangeWatch();
  ~FileChangeWatch();
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;

  // Watches every entry of `folder` and the folder itself (or its creation, while missing).
  void watchFolder(const std::filesystem::path& folder);
  // Watches the entry `path`: its creation, removal, renaming, rewriting and attributes.
  void watchEntry(const std::filesystem::path& path);

  // Whether anything watched may have changed since it was watched. Once true, stays true.
  bool changed();

  // The kernel's descriptor, for an owner that waits in an event loop rather than asking on a
  // tick: it turns readable when the kernel reports something, which `changed` then reads and
  // judges. -1 without inotify.
  int descriptor() const { return descriptor_; }

 private:
  // Which entries of a watched folder count: all, or those named.
  struct Interest {
    bool allEntries = false;
    std::set<std::string, std::less<>> names;
  };
  void watch(const std::filesystem::path& folder, const std::string* entry);
  // Watches each symbolic link met while resolving the absolute path `path`, in the folder that
  // holds it, as far as the path exists.
  void watchLinksAlong(const std::filesystem::path& path);
  bool counts(int watch, std::string_view entry) const;

  int descriptor_ = -1;
  bool changed_ = false;
  std::map<int, Interest> interests_;  // by watch descriptor
};

}  // namespace qm
