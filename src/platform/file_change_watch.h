#pragma once
// Tells whether files or folders may have changed since they were first watched, at the price of
// one read of a non-blocking inotify descriptor per question. Answers read from the desktop's
// files (link handlers, installed tools) are kept while their watch has seen nothing, and the
// watch is dropped with them once it has.
//
// The kernel reports a folder's entries being created, removed, renamed, rewritten in place or
// changing their attributes, and the folder itself going away; a path that does not exist is
// watched through its nearest existing ancestor, so its creation counts too. Paths are resolved
// as the kernel resolves them: one component at a time, symbolic links followed to the folder
// they name, and ".." after a link leading up from the link's target, not back past the link.
// Every link met on the way to a watched path, in any of its components, is watched as an entry
// of the folder holding it: a link re-pointed (replaced, removed or created anew, as Nix
// profiles, Guix and home-manager switch generations) counts as a change, though nothing changed
// in the folders it named before. A file changing behind a link into another folder is not seen.
//
// A watch that cannot be placed (no inotify, the user's watch limit reached, links in a circle)
// counts as changed, so its owner that asks on each question asks again each time, as without
// one; so does one whose events the kernel lost (its queue overflowed). An owner that waits on
// the descriptor instead tells the two apart with `placed`: a placed watch that has seen events
// is worth placing anew, one that could not be placed would wake nobody. Not thread-safe; its
// owner serialises access.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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
  // Whether the watches asked for so far were placed, so that the descriptor reports what
  // happens to them: false without inotify or once one could not be placed. Once a change has
  // been seen, further watches are not placed, but that leaves this true.
  bool placed() const { return placed_; }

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
  // Resolves the absolute `path` as the kernel does, watching each symbolic link met in the
  // folder holding it: the path with every link resolved, or absent where it does not exist
  // (the creation of its first missing component is watched then) or cannot be resolved.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path);
  void watch(const std::filesystem::path& folder, const std::string* entry);
  void cannotPlace();
  bool counts(int watch, std::string_view entry) const;

  int descriptor_ = -1;
  bool changed_ = false;
  bool placed_ = true;
  std::map<int, Interest> interests_;  // by watch descriptor
};

}  // namespace qm
